# The hierarchy through stats' tree tools: as.hclust, cutree, as.dendrogram.

tables <- function() {
  list(cars = cars_table(),
       pair = grouped_table(15, 2, 1, seed = 4),
       three = grouped_table(25, 3, 2, seed = 5),
       wide = grouped_table(60, 17, 4, seed = 6),
       ties = cbind(a = 1:8, b = 1:8, c = (1:8)^2, d = c(3, 1, 4, 1, 5, 9, 2, 6)))
}

test_that("cutree agrees with the library's partition for every k", {
  for (t in tables()) {
    fit <- mirvoldane(t)
    p <- fit$p
    tree <- as.hclust(fit)
    for (k in 1:p) {
      by_cutree <- cutree(tree, k)
      expect_equal(names(by_cutree), fit$variables)
      expect_equal(length(unique(by_cutree)), k)
      expect_true(same_partition(by_cutree, fit$part[, p - k + 1L]), label = paste("k =", k))
      expect_true(same_partition(by_cutree, summary(fit, k)$variables$cluster))
    }
  }
})

test_that("cutree on the analysis itself refuses rather than misreads it", {
  # The library's merge table uses node numbers, not hclust's convention:
  # it is named "tree" so that cutree(fit) finds no "merge" to misread.
  fit <- mirvoldane(cars_table())
  expect_null(fit[["merge", exact = FALSE]])
  expect_error(cutree(fit, 3), "merge")
})

test_that("the hclust object is well formed with the library's leaf order", {
  for (t in tables()) {
    fit <- mirvoldane(t)
    p <- fit$p
    tree <- as.hclust(fit)
    expect_s3_class(tree, "hclust")
    expect_equal(dim(tree$merge), c(p - 1L, 2L))
    # Every variable once as a negative number, every merge but the last
    # used once, and only after it was made.
    expect_equal(sort(tree$merge[tree$merge < 0]), -(p:1))
    made <- tree$merge[tree$merge > 0]
    expect_equal(sort(made), seq_len(p - 2L))
    for (i in seq_len(p - 1L)) expect_true(all(tree$merge[i, ] < i))
    expect_false(is.unsorted(tree$height))
    expect_equal(tree$order, fit$leaforder)
    expect_equal(tree$labels, fit$variables)
    expect_equal(tree$method, "mirvoldane")
    # The dendrogram keeps the first child on the left.
    dend <- as.dendrogram(fit)
    expect_s3_class(dend, "dendrogram")
    expect_equal(order.dendrogram(dend), fit$leaforder)
    expect_equal(attr(dend, "members"), p)
  }
})

test_that("heights are the running sum of the merge losses", {
  fit <- mirvoldane(cars_table())
  loss <- unname(fit$nodes[, "lambda2_loss"])
  expect_true(all(loss > 0))
  tree <- as.hclust(fit)
  expect_close(tree$height, cumsum(loss), 1e-14, "cumulative heights")
  expect_close(tree$height[fit$p - 1L], fit$tot[["lost_by_merges"]], 1e-12, "root height")
  expect_identical(as.hclust(fit, height = "loss")$height, loss)
  # A negative loss (rounding, on near-duplicate variables) counts as 0.
  neg <- fit
  neg$nodes[3, "lambda2_loss"] <- -1e-17
  h <- as.hclust(neg)$height
  expect_identical(h[3], h[2])
  expect_false(is.unsorted(h))
})
