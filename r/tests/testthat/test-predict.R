test_that("scores of new rows reproduce the library's components to a few ulps", {
  for (t in list(as.matrix(cars_table()), grouped_table(50, 9, 3, seed = 9))) {
    fit <- mirvoldane(t)
    for (k in seq_len(fit$p)) {
      own <- predict(fit, k = k)
      fresh <- predict(fit, t, k = k)
      expect_equal(dim(fresh), c(nrow(t), k))
      expect_equal(colnames(fresh), paste0("cluster", seq_len(k)))
      # A few units in the last place of the largest score of the column.
      scale <- matrix(apply(abs(own), 2, max), nrow(own), k, byrow = TRUE)
      expect_true(all(abs(fresh - own) <= 16 * .Machine$double.eps * scale), label = paste("k =", k))
    }
  }
})

test_that("analysed scores are the library's latent columns", {
  fit <- mirvoldane(cars_table())
  s <- predict(fit, k = 3)
  nodes <- attr(coef(fit, k = 3), "nodes")
  for (j in 1:3) {
    expect_identical(unname(s[, j]), unname(fit$comp[, 2 * (nodes[j] - fit$p) - 1]))
  }
  expect_identical(unname(predict(fit, k = 11)), unname(fit$z[, fit$leaforder]))
  expect_equal(rownames(s), rownames(cars_table()))
})

test_that("coefficients follow from the node weights", {
  fit <- mirvoldane(cars_table())
  for (k in 1:11) {
    b <- coef(fit, k)
    nodes <- attr(b, "nodes")
    part <- summary(fit, k)$variables$cluster
    for (j in seq_len(k)) {
      inside <- part == j
      expect_true(all(b[!inside, j] == 0))
      # The latent variable has the variance of its node: b' R b.
      var_latent <- if (nodes[j] > fit$p) fit$nodes[nodes[j] - fit$p, "lambda1"] else 1
      expect_close(drop(t(b[, j]) %*% fit$cor %*% b[, j]), var_latent, 1e-12,
                   paste("variance, k =", k))
    }
  }
})

test_that("new rows are matched by column name and missing cells give missing scores", {
  cars <- cars_table()
  fit <- mirvoldane(cars)
  shuffled <- cars[5:1, rev(names(cars))]
  expect_identical(predict(fit, shuffled, k = 4), predict(fit, cars[5:1, ], k = 4))
  expect_equal(rownames(predict(fit, shuffled, k = 4)), rownames(cars)[5:1])
  one <- unlist(cars[2, ])
  expect_identical(unname(predict(fit, one, k = 4)), unname(predict(fit, cars[2, ], k = 4)))
  holes <- cars[1:3, ]
  holes$hp[2] <- NA
  s <- predict(fit, holes, k = 2)
  hp_cluster <- summary(fit, 2)$variables["hp", "cluster"]
  expect_true(is.na(s[2, hp_cluster]))
  expect_false(anyNA(s[-2, ]))
  expect_false(anyNA(s[, -hp_cluster]))
})

test_that("a name twice in newdata and an infinite cell are refused in the tool's words", {
  cars <- cars_table()
  fit <- mirvoldane(cars)
  # The second "wt" (in kilograms) must not be taken for the first, nor ignored.
  twice <- cbind(cars, wt = cars$wt * 453.6)
  expect_error(predict(fit, twice, k = 2),
               "newdata: the column name \"wt\" appears twice (columns 6 and 12)", fixed = TRUE)
  expect_error(predict(fit, as.matrix(twice), k = 2),
               "newdata: the column name \"wt\" appears twice (columns 6 and 12)", fixed = TRUE)
  # A name the analysis does not use may repeat.
  extra <- cbind(as.matrix(cars), x = 1, x = 2)
  expect_identical(predict(fit, extra, k = 2), predict(fit, as.matrix(cars), k = 2))
  for (value in c(Inf, -Inf)) {
    bad <- cars[1:3, ]
    bad$hp[2] <- value
    expect_error(predict(fit, bad, k = 2), paste0(
      "newdata: row 2 (\"Mazda RX4 Wag\"), column \"hp\": ", format(value),
      " is infinite; the analysis needs finite numbers"), fixed = TRUE)
  }
})

test_that("na.exclude pads the analysed scores with NA in the left-out rows' places", {
  cars <- cars_table()
  holes <- cars
  holes$hp[3] <- NA
  holes$wt[7] <- NA
  kept <- mirvoldane(holes, na.action = na.exclude)
  omitted <- mirvoldane(holes, na.action = na.omit)
  s <- predict(kept, k = 3)
  expect_equal(dim(s), c(nrow(cars), 3L))
  expect_equal(rownames(s), rownames(cars))
  expect_true(all(is.na(s[c(3, 7), ])))
  expect_identical(s[-c(3, 7), ], predict(omitted, k = 3))
  # na.omit keeps the analysed rows only, named.
  expect_equal(rownames(predict(omitted, k = 3)), rownames(cars)[-c(3, 7)])
  # Without row names the padded rows still stand in their places.
  bare <- unname(as.matrix(holes))
  colnames(bare) <- names(cars)
  s <- predict(mirvoldane(bare, na.action = na.exclude), k = 3)
  expect_equal(nrow(s), nrow(cars))
  expect_true(all(is.na(s[c(3, 7), ])) && !anyNA(s[-c(3, 7), ]))
})
