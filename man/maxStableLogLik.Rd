\name{maxStableLogLik}
\alias{maxStableLogLik}
\title{Pairwise Log-Likelihood of a Max-Stable Model}
\description{
  The pairwise (composite) log-likelihood of block maxima on unit
  Frechet margins under one of four max-stable models: the sum over site
  pairs \eqn{i < j} within \code{cutoff}, and over the blocks where both
  values are present, of the log bivariate density
  \eqn{(V_1 V_2 - V_{12}) \exp(-V)}{(V1 V2 - V12) exp(-V)}.
}
\usage{
maxStableLogLik(maxima, coords, model, par, correlation = "whittleMatern",
                cutoff = Inf, blocks = FALSE, sigma2Bound = 50,
                gradient = FALSE, threads = defaultThreads())
}
\arguments{
  \item{maxima}{unit Frechet block maxima: a numeric matrix, one row per
    block and one column per site, \code{NA} where a block is missing;
    every value present must be positive.}
  \item{coords}{the sites' coordinates, one row per site (at least two,
    none twice), 1 to 3 columns (2 or 3 for Smith's model); a matrix, a
    data frame or \pkg{sf}/\pkg{terra} points.}
  \item{model}{\code{"smith"}, \code{"schlather"}, \code{"geometric"}
    (geometric Gaussian) or \code{"brownResnick"}.}
  \item{par}{the dependence parameters, a named numeric vector (any order):
    \describe{
      \item{smith}{\code{cov11}, \code{cov12}, \code{cov22} (in 3-D also
        \code{cov13}, \code{cov23}, \code{cov33}): the matrix Sigma,
        \eqn{a(h)^2 = h' \Sigma^{-1} h}{a(h)^2 = h' Sigma^-1 h};}
      \item{schlather}{\code{nugget}, \code{range}, \code{smooth} (and
        \code{smooth2} for \code{"caugen"}): the correlation
        \eqn{\rho = (1 - nugget) \rho_0}{rho = (1 - nugget) rho0} away from
        zero distance;}
      \item{geometric}{\code{sigma2}, \code{nugget}, \code{range},
        \code{smooth} (\code{smooth2}): \eqn{a^2 = 2 \sigma^2 (1 - \rho)}{a^2 = 2 sigma2 (1 - rho)};}
      \item{brownResnick}{\code{range}, \code{smooth}: \eqn{a^2 = 2 (h /
        range)^{smooth}}{a^2 = 2 (h / range)^smooth}, \eqn{0 < smooth \le 2}.}
    }}
  \item{correlation}{the correlation model of Schlather's and the
    geometric Gaussian model: \code{"whittleMatern"}, \code{"cauchy"},
    \code{"powerExp"}, \code{"bessel"} or \code{"caugen"}, with the bounds on
    \code{smooth} of \code{\link{krigingWeights}}.}
  \item{cutoff}{pairs farther apart than this are left out.}
  \item{blocks}{\code{TRUE} for the vector of the blocks' contributions
    (their sum is the log-likelihood), the per-block scores of a sandwich.}
  \item{sigma2Bound}{the upper bound on the geometric Gaussian's
    \code{sigma2}; \code{maxStableFit} takes it as \code{control$sigma2Bound}.}
  \item{gradient}{\code{TRUE} to add the attribute \code{"gradient"}, the
    derivatives of the log-likelihood in \code{par} (by name), and with
    \code{blocks = TRUE} also \code{"scores"}, one row of derivatives per
    block; \code{NaN} where the value is \code{-Inf}.}
  \item{threads}{the number of threads; by default
    \code{getOption("kestrelbanner.threads")}, else the machine's cores (2
    under \command{R CMD check}), as for \code{\link{maxStableFit}}'s
    \code{control$threads}; the result is the same to the bit for any
    number.}
}
\details{
  Smith's, the geometric Gaussian and the Brown-Resnick model share the
  Husler-Reiss form \eqn{V = \Phi(w)/z_1 + \Phi(a - w)/z_2}{V = Phi(w)/z1 +
  Phi(a - w)/z2}, \eqn{w = a/2 + \log(z_2/z_1)/a}{w = a/2 + log(z2/z1)/a},
  equal to \pkg{evd}'s bivariate \code{"hr"} model with \code{dep = 2/a};
  Schlather's model has \eqn{V = (z_1 + z_2 + \sqrt{z_1^2 - 2\rho z_1 z_2 +
  z_2^2}) / (2 z_1 z_2)}{V = (z1 + z2 + sqrt(z1^2 - 2 rho z1 z2 + z2^2)) /
  (2 z1 z2)}. The densities are evaluated as sums of positive terms in
  logarithms where needed, so they stay finite where the plain formula
  cancels (a near 0 with very different z1 and z2).

  Smith's Sigma is checked for positive definiteness on the scale of the
  mean of its diagonal (the 3-D determinant relative to it must exceed
  1e-10), so that the model behaves the same whatever the units of the
  coordinates.

  Inadmissible parameters give \code{-Inf} (every element with
  \code{blocks = TRUE}): a correlation parameter outside its model's bounds,
  a nugget outside [0, 1), a non-positive Brown-Resnick range, a
  \code{smooth} outside (0, 2], a Sigma that is not positive definite, a
  \code{sigma2} outside (0, \code{sigma2Bound}], a correlation that rounds
  to 1 or a dependence distance a that rounds to 0 at distinct sites. Bad
  arguments (non-finite parameters, non-positive maxima, duplicate sites, a
  cutoff that keeps no pair) are errors.

  The gradient is in closed form: per pair-block the derivatives of the
  log-density in a (or rho) and in the two values, per pair those of a or
  rho in the parameters (a central difference of the correlation alone for
  the Whittle-Matern and Bessel \code{smooth}, whose order enters a Bessel
  function).

  Cost: O(nPairs x nBlocks) time, about 1.1 times that with the gradient
  for the Husler-Reiss models and twice for Schlather's, divided nearly
  evenly among the threads; O(nSites x nBlocks + nPairs x length(par))
  memory, and per thread the partial sums of four chunks of pairs,
  nBlocks x (1 + length(par)) doubles each.
}
\value{The pairwise log-likelihood, or with \code{blocks = TRUE} one value
  per block.}
\seealso{\code{\link{maxStableFit}}, \code{\link{rmaxstable}}}
\examples{
set.seed(1)
coords <- cbind(runif(10), runif(10))
z <- rmaxstable(20, coords, "brownResnick", c(range = 0.5, smooth = 1))
maxStableLogLik(z, coords, "brownResnick", c(range = 0.5, smooth = 1))
maxStableLogLik(z, coords, "schlather", c(nugget = 0, range = 0.3, smooth = 1),
                correlation = "powerExp", cutoff = 0.5)
}
