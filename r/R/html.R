# The interactive report: the page template the command-line tool fills
# (share/report.html, shipped as inst/report.html), filled with this fit in
# the layout of the tool's JSON; docs/report.md lists the fields it reads.

html <- function(x, file = NULL, k = x$suggested_k) {
  if (!inherits(x, "mirvoldane")) stop("html() takes the result of mirvoldane()", call. = FALSE)
  given <- !missing(k)
  k <- check_k(x, k)
  template <- paste(readLines(system.file("report.html", package = "mirvoldane"), encoding = "UTF-8",
                              warn = FALSE), collapse = "\n")
  template <- paste0(template, "\n")
  json <- jsonlite::toJSON(page_data(x, k, given), auto_unbox = TRUE, json_verbatim = TRUE, na = "null",
                           null = "null")
  json <- enc2utf8(as.character(json))
  # '<' and the two line separators only occur inside JSON strings, where
  # these escapes stand for the same characters.
  json <- gsub("<", "\\u003c", json, fixed = TRUE)
  json <- gsub("\u2028", "\\u2028", json, fixed = TRUE)
  json <- gsub("\u2029", "\\u2029", json, fixed = TRUE)
  p <- x$p
  upper <- unlist(lapply(seq_len(p), function(i) x$cor[i, i:p]), use.names = FALSE)
  cor64 <- gsub("[\r\n]", "", jsonlite::base64_enc(writeBin(as.double(upper), raw(), size = 8L, endian = "little")))
  at_data <- regexpr("__MV_DATA__", template, fixed = TRUE)
  at_cor <- regexpr("__MV_COR__", template, fixed = TRUE)
  page <- paste0(substr(template, 1L, at_data - 1L), json,
                 substr(template, at_data + 11L, at_cor - 1L), cor64,
                 substr(template, at_cor + 10L, nchar(template)))
  if (!is.null(file)) {
    writeBin(charToRaw(enc2utf8(page)), file)
    return(invisible(page))
  }
  page
}

# The fields the page reads, under the tool's JSON names.
page_data <- function(x, k, given) {
  p <- x$p
  nm <- x$variables
  node_label <- function(node) if (node <= p) nm[node] else paste("node", node)
  # Numbers with 17 significant digits, which read back to the same bits
  # (jsonlite itself writes at most 15).
  num <- function(v) structure(if (is.finite(v)) sprintf("%.17g", v) else "null", class = "json")
  leaves <- lapply(seq_len(p), function(v) {
    list(node = v, name = nm[v], weight = num(x$weight[v, 1L]), weight_squared = num(x$weight[v, 2L]))
  })
  fields <- colnames(x$nodes)
  internal <- lapply(seq_len(p - 1L), function(i) {
    node <- p + i
    a <- x$tree[i, 1L]
    b <- x$tree[i, 2L]
    out <- list(node = node, merge = i, first_child = a, first_child_label = node_label(a),
                second_child = b, second_child_label = node_label(b), leaf_count = x$tree[i, 3L])
    for (j in seq_along(fields)) out[[fields[j]]] <- num(x$nodes[i, j])
    c(out, list(coef_first_child = num(x$coef[i, 1L]), coef_second_child = num(x$coef[i, 2L]),
                weight = num(x$weight[node, 1L]), weight_squared = num(x$weight[node, 2L])))
  })
  leaforder <- as.integer(x$leaforder)
  list(input = list(source = "R", rows = x$n, variables = p),
       variables = nm,
       leaves = leaves,
       internal_nodes = internal,
       variance_totals = as.list(x$tot),
       walk_order = list(leaves = nm[leaforder], leaf_nodes = leaforder,
                         internal_nodes = as.integer(x$nodeorder)),
       chosen_partition = list(k = k, given = given, suggested_k = x$suggested_k))
}
