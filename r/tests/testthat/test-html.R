# The report page against the command-line tool's: one template, the same data.

page_blocks <- function(page) {
  block <- function(id) {
    m <- regmatches(page, regexec(paste0('(?s)<script type="[a-z/]+" id="', id, '">(.*?)</script>'), page,
                                  perl = TRUE))[[1L]]
    m[2L]
  }
  data <- block("mv-data")
  cor <- block("mv-cor")
  rest <- gsub('(?s)(<script type="[a-z/]+" id="mv-(data|cor)">).*?(</script>)', "\\1\\3", page, perl = TRUE)
  list(data = jsonlite::fromJSON(data, simplifyVector = FALSE), cor = cor, rest = rest)
}

# What the page reads (docs/report.md), field by field.
read_by_page <- function(doc) {
  list(variables = unlist(doc$variables), rows = doc$input$rows,
       leaves = lapply(doc$leaves, function(v) c(v$weight, v$weight_squared)),
       nodes = lapply(doc$internal_nodes, function(n) {
         c(n$node, n$first_child, n$second_child, n$lambda1, n$lambda2_loss, n$quality, n$weight_squared)
       }),
       walk = unlist(doc$walk_order$leaf_nodes),
       chosen = c(doc$chosen_partition$k, doc$chosen_partition$suggested_k))
}

test_that("the page is the tool's page", {
  tool <- Sys.getenv("MIRVOLDANE_CLI")
  if (!nzchar(tool) || !file.exists(tool)) {
    if (nzchar(Sys.getenv("MIRVOLDANE_REQUIRE_ALL_TESTS"))) fail("MIRVOLDANE_CLI names no tool")
    skip("the command-line tool is not named (MIRVOLDANE_CLI)")
  }
  # A table both read to the same bits: written with 17 significant digits.
  x <- grouped_table(40, 9, 3, seed = 5)
  colnames(x) <- paste0("v", seq_len(ncol(x)))
  table <- tempfile(fileext = ".csv")
  writeLines(c(paste(colnames(x), collapse = ","),
               apply(x, 1L, function(row) paste(sprintf("%.17g", row), collapse = ","))), table)
  fit <- mirvoldane(x)
  for (k in c(fit$suggested_k, 5L)) {
    out <- tempfile(fileext = ".html")
    status <- system2(tool, c(shQuote(table), "-q", "-k", k, "--html", shQuote(out)))
    expect_equal(status, 0L)
    theirs <- page_blocks(readChar(out, file.size(out), useBytes = TRUE))
    mine_file <- tempfile(fileext = ".html")
    html(fit, mine_file, k = k)
    ours <- page_blocks(readChar(mine_file, file.size(mine_file), useBytes = TRUE))
    expect_identical(ours$rest, theirs$rest)  # the same template, script and styles
    expect_identical(ours$cor, theirs$cor)  # the same correlation bits
    expect_identical(read_by_page(ours$data), read_by_page(theirs$data))  # numbers exactly equal
    unlink(c(out, mine_file))
  }
})

test_that("names stay text inside the page", {
  x <- grouped_table(30, 4, 2, seed = 4)
  colnames(x) <- c("a</script><script>alert(1)</script>", "b\u2028c", "<!--d", "e\"&")
  page <- html(mirvoldane(x))
  blocks <- page_blocks(page)
  expect_identical(unlist(blocks$data$variables), colnames(x))
  expect_false(grepl("\u2028", page, fixed = TRUE))
  expect_false(grepl("<!--d", page, fixed = TRUE))
  expect_error(html(mirvoldane(x), k = 9), "k must be a whole number from 1 to 4")
})
