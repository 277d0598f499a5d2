\name{summary.mirvoldane}
\alias{summary.mirvoldane}
\alias{print.summary.mirvoldane}
\alias{print.mirvoldane}
\title{Cluster summaries of a cut}
\description{
  The clusters of a cut of the hierarchy into \code{k} clusters, with what
  users of variable clustering read first: for every variable its
  R-squared with its own cluster and with the nearest other one, and for
  every cluster its size, the variance of its latent variable, its quality
  and the share of its variables' variance it explains. The numbers are
  the command-line tool's.
}
\usage{
\method{summary}{mirvoldane}(object, k = object$suggested_k, ...)
\method{print}{summary.mirvoldane}(x, digits = 4L, ...)
\method{print}{mirvoldane}(x, ...)
}
\arguments{
  \item{object}{a \code{"mirvoldane"} object.}
  \item{k}{the number of clusters, from 1 to the number of variables.}
  \item{x}{a \code{"summary.mirvoldane"} or \code{"mirvoldane"} object.}
  \item{digits}{significant digits of the R-squared table.}
  \item{...}{not used by \code{summary}; passed to \code{print} for the
    R-squared table.}
}
\details{
  The \code{k} clusters are those left after the first \eqn{p - k} merges,
  numbered left to right as in the dendrogram.

  For a variable \eqn{v} and a cluster of node \eqn{N}, the squared
  correlation of \eqn{v} with \eqn{N}'s latent variable is
  \eqn{vcov(v, c)^2 / ccov(c, c)} with \eqn{c} the latent column of
  \eqn{N}; for a cluster of a single variable \eqn{l} it is
  \eqn{cor(v, l)^2} (1 for \eqn{l} itself). \code{own_r2} is taken with
  the variable's own cluster, \code{nearest_r2} is the largest over the
  other clusters (0 when \code{k = 1}), and \code{ratio} is
  \code{(1 - own_r2) / (1 - nearest_r2)}: small for a variable that sits
  well in its cluster.

  For a cluster: \code{variance} of its latent variable, \code{quality}
  (the largest eigenvalue of the correlations of its variables, 1 for a
  single variable) and \code{explained = quality / size}. Over the
  partition, \code{total_explained} is the sum of the qualities divided by
  the number of variables.
}
\value{
  \code{summary} returns an object of class \code{"summary.mirvoldane"}, a
  list with \code{k}, \code{clusters} (a data frame with \code{cluster},
  \code{node}, \code{size}, \code{variance}, \code{quality},
  \code{explained}), \code{members} (for every cluster, its variables in
  dendrogram order with their sides, 1 or 2, from the \code{member}
  component),
  \code{variables} (a data frame, one row per variable in column order,
  with \code{cluster}, \code{own_r2}, \code{nearest_r2}, \code{ratio}),
  \code{total_explained}, \code{suggested_k} and \code{p}. The print
  methods return their argument invisibly.
}
\seealso{\code{\link{mirvoldane}}}
\examples{
cars <- read.csv(system.file("extdata", "mtcars.csv", package = "mirvoldane"),
                 row.names = 1)
fit <- mirvoldane(cars)
s <- summary(fit, k = 3)
s
s$clusters
}
\keyword{multivariate}
