\name{as.hclust.mirvoldane}
\alias{as.hclust.mirvoldane}
\alias{as.dendrogram.mirvoldane}
\title{The hierarchy as an hclust or dendrogram object}
\description{
  Converts the hierarchy to the \code{\link[stats]{hclust}} layout, so that
  \code{\link[stats]{cutree}}, \code{\link[stats]{rect.hclust}} and other
  tree tools work on it, and on to a \code{\link[stats]{dendrogram}}.
}
\usage{
\method{as.hclust}{mirvoldane}(x, height = c("cumulative", "loss"), ...)
\method{as.dendrogram}{mirvoldane}(object, ...)
}
\arguments{
  \item{x, object}{a \code{"mirvoldane"} object.}
  \item{height}{\code{"cumulative"} (the default): the height of a merge is
    the running sum of the merge losses up to it, negative losses counted
    as 0, so heights never decrease and every tree tool accepts them.
    \code{"loss"}: the merge loss itself (the variance the merge loses),
    which can decrease from one merge to the next; \code{cutree} with
    \code{h} and drawing tools then refuse or misdraw the tree.}
  \item{...}{passed to \code{\link[stats]{as.dendrogram}}.}
}
\value{
  An \code{"hclust"} object: \code{merge} with the variables as negative
  numbers and merge \eqn{i} as \eqn{i}, the first child on the left;
  \code{height}; \code{order}, the library's left-to-right order of the
  variables; \code{labels}, the variable names; \code{method}
  \code{"mirvoldane"}. \code{cutree(as.hclust(fit), k)} groups the
  variables as the library's partition into \code{k} clusters, though
  \code{cutree} numbers the clusters in its own way.
}
\seealso{\code{\link{mirvoldane}}, \code{\link{plot.mirvoldane}}}
\examples{
cars <- read.csv(system.file("extdata", "mtcars.csv", package = "mirvoldane"),
                 row.names = 1)
fit <- mirvoldane(cars)
tree <- as.hclust(fit)
cutree(tree, 3)
plot(as.dendrogram(fit))
}
\keyword{cluster}
