\name{CLIC}
\alias{CLIC}
\title{Composite Likelihood Information Criterion}
\description{
  \eqn{-2\ell + 2\,\mathrm{tr}(J H^{-1})} for a model fitted by a composite
  likelihood \eqn{\ell}, \eqn{H} the negated Hessian at the estimate and
  \eqn{J} the variance of the score (Varin and Vidoni 2005): the analogue
  of AIC, whose penalty is the effective number of parameters. Smaller is
  better.
}
\usage{
CLIC(object, ...)
}
\arguments{
  \item{object}{a fitted model: a \code{\link{gevFit}} (the independence
    likelihood) or a \code{\link{maxStableFit}} (the pairwise likelihood).}
  \item{\dots}{arguments for methods.}
}
\section{Cost}{
  For a \code{gevFit}, one inverse of the \eqn{p \times p}{p x p} observed
  information and the product with \eqn{J}, formed from the fit's
  per-block scores: \eqn{O(p^2 n_b + p^3)}{O(p^2 nBlocks + p^3)} for
  \eqn{p} coefficients and \eqn{n_b}{nBlocks} blocks, no new likelihood
  evaluation. For a \code{maxStableFit} the penalty is stored with the
  fit's sandwich, so CLIC costs nothing more.
}
\value{A number.}
\references{
  Varin, C. and Vidoni, P. (2005) A note on composite likelihood inference
  and model selection. \emph{Biometrika} \bold{92}, 519--528.
}
\seealso{\code{\link{gevFit}}, \code{\link{maxStableFit}}}
\examples{
set.seed(2)
xy <- cbind(runif(20), runif(20))
maxima <- matrix(10 + 2 * -log(-log(runif(300))), 15) + rep(xy[, 1], each = 15)
c(constant = CLIC(gevFit(maxima, xy)), linear = CLIC(gevFit(maxima, xy, loc = ~ x)))
}
\keyword{models}
