test_that("the dendrogram with boxed clusters draws to a PNG device", {
  fit <- mirvoldane(cars_table())
  for (k in c(1L, 3L, 11L)) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = 640, height = 480)
    drawn <- plot(fit, k = k)
    grDevices::dev.off()
    expect_s3_class(drawn, "hclust")
    expect_gt(file.size(file), 1000)
    unlink(file)
  }
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  expect_silent(plot(mirvoldane(grouped_table(10, 2, 1, seed = 8)), k = 2, border = "red"))
  expect_silent(plot(as.dendrogram(fit)))
  grDevices::dev.off()
  unlink(file)
})
