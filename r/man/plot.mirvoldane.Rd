\name{plot.mirvoldane}
\alias{plot.mirvoldane}
\title{Dendrogram of the variables with the clusters of a cut}
\description{
  Draws the hierarchy as a dendrogram (base graphics), the leaves in the
  library's left-to-right order and the heights the cumulative merge loss,
  and boxes the \code{k} clusters of the cut, numbered as in
  \code{\link{summary.mirvoldane}}. Given the result of
  \code{\link{bootstrap}}, it writes every internal node's support in
  percent: AU to the left of the node, BP to its right.
}
\usage{
\method{plot}{mirvoldane}(x, k = x$suggested_k, main = "Clusters of variables",
     ylab = "cumulative loss", border = NULL, bootstrap = NULL,
     support_col = c("#C0392B", "#1E8449"), ...)
}
\arguments{
  \item{x}{a \code{"mirvoldane"} object.}
  \item{k}{the number of clusters to box, from 1 to the number of variables.}
  \item{main, ylab}{title and axis label.}
  \item{border}{colours of the boxes, recycled; by default one colour per
    cluster.}
  \item{bootstrap}{\code{NULL}, or the result of \code{\link{bootstrap}}
    on \code{x}.}
  \item{support_col}{the colours of AU and of BP.}
  \item{...}{passed to \code{\link[stats]{plot.hclust}}.}
}
\value{The \code{\link[stats]{hclust}} object drawn, invisibly.}
\seealso{\code{\link{as.hclust.mirvoldane}}, \code{\link{bootstrap}}}
\examples{
cars <- read.csv(system.file("extdata", "mtcars.csv", package = "mirvoldane"),
                 row.names = 1)
fit <- mirvoldane(cars)
plot(fit, k = 3)
plot(fit, k = 3, bootstrap = bootstrap(fit, replicates = 100, threads = 1))
}
\keyword{hplot}
