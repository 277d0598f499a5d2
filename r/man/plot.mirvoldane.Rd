\name{plot.mirvoldane}
\alias{plot.mirvoldane}
\title{Dendrogram of the variables with the clusters of a cut}
\description{
  Draws the hierarchy as a dendrogram (base graphics), the leaves in the
  library's left-to-right order and the heights the cumulative merge loss,
  and boxes the \code{k} clusters of the cut, numbered as in
  \code{\link{summary.mirvoldane}}.
}
\usage{
\method{plot}{mirvoldane}(x, k = x$suggested_k, main = "Clusters of variables",
     ylab = "cumulative loss", border = NULL, ...)
}
\arguments{
  \item{x}{a \code{"mirvoldane"} object.}
  \item{k}{the number of clusters to box, from 1 to the number of variables.}
  \item{main, ylab}{title and axis label.}
  \item{border}{colours of the boxes, recycled; by default one colour per
    cluster.}
  \item{...}{passed to \code{\link[stats]{plot.hclust}}.}
}
\value{The \code{\link[stats]{hclust}} object drawn, invisibly.}
\seealso{\code{\link{as.hclust.mirvoldane}}}
\examples{
cars <- read.csv(system.file("extdata", "mtcars.csv", package = "mirvoldane"),
                 row.names = 1)
fit <- mirvoldane(cars)
plot(fit, k = 3)
}
\keyword{hplot}
