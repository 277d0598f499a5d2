# Bootstrap support of every internal node (docs/bootstrap.md). The
# replicates and the multiscale fit run in the bootstrap companion library;
# this file splits the replicates into blocks (on this process or on the
# workers of a parallel cluster), hands the blocks' whole-number counts to the
# glue, which adds them in replicate order before the fit, and labels the
# result. The numbers are therefore the same bits for any thread count,
# cluster or block size.

bootstrap <- function(fit, replicates = 1000, scales = NULL, seed = 1, threads = NULL,
                      cl = NULL, block = NULL) {
  if (!inherits(fit, "mirvoldane"))
    stop("fit must be a \"mirvoldane\" object, the result of mirvoldane()", call. = FALSE)
  if (is.null(scales)) scales <- .Call(C_mv_boot_default_scales)
  if (!is.numeric(scales) || !is.null(dim(scales)))
    stop("scales must be a numeric vector", call. = FALSE)
  scales <- as.double(scales)
  # Whatever the user gave goes to the library's check, which words the
  # refusal as the tool and the Python package do; what is not one number
  # reaches it as NaN, which it refuses in the same words.
  one <- function(v) if (is.numeric(v) && length(v) == 1L && !is.na(v)) as.double(v) else NaN
  refusal <- .Call(C_mv_boot_check, as.double(fit$n), one(replicates), scales, one(seed))
  if (nzchar(refusal)) stop(refusal, call. = FALSE)
  replicates <- as.double(replicates)
  seed <- as.double(seed)
  if (!is.null(cl) && !inherits(cl, "cluster"))
    stop("cl must be a cluster from the parallel package (parallel::makeCluster)", call. = FALSE)
  # The same bounds and words as the Python package's. On a cluster the
  # workers are the parallelism: one thread each unless told otherwise.
  threads <- if (!is.null(threads)) whole_setting(threads, "threads", 0, " (0: the library's rule)")
    else if (is.null(cl)) 0L else 1L
  workers <- if (is.null(cl)) 1 else length(cl)
  block <- if (is.null(block)) ceiling(replicates / workers) else
    whole_setting(block, "block", 1, " (replicates per block)")

  x <- analysed_table(fit)
  children <- fit$tree[, 1:2, drop = FALSE]
  dimnames(children) <- NULL
  storage.mode(children) <- "integer"
  firsts <- seq(0, replicates - 1, by = block)
  counts <- pmin(block, replicates - firsts)
  run <- function(first, count) {
    .Call(C_mv_boot_support, x, children, scales, seed, as.double(first), as.double(count),
          threads)
  }
  blocks <- if (is.null(cl)) {
    Map(run, firsts, counts)
  } else {
    # Each worker loads the package from its own library path and sends back
    # the block's counts; the results come back in the order of the blocks.
    # (The table goes as `table`: `x` would name clusterApplyLB's own argument.)
    parallel::clusterApplyLB(cl, Map(c, firsts, counts), bootstrap_block, table = x,
                             children = children, scales = scales, seed = seed,
                             threads = threads)
  }
  res <- .Call(C_mv_boot_fit, blocks, scales, as.double(fit$n), as.double(fit$p - 1L))
  bootstrap_table(fit, res, scales, replicates, seed)
}

# One block on a worker: c(first, count) replicate numbers at every scale.
# The function travels with a reference to the package's namespace, which
# the worker loads from its own library path before it runs the block.
bootstrap_block <- function(range, table, children, scales, seed, threads) {
  .Call(C_mv_boot_support, table, children, scales, seed, range[[1L]], range[[2L]], threads)
}

# A whole number from lo to 2147483647 as an integer, or a refusal naming
# the argument, why saying what the bounds mean.
whole_setting <- function(v, what, lo, why) {
  if (!is.numeric(v) || length(v) != 1L || is.na(v) || v != trunc(v) || v < lo ||
      v > .Machine$integer.max)
    stop(what, " must be a whole number from ", lo, " to ", .Machine$integer.max, why,
         call. = FALSE)
  as.integer(v)
}

# The n x p table the whole analysis was given: the chosen columns, ranked
# for Spearman's method, minus the shift of the columns that sit far from
# zero, built by the same functions mirvoldane() calls.
analysed_table <- function(fit) {
  x <- fit$values
  if (identical(fit$method, "spearman")) x <- rank_columns(x)
  x <- shift_columns(x)$x
  dimnames(x) <- NULL
  x
}

# A scale as the library quotes it: the shortest of 15, 16 or 17 significant
# digits that reads back as the same number.
scale_text <- function(r) {
  for (digits in 15:17) {
    text <- sprintf("%.*g", digits, r)
    if (as.double(text) == r) break
  }
  text
}

# share_<r> per scale, a scale given again numbered: share_1, share_1 (2).
share_names <- function(scales) {
  names <- paste0("share_", vapply(scales, scale_text, ""))
  seen <- stats::ave(seq_along(names), names, FUN = seq_along)
  ifelse(seen == 1L, names, paste0(names, " (", seen, ")"))
}

bootstrap_flags <- c("", "poor", "no fit")

# The result table: one row per internal node, the fit's columns, the flag
# and the share of every scale (the supporting replicates over those that
# count, one division).
bootstrap_table <- function(fit, res, scales, replicates, seed) {
  p <- fit$p
  table <- res$table
  colnames(table) <- c("bp", "bp_se", "au", "au_se", "bp_fit", "bp_fit_se", "v", "c", "rss",
                       "df", "fit_p")
  shares <- res$support / rep(res$valid, each = p - 1L)
  colnames(shares) <- share_names(scales)
  out <- data.frame(node = (p + 1L):(2L * p - 1L), size = unname(fit$tree[, "size"]),
                    table, flag = bootstrap_flags[res$flags + 1L], shares,
                    check.names = FALSE, stringsAsFactors = FALSE)
  support <- res$support
  dimnames(support) <- list(out$node, colnames(shares))
  valid <- res$valid
  names(valid) <- colnames(shares)
  structure(out, class = c("mirvoldane_bootstrap", "data.frame"), support = support,
            valid = valid, scales = scales, replicates = replicates, seed = seed,
            children = unname(fit$tree[, 1:2, drop = FALSE]))
}

print.mirvoldane_bootstrap <- function(x, digits = 3L, ...) {
  scales <- attr(x, "scales")
  valid <- attr(x, "valid")
  if (!is.null(scales) && !is.null(valid)) {
    cat("Bootstrap support of ", nrow(x), if (nrow(x) == 1L) " node" else " nodes", ": ",
        format(attr(x, "replicates"), scientific = FALSE), " replicates at each of ",
        length(scales), if (length(scales) == 1L) " scale" else " scales", ", seed ",
        format(attr(x, "seed"), scientific = FALSE), "\n", sep = "")
    cat("  replicates that count: ",
        paste0(vapply(scales, scale_text, ""), ": ", format(valid, scientific = FALSE),
               collapse = ", "), "\n", sep = "")
    if (any(x$flag != "")) {
      cat("  flags: poor = the fit's p-value is below 0.01; no fit = fewer than two scales",
          "with a share strictly between 0 and 1\n")
    }
  }
  print.data.frame(x, digits = digits, ...)
  invisible(x)
}

# plot(fit, bootstrap = b) refuses, before it draws, a b of another tree.
check_support <- function(x, b) {
  children <- attr(b, "children")
  if (!inherits(b, "mirvoldane_bootstrap") || is.null(children) ||
      !identical(children, unname(x$tree[, 1:2, drop = FALSE])))
    stop("bootstrap must be the result of bootstrap() on this fit", call. = FALSE)
}

# The support labels of plot(fit, bootstrap = b): AU and BP in percent at
# every internal node, AU above the bar left of the node, BP right of it. A
# leaf stands at its place in the drawn order, a node halfway between its
# children, as the dendrogram draws them.
draw_support <- function(x, b, col) {
  p <- x$p
  children <- attr(b, "children")
  col <- rep_len(col, 2L)
  pos <- numeric(2L * p - 1L)
  pos[x$leaforder] <- seq_len(p)
  for (i in seq_len(p - 1L)) pos[p + i] <- (pos[children[i, 1L]] + pos[children[i, 2L]]) / 2
  at <- (p + 1L):(2L * p - 1L)
  y <- node_heights(x)[at]
  percent <- function(v) ifelse(is.na(v), "-", sprintf("%.0f", 100 * v))
  # Just above the node's bar, so that the line does not cross the digits.
  text(pos[at], y, percent(b$au), col = col[1L], adj = c(1.1, -0.4), cex = 0.75,
       xpd = NA)
  text(pos[at], y, percent(b$bp), col = col[2L], adj = c(-0.1, -0.4), cex = 0.75,
       xpd = NA)
  legend("topright", legend = c("AU (%)", "BP (%)"), text.col = col, bty = "n", cex = 0.8)
}
