# bootstrap(): the shared fixture written by the C libraries, the same bits
# however the replicates are split, the analysed table it resamples, and the
# refusals in the words the tool and the Python package print.

fit_columns <- c("bp", "bp_se", "au", "au_se", "bp_fit", "bp_fit_se", "v", "c", "rss", "df",
                 "fit_p")

test_that("the bundled table's support and fit are the shared fixture's, bit for bit", {
  fx <- shared_fixture("bootstrap_mtcars.json")
  fit <- mirvoldane(cars_table())
  scales <- vapply(fx$scales, as.double, 0)
  b <- bootstrap(fit, replicates = fx$replicates, scales = scales, seed = fx$seed, threads = 1)
  expect_identical(fit$variables, unlist(fx$names))
  nodes <- fx$nodes
  # null in the fixture is a number that is not defined: NaN here.
  number <- function(v) if (is.null(v)) NaN else as.double(v)
  expect_identical(b$node, vapply(nodes, function(d) as.integer(d$node), 0L))
  expect_identical(b$size, vapply(nodes, function(d) as.integer(d$size), 0L))
  expect_identical(b$flag, vapply(nodes, function(d) d$flag, ""))
  for (column in fit_columns) {
    expect_identical(b[[column]], vapply(nodes, function(d) number(d[[column]]), 0),
                     label = column)
  }
  support <- t(vapply(nodes, function(d) vapply(d$support, as.double, 0), scales))
  expect_identical(unname(attr(b, "support")), support)
  valid <- vapply(fx$valid, as.double, 0)
  expect_identical(unname(attr(b, "valid")), valid)
  expect_identical(names(b)[15:17], c("share_0.5", "share_1", "share_1.4"))
  for (s in seq_along(scales)) expect_identical(b[[14L + s]], support[, s] / valid[s])
  expect_identical(attr(b, "scales"), scales)
  expect_identical(attr(b, "replicates"), as.double(fx$replicates))
  expect_identical(attr(b, "seed"), as.double(fx$seed))
})

test_that("threads, parallel clusters and block sizes give the same bits", {
  fit <- mirvoldane(grouped_table(40, 9, 3, seed = 5))
  args <- list(fit, replicates = 23, scales = c(0.6, 1, 1.3), seed = 11)
  reference <- do.call(bootstrap, c(args, threads = 1))
  expect_true(all(attr(reference, "valid") == 23))
  runs <- list(
    threads_2 = list(threads = 2), threads_3 = list(threads = 3), default_threads = list(),
    library_rule = list(threads = 0),
    block_1 = list(block = 1), block_7 = list(block = 7, threads = 2),
    block_beyond = list(block = 1000))
  for (name in names(runs)) {
    expect_identical(do.call(bootstrap, c(args, runs[[name]])), reference, label = name)
  }
  # Workers load the package from the library path this process passes on.
  on_workers <- function(workers) {
    cl <- parallel::makePSOCKcluster(workers)
    on.exit(parallel::stopCluster(cl))
    expect_identical(do.call(bootstrap, c(args, cl = list(cl), threads = 1)), reference,
                     label = paste(workers, "workers"))
    expect_identical(do.call(bootstrap, c(args, cl = list(cl), block = 4)), reference,
                     label = paste(workers, "workers, blocks of 4"))
  }
  for (workers in 1:2) on_workers(workers)
  # A scale given twice runs twice (the same replicates) and is named apart.
  twice <- bootstrap(fit, replicates = 5, scales = c(1, 0.5, 1), threads = 1)
  expect_identical(names(twice)[15:17], c("share_1", "share_0.5", "share_1 (2)"))
  expect_identical(twice[[15]], twice[[17]])
  # A different seed draws other rows (and so the seed reaches the library).
  expect_false(identical(attr(do.call(bootstrap, modifyList(args, list(seed = 12))), "support"),
                         attr(reference, "support")))
})

test_that("replicates are drawn from the table the analysis was given", {
  x <- grouped_table(30, 5, 2, seed = 9)
  x[, 2] <- x[, 2] * 1e-3 + 1e8  # far from zero for its spread: analysed minus its median
  x[3, 4] <- x[7, 4]              # a tie for the ranks
  lower_median <- function(v) sort(v)[(length(v) - 1L) %/% 2L + 1L]
  by_hand <- function(t) {
    t[, 2] <- t[, 2] - lower_median(t[, 2])
    unname(t)
  }
  ranked <- apply(x, 2, rank)
  cases <- list(
    list(fit = suppressMessages(mirvoldane(x)), table = by_hand(x)),
    list(fit = mirvoldane(x, method = "spearman"), table = unname(ranked)))
  for (case in cases) {
    expect_identical(mirvoldane:::analysed_table(case$fit), case$table)
  }
  # Rows left out by na.action are left out of the replicates too.
  holed <- x
  holed[4, 1] <- NA
  fit <- suppressMessages(mirvoldane(holed, na.action = na.omit))
  expect_identical(mirvoldane:::analysed_table(fit), by_hand(x[-4, ]))
})

test_that("settings out of range are refused in the tool's words", {
  fit <- mirvoldane(cars_table())
  replicates <- "the number of replicates must be a whole number from 1 to 10000000"
  threads <- "threads must be a whole number from 0 to 2147483647 (0: the library's rule)"
  block <- "block must be a whole number from 1 to 2147483647 (replicates per block)"
  cases <- list(
    list(a = list(replicates = 0), msg = replicates),
    list(a = list(replicates = 2.5), msg = replicates),
    list(a = list(replicates = 10000001), msg = replicates),
    list(a = list(replicates = "many"), msg = replicates),
    list(a = list(replicates = c(10, 20)), msg = replicates),
    list(a = list(replicates = NA), msg = replicates),
    list(a = list(scales = numeric(0)), msg = "give from 1 to 100 scales"),
    list(a = list(scales = rep(1, 101)), msg = "give from 1 to 100 scales"),
    list(a = list(scales = c(1, -0.5)),
         msg = "scale -0.5 is not a positive number: every scale must be one"),
    list(a = list(scales = c(Inf, 1)),
         msg = "scale inf is not a positive number: every scale must be one"),
    list(a = list(scales = c(1, 0.01)), msg = paste0(
      "scale 0.01 draws 0 of the 32 rows: every scale must draw at least 2 ",
      "(the scale times the rows, rounded)")),
    list(a = list(scales = 1e8), msg = paste0(
      "scale 100000000 draws 3200000000 rows: every scale must draw at most 2147483647")),
    list(a = list(scales = "1"), msg = "scales must be a numeric vector"),
    list(a = list(seed = -1), msg = "the seed must be a whole number from 0 to 9007199254740991"),
    list(a = list(seed = 2^53), msg = "the seed must be a whole number from 0 to 9007199254740991"),
    list(a = list(seed = 0.5), msg = "the seed must be a whole number from 0 to 9007199254740991"),
    # The first fault is named: replicates before scales before the seed.
    list(a = list(replicates = 0, scales = -1, seed = -1), msg = replicates),
    list(a = list(scales = -1, seed = -1),
         msg = "scale -1 is not a positive number: every scale must be one"),
    list(a = list(threads = -1), msg = threads),
    list(a = list(threads = 1.5), msg = threads),
    list(a = list(threads = 2^31), msg = threads),
    list(a = list(block = 0), msg = block),
    list(a = list(block = "all"), msg = block),
    list(a = list(cl = 2),
         msg = "cl must be a cluster from the parallel package (parallel::makeCluster)"))
  for (case in cases) {
    expect_error(do.call(bootstrap, c(list(fit), case$a)), case$msg, fixed = TRUE,
                 label = deparse(case$a))
  }
  expect_error(bootstrap(cars_table()),
               "fit must be a \"mirvoldane\" object, the result of mirvoldane()", fixed = TRUE)
})

test_that("plot writes AU and BP at the nodes of the fit it belongs to", {
  fit <- mirvoldane(cars_table())
  b <- bootstrap(fit, replicates = 10, scales = c(0.8, 1), threads = 1)
  draw <- function(...) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file, width = 640, height = 480)
    drawn <- plot(fit, k = 3, ...)
    grDevices::dev.off()
    on.exit(unlink(file))
    list(tree = drawn, bytes = readBin(file, "raw", file.size(file)))
  }
  plain <- draw()
  with_support <- draw(bootstrap = b)
  expect_identical(with_support$tree, plain$tree)
  expect_false(identical(with_support$bytes, plain$bytes))
  expect_identical(draw(bootstrap = NULL)$bytes, plain$bytes)
  other <- mirvoldane(grouped_table(20, 4, 2, seed = 1))
  grDevices::png(tempfile(fileext = ".png"))
  expect_error(plot(other, bootstrap = b),
               "bootstrap must be the result of bootstrap() on this fit", fixed = TRUE)
  grDevices::dev.off()
})
