\name{predict.mirvoldane}
\alias{predict.mirvoldane}
\alias{coef.mirvoldane}
\title{Cluster scores of analysed or new rows}
\description{
  The scores of rows on the latent variables of the \code{k} clusters of a
  cut, and the coefficients that make them from the standardised variables.
}
\usage{
\method{predict}{mirvoldane}(object, newdata, k = object$suggested_k, ...)
\method{coef}{mirvoldane}(object, k = object$suggested_k, ...)
}
\arguments{
  \item{object}{a \code{"mirvoldane"} object.}
  \item{newdata}{a data frame or numeric matrix holding the analysed
    variables as columns of the same names (other columns are ignored; an
    analysed name that appears twice stops the call, naming both columns);
    a matrix without column names must have the variables in the analysed
    order. Missing: the analysed rows (with a row of \code{NA} for each row
    that \code{na.action = na.exclude} left out, in its place).}
  \item{k}{the number of clusters, from 1 to the number of variables.}
  \item{...}{not used.}
}
\details{
  The latent variable of a cluster of node \eqn{N} is a fixed linear
  combination of the standardised variables: the coefficient of a variable
  \eqn{v} under \eqn{N} is \eqn{weight(v, 1) / weight(N, 1)} (the
  \code{weight} component), 0 for the other variables, and 1 for a cluster
  of a single variable.

  Without \code{newdata} the scores are the library's own latent variables
  (columns of \code{comp}, or of \code{z} for a single variable). For
  \code{newdata} every cell is shifted as its analysed column was (by
  \code{shift}, see \code{\link{mirvoldane}}), standardised with the analysed
  table's mean and population standard deviation (\code{analysed_mean} and
  \code{sqrt(var)}) and the score is the sum over the
  cluster's variables, in column order, of coefficient times standardised
  value. That is the same linear combination that the library builds merge
  by merge, computed in another order: on the analysed rows it agrees with
  the library's components to within a few units in the last place, not
  bit for bit. Missing values in \code{newdata} give missing scores; an
  infinite value stops the call, naming its row and column.
}
\value{
  \code{predict}: a matrix with one row per row of \code{newdata} (or of
  the analysed table) and one column per cluster, \code{cluster1} to
  \code{clusterk}, left to right. \code{coef}: the \eqn{p \times k} matrix
  of coefficients, with the clusters' node numbers in attribute
  \code{"nodes"}.
}
\seealso{\code{\link{summary.mirvoldane}}}
\examples{
cars <- read.csv(system.file("extdata", "mtcars.csv", package = "mirvoldane"),
                 row.names = 1)
fit <- mirvoldane(cars)
coef(fit, k = 3)
head(predict(fit, k = 3))
predict(fit, cars[1:2, ], k = 3)
}
\keyword{multivariate}
