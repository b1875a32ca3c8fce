\name{krigingPredict}
\alias{krigingPredict}
\title{Simple-Kriging Predictions and Kriging Variances}
\description{
  Predicts a spatial field with known constant mean at new locations from its
  values at observed sites, under one of the package's correlation models,
  and gives the kriging variance of each prediction.
}
\usage{
krigingPredict(obs, coords, targetCoords, model, sill, range, smooth,
               smooth2 = NULL, mean = 0)
}
\arguments{
  \item{obs}{the observations, one finite number per site, in the order of
    the rows of \code{coords}.}
  \item{coords, targetCoords, model, sill, range, smooth, smooth2}{as for
    \code{\link{krigingWeights}}.}
  \item{mean}{the field's known mean, a single finite number.}
}
\details{
  The covariance matrix \eqn{\Sigma}{S} of the sites comes from the compiled
  routine itself (its weights with the identity as inverse covariance and the
  sites as locations are the covariances), and is inverted through its
  Cholesky factor; it must be positive definite, so no two sites may
  coincide. With \eqn{W} the weights of \code{\link{krigingWeights}} for
  \eqn{\Sigma^{-1}}{S^-1} and \eqn{c_i}{c_i} the covariances between the
  sites and location \eqn{i},
  \deqn{\hat z_i = m + W_i^\top (z - m), \qquad \sigma_i^2 = \mathrm{sill} - W_i^\top c_i.}{
        zhat_i = m + t(W_i) (z - m),   var_i = sill - t(W_i) c_i.}
  At a site the prediction is the observation and the variance 0; far from
  every site the prediction tends to the mean and the variance to the sill.
  A variance that rounding leaves below zero (at or next to a site) is
  returned as 0, so that \code{sqrt(variance)} is the kriging standard error.
}
\value{
  A list with
  \item{prediction}{the predictions, one per row of \code{targetCoords};}
  \item{variance}{their kriging variances;}
  \item{weights}{the \code{nSites} x \code{nTargets} matrix of weights.}
}
\seealso{\code{\link{krigingWeights}}}
\examples{
set.seed(1)
sites <- matrix(runif(40), ncol = 2)
obs <- sin(4 * sites[, 1]) + cos(3 * sites[, 2])
grid <- as.matrix(expand.grid(x = seq(0, 1, 0.25), y = seq(0, 1, 0.25)))
fit <- krigingPredict(obs, sites, grid, model = "whittleMatern",
                      sill = 1, range = 0.3, smooth = 1.5)
cbind(grid, prediction = fit$prediction, se = sqrt(fit$variance))[1:5, ]
}
\keyword{spatial}
