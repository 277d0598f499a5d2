# What an analysis needs against what the process can have: an R error the
# session survives, instead of the library ending the process.

memory_fixture <- function() {
  path <- test_path("fixtures", "memory_need.json")
  if (!file.exists(path) || !requireNamespace("jsonlite", quietly = TRUE)) {
    if (nzchar(Sys.getenv("MIRVOLDANE_REQUIRE_ALL_TESTS"))) fail("fixture or jsonlite missing")
    skip("the fixture or jsonlite is missing")
  }
  jsonlite::fromJSON(path, simplifyVector = FALSE)
}

test_that("the need and the refusal are the shared fixture's", {
  fx <- memory_fixture()
  for (case in fx$need) {
    got <- mirvoldane:::memory_need(case$n, case$p, case$threads)
    expect_identical(unname(got), as.double(c(case$outputs, case$memory, case$address_space)),
                     label = paste(case$n, "x", case$p))
  }
  na <- function(v) if (is.null(v)) NA_real_ else as.double(v)
  for (case in fx$refusals) {
    got <- mirvoldane:::memory_shortage(case$n, case$p, case$threads, na(case$room),
                                        na(case$available))
    expect_identical(got, case$message)
  }
})

# Runs R code in a child, optionally under an address-space limit in bytes.
run_r <- function(code, limit = NULL) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  rscript <- file.path(R.home("bin"), "Rscript")
  cmd <- paste(shQuote(rscript), shQuote(script))
  if (!is.null(limit)) cmd <- sprintf("ulimit -v %.0f; exec %s", ceiling(limit / 1024), cmd)
  out <- suppressWarnings(system2("/bin/sh", c("-c", shQuote(cmd)), stdout = TRUE, stderr = TRUE,
                                  env = c("MIRVOLDANE_NUM_THREADS=2",
                                          paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))))
  list(status = if (is.null(attr(out, "status"))) 0L else attr(out, "status"), out = out)
}

test_that("an address-space limit gives an error the session survives", {
  skip_on_os(c("windows", "mac", "solaris"))
  n <- 50
  p <- 3000
  setup <- c("library(mirvoldane)", "set.seed(1)",
             sprintf("x <- matrix(rnorm(%d * %d), %d)", n, p, n))
  # The child's own size once the table is made, then room for the
  # outputs and a little more, but not for the library's working space.
  probe <- run_r(c(setup, "cat(mirvoldane:::proc_value('/proc/self/status', 'VmSize'), '\\n')"))
  expect_identical(probe$status, 0L)
  base <- as.double(probe$out[length(probe$out)])
  limit <- base + mirvoldane:::memory_need(n, p, 2)[["outputs"]] + 300 * 2^20
  res <- run_r(c(setup,
                 "r <- tryCatch(mirvoldane(x), error = function(e) conditionMessage(e))",
                 "cat('got:', if (is.character(r)) r else 'an analysis', '\\n')",
                 "cat('alive', mirvoldane(x[, 1:3])$p, '\\n')"), limit)
  expect_identical(res$status, 0L, label = paste(res$out, collapse = "\n"))
  expect_true(any(startsWith(res$out, paste0(
    "got: the analysis of 50 rows x 3000 variables needs about 2.0 GB of memory and this ",
    "process can have"))), label = paste(res$out, collapse = "\n"))
  expect_true("alive 3 " %in% res$out)
})
