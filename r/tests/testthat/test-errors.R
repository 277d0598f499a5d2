# Every refusal, with the command-line tool's wording (the argument's name
# standing where the tool names its file).

test_that("tables that cannot be analysed are refused by name", {
  base <- grouped_table(6, 3, 1, seed = 3)
  with_cell <- function(i, j, value) { t <- base; t[i, j] <- value; t }
  named <- base
  rownames(named) <- paste0("r", 1:6)
  named[4, "v3"] <- Inf
  one_col <- data.frame(a = 1:4, b = letters[1:4])
  cases <- list(
    list(t = cbind(base, k = 3), msg = paste0(
      "column \"k\" of t is constant (every row holds 3): a variable without variance ",
      "cannot be clustered; leave it out")),
    list(t = with_cell(2, 3, NaN), msg = paste0(
      "t: row 2, column \"v3\": missing value NaN; leave out incomplete rows with ",
      "na.action = na.omit")),
    list(t = with_cell(5, 1, NA), msg = "t: row 5, column \"v1\": missing value NA; "),
    list(t = with_cell(4, 2, -Inf), msg = paste0(
      "t: row 4, column \"v2\": -Inf is infinite; the analysis needs finite numbers")),
    list(t = named, msg = "t: row 4 (\"r4\"), column \"v3\": Inf is infinite"),
    list(t = one_col, msg = paste0(
      "t: 1 numeric column (\"a\"); the analysis needs at least 2 (not numeric: b)")),
    list(t = data.frame(a = letters), msg = "t: 0 numeric columns; the analysis needs at least 2"),
    list(t = base[1, , drop = FALSE], msg = "t: 1 complete data row; the analysis needs at least 2"),
    list(t = base[0, , drop = FALSE], msg = "t: 0 complete data rows; the analysis needs at least 2"),
    list(t = cbind(a = c(1e300, -1e300, 1e300), b = 1:3), msg = paste0(
      "column \"a\" of t: its values are too large for double precision (their squared ",
      "variance overflows); rescale the column")),
    list(t = cbind(b = 1:3, a = c(1e-80, 2e-80, 4e-80)), msg = paste0(
      "column \"a\" of t: its variance is too small for double precision (zero, negative by ",
      "rounding, or underflowing when squared); rescale or centre the column")),
    list(t = cbind(a = 1:3, b = 3:1, a = c(2, 5, 1)), msg = paste0(
      "t: the column name \"a\" appears twice (columns 1 and 3)")),
    list(t = matrix(letters[1:6], 3), msg = "x must be a numeric matrix or a data frame"),
    list(t = list(a = 1:3, b = 3:1), msg = "x must be a numeric matrix or a data frame"))
  for (case in cases) {
    t <- case$t
    expect_error(suppressWarnings(mirvoldane(t)), case$msg, fixed = TRUE)
  }
})

test_that("the library's statistics refuse the first column that fails, for its reason", {
  # Columns that are not constant in R but fail in double precision: the
  # squared variance overflows, it underflows, or it is exactly zero (the
  # squares of the smallest subnormal vanish).
  big <- c(1e300, -1e300, 1e300)
  tiny <- c(1e-80, 2e-80, 4e-80)
  flat <- c(0, 0, 5e-324)
  large <- "its values are too large for double precision"
  small <- "its variance is too small for double precision"
  zero <- paste0(" of t has zero variance in double precision (its values are too close to one ",
                 "another for their size): leave it out")
  cases <- list(
    list(t = cbind(a = 1:3, b = flat), msg = paste0("column \"b\"", zero)),
    list(t = cbind(a = big, b = flat), msg = paste0("column \"a\" of t: ", large)),
    list(t = cbind(b = flat, a = big), msg = paste0("column \"b\"", zero)),
    list(t = cbind(a = tiny, b = big), msg = paste0("column \"a\" of t: ", small)),
    list(t = cbind(b = big, a = tiny), msg = paste0("column \"b\" of t: ", large)),
    list(t = cbind(x = 1:3, b = flat, a = tiny), msg = paste0("column \"b\"", zero)))
  for (case in cases) {
    t <- case$t
    expect_error(mirvoldane(t), case$msg, fixed = TRUE)
  }
})

test_that("an incomplete row is named only when na.action fails", {
  t <- grouped_table(6, 3, 1, seed = 3)
  t[2, 1] <- NA
  expect_error(mirvoldane(t, na.action = "na.fail"), "t: row 2, column \"v1\": missing value NA",
               fixed = TRUE)
  # na.pass keeps the hole, which the analysis cannot take.
  expect_error(mirvoldane(t, na.action = na.pass), "missing value NA", fixed = TRUE)
  expect_equal(mirvoldane(t, na.action = na.omit)$n, 5L)
  # Rows left out by na.omit can leave too few.
  few <- t[2:4, ]
  few[3, 2] <- NaN
  expect_error(mirvoldane(few, na.action = na.omit),
               "few: 1 complete data row; the analysis needs at least 2", fixed = TRUE)
})

test_that("settings and numbers of clusters out of range are refused", {
  fit <- mirvoldane(cars_table())
  expect_error(mirvoldane(cars_table(), eps = "a"), "eps must be one number")
  expect_error(mirvoldane(cars_table(), maxiter = 2.5), "maxiter must be one whole number")
  expect_error(mirvoldane(cars_table(), maxiter = 1e10), "maxiter must be one whole number")
  # The tool's and the Python package's bounds and words.
  for (eps in list(0, -1e-12, Inf, -Inf, NaN)) {
    expect_error(mirvoldane(cars_table(), eps = eps), "eps must be a positive number", fixed = TRUE)
  }
  for (maxiter in list(0, -1, -.Machine$integer.max)) {
    expect_error(mirvoldane(cars_table(), maxiter = maxiter),
                 "maxiter must be an integer from 1 to 2147483647", fixed = TRUE)
  }
  expect_equal(mirvoldane(cars_table(), maxiter = 1)$maxiter, 1L)
  for (k in list(0, 12, 2.5, NA, "3", c(2, 3))) {
    expect_error(summary(fit, k = k), "k must be a whole number from 1 to 11", fixed = TRUE)
    expect_error(predict(fit, k = k), "k must be a whole number from 1 to 11", fixed = TRUE)
    expect_error(plot(fit, k = k), "k must be a whole number from 1 to 11", fixed = TRUE)
    expect_error(coef(fit, k = k), "k must be a whole number from 1 to 11", fixed = TRUE)
  }
})

test_that("new rows must hold the analysed variables", {
  cars <- cars_table()
  fit <- mirvoldane(cars)
  expect_error(predict(fit, cars[, -2], k = 3), "newdata has no column named \"cyl\"", fixed = TRUE)
  expect_error(predict(fit, as.matrix(cars)[, -c(1, 3)], k = 3),
               "newdata has no column named \"mpg\", \"disp\"", fixed = TRUE)
  expect_error(predict(fit, unname(as.matrix(cars))[, 1:5]),
               "newdata has 5 unnamed columns; the analysis has 11 variables", fixed = TRUE)
  bad <- cars
  bad$wt <- as.character(bad$wt)
  expect_error(predict(fit, bad), "column \"wt\" of newdata is not numeric", fixed = TRUE)
  expect_error(predict(fit, "a"), "newdata must be a numeric matrix or a data frame", fixed = TRUE)
})

test_that("refusals that finite cells cannot reach keep their words", {
  # Past the variance checks every correlation is finite and the library
  # takes the arguments the glue passes, so these are read straight from
  # what the glue would return.
  refusal <- function(reason, a, b = 0L) structure(reason, numbers = c(a, b))
  cases <- list(
    list(r = refusal("correlation", 4L, 2L), msg = paste0(
      "column \"d\" of t and column \"b\" of t: their correlation is not finite in double ",
      "precision; rescale the columns")),
    list(r = refusal("zero_variance", 0L), msg = paste0(
      "t has zero variance in double precision (its values are too close to one another for ",
      "their size): leave it out")),
    list(r = refusal("refused", 2L),
         msg = "internal error: the library refused the analysis (code 2)"),
    list(r = refusal("nonsense", 1L),
         msg = "internal error: the package's glue gave the unknown refusal \"nonsense\""))
  for (case in cases) {
    expect_error(mirvoldane:::refuse(case$r, c("a", "b", "c", "d"), "t"), case$msg, fixed = TRUE)
  }
})
