# Columns far from zero for their spread (docs/offsets.md), on the shared
# fixture tests/fixtures/offset_columns.json: its table moved by 1e8 and 1e12
# times each column's spread, and a column that differs from 1e8 in one row.
# The moved tables are exact translations of the table, so they must give its
# correlations (to 1e-9 of the exact ones in the fixture), partitions,
# standardised values and scores, and its means plus the offsets.

offset_fixture <- function() {
  path <- test_path("fixtures", "offset_columns.json")
  if (!file.exists(path) || !requireNamespace("jsonlite", quietly = TRUE)) {
    if (nzchar(Sys.getenv("MIRVOLDANE_REQUIRE_ALL_TESTS"))) fail("fixture or jsonlite missing")
    skip("the fixture or jsonlite is missing")
  }
  jsonlite::fromJSON(path, simplifyVector = FALSE)
}

as_table <- function(rows, names) {
  x <- do.call(rbind, lapply(rows, function(r) as.double(unlist(r))))
  colnames(x) <- unlist(names)
  x
}

as_matrix <- function(rows) do.call(rbind, lapply(rows, function(r) as.double(unlist(r))))

test_that("a table near zero goes to the library as given", {
  fx <- offset_fixture()
  base <- as_table(fx$rows, fx$names)
  expect_silent(fit <- mirvoldane(base))
  expect_true(all(fit$shift == 0))
  expect_identical(fit$mean, fit$analysed_mean)
  expect_null(fit$notes)
})

test_that("moved tables give the table's own results", {
  fx <- offset_fixture()
  base_table <- as_table(fx$rows, fx$names)
  base <- mirvoldane(base_table)
  exact_cor <- as_matrix(fx$statistics$correlation)
  var <- as.double(unlist(fx$statistics$variance))
  for (case in fx$cases) {
    offset <- as.double(unlist(case$offset))
    moved <- sweep(base_table, 2L, offset, "+")
    expect_message(fit <- mirvoldane(moved), case$note, fixed = TRUE)
    expect_identical(fit$notes, case$note)
    expect_identical(names(which(fit$shift != 0)), unlist(case$shifted))
    expect_identical(unname(fit$shift), as.double(unlist(case$shift)))
    expect_true(max(abs(unname(fit$cor) - exact_cor)) <= 1e-9, label = paste(case$name, "correlations"))
    expect_close(fit$var, var, 1e-9, "variances")
    mean <- as.double(unlist(fx$statistics$mean)) + offset
    expect_true(all(abs(fit$mean - mean) <= 1e-15 * abs(mean) + 1e-9 * sqrt(var)), label = "means")
    expect_true(max(abs(fit$z - base$z)) <= 1e-9, label = "standardised values")
    expect_identical(fit$part, base$part)
    for (k in seq_len(fit$p)) {
      # New rows are shifted as the analysed columns were: the moved rows
      # score as the table's rows do.
      new <- predict(fit, moved, k = k)
      expect_true(max(abs(new - predict(base, base_table, k = k))) <= 1e-9, label = paste("scores, k =", k))
      expect_true(max(abs(new - predict(fit, k = k))) <= 1e-9, label = paste("own scores, k =", k))
    }
  }
})

test_that("a column one above a huge constant is analysed", {
  near <- offset_fixture()$near_constant
  x <- as_table(near$rows, near$names)
  expect_message(fit <- mirvoldane(x), near$note, fixed = TRUE)
  # Minus its median 1e8 the column is 0, 0, 0, 1: exact statistics.
  expect_identical(fit$mean[["x"]], 100000000.25)
  expect_identical(fit$var[["x"]], 0.1875)
  expect_true(max(abs(unname(fit$cor) - as_matrix(near$statistics$correlation))) <= 1e-9)
  expect_output(print(fit), paste("  note:", near$note), fixed = TRUE)
  # Once refused as "zero variance": 1e9 and 1e9 + 1 alternating are 0, 1, 0, 1
  # minus their median, correlated 1 / sqrt(5) with 1:4.
  expect_message(fit <- mirvoldane(cbind(a = c(1e9, 1e9 + 1, 1e9, 1e9 + 1), b = 1:4)), "column \"a\" lies")
  expect_identical(fit$var[["a"]], 0.25)
  expect_true(abs(fit$cor[1, 2] - 1 / sqrt(5)) <= 1e-15)
})

test_that("the note names ten columns and counts the rest", {
  many <- offset_fixture()$many_columns
  expect_message(fit <- mirvoldane(as_table(many$rows, many$names)), many$note, fixed = TRUE)
  expect_true(all(fit$shift != 0))
})
