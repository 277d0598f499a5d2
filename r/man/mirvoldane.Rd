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
  \item{eps}{tolerance of the iteration that computes the cluster qualities.}
  \item{maxiter}{largest number of passes of that iteration.}
  \item{na.action}{what to do with rows that hold missing values (\code{NA}
    or \code{NaN}): \code{na.fail} (the default) stops, naming the first
    missing cell; \code{na.omit} leaves such rows out.}
  \item{method}{\code{"spearman"} analyses the ranks of every column (ties
    get their average rank), so the correlations are Spearman's;
    \code{predict} then refuses new rows.}
}
\details{
  The table must have at least 2 numeric columns and 2 complete rows, no
  infinite cell and no constant column; otherwise the call stops with a
  message that names the column (and the row) at fault, in the words of the
  command-line tool.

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
  \item{mean, var, cov, cor}{means, population variances (divisor
    \eqn{n}), covariance and correlation matrices.}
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
