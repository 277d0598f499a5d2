\name{mirvoldane-package}
\alias{mirvoldane-package}
\docType{package}
\title{Hierarchical clustering of variables around latent components}
\description{
  The package runs the analysis of the mirvoldane C library, which it
  links as an installed shared library: results are the library's, bit for
  bit. Start with \code{\link{mirvoldane}}.
}
\section{Example table}{
  The package ships the table that the mirvoldane command-line tool
  analyses by default, as \code{system.file("extdata", "mtcars.csv",
  package = "mirvoldane")}: 32 cars and 11 measurements, with the car
  models as row names under an empty header (read it with
  \code{read.csv(file, row.names = 1)}). The measurements are miles per
  gallon (\code{mpg}), cylinders (\code{cyl}), displacement (\code{disp}),
  gross horsepower (\code{hp}), rear axle ratio (\code{drat}), weight in
  1000 lbs (\code{wt}), quarter-mile time (\code{qsec}), engine shape
  (\code{vs}, 0 = V-shaped, 1 = straight), transmission (\code{am}, 0 =
  automatic, 1 = manual), forward gears (\code{gear}) and carburettors
  (\code{carb}).
}
\source{
  Henderson, H. V. and Velleman, P. F. (1981), Building multiple regression
  models interactively, \emph{Biometrics} 37, 391--411; the data come from
  the 1974 \emph{Motor Trend} US magazine. Copied unchanged from the copy
  distributed with R's \pkg{datasets} package.
}
\examples{
cars <- read.csv(system.file("extdata", "mtcars.csv", package = "mirvoldane"),
                 row.names = 1)
fit <- mirvoldane(cars)
plot(fit, k = 3)
summary(fit, k = 3)
cutree(as.hclust(fit), 3)
}
\keyword{package}
