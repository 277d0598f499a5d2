#!/usr/bin/Rscript
# Time per bootstrap replicate: the R package's bootstrap() on 1 and 2
# threads and on a parallel cluster of 2 workers, beside Debian's
# r-cran-pvclust (correlation distance, average linkage, no parallelism),
# the resampling package R users run today for the support of clusters of
# variables. pvclust is a timing yardstick only: its numbers are neither
# read nor compared.
#
#     R_LIBS=build/r/library Rscript bench/bootstrap_pvclust.R [SIZES]
#
# SIZES: comma-separated n x p (default 32x11,1000x50,10000x200; 32x11 is
# the bundled table). Each size runs the same scales and replicates in both
# (10 scales x 100 replicates, 10 x 10, 2 x 5 for the largest), the
# analysis itself outside the clock. Prints elapsed seconds per replicate
# (the best of three rounds of at least 0.25 s for ours, one call of
# pvclust, which takes about a second per replicate at 10,000 x 200) and the
# ratios.
suppressPackageStartupMessages({
  library(mirvoldane)
  library(pvclust)
})

args <- commandArgs(trailingOnly = TRUE)
sizes <- strsplit(if (length(args)) args[[1L]] else "32x11,1000x50,10000x200", ",")[[1L]]

# Variables in groups that share a latent factor, so that the tree has
# clusters worth testing.
generated <- function(n, p) {
  set.seed(n + p)
  groups <- max(2L, p %/% 5L)
  g <- rep_len(seq_len(groups), p)
  x <- matrix(rnorm(n * groups), n, groups)[, g] + matrix(rnorm(n * p, sd = 0.8), n, p)
  colnames(x) <- paste0("v", seq_len(p))
  x
}

# The same settings for both: scales and replicates per scale by table size.
settings <- function(n, p) {
  cells <- n * p
  if (cells <= 1000) list(scales = seq(0.5, 1.4, by = 0.1), replicates = 100L)
  else if (cells <= 1e5) list(scales = seq(0.5, 1.4, by = 0.1), replicates = 10L)
  else list(scales = c(0.8, 1), replicates = 5L)
}

# Elapsed seconds per call of run(): the best of `times` rounds, each
# calling run() until at least `least` seconds have passed (the clock ticks
# in milliseconds, and ours takes a few on the small tables).
elapsed <- function(run, times, least = 0.25) {
  best <- Inf
  for (i in seq_len(times)) {
    calls <- 0L
    start <- proc.time()[["elapsed"]]
    repeat {
      run()
      calls <- calls + 1L
      spent <- proc.time()[["elapsed"]] - start
      if (spent >= least) break
    }
    best <- min(best, spent / calls)
  }
  best
}

# Two workers of one thread each, started before the clock: the cost of
# shipping the table and the counts to and fro, beside two threads.
cl <- parallel::makePSOCKcluster(2L)
on.exit(parallel::stopCluster(cl))
cat(sprintf("%-11s %7s %12s %12s %12s %12s %9s %9s %9s\n", "table", "reps", "pvclust s/r",
            "ours 1t s/r", "ours 2t s/r", "2 workers", "pv / 1t", "1t / 2t", "cl / 2t"))
for (size in sizes) {
  np <- as.integer(strsplit(size, "x", fixed = TRUE)[[1L]])
  x <- if (identical(np, c(32L, 11L))) {
    read.csv(system.file("extdata", "mtcars.csv", package = "mirvoldane"), row.names = 1)
  } else {
    generated(np[1L], np[2L])
  }
  s <- settings(np[1L], np[2L])
  total <- s$replicates * length(s$scales)
  fit <- mirvoldane(x)
  ours <- function(threads) {
    run <- function() bootstrap(fit, replicates = s$replicates, scales = s$scales,
                                threads = threads)
    elapsed(run, 3L) / total
  }
  one <- ours(1L)
  two <- ours(2L)
  run <- function() bootstrap(fit, replicates = s$replicates, scales = s$scales, cl = cl)
  workers <- elapsed(run, 3L) / total
  yardstick <- function() {
    suppressWarnings(pvclust(x, method.hclust = "average", method.dist = "correlation",
                             nboot = s$replicates, r = s$scales, parallel = FALSE, quiet = TRUE))
  }
  theirs <- elapsed(yardstick, 1L, least = 0) / total
  cat(sprintf("%-11s %7d %12.3g %12.3g %12.3g %12.3g %9.1f %9.2f %9.2f\n", size, total, theirs,
              one, two, workers, theirs / one, one / two, workers / two))
}

# The small runs above show the cluster's fixed cost per call (a round trip
# and the table shipped to each worker); at the default settings it is
# spread over 10,000 replicates.
fit <- mirvoldane(generated(1000L, 50L))
two <- elapsed(function() bootstrap(fit, threads = 2L), 2L)
workers <- elapsed(function() bootstrap(fit, cl = cl), 2L)
cat(sprintf("1000x50, 10 scales x 1000 replicates: 2 threads %.3g s, 2 workers %.3g s (%.2fx)\n",
            two, workers, workers / two))
