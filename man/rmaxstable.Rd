\name{rmaxstable}
\alias{rmaxstable}
\title{Exact Simulation of Max-Stable Fields}
\description{
  Independent fields of a max-stable model at given sites, on unit Frechet
  margins, simulated exactly by extremal functions (Dombry, Engelke and
  Oesting 2016).
}
\usage{rmaxstable(n, coords, model, par, correlation = "whittleMatern",
           threads = defaultThreads())}
\arguments{
  \item{n}{the number of fields.}
  \item{coords}{the sites, one row each (no site twice).}
  \item{model, par, correlation}{the model and its parameters, as for
    \code{\link{maxStableLogLik}}.}
  \item{threads}{the number of threads the fields are shared among: by
    default \code{getOption("kestrelbanner.threads")}, else the machine's
    cores (2 where \env{_R_CHECK_LIMIT_CORES_} is set, as under
    \command{R CMD check}). The fields do not depend on it.}
}
\details{
  For each site j in turn, Poisson points \eqn{\zeta}{zeta} above the
  current value at j are drawn with spectral functions seen from j; the
  Husler-Reiss models use \eqn{\exp(W - W_j - \gamma(\cdot - x_j))}{exp(W -
  W_j - gamma(. - x_j))} with one Gaussian W for all j (Brown-Resnick
  through the library's fractional Brownian motion covariance relative to
  site 1), Schlather's model the extremal-t spectral function with one
  degree of freedom.

  Cost: one Cholesky factorisation per call, O(N^3) in R; then about N
  spectral draws of O(N^2) each per field of N sites (a triangular product
  with the factor, formed natively for 64 candidates at a time), so
  O(N^3) per field, shared among the threads, with N x 64 doubles of
  scratch per thread. At 1000 sites a field takes about 0.3 to 0.4 s on
  one thread (docs/PERFORMANCE.md), at 2000 sites about 2 to 2.5 s.

  Random numbers: R's generator gives the key of the native generator
  (Philox4x32-10, Salmon et al. 2011) through two uniforms
  (\code{runif(2)}), so \code{set.seed} reproduces a call and R's stream
  moves on by two uniforms whatever the fields. Field k draws from its own
  streams of that key: it depends on the seed and k alone, and is the same
  for any number of threads and the same as field k of a longer call.
  Normals come by the Box-Muller transform, exponentials as
  \eqn{-\log U}{-log U}. The fields simulated from a given seed differ from
  those of version 0.1.0 and before, which drew with \code{rnorm} and
  \code{rexp}; their distribution is the same.

  An interrupt (Ctrl-C) stops the workers after their current site.
}
\value{A matrix with one row per field and one column per site.}
\references{Dombry, C., Engelke, S. and Oesting, M. (2016). Exact
  simulation of max-stable processes. Biometrika 103, 303-317.

  Salmon, J. K., Moraes, M. A., Dror, R. O. and Shaw, D. E. (2011).
  Parallel random numbers: as easy as 1, 2, 3. Proceedings of SC11.}
\examples{
set.seed(5)
coords <- cbind(runif(20), runif(20))
z <- rmaxstable(5, coords, "brownResnick", c(range = 0.5, smooth = 1),
                threads = 2)
dim(z)
}
