\name{mirvoldane}
\alias{mirvoldane}
\title{Hierarchical clustering of variables around latent components}
\description{
  Clusters the variables (columns) of a numeric table. Every merge replaces
  two clusters of variables by the first principal component of the pair,
  choosing the pair that loses the least variance. The analysis runs in the
  mirvoldane C library; the result holds every output of that analysis,
  named by the table's column names.
}
\usage{
mirvoldane(x, eps = 1e-12, maxiter = 1000, na.action = na.fail,
           method = c("pearson", "spearman"))
}
\arguments{
  \item{x}{a numeric matrix or a data frame. Of a data frame the numeric and
    integer columns are analysed; other columns are left out with a warning
    that names them.}
  \item{eps}{tolerance of the iteration that computes the cluster qualities:
    a positive finite number (else the call stops with \dQuote{eps must be
    a positive number}, as the tool and the Python package do).}
  \item{maxiter}{largest number of passes of that iteration: a whole number
    from 1 to 2147483647 (else \dQuote{maxiter must be an integer from 1 to
    2147483647}).}
  \item{na.action}{what to do with rows that hold missing values (\code{NA}
    or \code{NaN}): \code{na.fail} (the default) stops, naming the first
    missing cell; \code{na.omit} leaves such rows out; \code{na.exclude}
    leaves them out of the analysis too, and \code{predict} then gives a
    row of \code{NA} in the place of each.}
  \item{method}{\code{"spearman"} analyses the ranks of every column (ties
    get their average rank), so the correlations are Spearman's;
    \code{predict} then refuses new rows.}
}
\details{
  The table must have at least 2 numeric columns and 2 complete rows, no
  infinite cell and no constant column; otherwise the call stops with a
  message that names the column (and the row) at fault, in the words of the
  command-line tool.

  Before the analysis starts, the memory it needs (its outputs and the
  library's largest working space, as defined in the package's
  \file{docs/memory.md}) is compared with what the R process can have: the
  room left under its address-space limit (\code{ulimit -v}) and the
  memory available. When it cannot fit the call stops with an error that
  says how much is needed and how much can be had, and the R session goes
  on; without that check the library would end the whole process.

  A column that lies far from zero for its spread (its mean squared over
  its variance above 1 and above \eqn{150000 / (n + 1) - 1}) would lose its
  correlations in the library's sums of raw squares; it is analysed minus its
  median instead, which changes no result in exact arithmetic, with a
  message that names it (\code{notes}). \code{mean} is given in the data's
  units. The threshold and the exact subtraction are derived in
  \file{docs/offsets.md} of the source tree.

  Nodes are numbered as in the library: the variables are nodes \eqn{1
  \dots p}, the \eqn{i}-th merge makes node \eqn{p + i}, and node \eqn{2p -
  1} is the root. Tables indexed by internal nodes have one row per merge,
  named by its node number.
}
\value{
  An object of class \code{"mirvoldane"}, a list with
  \item{call, n, p, variables}{the call, the numbers of rows and variables,
    and the variable names.}
  \item{z}{the standardised table, \eqn{n \times p}.}
  \item{mean, var, cov, cor}{means (in the data's units), population
    variances (divisor \eqn{n}), covariance and correlation matrices.}
  \item{shift, analysed_mean}{per variable, the constant subtracted from
    the column before the analysis (0 for none) and the library's mean of
    the column so shifted: \code{mean} is \code{analysed_mean + shift}.}
  \item{notes}{the note naming the shifted columns, or absent.}
  \item{tree}{the merge table: first and second child of every internal
    node and the number of variables under it (children are node numbers,
    not the negative convention of \code{\link[stats]{hclust}}; see
    \code{\link{as.hclust.mirvoldane}}).}
  \item{nodes}{the node table, one row per merge: the two eigenvalues of
    the pair (\code{lambda2_loss} is the variance the merge loses), their
    percentages of the pair and of the total, the cumulative percentage
    lost, the cluster quality (largest eigenvalue of the correlations of its
    variables) and \code{lambda1 / quality}.}
  \item{coef}{the coefficients of the two children in every merge.}
  \item{weight}{node weights: signed weight and its square, for every node.}
  \item{tot}{variance lost by the merges, kept at the root, and the trace.}
  \item{leaforder, nodeorder}{the variables and the internal nodes in the
    left-to-right order of the dendrogram.}
  \item{leaflist}{row \eqn{c}: the variables under node \eqn{c}, then zeros.}
  \item{part, partord, clusord}{column \code{kK}: the partition into
    \eqn{K} clusters as the node number of every variable's cluster, the
    same in dendrogram order, and the clusters in dendrogram order.}
  \item{member}{the membership matrix: for every node, 0 for a variable
    outside it, 1 or 2 for its side of the node's two-way split by sign.}
  \item{comp}{components: the latent variable and the contrast of every
    internal node, \eqn{n \times (2p - 2)}.}
  \item{vcov, vload}{covariances of the variables with the components, and
    the loadings.}
  \item{ccov, ccor}{covariances and correlations of the components.}
  \item{eps, maxiter, skipped, na.action}{the settings, the columns left out
    and the rows left out by \code{na.action}.}
  \item{method}{\code{"pearson"} or \code{"spearman"} (an analysis of ranks).}
  \item{values}{the analysed columns as given (not their ranks), for
    \code{\link{select}}.}
  \item{suggested_k}{the suggested number of clusters: the smallest whose
    clusters have no second eigenvalue above 1 (see \code{\link{suggested_k}});
    earlier versions took the largest relative jump of the merge loss.}
}
\seealso{
  \code{\link{summary.mirvoldane}}, \code{\link{plot.mirvoldane}},
  \code{\link{as.hclust.mirvoldane}}, \code{\link{predict.mirvoldane}},
  \code{\link{mirvoldane-package}} for the example table.
}
\examples{
cars <- read.csv(system.file("extdata", "mtcars.csv", package = "mirvoldane"),
                 row.names = 1)
fit <- mirvoldane(cars)
fit
fit$nodes[, c("lambda2_loss", "quality")]
}
\keyword{multivariate}
\keyword{cluster}
