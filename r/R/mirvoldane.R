# The analysis: from a matrix or data frame to the "mirvoldane" object.
# Refusals use the command-line tool's words, with the name of the argument
# where the tool names the file and the row where it names the line.

mirvoldane <- function(x, eps = 1e-12, maxiter = 1000, na.action = na.fail,
                       method = c("pearson", "spearman")) {
  method <- match.arg(method)
  source <- paste(deparse(substitute(x), width.cutoff = 60L)[1L])
  cl <- match.call()
  if (!is.numeric(eps) || length(eps) != 1L) stop("eps must be one number")
  # The same bounds, in the same words, as the tool and the Python package.
  if (is.na(eps) || !(eps > 0) || !is.finite(eps)) stop("eps must be a positive number")
  if (!is.numeric(maxiter) || length(maxiter) != 1L || is.na(maxiter) ||
      maxiter != trunc(maxiter) || abs(maxiter) > .Machine$integer.max)
    stop("maxiter must be one whole number")
  if (maxiter < 1) stop("maxiter must be an integer from 1 to ", .Machine$integer.max)

  tab <- numeric_columns(x, source)
  tab <- complete_rows(tab, na.action, source)
  x <- tab$x
  n <- nrow(x)
  p <- ncol(x)
  names <- colnames(x)
  if (n < 2L) {
    stop(source, ": ", n, if (n == 1L) " complete data row" else " complete data rows",
         "; the analysis needs at least 2", call. = FALSE)
  }
  if (n > .Machine$integer.max || p > .Machine$integer.max %/% 2L)
    stop(source, ": the table is too large for the library's 32-bit sizes", call. = FALSE)
  for (j in seq_len(p)) {
    col <- x[, j]
    if (all(col == col[1L])) {
      stop("column ", dq(names[j]), " of ", source, " is constant (every row holds ",
           format(col[1L], digits = 15L), "): a variable without variance cannot be ",
           "clustered; leave it out", call. = FALSE)
    }
  }

  storage.mode(x) <- "double"
  check_memory(n, p)
  values <- x
  if (method == "spearman") x <- rank_columns(x)
  shifted <- shift_columns(x)
  if (!is.null(shifted$note)) message(shifted$note)
  res <- .Call(C_mv_analyse, shifted$x, as.double(eps), as.integer(maxiter))
  if (is.character(res)) refuse(res, names, source)

  fit <- label_outputs(res, n, p, names, rownames(x), tab, cl, eps, maxiter)
  # The library's means are those of the shifted columns; the user's are
  # those plus the shifts. predict() shifts new rows the same way.
  fit$analysed_mean <- fit$mean
  fit$shift <- shifted$shift
  moved <- shifted$shift != 0
  fit$mean[moved] <- fit$analysed_mean[moved] + shifted$shift[moved]
  fit$notes <- shifted$note
  fit$method <- method
  fit$values <- values
  fit
}

dq <- function(s) paste0("\"", s, "\"")

# The numeric and integer columns of x as a matrix; other columns of a data
# frame are left out with a warning that names them.
numeric_columns <- function(x, source) {
  skipped <- character(0)
  if (is.data.frame(x)) {
    keep <- vapply(x, function(col) is.numeric(col) && is.null(dim(col)), logical(1))
    for (j in which(!keep)) {
      warning("column ", dq(names(x)[j]), " of ", source, " is not numeric (",
              class(x[[j]])[1L], "): left out", call. = FALSE)
    }
    skipped <- names(x)[!keep]
    rn <- if (.row_names_info(x) > 0L) row.names(x) else NULL
    m <- matrix(0, nrow(x), sum(keep))
    for (k in seq_len(sum(keep))) m[, k] <- as.double(x[[which(keep)[k]]])
    dimnames(m) <- list(rn, names(x)[keep])
    x <- m
  } else if (is.matrix(x) || is.vector(x)) {
    if (!is.numeric(x)) stop("x must be a numeric matrix or a data frame", call. = FALSE)
    if (!is.matrix(x)) x <- matrix(x, ncol = 1L)
  } else {
    stop("x must be a numeric matrix or a data frame", call. = FALSE)
  }
  p <- ncol(x)
  if (is.null(colnames(x)) && p > 0L) colnames(x) <- paste0("V", seq_len(p))
  nm <- colnames(x)
  if (any(is.na(nm) | nm == "")) {
    j <- which(is.na(nm) | nm == "")[1L]
    stop(source, ": column ", j, " has no name", call. = FALSE)
  }
  if (anyDuplicated(nm)) {
    j <- anyDuplicated(nm)
    stop(source, ": the column name ", dq(nm[j]), " appears twice (columns ",
         match(nm[j], nm), " and ", j, ")", call. = FALSE)
  }
  if (p < 2L) {
    msg <- paste0(source, ": ", p, if (p == 1L) paste0(" numeric column (", dq(nm), ")")
                  else " numeric columns", "; the analysis needs at least 2")
    if (length(skipped)) msg <- paste0(msg, " (not numeric: ", paste(skipped, collapse = ", "), ")")
    stop(msg, call. = FALSE)
  }
  list(x = x, skipped = skipped)
}

# Where a cell of the table is, in words: the row name when the rows have
# names, the row number otherwise, and the column name.
cell_name <- function(x, i, j) {
  rn <- rownames(x)
  row <- if (is.null(rn)) paste("row", i) else paste0("row ", i, " (", dq(rn[i]), ")")
  paste0(row, ", column ", dq(colnames(x)[j]))
}

# The first flagged cell row by row, left to right, as a reader scans a table.
first_cell <- function(bad) {
  i <- which(rowSums(bad) > 0)[1L]
  c(i, which(bad[i, ])[1L])
}

# Missing cells (NA and NaN) go through na.action; infinite cells are refused
# wherever they are.
complete_rows <- function(tab, na.action, source) {
  x <- tab$x
  omitted <- NULL
  missing <- is.na(x)
  if (any(missing)) {
    at <- first_cell(missing)
    missing_msg <- paste0(source, ": ", cell_name(x, at[1L], at[2L]), ": missing value ",
                          if (is.nan(x[at[1L], at[2L]])) "NaN" else "NA",
                          "; leave out incomplete rows with na.action = na.omit")
    if (is.character(na.action)) na.action <- get(na.action, mode = "function")
    kept <- tryCatch(na.action(as.data.frame(x)), error = function(e) NULL)
    if (is.null(kept) || anyNA(kept)) stop(missing_msg, call. = FALSE)
    omitted <- attr(kept, "na.action")
    rows <- if (is.null(omitted)) seq_len(nrow(x)) else -as.integer(omitted)
    x <- x[rows, , drop = FALSE]
  }
  infinite <- is.infinite(x)
  if (any(infinite)) {
    at <- first_cell(infinite)
    stop(source, ": ", cell_name(x, at[1L], at[2L]), ": ", format(x[at[1L], at[2L]]),
         " is infinite; the analysis needs finite numbers", call. = FALSE)
  }
  tab$x <- x
  tab$na.action <- omitted
  tab
}

# The message of a refusal from the glue: a reason by name, with the numbers
# the message needs in its attribute "numbers".
refuse <- function(reason, names, source) {
  at <- attr(reason, "numbers")
  column <- function(j) paste0("column ", dq(names[j]), " of ", source)
  msg <- switch(reason,
    zero_variance = paste0(if (at[1L] > 0L) column(at[1L]) else source,
           " has zero variance in double precision (its values are too close to one another ",
           "for their size): leave it out"),
    too_large = paste0(column(at[1L]), ": its values are too large for double precision (their ",
           "squared variance overflows); rescale the column"),
    too_small = paste0(column(at[1L]), ": its variance is too small for double precision (zero, ",
           "negative by rounding, or underflowing when squared); rescale or centre the column"),
    correlation = paste0(column(at[1L]), " and ", column(at[2L]), ": their correlation is not ",
           "finite in double precision; rescale the columns"),
    refused = paste0("internal error: the library refused the analysis (code ", at[1L], ")"),
    paste0("internal error: the package's glue gave the unknown refusal ", dq(reason)))
  stop(msg, call. = FALSE)
}

# Names on every output: variables by column name, nodes by number,
# components by kind and node, table columns by what they hold.
label_outputs <- function(res, n, p, names, rows, tab, cl, eps, maxiter) {
  r <- 2L * p - 1L
  inner <- as.character((p + 1L):r)
  comps <- paste(rep(c("latent", "contrast"), p - 1L), rep((p + 1L):r, each = 2L))
  ks <- paste0("k", p:1L)
  nodes_all <- c(names, inner)

  dimnames(res$z) <- list(rows, names)
  names(res$mean) <- names
  names(res$var) <- names
  dimnames(res$cov) <- list(names, names)
  dimnames(res$cor) <- list(names, names)
  dimnames(res$tree) <- list(inner, c("first", "second", "size"))
  dimnames(res$nodes) <- list(inner, c(
    "lambda1", "lambda2_loss", "pct_of_pair_lambda1", "pct_of_pair_lambda2",
    "pct_of_total_lambda1", "pct_of_total_lambda2", "cumulative_pct_of_total_lost",
    "quality", "lambda1_over_quality"))
  dimnames(res$coef) <- list(inner, c("coef_first_child", "coef_second_child"))
  dimnames(res$weight) <- list(nodes_all, c("weight", "weight_squared"))
  names(res$tot) <- c("lost_by_merges", "root_lambda1", "trace")
  res$nodeorder <- res$nodeorder[seq_len(p - 1L)]
  dimnames(res$leaflist) <- list(nodes_all, NULL)
  dimnames(res$part) <- list(names, ks)
  dimnames(res$partord) <- list(NULL, ks)
  dimnames(res$clusord) <- list(NULL, ks)
  dimnames(res$member) <- list(names, nodes_all)
  dimnames(res$comp) <- list(rows, comps)
  dimnames(res$vcov) <- list(names, comps)
  dimnames(res$vload) <- list(names, comps)
  dimnames(res$ccov) <- list(comps, comps)
  dimnames(res$ccor) <- list(comps, comps)

  fit <- c(list(call = cl, n = n, p = p, variables = names), res,
           list(eps = as.double(eps), maxiter = as.integer(maxiter),
                skipped = tab$skipped, na.action = tab$na.action))
  class(fit) <- "mirvoldane"
  fit$suggested_k <- k_rules(fit)$eigen
  fit
}
