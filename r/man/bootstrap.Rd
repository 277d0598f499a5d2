\name{bootstrap}
\alias{bootstrap}
\alias{print.mirvoldane_bootstrap}
\title{Bootstrap support of every cluster of the hierarchy}
\description{
  How stable is each cluster? \code{bootstrap} resamples the rows of the
  analysed table at several sample sizes, builds the hierarchy of every
  replicate as the analysis builds its own, and reports for every internal
  node of the tree the share of replicates that have a node over exactly
  the same variables: the bootstrap probability (BP) at the table's own size
  and, from the multiscale fit over all sizes, the approximately unbiased
  p-value (AU). The definitions are in the library's
  \file{docs/bootstrap.md}; the command-line tool and the Python package
  give the same numbers to the last bit.
}
\usage{
bootstrap(fit, replicates = 1000, scales = NULL, seed = 1, threads = NULL,
          cl = NULL, block = NULL)

\method{print}{mirvoldane_bootstrap}(x, digits = 3L, ...)
}
\arguments{
  \item{fit}{a \code{"mirvoldane"} object (\code{\link{mirvoldane}}).}
  \item{replicates}{replicates at every scale, a whole number from 1 to
    10,000,000.}
  \item{scales}{the scales r: a replicate at scale r draws
    \code{floor(r * n + 0.5)} of the n analysed rows, with replacement.
    \code{NULL} for the default 0.5, 0.6, ..., 1.4. BP needs the scale 1
    (or one that draws n rows).}
  \item{seed}{the generator's seed, a whole number from 0 to
    \eqn{2^{53} - 1}{2^53 - 1}. Replicate b at scale r under a seed always
    draws the same rows, wherever it runs.}
  \item{threads}{threads for the replicates of every call into the library
    (on every worker of \code{cl}); 0 for the library's rule (the
    environment variable \code{MIRVOLDANE_NUM_THREADS}, else the CPUs
    available). \code{NULL}: the library's rule, or one thread per worker
    with \code{cl}.}
  \item{cl}{\code{NULL}, or a cluster from the \pkg{parallel} package
    (\code{\link[parallel]{makeCluster}}): the replicates are split into
    blocks that run on its workers, each of which needs this package
    installed in a library it sees.}
  \item{block}{replicates per block (at every scale). By default one block
    per worker of \code{cl}, or a single block without it. Smaller blocks
    balance uneven workers and, without \code{cl}, let an interrupt stop
    the run between blocks.}
  \item{x}{a result of \code{bootstrap}.}
  \item{digits}{significant digits printed.}
  \item{...}{passed to \code{\link{print.data.frame}}.}
}
\details{
  The counts of supporting replicates are whole numbers: the blocks' counts
  are added in replicate order and the fit runs once on the sums, so the
  result has the same bits for any \code{threads}, \code{cl} and
  \code{block}.

  A replicate that draws a column of one value has no hierarchy; it
  supports no node and is left out of the shares (attribute \code{valid}).
}
\value{
  A data frame of class \code{"mirvoldane_bootstrap"}, one row per internal
  node \eqn{p+1, \ldots, 2p-1}{p+1, ..., 2p-1} (numbered as in
  \code{fit$tree}), with columns
  \item{node, size}{the node and the number of variables under it;}
  \item{bp, bp_se}{the bootstrap probability at the scale that draws n rows
    and its standard error;}
  \item{au, au_se}{the approximately unbiased p-value and its standard error;}
  \item{bp_fit, bp_fit_se}{the fitted bootstrap probability and its standard
    error;}
  \item{v, c}{the fitted signed distance and curvature;}
  \item{rss, df, fit_p}{the fit's weighted residual sum of squares, its
    degrees of freedom and its chi-square p-value;}
  \item{flag}{\code{""}, \code{"poor"} (the fit's p-value is below 0.01) or
    \code{"no fit"} (fewer than two scales with a share strictly between 0
    and 1: AU is then 1 when every share is 1, 0 when every share is 0, and
    \code{NaN} otherwise);}
  \item{share_<r>}{per scale, the share of the replicates that count which
    support the node.}
  Numbers that are not defined are \code{NaN}. Attributes: \code{support}
  (the counts, nodes by scales), \code{valid} (the replicates that count
  at every scale), \code{scales}, \code{replicates} and \code{seed}.
}
\seealso{\code{\link{plot.mirvoldane}}, which writes AU and BP at the nodes.}
\examples{
cars <- read.csv(system.file("extdata", "mtcars.csv", package = "mirvoldane"),
                 row.names = 1)
fit <- mirvoldane(cars)
b <- bootstrap(fit, replicates = 100, threads = 1)
b[, c("node", "size", "bp", "au", "flag")]
plot(fit, k = 3, bootstrap = b)
\donttest{
cl <- parallel::makePSOCKcluster(2)
identical(bootstrap(fit, replicates = 100, cl = cl), b)
parallel::stopCluster(cl)
}
}
\keyword{cluster}
