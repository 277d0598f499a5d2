# Numbers derived from a finished analysis: the clusters of a cut, their
# summaries, the suggested number of clusters, cluster-score coefficients and
# tree heights. The command-line tool and the Python package derive the same
# numbers from the same library outputs with the same formulas in the same
# order (docs/summaries.md in the source tree), so that all three agree.
# R's sum() accumulates in extended precision, so every sum here is an
# explicit loop of double additions in the stated order.

# std::max(a, b): a unless a < b, so a not-a-number a is kept.
max_keep <- function(a, b) if (!is.nan(a) && !is.nan(b) && a < b) b else a

loss_of <- function(fit, node) fit$nodes[node - fit$p, 2L]

# Cumulative merge loss of every node 1 .. 2p-1: 0 for the leaves, then the
# running sum of the losses (negative ones counted as 0) in node order, so it
# never decreases.
node_heights <- function(fit) {
  p <- fit$p
  h <- numeric(2L * p - 1L)
  for (node in (p + 1L):(2L * p - 1L)) h[node] <- h[node - 1L] + max_keep(loss_of(fit, node), 0)
  h
}

# The mean of the positive merge losses, summed in node order.
loss_floor <- function(fit) {
  p <- fit$p
  total <- 0
  for (node in (p + 1L):(2L * p - 1L)) {
    loss <- loss_of(fit, node)
    if (!is.nan(loss) && loss > 0) total <- total + loss
  }
  total / (p - 1L)
}

# For 2 <= k <= p-1: the loss of the merge from k to k-1 clusters divided by
# the loss of the merge that made k clusters, or by the mean of the positive
# losses when that is larger.
jump_ratio <- function(fit, k, floor = loss_floor(fit)) {
  p <- fit$p
  nxt <- max_keep(loss_of(fit, 2L * p - k + 1L), 0)
  made <- max_keep(loss_of(fit, 2L * p - k), floor)
  if (is.nan(nxt) || is.nan(made) || !(made > 0)) return(0)
  nxt / made
}

suggested_k <- function(fit) {
  best <- 1L
  best_ratio <- 0
  floor <- loss_floor(fit)
  for (k in seq_len(max(fit$p - 2L, 0L)) + 1L) {
    ratio <- jump_ratio(fit, k, floor)
    if (ratio > best_ratio) {
      best <- k
      best_ratio <- ratio
    }
  }
  best
}

check_k <- function(fit, k) {
  if (!is.numeric(k) || length(k) != 1L || is.na(k) || k != trunc(k) || k < 1 || k > fit$p)
    stop("k must be a whole number from 1 to ", fit$p, " (the number of variables)", call. = FALSE)
  as.integer(k)
}

# The k clusters left after the first p-k merges, left to right: their nodes
# and their variables in walk order with the side of each, member(v, node).
cut_clusters <- function(fit, k) {
  p <- fit$p
  col <- p - k + 1L
  nodes <- fit$clusord[, col]
  nodes <- nodes[seq_len(match(0L, nodes, nomatch = p + 1L) - 1L)]
  lapply(nodes, function(node) {
    walk <- which(fit$partord[, col] == node)
    vars <- fit$leaforder[walk]
    list(node = node, variables = vars, sides = fit$member[cbind(vars, node)])
  })
}

# Cluster number (1 .. k, left to right) of every variable, in column order.
partition_of <- function(fit, k) {
  out <- integer(fit$p)
  clusters <- cut_clusters(fit, k)
  for (i in seq_along(clusters)) out[clusters[[i]]$variables] <- i
  out
}

# Squared correlation of every variable with the latent variable of node.
r2_with_node <- function(fit, node) {
  p <- fit$p
  if (node > p) {
    col <- 2L * (node - p) - 1L
    (fit$vcov[, col] * fit$vcov[, col]) / fit$ccov[col, col]
  } else {
    r2 <- fit$cor[, node] * fit$cor[, node]
    r2[node] <- 1
    r2
  }
}

cluster_summaries <- function(fit, k) {
  p <- fit$p
  clusters <- cut_clusters(fit, k)
  cluster <- partition_of(fit, k)
  r2 <- vapply(clusters, function(cl) unname(r2_with_node(fit, cl$node)), numeric(p))
  r2 <- matrix(r2, nrow = p)
  own <- r2[cbind(seq_len(p), cluster)]
  nearest <- rep(if (k == 1L) 0 else NaN, p)
  for (j in seq_len(k)) {
    val <- r2[, j]
    better <- cluster != j & !is.nan(val) & (is.nan(nearest) | val > nearest)
    nearest[better] <- val[better]
  }
  variables <- data.frame(cluster = cluster, own_r2 = own, nearest_r2 = nearest,
                          ratio = (1 - own) / (1 - nearest), row.names = fit$variables)

  node <- vapply(clusters, function(cl) cl$node, integer(1))
  size <- vapply(clusters, function(cl) length(cl$variables), integer(1))
  variance <- vapply(node, function(nd) {
    if (nd > p) fit$nodes[nd - p, 1L] else fit$cor[nd, nd]
  }, numeric(1))
  quality <- vapply(node, function(nd) if (nd > p) fit$nodes[nd - p, 8L] else 1, numeric(1))
  total <- 0
  for (q in quality) total <- total + q
  list(k = k,
       clusters = data.frame(cluster = seq_len(k), node = node, size = size,
                             variance = variance, quality = quality,
                             explained = quality / size),
       members = lapply(clusters, function(cl) {
         stats::setNames(cl$sides, fit$variables[cl$variables])
       }),
       variables = variables,
       total_explained = total / p)
}

# Coefficients of the latent variable of every cluster of the cut on the
# standardised variables: weight(v, 1) / weight(N, 1) for the variables v
# under node N, 0 for the others, 1 for a single variable.
score_coefficients <- function(fit, k) {
  p <- fit$p
  clusters <- cut_clusters(fit, k)
  out <- matrix(0, p, k, dimnames = list(fit$variables, paste0("cluster", seq_len(k))))
  for (j in seq_len(k)) {
    node <- clusters[[j]]$node
    if (node <= p) {
      out[node, j] <- 1
    } else {
      under <- fit$leaflist[node, ]
      under <- under[under != 0L]
      out[under, j] <- fit$weight[under, 1L] / fit$weight[node, 1L]
    }
  }
  attr(out, "nodes") <- vapply(clusters, function(cl) cl$node, integer(1))
  out
}
