# Tables shared by the tests.

cars_table <- function() {
  read.csv(system.file("extdata", "mtcars.csv", package = "mirvoldane"), row.names = 1)
}

# n rows of p variables in groups that share a latent factor, so that the
# hierarchy has clear clusters, ties broken by noise.
grouped_table <- function(n, p, groups, seed) {
  set.seed(seed)
  g <- rep_len(seq_len(groups), p)
  f <- matrix(rnorm(n * groups), n, groups)
  x <- f[, g, drop = FALSE] + matrix(rnorm(n * p, sd = 0.7), n, p)
  colnames(x) <- paste0("v", seq_len(p))
  x
}

# Every pair of variables in the same block of one grouping is in the same
# block of the other: the two vectors describe the same partition.
same_partition <- function(a, b) {
  length(a) == length(b) && all(outer(a, a, "==") == outer(b, b, "=="))
}

# |a - b| <= rel * max(|a|, |b|) + abs for every entry (exact zeros agree).
expect_close <- function(actual, expected, rel, label = "", abs = 0) {
  actual <- as.double(actual)
  expected <- as.double(expected)
  expect_equal(length(actual), length(expected))
  bad <- !(base::abs(actual - expected) <= rel * pmax(base::abs(actual), base::abs(expected)) + abs)
  expect(!any(bad), sprintf("%s: %d of %d values differ beyond %g relative (first: %.17g vs %.17g)",
                            label, sum(bad), length(bad), rel, actual[which(bad)[1]],
                            expected[which(bad)[1]]))
}

# A shared fixture of the bundled table (by default the one the tool wrote);
# skipped when it or jsonlite is missing, unless every test is required.
shared_fixture <- function(name = "mtcars_summaries.json") {
  path <- test_path("fixtures", name)
  if (!file.exists(path) || !requireNamespace("jsonlite", quietly = TRUE)) {
    if (nzchar(Sys.getenv("MIRVOLDANE_REQUIRE_ALL_TESTS"))) fail("fixture or jsonlite missing")
    skip("the fixture or jsonlite is missing")
  }
  jsonlite::fromJSON(path, simplifyVector = FALSE)
}
