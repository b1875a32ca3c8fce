\name{krigingCV}
\alias{krigingCV}
\alias{krigingCV.default}
\alias{krigingCV.krigingFit}
\alias{print.krigingCV}
\alias{summary.krigingCV}
\alias{print.summary.krigingCV}
\title{Leave-One-Out Cross-Validation of a Kriging Model}
\description{
  Predicts each site from all the others, at fixed covariance parameters
  (those of a \code{\link{krigingFit}}, or given), and returns the
  predictions, their variances, the residuals and the standardised
  residuals, in closed form with no refit and no kriging system per site.
}
\usage{
krigingCV(obs, ...)

\method{krigingCV}{krigingFit}(obs, ...)

\method{krigingCV}{default}(obs, coords, model, sill, range, smooth,
          smooth2 = NULL, nugget = 0, mean = NULL, trend = ~ 1,
          data = NULL, anisotropy = NULL, ...)

\method{print}{krigingCV}(x, ...)
\method{summary}{krigingCV}(object, ...)
}
\arguments{
  \item{obs}{a \code{krigingFit}, or the observations, one finite number per
    site.}
  \item{coords, model, sill, range, smooth, smooth2}{the sites (a matrix,
    a data frame, or \pkg{sf} or \pkg{terra} points) and the covariance
    model, as for \code{\link{krigingPredict}}.}
  \item{nugget}{the measurement-error variance on the sites' diagonal.}
  \item{mean}{the known constant mean, or \code{NULL} to estimate it by
    generalised least squares from the sites left in (ordinary kriging).}
  \item{trend, data}{the trend (with \code{mean = NULL}) and its covariates
    at the sites, as for \code{\link{krigingPredict}}; estimated again
    without each site left out, as \pkg{gstat}'s \code{krige.cv} does.}
  \item{anisotropy}{\code{NULL} or \code{c(angle, ratio)}, as for
    \code{\link{krigingPredict}}.}
  \item{x, object}{a \code{krigingCV} result.}
  \item{\dots}{nothing for \code{krigingCV} (an argument here is an error);
    passed to \code{print.data.frame} by \code{print}.}
}
\details{
  With \eqn{\Sigma}{S} the sites' covariance matrix (nugget on its
  diagonal), let \eqn{Q = \Sigma^{-1}}{Q = S^-1} for a known mean \eqn{m}, and
  \eqn{Q = \Sigma^{-1} - \Sigma^{-1} 1 1^\top \Sigma^{-1} / (1^\top \Sigma^{-1} 1)}{
  Q = S^-1 - S^-1 1 1' S^-1 / (1' S^-1 1)} with \eqn{m = 0} for an estimated
  one; with a trend of design \eqn{X},
  \eqn{Q = \Sigma^{-1} - \Sigma^{-1} X (X^\top \Sigma^{-1} X)^{-1} X^\top
  \Sigma^{-1}}{Q = S^-1 - S^-1 X (X' S^-1 X)^-1 X' S^-1}. Site \eqn{i},
  predicted by kriging from the others (the mean or trend estimated again
  from them), has the residual
  \eqn{(Q (z - m))_i / Q_{ii}}{(Q (z - m))_i / Q_ii} and the variance
  \eqn{1 / Q_{ii}}{1 / Q_ii} (Dubrule, 1983).

  The variance is that of the observation's prediction error: the kriging
  variance of the noise-free field at the site (what
  \code{\link{krigingPredict}} returns there from the other sites) plus the
  nugget. So the standardised residuals \code{zscore} are standard normal
  under the model, and every column equals that of gstat's
  \code{krige.cv} (leave-one-out, \code{nfold} = the number of sites) at
  the same parameters: \code{prediction} its \code{var1.pred},
  \code{variance} its \code{var1.var}, and \code{residual} = observed minus
  prediction.

  \code{summary} gives the mean error, the root mean squared error, the mean
  and the mean square of the standardised residuals (near 0 and 1 when the
  model fits) and the share of them beyond \eqn{\pm 2}{+-2} (near 5\%).
}
\section{Cost}{
  One covariance matrix (\eqn{n(n+1)/2} covariances from the library), its
  Cholesky factor (\eqn{n^3/3} flops) and its inverse (about
  \eqn{2n^3/3}), then \eqn{O(n^2)}: about four \eqn{n \times n}{n x n}
  matrices of doubles in memory (32 MB at 1000 sites), and no more time
  than one likelihood evaluation of \code{\link{krigingFit}} and an
  inverse, against \eqn{n} factorisations for leave-one-out by brute force:
  0.15 s at 1000 sites under Whittle-Matern at smooth 1.3 (measured on one
  core with OpenBLAS).
}
\section{Correspondence with gstat and fields}{
  gstat: \code{krige.cv(z ~ 1, locations, data, model = vgm(psill = sill,
  "Mat", range = range, nugget = nugget, kappa = smooth))} for an estimated
  mean, with \code{beta = mean} for a known one, \code{krige.cv(z ~
  sqrt(dist), ...)} for \code{trend = ~ sqrt(dist)}, \code{vgm(..., anis =
  c(angle, ratio))} for \code{anisotropy = c(angle, ratio)}. fields:
  \code{sigma2 = sill}, \code{aRange = range}, \code{smoothness = smooth},
  \code{tau^2 = nugget} (\code{lambda = tau^2 / sigma2}).
}
\value{
  A data frame of class \code{c("krigingCV", "data.frame")}, one row per
  site, with columns \code{observed}, \code{prediction}, \code{variance},
  \code{residual} (observed minus prediction) and \code{zscore}
  (\code{residual / sqrt(variance)}), and the sites' coordinates as its
  attribute \code{"coords"} (for \code{\link[=plot.krigingCV]{plot}}).
}
\references{
  Dubrule, O. (1983). Cross validation of kriging in a unique neighborhood.
  \emph{Mathematical Geology} 15, 687--699.
}
\seealso{\code{\link{krigingFit}}, \code{\link{plot.krigingCV}}}
\examples{
if (requireNamespace("sp", quietly = TRUE)) {
    data(meuse, package = "sp")
    km <- cbind(meuse$x, meuse$y) / 1000
    fit <- krigingFit(log(meuse$zinc), km, smooth = 0.5, nugget = TRUE)
    cv <- krigingCV(fit)
    head(cv)
    summary(cv)

    # Universal kriging in the distance to the river, as krige.cv(log(zinc)
    # ~ sqrt(dist), ...) with the same variogram.
    summary(krigingCV(log(meuse$zinc), km, "whittleMatern", sill = 0.2,
                      range = 0.3, smooth = 0.5, nugget = 0.05,
                      trend = ~ sqrt(dist), data = meuse["dist"]))

    # The same at parameters of one's own, a known mean.
    summary(krigingCV(log(meuse$zinc), km, "whittleMatern", sill = 0.6,
                      range = 0.3, smooth = 1, nugget = 0.05, mean = 6))
}
}
\keyword{spatial}
