test_that("a data frame and its numeric matrix give the same analysis", {
  cars <- cars_table()
  fit_df <- mirvoldane(cars)
  fit_m <- mirvoldane(as.matrix(cars))
  skip_fields <- c("call")
  expect_identical(fit_df[setdiff(names(fit_df), skip_fields)],
                   fit_m[setdiff(names(fit_m), skip_fields)])
})

test_that("integer columns are analysed as their double values", {
  cars <- cars_table()
  ints <- cars
  for (v in c("cyl", "vs", "am", "gear", "carb")) ints[[v]] <- as.integer(ints[[v]])
  expect_true(is.integer(ints$cyl))
  expect_identical(mirvoldane(ints)$comp, mirvoldane(cars)$comp)
})

test_that("non-numeric columns are left out with a warning naming each", {
  cars <- cars_table()
  mixed <- cbind(model = rownames(cars), cars, shape = factor(cars$vs), stringsAsFactors = FALSE)
  warnings <- character(0)
  fit <- withCallingHandlers(mirvoldane(mixed), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_equal(warnings, c(
    "column \"model\" of mixed is not numeric (character): left out",
    "column \"shape\" of mixed is not numeric (factor): left out"))
  expect_equal(fit$skipped, c("model", "shape"))
  expect_identical(fit$nodes, mirvoldane(cars)$nodes)
})

test_that("outputs are named by the variables, nodes and components", {
  cars <- cars_table()
  fit <- mirvoldane(cars)
  p <- 11L
  vars <- names(cars)
  inner <- as.character(12:21)
  expect_equal(fit$variables, vars)
  expect_equal(c(fit$n, fit$p), c(32L, p))
  expect_equal(dimnames(fit$cor), list(vars, vars))
  expect_equal(dimnames(fit$z), list(rownames(cars), vars))
  expect_equal(names(fit$mean), vars)
  expect_equal(dimnames(fit$tree), list(inner, c("first", "second", "size")))
  expect_equal(rownames(fit$nodes), inner)
  expect_equal(colnames(fit$nodes)[c(1, 2, 8)], c("lambda1", "lambda2_loss", "quality"))
  expect_equal(rownames(fit$weight), c(vars, inner))
  expect_equal(colnames(fit$part), paste0("k", p:1))
  expect_equal(dim(fit$member), c(p, 2L * p - 1L))
  expect_equal(colnames(fit$comp)[1:2], c("latent 12", "contrast 12"))
  expect_equal(rownames(fit$comp), rownames(cars))
  expect_equal(dim(fit$ccor), c(2L * p - 2L, 2L * p - 2L))
  expect_equal(length(fit$nodeorder), p - 1L)
  expect_equal(names(fit$tot), c("lost_by_merges", "root_lambda1", "trace"))
  # The tables hold what their names say: the statistics are R's own.
  expect_close(fit$cor, cor(cars), 1e-10, "cor")
  expect_close(fit$var, apply(cars, 2, function(v) mean((v - mean(v))^2)), 1e-12, "var")
  expect_equal(sort(fit$leaforder), 1:p)
  expect_equal(unname(fit$tree[p - 1L, "size"]), p)
})

test_that("a matrix without column names gets V1, V2, ...", {
  x <- grouped_table(20, 4, 2, seed = 1)
  colnames(x) <- NULL
  fit <- mirvoldane(x)
  expect_equal(fit$variables, paste0("V", 1:4))
  expect_null(rownames(fit$z))
})

test_that("na.omit leaves out incomplete rows and records them", {
  x <- grouped_table(30, 5, 2, seed = 2)
  holes <- x
  holes[3, 2] <- NA
  holes[7, 5] <- NaN
  fit <- mirvoldane(holes, na.action = na.omit)
  expect_equal(fit$n, 28L)
  expect_equal(as.integer(fit$na.action), c(3L, 7L))
  expect_identical(fit$comp, mirvoldane(x[-c(3, 7), ])$comp)
  expect_output(print(fit), "28 rows \\(2 incomplete left out\\)")
})

test_that("print gives the size, the merges and the suggested number", {
  fit <- mirvoldane(cars_table())
  out <- capture.output(print(fit))
  expect_match(out[1], "11 variables")
  expect_match(out[2], "32 rows; 10 merges")
  expect_match(out[3], "suggested number of clusters: 2")
})
