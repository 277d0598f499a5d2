# Cluster summaries: independent checks against R's own statistics, and the
# fixture that the command-line tool wrote for the bundled table.

test_that("summaries agree with R's correlations and eigenvalues", {
  for (t in list(cars = as.matrix(cars_table()), wide = grouped_table(80, 12, 3, seed = 10))) {
    fit <- mirvoldane(t)
    for (k in c(1L, 2L, 3L, fit$p %/% 2L, fit$p)) {
      s <- summary(fit, k)
      scores <- predict(fit, k = k)
      r2 <- cor(t, scores)^2
      v <- s$variables
      own <- r2[cbind(seq_len(fit$p), v$cluster)]
      expect_close(v$own_r2, own, 1e-10, paste("own R2, k =", k))
      others <- r2
      others[cbind(seq_len(fit$p), v$cluster)] <- -Inf
      nearest <- if (k == 1L) rep(0, fit$p) else apply(others, 1, max)
      expect_close(v$nearest_r2, nearest, 1e-10, paste("nearest R2, k =", k))
      expect_close(v$ratio, (1 - own) / (1 - nearest), 1e-8, paste("ratio, k =", k), abs = 1e-12)
      cl <- s$clusters
      expect_equal(cl$size, vapply(s$members, length, integer(1)))
      expect_equal(sum(cl$size), fit$p)
      for (j in seq_len(k)) {
        vars <- names(s$members[[j]])
        expect_equal(v[vars, "cluster"], rep(j, length(vars)))
        ev <- eigen(cor(t[, vars, drop = FALSE]), symmetric = TRUE, only.values = TRUE)$values[1]
        expect_close(cl$quality[j], ev, 1e-9, paste("quality, k =", k))
        expect_close(cl$variance[j], mean((scores[, j] - mean(scores[, j]))^2), 1e-10,
                     paste("variance, k =", k))
      }
      expect_close(cl$explained, cl$quality / cl$size, 1e-15, "explained")
      expect_close(s$total_explained, sum(cl$quality) / fit$p, 1e-14, "total explained")
    }
  }
})

test_that("single-variable clusters sit exactly in themselves", {
  fit <- mirvoldane(cars_table())
  s <- summary(fit, fit$p)
  expect_equal(s$variables$own_r2, rep(1, fit$p))
  expect_equal(s$variables$ratio, rep(0, fit$p))
  expect_equal(s$clusters$quality, rep(1, fit$p))
  expect_equal(unname(unlist(s$members)), fit$member[cbind(fit$leaforder, fit$leaforder)])
  expect_equal(s$clusters$node, fit$leaforder)
})

test_that("a two-variable table suggests one cluster", {
  fit <- mirvoldane(grouped_table(20, 2, 1, seed = 11))
  expect_equal(fit$suggested_k, 1L)
  expect_equal(summary(fit)$k, 1L)
})

test_that("summaries of the bundled table match the shared fixture", {
  fx <- shared_fixture()
  cars <- cars_table()
  fit <- mirvoldane(cars)
  p <- fit$p
  expect_equal(unlist(fx$variables), fit$variables)
  expect_equal(fx$suggested_k, fit$suggested_k)
  expect_equal(length(fx$partitions), p)
  for (part in fx$partitions) {
    k <- part$k
    s <- summary(fit, k)
    expect_close(s$total_explained, part$total_explained, 1e-12, paste("total, k =", k))
    expect_equal(length(part$clusters), k)
    for (j in seq_len(k)) {
      want <- part$clusters[[j]]
      got <- s$clusters[j, ]
      expect_equal(c(got$cluster, got$node, got$size), c(want$cluster, want$node, want$size))
      expect_close(c(got$variance, got$quality, got$explained),
                   c(want$variance, want$quality, want$explained), 1e-12,
                   paste("cluster", j, "k =", k))
      expect_equal(names(s$members[[j]]), unlist(want$variables))
      expect_equal(unname(s$members[[j]]), as.integer(unlist(want$sides)))
    }
    want <- part$variables
    expect_equal(vapply(want, function(w) w$name, ""), rownames(s$variables))
    expect_equal(vapply(want, function(w) as.integer(w$cluster), 1L), s$variables$cluster)
    for (field in c("own_r2", "nearest_r2", "ratio")) {
      expect_close(s$variables[[field]], vapply(want, function(w) w[[field]], 0), 1e-12,
                   paste(field, "k =", k))
    }
  }
  link <- do.call(rbind, lapply(fx$linkage, unlist))
  tree <- as.hclust(fit)
  expect_equal(link[, 1:2] + 1, unname(fit$tree[, 1:2]) + 0)
  expect_equal(link[, 4], unname(fit$tree[, 3]) + 0)
  expect_close(tree$height, link[, 3], 1e-12, "linkage heights")

  k <- fx$scores$k
  b <- coef(fit, k)
  expect_equal(attr(b, "nodes"), as.integer(unlist(fx$scores$nodes)))
  want_b <- do.call(rbind, lapply(fx$scores$coefficients, unlist))
  expect_true(all(abs(unclass(b)[, ] - want_b) <= 1e-12), label = "coefficients")
  want_rows <- do.call(rbind, lapply(fx$scores$rows, unlist))
  expect_true(all(abs(unname(predict(fit, cars, k = k)) - want_rows) <= 1e-12), label = "scores")
})
