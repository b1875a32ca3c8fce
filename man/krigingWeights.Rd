\name{krigingWeights}
\alias{krigingWeights}
\title{Simple-Kriging Weights}
\description{
  The weights of the observed sites for each prediction location: the inverse
  covariance matrix of the sites times the vector of model covariances between
  the sites and the location.
}
\usage{
krigingWeights(invCov, coords, targetCoords, model, sill, range, smooth,
               smooth2 = NULL, anisotropy = NULL)
}
\arguments{
  \item{invCov}{the inverse of the sites' covariance matrix,
    \code{nSites} x \code{nSites}. Only its upper triangle (diagonal
    included) is read; the matrix is taken to be symmetric.}
  \item{coords}{the sites' coordinates, a numeric matrix (or data frame) with
    one row per site and one column per dimension. A vector is taken as one
    dimension, one site per element.}
  \item{targetCoords}{the prediction locations, in the same form, with the
    same number of columns as \code{coords}. A vector is again one
    dimension: a single location in two dimensions is \code{rbind(c(x, y))},
    not \code{c(x, y)}.}
  \item{model}{the correlation model: one of \code{"whittleMatern"},
    \code{"cauchy"}, \code{"powerExp"}, \code{"bessel"}, \code{"caugen"},
    or its code 1 to 5 (see \code{\link{kestrelbanner-package}}).}
  \item{sill}{the model's sill, a positive number.}
  \item{range}{the model's range, a positive number, in the units of the
    coordinates.}
  \item{smooth}{the model's shape parameter, within the model's bounds.}
  \item{smooth2}{the second shape parameter of \code{"caugen"}, in
    \eqn{(0, 2]}; required for that model and ignored by the others (where
    it may be left \code{NULL} or given as any finite number).}
  \item{anisotropy}{\code{NULL} (isotropic) or \code{c(angle, ratio)}, a
    geometric anisotropy in \pkg{gstat}'s convention (see
    \code{\link{krigingPredict}}), applied to both sets of coordinates
    before the distances. Two dimensions only.}
}
\details{
  For location \eqn{i} and site \eqn{j} the weight is
  \eqn{\sum_l \mathrm{invCov}(j, l)\, C(\|s_l - t_i\|)}{sum_l invCov(j, l) C(|s_l - t_i|)},
  where \eqn{C} is the model covariance with no nugget. When \code{invCov}
  is the inverse of the covariance matrix of the sites under the same model
  and parameters, these are the simple-kriging weights.

  Every argument is checked before the compiled code is called: the
  dimensions and lengths, finiteness of every value, the model and each
  parameter against the model's bounds. A violation stops with an error that
  names the argument. If the compiled code nevertheless computes no weights
  (it answers with \code{NA} weights when it cannot allocate its scratch
  memory), the function stops with an error that says so rather than
  returning them.

  \emph{Parameters elsewhere.} For \code{"whittleMatern"}, \code{sill},
  \code{range} and \code{smooth} are \pkg{gstat}'s \code{vgm(psill, "Mat",
  range, kappa = smooth)} and \pkg{fields}' \code{sigma2}, \code{aRange}
  and \code{smoothness}. There is no nugget here: the weights are those of
  the given inverse covariance matrix, which may include one.

  \emph{Cost.} One call of the compiled routine, which holds two
  \code{nSites} x \code{nTargets} scratch matrices of doubles (distances,
  covariances) beside the result of the same size, and does
  \code{nSites * nTargets} model evaluations and one symmetric product of
  \eqn{2\,\mathrm{nSites}^2\,\mathrm{nTargets}}{2 nSites^2 nTargets}
  flops. So \code{nSites * nTargets} must stay below \eqn{2^{31}}{2^31},
  and the function stops before the call when the memory needed exceeds
  what is available. For predictions at many locations,
  \code{\link{krigingPredict}} works in chunks and needs no weights.
}
\value{
  A numeric matrix of \code{nSites} rows and \code{nTargets} columns: column
  \eqn{i} holds the weights of the sites for location \eqn{i}. Row and column
  names are the row names of \code{coords} and \code{targetCoords}.
}
\seealso{\code{\link{krigingPredict}}, which builds \code{invCov} itself.}
\examples{
# Weights of the Meuse sites (from the sp package, coordinates in km) for
# three locations, under an exponential model.
data(meuse, package = "sp")
sites <- as.matrix(meuse[, c("x", "y")]) / 1000
siteCov <- 0.6 * exp(-as.matrix(dist(sites)) / 0.3)
targets <- rbind(c(179.5, 330.5), c(180.5, 332), sites[10, ])
w <- krigingWeights(solve(siteCov), sites, targets, "whittleMatern",
                    sill = 0.6, range = 0.3, smooth = 0.5)
round(w[10, ], 12)   # the third location is site 10: all its weight there

sites <- cbind(x = c(0, 1, 0, 1), y = c(0, 0, 1, 1))
covSites <- 2 * exp(-as.matrix(dist(sites)) / 0.5)
w <- krigingWeights(solve(covSites), sites, rbind(c(0.5, 0.5), c(0, 0)),
                    model = "powerExp", sill = 2, range = 0.5, smooth = 1)
w[, 2]  # a location at a site puts all its weight on that site
}
\keyword{spatial}
