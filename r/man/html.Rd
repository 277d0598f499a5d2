\name{html}
\alias{html}
\title{Interactive report as one HTML file}
\description{
  The dendrogram, the cut chosen by a slider or a click on a merge, the
  summaries of every cut in sortable tables and the correlation matrix as a
  heat map in leaf order, in one self-contained HTML page that opens from
  disk in a browser and fetches nothing. It is the page that the
  command-line tool's \code{--html} writes, filled with this fit.
}
\usage{
html(x, file = NULL, k = x$suggested_k)
}
\arguments{
  \item{x}{a \code{"mirvoldane"} object.}
  \item{file}{a path to write the page to (UTF-8), or \code{NULL}.}
  \item{k}{the cut the page opens with, from 1 to the number of variables;
    the page offers every other.}
}
\value{
  The page as one character string (invisibly when \code{file} is given).
}
\seealso{\code{\link{summary.mirvoldane}}, \code{\link{plot.mirvoldane}}}
\examples{
cars <- read.csv(system.file("extdata", "mtcars.csv", package = "mirvoldane"),
                 row.names = 1)
fit <- mirvoldane(cars)
out <- tempfile(fileext = ".html")
html(fit, out, k = 3)
unlink(out)
}
\keyword{multivariate}
