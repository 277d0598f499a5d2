# Choosing k, the variable to keep, scales and ranks: hand-worked cases and
# the shared fixture that the tool and the Python package also read.

test_that("rule texts are refused in the tool's words", {
  fit <- mirvoldane(cars_table())
  use <- ": use eigen, explained or jump (eigen:THRESHOLD, explained:SHARE)"
  for (text in c("", "Eigen", "jump:2", "eigen:", "eigen:-1", "eigen:+1", "explained:0x1", "second"))
    expect_error(suggested_k(fit, text), paste0("k rule \"", text, "\"", use), fixed = TRUE)
  expect_error(suggested_k(fit, "explained:1.5"),
               "k rule \"explained:1.5\": the share must be a number above 0 and at most 1", fixed = TRUE)
  expect_error(suggested_k(fit, "eigen:1e999"),
               "k rule \"eigen:1e999\": the threshold must be a number of at least 0", fixed = TRUE)
})

test_that("second eigenvalues of matrices worked by hand", {
  cases <- list(list(matrix(c(1, .6, .6, 1), 2), 0.4),
                list(matrix(c(1, .5, .5, .5, 1, .5, .5, .5, 1), 3), 0.5),
                list(matrix(c(1, .8, 0, .8, 1, 0, 0, 0, 1), 3), 1))
  for (cs in cases) expect_lt(abs(mirvoldane:::second_eigenvalue(cs[[1]], 1e-14, 10000L) - cs[[2]]), 1e-10)
})

test_that("a three-item scale worked on paper", {
  # cor = [[1, .6, -.8], [.6, 1, 0], [-.8, 0, 1]], variances 1.25, 5, 1.25; x3
  # reverse-keyed: raw alpha 3/2 (1 - 7.5/12.5) = 0.6, standardised
  # 3/2 (1 - 3/5.8) = 21/29; item-rest 1.4/sqrt(2), 0.6/sqrt(3.6), 0.8/sqrt(3.2).
  x <- cbind(x1 = c(1, 2, 3, 4), x2 = c(4, 2, 8, 6), x3 = c(4, 2, 3, 1))
  s <- scales(mirvoldane(x), 1)
  sc <- s$scales[[1]]
  expect_equal(sc$variables, c("x1", "x2", "x3"))
  expect_equal(sc$keys, c(1, 1, -1))
  expect_lt(abs(sc$alpha_raw - 0.6), 1e-13)
  expect_lt(abs(sc$alpha_standardised - 21 / 29), 1e-13)
  expect_lt(max(abs(sc$item_rest - c(1.4 / sqrt(2), 1 / sqrt(10), 1 / sqrt(5)))), 1e-13)
  z <- sweep(sweep(x, 2, colMeans(x)), 2, sqrt(c(1.25, 5, 1.25)), "/")
  expect_lt(max(abs(s$sum_scores[, 1] - (z[, 1] + z[, 2] - z[, 3]))), 1e-13)
})

test_that("ranks are analysed and new rows refused", {
  x <- grouped_table(30, 6, 2, seed = 3)
  a <- mirvoldane(x, method = "spearman")
  b <- mirvoldane(apply(x, 2, rank))
  expect_identical(unname(a$cor), unname(b$cor))
  expect_identical(unname(a$nodes), unname(b$nodes))
  expect_error(predict(a, x[1:3, ]), paste0("scores of new rows are not available for an analysis of ",
               "ranks (method \"spearman\"); analyse the new rows together with the analysed ones"),
               fixed = TRUE)
  kept <- select(a, 2)
  expect_equal(unname(as.matrix(kept$data)), unname(x[, kept$variables]))
})

test_that("select works beside dplyr", {
  skip_if_not_installed("dplyr")
  fit <- mirvoldane(cars_table())
  suppressPackageStartupMessages(library(dplyr))
  on.exit(detach("package:dplyr", unload = FALSE))
  expect_equal(dplyr::select(fit, 3)$variables, mirvoldane::select(fit, 3)$variables)
  expect_equal(names(mirvoldane::select(data.frame(a = 1, b = 2), "b")), "b")
})

test_that("k rules, selections and scales match the shared fixture", {
  fx <- shared_fixture()
  fit <- mirvoldane(cars_table())
  rules <- mirvoldane:::k_rules(fit)
  for (key in c("threshold", "share", "eigen", "explained", "jump")) expect_equal(rules[[key]], fx$k_rules[[key]])
  num <- function(v) vapply(v, function(e) if (is.null(e)) NaN else e, 0)
  for (k in seq_len(fit$p)) {
    got <- vapply(mirvoldane:::cut_clusters(fit, k), function(cl) mirvoldane:::node_second_eigenvalue(fit, cl$node, new.env()), 0)
    expect_close(got, num(fx$second_eigenvalues[[k]]), 1e-12, paste("second eigenvalues, k =", k))
    expect_equal(select(fit, k)$variables, unlist(fx$selected[[k]]))
    got <- scales(fit, k)$scales
    for (j in seq_len(k)) {
      want <- fx$scales[[k]][[j]]
      expect_equal(got[[j]]$variables, unlist(want$variables))
      expect_equal(got[[j]]$keys, as.numeric(unlist(want$keys)))
      for (f in c("alpha_raw", "alpha_standardised")) {
        if (is.null(want[[f]])) expect_true(is.nan(got[[j]][[f]])) else
          expect_close(got[[j]][[f]], want[[f]], 1e-12, paste(f, k, j))
      }
      rest <- num(want$item_rest)
      expect_equal(is.nan(got[[j]]$item_rest), is.nan(rest))
      expect_close(got[[j]]$item_rest[!is.nan(rest)], rest[!is.nan(rest)], 1e-12, paste("item-rest", k, j))
    }
  }
  for (k in seq_len(fit$p)) {
    got <- refine(fit, k)
    want <- fx$refined[[k]]
    expect_equal(unname(got$cluster), as.integer(unlist(want$clusters)))
    expect_equal(c(got$moved, got$rounds), c(want$moved, want$rounds))
  }
  sums <- scales(fit, fx$scores$k)$sum_scores
  want <- do.call(rbind, lapply(fx$scores$sum_scores, unlist))
  expect_true(all(abs(unname(sums) - want) <= 1e-12), label = "sum scores")
})

test_that("refinement moves the variable the tree misplaced", {
  # The tool's table (tests/cli/data/misplaced.csv): x correlates 0.6 with b1
  # alone, so the tree puts it with the b's, but 0.537 with the a's component
  # against 0.485 with that of b1, b2, b3, x.
  x <- as.matrix(read.csv(test_path("fixtures", "misplaced.csv")))
  fit <- mirvoldane(x)
  before <- summary(fit, 2)$variables$cluster
  expect_equal(before[7], before[4])
  got <- refine(fit, 2)
  expect_equal(got$moved, 1L)
  expect_equal(got$rounds, 2L)
  expect_equal(got$cluster[["x"]], got$cluster[["a1"]])
  expect_equal(unname(got$cluster[1:6]), unname(before[1:6]))
})
