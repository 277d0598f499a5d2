\name{suggested_k}
\alias{suggested_k}
\alias{select}
\alias{select.mirvoldane}
\alias{select.default}
\alias{scales}
\alias{refine}
\title{Number of Clusters, the Variable to Keep, Scales and Refinement}
\description{
  \code{suggested_k} gives the number of clusters a rule picks;
  \code{select} the variable kept from each cluster and the reduced table;
  \code{scales} Cronbach's alpha, item-rest correlations and sum scores of
  every cluster; \code{refine} the cut after every variable has moved to
  the cluster whose first principal component it correlates with most (in
  absolute value), round after round until none moves or 100 rounds. The
  definitions, shared with the command-line tool and the
  Python package, are in the source tree's \file{docs/summaries.md}.
}
\usage{
suggested_k(fit, rule = "eigen")
select(x, ...)
\method{select}{mirvoldane}(x, k = x$suggested_k, ...)
\method{select}{default}(x, ...)
scales(fit, k = fit$suggested_k)
refine(fit, k = fit$suggested_k)
}
\arguments{
  \item{fit, x}{an analysis made by \code{\link{mirvoldane}}.}
  \item{rule}{\code{"eigen"} (the suggestion: the smallest k whose clusters
    have no second eigenvalue of their correlations above 1;
    \code{"eigen:0.7"} for another threshold), \code{"explained"} (the
    smallest k whose clusters explain at least 75\% of the variance;
    \code{"explained:0.8"} for another share) or \code{"jump"} (the largest
    jump of the merge loss, the suggestion of earlier versions).}
  \item{k}{number of clusters.}
  \item{...}{for \code{select.default}, passed to \pkg{dplyr}'s
    \code{select} when \pkg{dplyr} is loaded.}
}
\details{
  \code{select} is also the name of a \pkg{dplyr} generic. This package's
  method is registered for both generics, and its own generic hands
  anything that is not an analysis to \pkg{dplyr}, so \code{select(fit, k)}
  and \pkg{dplyr}'s \code{select(data, ...)} both work whichever package
  was attached last.

  The representative of a cluster has the smallest ratio
  (1 - own R-squared) / (1 - nearest R-squared), ties going to the larger
  own R-squared, then to column order. In a scale the variables of the
  minority side of the cluster's split by sign are reverse-keyed (key -1).
}
\value{
  \code{suggested_k}: an integer. \code{select}: a list of
  \code{variables} (names, in cluster order) and \code{data} (the input
  values of those columns, not their ranks, as a data frame).
  \code{refine}: a list of \code{cluster} (the cluster of every variable,
  named), \code{moved} (how many changed cluster) and \code{rounds}.
  \code{scales}: a list of \code{scales} (per cluster: \code{variables} in
  column order, \code{keys}, \code{alpha_raw}, \code{alpha_standardised},
  \code{item_rest}) and \code{sum_scores} (rows x k).
}
\examples{
fit <- mirvoldane(mtcars)
suggested_k(fit, "jump")
select(fit, 3)$variables
scales(fit, 2)$scales[[1]]$alpha_standardised
}
