\name{plot.maxStableFit}
\alias{plot.maxStableFit}
\title{Madogram Cloud and Fitted Extremal Coefficient}
\description{
  Plots the \code{\link{madogram}} estimates of the fit's data against
  distance, their means in distance bins, and the fitted
  \eqn{\theta(h)}{theta(h)}; for Smith's model, along the two principal
  axes of Sigma.
}
\usage{
\method{plot}{maxStableFit}(x, bins = 15L, xlab = distanceLabel(x$coords),
     ylab = "extremal coefficient", ylim = c(1, 2), main = NULL, ...)
}
\arguments{
  \item{x}{a \code{\link{maxStableFit}}.}
  \item{bins}{the number of distance bins (by quantiles).}
  \item{xlab, ylab, ylim, main}{as for \code{plot}. By default the
    distance axis is labelled with the unit of the sites' CRS
    (\code{"distance (m)"}, \code{"distance (km)"}) where they have one,
    else \code{"distance (coordinate units)"}; the title names the model
    as it is written (\code{"Brown-Resnick model"}, \code{"Schlather
    model, Whittle-Matern correlation"}).}
  \item{...}{further graphical parameters for the cloud.}
}
\section{Cost}{
  The \code{\link{madogram}} of every pair of sites, whatever the fit's
  \code{cutoff}: \eqn{O(n_p n_b)}{O(nPairs x nBlocks)} time, the pairs'
  table in memory, and the drawing of one point per pair; the fitted curve
  is 200 values of \code{\link{extremalCoef}}.
}
\value{The madogram, invisibly.}
\examples{
set.seed(6)
coords <- cbind(runif(12), runif(12))
z <- rmaxstable(30, coords, "brownResnick", c(range = 0.5, smooth = 1.2))
plot(maxStableFit(z, coords, "brownResnick"))
}
