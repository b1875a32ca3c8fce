\name{rmaxstable}
\alias{rmaxstable}
\title{Exact Simulation of Max-Stable Fields}
\description{
  Independent fields of a max-stable model at given sites, on unit Frechet
  margins, simulated exactly by extremal functions (Dombry, Engelke and
  Oesting 2016).
}
\usage{rmaxstable(n, coords, model, par, correlation = "whittleMatern")}
\arguments{
  \item{n}{the number of fields.}
  \item{coords}{the sites, one row each (no site twice).}
  \item{model, par, correlation}{the model and its parameters, as for
    \code{\link{maxStableLogLik}}.}
}
\details{
  For each site j in turn, Poisson points \eqn{\zeta}{zeta} above the
  current value at j are drawn with spectral functions seen from j; the
  Husler-Reiss models use \eqn{\exp(W - W_j - \gamma(\cdot - x_j))}{exp(W -
  W_j - gamma(. - x_j))} with one Gaussian W for all j (Brown-Resnick
  through the library's fractional Brownian motion covariance relative to
  site 1), Schlather's model the extremal-t spectral function with one
  degree of freedom. One Cholesky factorisation per call; about N spectral
  draws of O(N^2) each per field of N sites, so O(N^3) per field. Random
  numbers are R's, so \code{set.seed} reproduces a draw.
}
\value{A matrix with one row per field and one column per site.}
\references{Dombry, C., Engelke, S. and Oesting, M. (2016). Exact
  simulation of max-stable processes. Biometrika 103, 303-317.}
\examples{
set.seed(5)
coords <- cbind(runif(20), runif(20))
z <- rmaxstable(5, coords, "brownResnick", c(range = 0.5, smooth = 1))
dim(z)
}
