\name{frechet}
\alias{frechet}
\title{Maxima on Unit Frechet Margins}
\description{
  Transforms the maxima of a \code{\link{gevFit}} to unit Frechet margins
  through the fitted GEV margins, the input of a two-step analysis of the
  dependence between sites.
}
\usage{
frechet(fit)
}
\arguments{
  \item{fit}{a \code{gevFit}.}
}
\details{
  Maximum \eqn{y} with fitted parameters \eqn{(\mu, \sigma, \xi)} becomes
  \eqn{(1 + \xi (y - \mu)/\sigma)^{1/\xi}} (\eqn{\exp((y - \mu)/\sigma)}
  for \eqn{\xi = 0}), computed by the library's \code{gev2frechTrend};
  unit Frechet variables have the distribution function
  \eqn{\exp(-1/z)}, and \eqn{\log z} is standard Gumbel.
}
\section{Cost}{
  One pass over the maxima in the extremes layer: a logarithm and a power
  per maximum, \eqn{O(n_s n_b)}{O(nSites x nBlocks)} time and the result's
  memory.
}
\value{
  A matrix of the dimensions and dimnames of the fit's maxima, \code{NA}
  where a maximum is missing.
}
\seealso{\code{\link{gevFit}}}
\examples{
set.seed(1)
xy <- cbind(runif(10), runif(10))
maxima <- matrix(10 + 2 * -log(-log(runif(300))), 30)
z <- frechet(gevFit(maxima, xy))
mean(exp(-1 / z) <= 0.5)  # about one half
}
\keyword{models}
