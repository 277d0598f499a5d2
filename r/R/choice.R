# How many clusters, the variable to keep from each, and scales: the same
# definitions as the tool and the Python package (docs/summaries.md).

ranks_refusal <- paste0("scores of new rows are not available for an analysis of ranks ",
                        "(method \"spearman\"); analyse the new rows together with the analysed ones")

suggested_k <- function(fit, rule = "eigen") {
  r <- parse_rule(rule)
  k_rules(fit, rule)[[r$kind]]
}

# select() is also dplyr's generic. The package's own generic forwards
# anything that is not an analysis to dplyr when dplyr is loaded, and the
# method is registered for dplyr's generic too (NAMESPACE), so select(fit, k)
# works whichever package was attached last.
select <- function(x, ...) UseMethod("select")

select.default <- function(x, ...) {
  if (isNamespaceLoaded("dplyr")) return(getExportedValue("dplyr", "select")(x, ...))
  stop("select() of mirvoldane takes an analysis made by mirvoldane()", call. = FALSE)
}

select.mirvoldane <- function(x, k = x$suggested_k, ...) {
  k <- check_k(x, k)
  kept <- selected_variables(x, k)
  names <- x$variables[kept]
  list(variables = names, data = as.data.frame(x$values[, kept, drop = FALSE]))
}

scales <- function(fit, k = fit$suggested_k) {
  k <- check_k(fit, k)
  found <- cluster_scales(fit, k)
  sums <- matrix(0, fit$n, k, dimnames = list(rownames(fit$z), paste0("cluster", seq_len(k))))
  for (j in seq_len(k)) {
    s <- numeric(fit$n)
    for (a in seq_along(found[[j]]$variables))
      s <- s + found[[j]]$keys[a] * unname(fit$z[, found[[j]]$variables[a]])
    sums[, j] <- s
  }
  list(scales = lapply(found, function(sc) {
    sc$variables <- fit$variables[sc$variables]
    sc
  }), sum_scores = sums)
}

refine <- function(fit, k = fit$suggested_k) refine_cut(fit, check_k(fit, k))
