\name{madogram}
\alias{madogram}
\title{F-Madogram Estimates of Pairwise Extremal Coefficients}
\description{
  For every pair of sites, the F-madogram estimate of its extremal
  coefficient, \eqn{\theta = (1 + 2\nu) / (1 - 2\nu)}{theta = (1 + 2 nu) /
  (1 - 2 nu)}, \eqn{\nu = \frac{1}{2} mean |F_i - F_j|}{nu = mean |F_i -
  F_j| / 2} over the blocks both sites have, F the ranks / (n + 1) of each
  site's non-missing blocks.
}
\usage{madogram(maxima, coords)}
\arguments{
  \item{maxima}{block maxima, rows blocks and columns sites, \code{NA}
    missing; any margins (the ranks make it margin-free), at least two
    blocks.}
  \item{coords}{the sites, one row each.}
}
\details{
  Estimates outside [1, 2] (sampling noise) are clamped to it; pairs that
  share fewer than two blocks get \code{NA}. Cost O(nPairs x nBlocks) time,
  O(nSites x nBlocks) memory beyond the result.
}
\value{A data frame with one row per pair in the order (1,2), (1,3), ...,
  (2,3), ..., and columns \code{distance}, \code{theta} and \code{blocks}
  (the number of shared blocks used).}
\examples{
set.seed(4)
coords <- cbind(runif(8), runif(8))
z <- rmaxstable(40, coords, "schlather", c(nugget = 0, range = 0.4, smooth = 1))
head(madogram(z, coords))
}
