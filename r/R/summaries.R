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

jump_k <- function(fit) {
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

# -- choosing k ---------------------------------------------------------------

# The rule texts of the tool and the Python package, refused in their words.
parse_rule <- function(text) {
  if (!is.character(text) || length(text) != 1L || is.na(text))
    stop("rule must be one string", call. = FALSE)
  use <- paste0("k rule \"", text, "\": use eigen, explained or jump (eigen:THRESHOLD, explained:SHARE)")
  colon <- regexpr(":", text, fixed = TRUE)
  name <- if (colon > 0L) substr(text, 1L, colon - 1L) else text
  if (name == "jump" && colon < 0L) return(list(kind = "jump", value = 0))
  if (!name %in% c("eigen", "explained")) stop(use, call. = FALSE)
  value <- if (name == "eigen") 1 else 0.75
  if (colon > 0L) {
    number <- substr(text, colon + 1L, nchar(text))
    if (!grepl("^([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$", number)) stop(use, call. = FALSE)
    value <- as.numeric(number)
    if (name == "eigen" && !(is.finite(value) && value >= 0))
      stop("k rule \"", text, "\": the threshold must be a number of at least 0", call. = FALSE)
    if (name == "explained" && !(value > 0 && value <= 1))
      stop("k rule \"", text, "\": the share must be a number above 0 and at most 1", call. = FALSE)
  }
  list(kind = name, value = value)
}

nipals <- function(a, eps, maxiter) .Call(C_mv_nipals, a, as.double(eps), as.integer(maxiter))

# Second eigenvalue of the correlation matrix c (docs/summaries.md): a
# reflection of the first axis, NIPALS, deflation by the first component,
# NIPALS again; every sum an explicit loop in the written order.
reflect_and_run <- function(c, eps, maxiter) {
  m <- nrow(c)
  g <- sqrt(as.double(seq_len(m)))
  s <- 0
  for (j in seq_len(m)) s <- s + g[j] * g[j]
  norm <- sqrt(s)
  w <- -(g / norm)
  w[1L] <- 1 - g[1L] / norm
  ww <- 0
  for (j in seq_len(m)) ww <- ww + w[j] * w[j]
  beta <- 2 / ww
  y <- numeric(m)
  for (b in seq_len(m)) y <- y + c[, b] * w[b]
  gamma <- 0
  for (a in seq_len(m)) gamma <- gamma + w[a] * y[a]
  delta <- ((beta * beta) * gamma) / 2
  h <- beta * y - delta * w
  r <- (c - outer(w, h)) - outer(h, w)
  first <- nipals(r, eps, maxiter)
  list(r = r, w = w, beta = beta, lambda = first[[1L]], u = first[[2L]])
}

second_eigenvalue <- function(c, eps, maxiter) {
  if (nrow(c) < 2L) return(0)
  ref <- reflect_and_run(c, eps, maxiter)
  t <- sqrt(ref$lambda) * ref$u
  d <- ref$r - outer(t, ref$u)
  sqrt(nipals(d, eps, maxiter)[[1L]])
}

# The first principal component of c (m >= 2) through the same reflection,
# turned back to the variables' axes: list(value, loading).
first_component <- function(c, eps, maxiter) {
  ref <- reflect_and_run(c, eps, maxiter)
  s <- 0
  for (b in seq_along(ref$u)) s <- s + ref$w[b] * ref$u[b]
  list(value = sqrt(ref$lambda), loading = ref$u - ref$w * (ref$beta * s))
}

node_second_eigenvalue <- function(fit, node, cache) {
  key <- as.character(node)
  if (!is.null(cache[[key]])) return(cache[[key]])
  p <- fit$p
  value <- if (node <= p) 0 else {
    members <- sort(fit$leaflist[node, ])
    members <- members[members != 0L]
    c <- fit$cor[members, members, drop = FALSE]
    dimnames(c) <- NULL
    second_eigenvalue(c, fit$eps, fit$maxiter)
  }
  assign(key, value, envir = cache)
  value
}

largest_second <- function(fit, k, cache) {
  best <- NaN
  for (cl in cut_clusters(fit, k)) {
    v <- node_second_eigenvalue(fit, cl$node, cache)
    if (is.nan(v)) next
    if (is.nan(best) || v > best) best <- v
  }
  best
}

total_explained <- function(fit, k) {
  p <- fit$p
  total <- 0
  for (cl in cut_clusters(fit, k)) total <- total + if (cl$node > p) fit$nodes[cl$node - p, 8L] else 1
  unname(total / p)
}

k_rules <- function(fit, rule = "eigen") {
  r <- parse_rule(rule)
  p <- fit$p
  threshold <- if (r$kind == "eigen") r$value else 1
  share <- if (r$kind == "explained") r$value else 0.75
  cache <- new.env(parent = emptyenv())  # second eigenvalues by node, for this call
  eigen <- p
  for (k in seq_len(p)) if (!(largest_second(fit, k, cache) > threshold)) { eigen <- k; break }
  explained <- p
  for (k in seq_len(p)) if (total_explained(fit, k) >= share) { explained <- k; break }
  jump <- jump_k(fit)
  picks <- c(eigen, explained, jump)
  ks <- max(1L, min(picks) - 2L):min(p, max(picks) + 2L)
  fl <- loss_floor(fit)
  rows <- data.frame(
    k = ks,
    jump = vapply(ks, function(k) if (k >= 2L && k <= p - 1L) jump_ratio(fit, k, fl) else NaN, 0),
    largest_second_eigenvalue = vapply(ks, function(k) largest_second(fit, k, cache), 0),
    total_explained = vapply(ks, function(k) total_explained(fit, k), 0))
  list(threshold = threshold, share = share, eigen = as.integer(eigen),
       explained = as.integer(explained), jump = as.integer(jump), rows = rows)
}

# -- the variable to keep, scales, ranks ----------------------------------------

# -1 when a comes first, 1 when b does, 0 for neither: smaller first, NaN last.
smaller_first <- function(a, b) {
  if (is.nan(a) || is.nan(b)) return(if (is.nan(a) == is.nan(b)) 0 else if (is.nan(a)) 1 else -1)
  if (a < b) -1 else if (b < a) 1 else 0
}

selected_variables <- function(fit, k) {
  s <- cluster_summaries(fit, k)$variables
  vapply(cut_clusters(fit, k), function(cl) {
    best <- NA_integer_
    for (v in cl$variables) {
      if (is.na(best)) { best <- v; next }
      by <- smaller_first(s$ratio[v], s$ratio[best])
      if (by == 0) by <- smaller_first(-s$own_r2[v], -s$own_r2[best])
      if (by == 0) by <- if (v < best) -1 else 1
      if (by < 0) best <- v
    }
    best
  }, integer(1))
}

keyed_sums <- function(s, vars, keys) {
  diagonal <- 0
  for (a in vars) diagonal <- diagonal + s[a, a]
  total <- 0
  for (i in seq_along(vars)) for (j in seq_along(vars))
    total <- total + (keys[i] * keys[j]) * s[vars[i], vars[j]]
  c(diagonal, total)
}

alpha_of <- function(sums, m) if (m < 2L) NaN else (m / (m - 1)) * (1 - sums[1L] / sums[2L])

cluster_scales <- function(fit, k) {
  lapply(cut_clusters(fit, k), function(cl) {
    reversed <- if (sum(cl$sides == 1L) <= sum(cl$sides == 2L)) 1L else 2L
    o <- order(cl$variables)
    vars <- cl$variables[o]
    keys <- ifelse(cl$sides[o] == reversed, -1, 1)
    m <- length(vars)
    std <- keyed_sums(fit$cor, vars, keys)
    rest <- vapply(seq_len(m), function(i) {
      if (m < 2L) return(NaN)
      c <- 0
      for (j in seq_len(m)) if (j != i) c <- c + (keys[i] * keys[j]) * fit$cor[vars[i], vars[j]]
      c / sqrt((std[2L] - 2 * c) - 1)
    }, 0)
    list(variables = vars, keys = keys, alpha_raw = unname(alpha_of(keyed_sums(fit$cov, vars, keys), m)),
         alpha_standardised = unname(alpha_of(std, m)), item_rest = unname(rest))
  })
}

rank_columns <- function(x) {
  for (j in seq_len(ncol(x))) x[, j] <- rank(x[, j], ties.method = "average")
  x
}

# Refinement of a cut (docs/summaries.md): every variable in column order
# goes to the cluster whose first principal component it correlates with
# most, the components of the round's start staying fixed, until a round
# moves nothing or 100 rounds.
refine_cut <- function(fit, k) {
  p <- fit$p
  cor <- unname(fit$cor)
  cluster <- partition_of(fit, k)
  start <- cluster
  rounds <- 0L
  for (rounds in 1:100) {
    size <- tabulate(cluster, nbins = k)
    r <- matrix(0, p, k)
    for (j in seq_len(k)) {
      members <- which(cluster == j)
      if (length(members) >= 2L) {
        pc <- first_component(cor[members, members, drop = FALSE], fit$eps, fit$maxiter)
        u <- pc$loading
        root <- sqrt(pc$value)
      } else {
        u <- 1
        root <- 1
      }
      acc <- numeric(p)
      for (b in seq_along(members)) acc <- acc + u[b] * cor[, members[b]]
      r[, j] <- abs(acc / root)
    }
    moved <- 0L
    for (v in seq_len(p)) {
      from <- cluster[v]
      best <- from
      for (j in seq_len(k)) if (!is.nan(r[v, j]) && !is.nan(r[v, best]) && r[v, j] > r[v, best]) best <- j
      if (best == from || size[from] == 1L) next
      size[from] <- size[from] - 1L
      size[best] <- size[best] + 1L
      cluster[v] <- best
      moved <- moved + 1L
    }
    if (moved == 0L) break
  }
  list(cluster = stats::setNames(cluster, fit$variables), moved = sum(cluster != start), rounds = rounds)
}
