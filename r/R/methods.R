# Methods of the "mirvoldane" class.

print.mirvoldane <- function(x, ...) {
  cat("Hierarchical clustering of ", x$p, " variables around latent components\n", sep = "")
  cat("  ", x$n, " rows", if (length(x$na.action)) paste0(" (", length(x$na.action),
      " incomplete left out)"), "; ", x$p - 1L, " merges; variance lost ",
      format(x$tot[["lost_by_merges"]], digits = 4L), " of ", format(x$tot[["trace"]], digits = 4L),
      "\n", sep = "")
  cat("  suggested number of clusters: ", x$suggested_k, "\n", sep = "")
  cat("  variables: ", paste(x$variables, collapse = ", "), "\n", sep = "")
  for (note in x$notes) cat("  note: ", note, "\n", sep = "")
  invisible(x)
}

summary.mirvoldane <- function(object, k = object$suggested_k, ...) {
  k <- check_k(object, k)
  out <- cluster_summaries(object, k)
  out$suggested_k <- object$suggested_k
  out$p <- object$p
  class(out) <- "summary.mirvoldane"
  out
}

print.summary.mirvoldane <- function(x, digits = 4L, ...) {
  cat("Partition into ", x$k, if (x$k == 1L) " cluster" else " clusters",
      if (x$k == x$suggested_k) " (suggested)", "\n", sep = "")
  cat("  quality = largest eigenvalue of the correlations of the cluster's variables (1 for\n",
      "  a single variable); explained = quality / number of variables. side 1 holds the\n",
      "  variables negatively related to the cluster's latent variable, side 2 the others.\n\n",
      sep = "")
  for (i in seq_len(x$k)) {
    cl <- x$clusters[i, ]
    m <- x$members[[i]]
    cat("  Cluster ", i, " (node ", cl$node, "): ", cl$size,
        if (cl$size == 1L) " variable" else " variables", ", quality ",
        formatC(cl$quality, digits = 3L, format = "f"), ", explained ",
        formatC(100 * cl$explained, digits = 1L, format = "f"), "%\n", sep = "")
    if (cl$size == 1L) {
      cat("      ", names(m), "\n", sep = "")
    } else {
      for (side in 1:2) {
        if (any(m == side))
          cat("      side ", side, ": ", paste(names(m)[m == side], collapse = ", "), "\n", sep = "")
      }
    }
  }
  cat("\n  ", if (x$k == 1L) "The cluster explains " else paste("The", x$k, "clusters explain "),
      formatC(100 * x$total_explained, digits = 1L, format = "f"),
      "% of the variance of the ", x$p, " standardised variables.\n\n", sep = "")
  cat("R-squared of every variable with its own cluster and with the nearest other cluster\n")
  v <- x$variables
  ord <- order(v$cluster, match(rownames(v), unlist(lapply(x$members, names))))
  print(format(v[ord, ], digits = digits), ...)
  invisible(x)
}

as.hclust.mirvoldane <- function(x, height = c("cumulative", "loss"), ...) {
  height <- match.arg(height)
  p <- x$p
  child <- x$tree[, 1:2, drop = FALSE]
  merge <- ifelse(child <= p, -child, child - p)
  dimnames(merge) <- NULL
  storage.mode(merge) <- "integer"
  h <- if (height == "cumulative") node_heights(x)[(p + 1L):(2L * p - 1L)] else
    unname(x$nodes[, "lambda2_loss"])
  structure(list(merge = merge, height = h, order = x$leaforder, labels = x$variables,
                 method = "mirvoldane", call = x$call, dist.method = NULL),
            class = "hclust")
}

as.dendrogram.mirvoldane <- function(object, ...) {
  as.dendrogram(as.hclust(object), ...)
}

plot.mirvoldane <- function(x, k = x$suggested_k, main = "Clusters of variables",
                            ylab = "cumulative loss", border = NULL, bootstrap = NULL,
                            support_col = c("#C0392B", "#1E8449"), ...) {
  k <- check_k(x, k)
  if (!is.null(bootstrap)) check_support(x, bootstrap)
  p <- x$p
  tree <- as.hclust(x)
  if (p > 2L) {
    plot(tree, main = main, ylab = ylab, xlab = "", sub = "", ...)
  } else {
    # plot.hclust refuses a tree of two leaves; the dendrogram draws it.
    plot(as.dendrogram(tree), main = main, ylab = ylab, ...)
  }
  # A box around the leaves of every cluster, from below the labels up to
  # halfway between the last merge kept and the first merge undone.
  h <- node_heights(x)
  top <- h[2L * p - 1L]
  kept <- if (k == p) 0 else h[2L * p - k]
  undone <- if (k == 1L) top + 0.05 * max(top, 1) else h[2L * p - k + 1L]
  cut <- (kept + undone) / 2
  if (is.null(border)) border <- grDevices::hcl.colors(max(k, 2L), "Dark 3")[seq_len(k)]
  border <- rep_len(border, k)
  sizes <- vapply(cut_clusters(x, k), function(cl) length(cl$variables), integer(1))
  right <- cumsum(sizes)
  left <- right - sizes + 1L
  bottom <- par("usr")[3L]
  rect(left - 0.4, bottom, right + 0.4, cut, border = border, lwd = 2)
  text((left + right) / 2, cut, labels = seq_len(k), pos = 3L, col = border, font = 2L)
  if (!is.null(bootstrap)) draw_support(x, bootstrap, support_col)
  invisible(tree)
}

coef.mirvoldane <- function(object, k = object$suggested_k, ...) {
  score_coefficients(object, check_k(object, k))
}

predict.mirvoldane <- function(object, newdata, k = object$suggested_k, ...) {
  k <- check_k(object, k)
  p <- object$p
  clusters <- cut_clusters(object, k)
  labels <- paste0("cluster", seq_len(k))
  if (missing(newdata) || is.null(newdata)) {
    # The analysed rows: the latent variables the library computed.
    out <- vapply(clusters, function(cl) {
      if (cl$node <= p) unname(object$z[, cl$node])
      else unname(object$comp[, 2L * (cl$node - p) - 1L])
    }, numeric(object$n))
    out <- matrix(out, nrow = object$n, dimnames = list(rownames(object$z), labels))
    # na.exclude: a row of NA for every row left out, in its place.
    return(if (is.null(object$na.action)) out else napredict(object$na.action, out))
  }
  if (identical(object$method, "spearman")) stop(ranks_refusal, call. = FALSE)
  x <- new_table(object, newdata)
  infinite <- is.infinite(x)
  if (any(infinite)) {
    at <- first_cell(infinite)
    stop("newdata: ", cell_name(x, at[1L], at[2L]), ": ", format(x[at[1L], at[2L]]),
         " is infinite; the analysis needs finite numbers", call. = FALSE)
  }
  coefs <- score_coefficients(object, k)
  # Shifted as the analysed columns were, standardised with the analysed
  # table's means and standard deviations, then summed over each cluster's
  # variables in increasing order.
  z <- matrix(0, nrow(x), p)
  for (v in seq_len(p)) {
    z[, v] <- ((x[, v] - object$shift[[v]]) - object$analysed_mean[[v]]) / sqrt(object$var[[v]])
  }
  out <- matrix(0, nrow(x), k, dimnames = list(rownames(x), labels))
  for (j in seq_len(k)) {
    s <- numeric(nrow(x))
    for (v in sort(clusters[[j]]$variables)) s <- s + coefs[v, j] * z[, v]
    out[, j] <- s
  }
  out
}

# The analysed variables of new rows as a double matrix, matched by name.
new_table <- function(object, newdata) {
  vars <- object$variables
  # A name given twice would pick its first column without a word.
  refuse_twice <- function(columns) {
    for (v in vars) {
      at <- which(columns == v)
      if (length(at) > 1L) {
        stop("newdata: the column name ", dq(v), " appears twice (columns ", at[1L], " and ",
             at[2L], ")", call. = FALSE)
      }
    }
  }
  if (is.data.frame(newdata)) {
    missing <- setdiff(vars, names(newdata))
    if (length(missing)) {
      stop("newdata has no column named ", paste(dq(missing), collapse = ", "), call. = FALSE)
    }
    refuse_twice(names(newdata))
    for (v in vars) {
      if (!is.numeric(newdata[[v]])) stop("column ", dq(v), " of newdata is not numeric", call. = FALSE)
    }
    rn <- if (.row_names_info(newdata) > 0L) row.names(newdata) else NULL
    x <- matrix(0, nrow(newdata), length(vars), dimnames = list(rn, vars))
    for (v in vars) x[, v] <- as.double(newdata[[v]])
    return(x)
  }
  if (is.vector(newdata) && is.numeric(newdata) && is.null(dim(newdata))) {
    newdata <- matrix(newdata, nrow = 1L, dimnames = list(NULL, names(newdata)))
  }
  if (!is.matrix(newdata) || !is.numeric(newdata))
    stop("newdata must be a numeric matrix or a data frame", call. = FALSE)
  if (is.null(colnames(newdata))) {
    if (ncol(newdata) != length(vars))
      stop("newdata has ", ncol(newdata), " unnamed columns; the analysis has ", length(vars),
           " variables", call. = FALSE)
    colnames(newdata) <- vars
  }
  missing <- setdiff(vars, colnames(newdata))
  if (length(missing)) {
    stop("newdata has no column named ", paste(dq(missing), collapse = ", "), call. = FALSE)
  }
  refuse_twice(colnames(newdata))
  x <- newdata[, vars, drop = FALSE]
  storage.mode(x) <- "double"
  x
}
