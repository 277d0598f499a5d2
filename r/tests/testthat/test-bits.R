# The package's results are the shared library's, bit for bit: a C program
# linked to the very library file the package loaded runs the same analysis
# and writes the raw bytes of every output.

outputs <- c("z", "mean", "var", "cov", "cor", "tree", "nodes", "coef", "weight", "tot",
             "leaforder", "nodeorder", "leaflist", "part", "partord", "clusord", "member",
             "comp", "vcov", "vload", "ccov", "ccor")

# Compiles dump_outputs.c against the loaded library; NULL when the header
# cannot be found.
build_dumper <- function(dir) {
  lib <- .Call(mirvoldane:::C_mv_library_path)
  if (!nzchar(lib) || !file.exists(lib)) return(NULL)
  cflags <- suppressWarnings(tryCatch(
    system2("pkg-config", c("--cflags", "mirvoldane"), stdout = TRUE, stderr = FALSE),
    error = function(e) character(0)))
  if (!is.null(attr(cflags, "status")) || length(cflags) == 0L) {
    # Beside a library installed under a prefix, the header is in include/.
    inc <- normalizePath(file.path(dirname(lib), "..", "include"), mustWork = FALSE)
    if (!file.exists(file.path(inc, "mirvoldane.h"))) return(NULL)
    cflags <- paste0("-I", inc)
  }
  cc <- system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"), stdout = TRUE)
  exe <- file.path(dir, "dump_outputs")
  args <- c(test_path("dump_outputs.c"), cflags, shQuote(lib),
            paste0("-Wl,-rpath,", dirname(lib)), "-o", shQuote(exe))
  log <- suppressWarnings(system(paste(cc, paste(args, collapse = " "), "2>&1"), intern = TRUE))
  if (!is.null(attr(log, "status"))) stop("compiling dump_outputs.c failed:\n", paste(log, collapse = "\n"))
  exe
}

test_that("every output equals the shared library's bytes", {
  dir <- tempfile("bits")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  exe <- build_dumper(dir)
  if (is.null(exe)) {
    if (nzchar(Sys.getenv("MIRVOLDANE_REQUIRE_ALL_TESTS"))) fail("no C compiler or header")
    skip("no C compiler or mirvoldane header to build the comparison program")
  }
  for (t in list(cars = as.matrix(cars_table()), wide = grouped_table(40, 13, 3, seed = 7))) {
    fit <- mirvoldane(t)
    table <- file.path(dir, "table.bin")
    writeBin(as.double(t), table)
    status <- system2(exe, c(nrow(t), ncol(t), shQuote(table), shQuote(dir)))
    expect_equal(status, 0L)
    for (name in outputs) {
      value <- fit[[name]]
      size <- if (is.integer(value)) 4L else 8L
      path <- file.path(dir, paste0(name, ".bin"))
      expected <- readBin(path, "raw", n = file.size(path))
      expect_equal(length(value) * size, length(expected), label = paste(name, "size"))
      actual <- writeBin(as.vector(unname(value)), raw())
      expect_true(identical(actual, expected), label = paste(name, "bytes"))
    }
  }
})
