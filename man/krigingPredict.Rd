\name{krigingPredict}
\alias{krigingPredict}
\title{Kriging Predictions and Variances, in Bounded Memory}
\description{
  Predicts a Gaussian random field at new locations from its values at
  observed sites, under one of the package's correlation models, with a
  known mean, an estimated constant mean or an estimated trend in the
  coordinates and covariates (universal kriging), an optional nugget and an
  optional geometric anisotropy, and gives the
  kriging variance of each prediction. The locations are worked through in
  chunks, so any number of them can be predicted in one call. Sites and
  locations may be coordinate matrices or spatial objects (\pkg{sf} or
  \pkg{terra} points, a \pkg{terra} raster for the locations, written
  block by block to a file if need be); see \link{spatialInputs}.
}
\usage{
krigingPredict(obs, coords, newdata, model, sill, range, smooth,
               smooth2 = NULL, mean = NULL, nugget = 0, chunkSize = NULL,
               weights = FALSE, filename = "", overwrite = FALSE,
               trend = ~ 1, data = NULL, targetData = NULL,
               anisotropy = NULL, targetCoords)
}
\arguments{
  \item{obs}{the observations, one finite number per site, in the order of
    the rows of \code{coords}.}
  \item{coords}{the sites: a numeric matrix or data frame with one row per
    site and one column per dimension, at most 3 (a vector is one
    dimension), or an \pkg{sf} or \pkg{terra} \code{SpatVector} object of
    points. Coordinates are Euclidean: columns named \code{lon},
    \code{lat}, \code{long}, \code{longitude} or \code{latitude} draw a
    warning, since degrees give wrong distances and ranges (see
    \link{spatialInputs}).}
  \item{newdata}{the prediction locations: a matrix or data frame with
    the columns of \code{coords} (it may have no rows), \pkg{sf} or
    \code{SpatVector} points, or a \pkg{terra} \code{SpatRaster} (its cell
    centres; cells where its first layer is \code{NA} are skipped). The
    same argument as \code{predict}'s, \code{returnLevel}'s and
    \code{simulate}'s.}
  \item{targetCoords}{the former name of \code{newdata}, kept for calls
    that name it; messages then name it too.}
  \item{model, sill, range, smooth, smooth2}{the covariance model and its
    parameters, as for \code{\link{krigingWeights}}.}
  \item{mean}{the field's mean: \code{NULL} (the default) for its
    generalised-least-squares estimate from the data (ordinary kriging), or
    a known number (simple kriging).}
  \item{nugget}{a measurement-error variance, \eqn{\ge 0}{>= 0}, added to
    the diagonal of the sites' covariance matrix. With a positive nugget,
    sites may coincide.}
  \item{chunkSize}{the number of locations per chunk, or \code{NULL} for
    chunks of about 64 MB of scratch. It is rounded up to a multiple of 64.}
  \item{weights}{\code{TRUE} to return the kriging weights as well, an
    \code{nSites} x \code{nTargets} matrix (matrix or data frame locations
    only).}
  \item{filename}{for a \code{SpatRaster} \code{newdata}, the file the
    result is written to, block by block (any format \pkg{terra} writes,
    chosen by the extension, such as \file{.tif}); \code{""} keeps the
    result in memory where it fits (\pkg{terra} uses a temporary file where
    it does not).}
  \item{overwrite}{\code{TRUE} to replace an existing \code{filename}.}
  \item{trend}{a one-sided formula for the mean (with \code{mean = NULL}):
    \code{~ 1} (the default) a constant, \code{~ x + y} a plane in the
    coordinates, \code{~ sqrt(dist)} a covariate, any terms a linear model
    takes (transformations, factors, interactions). The formula sees the
    coordinates as \code{x}, \code{y} and \code{z}, whatever the input
    calls them, and the columns of \code{data} (and of \pkg{sf} or
    \code{SpatVector} sites). A trend with a numeric \code{mean} is an
    error.}
  \item{data}{a data frame of the trend's covariates, one row per site. A
    column named like a coordinate (\code{x}, \code{y}, \code{z}) must hold
    that coordinate, so that \code{data = meuse} with its own \code{x} and
    \code{y} is taken as it is.}
  \item{targetData}{the trend's covariates at the locations: a data frame,
    one row per location (for \pkg{sf} or \code{SpatVector} locations, their
    own columns serve too), or, for a \code{SpatRaster} \code{newdata},
    a \code{SpatRaster} on the same grid whose layers are named like the
    formula's variables (the layers of \code{newdata} itself serve
    too). Raster cells where a covariate is \code{NA} are skipped, as are
    those where the first layer of \code{newdata} is.}
  \item{anisotropy}{\code{NULL} (isotropic) or \code{c(angle, ratio)} in
    \pkg{gstat}'s convention (\code{vgm(..., anis = c(angle, ratio))}): the
    direction of the longest range, in degrees clockwise from north (the
    \code{y} axis), and the ratio of the shortest range to it, in (0, 1];
    \code{range} is the longest range. Two dimensions only.}
}
\details{
  With \eqn{\Sigma}{S} the sites' covariance matrix (the nugget on its
  diagonal), \eqn{c_i} the covariances between the sites and location
  \eqn{i} (no nugget) and \eqn{m} the mean,
  \deqn{\hat z_i = m + c_i^\top \Sigma^{-1} (z - m), \qquad
        \sigma_i^2 = \mathrm{sill} - c_i^\top \Sigma^{-1} c_i.}{
        zhat_i = m + c_i' S^-1 (z - m),   var_i = sill - c_i' S^-1 c_i.}
  With \code{mean = NULL}, \eqn{m} is \eqn{1^\top \Sigma^{-1} z /
  1^\top \Sigma^{-1} 1}{1' S^-1 z / 1' S^-1 1} and the variance gains the
  error of that estimate, \eqn{(1 - 1^\top \Sigma^{-1} c_i)^2 /
  1^\top \Sigma^{-1} 1}{(1 - 1' S^-1 c_i)^2 / 1' S^-1 1}: the ordinary-kriging
  variance.

  \emph{Trend (universal kriging).} With a trend, \eqn{m} becomes
  \eqn{x_i^\top \hat\beta}{x_i' beta} with \eqn{X} the trend's design at the
  sites, \eqn{x_i} its row at location \eqn{i} and \eqn{\hat\beta = (X^\top
  \Sigma^{-1} X)^{-1} X^\top \Sigma^{-1} z}{beta = (X' S^-1 X)^-1 X' S^-1 z}
  (generalised least squares), and the variance gains the trend's
  estimation error \eqn{d_i^\top (X^\top \Sigma^{-1} X)^{-1} d_i}{d_i' (X'
  S^-1 X)^-1 d_i}, \eqn{d_i = x_i - X^\top \Sigma^{-1} c_i}{d_i = x_i - X'
  S^-1 c_i}. The trend is that of \code{gstat::krige(z ~ sqrt(dist), ...)}
  or \code{krige(z ~ x + y, ...)}; the predictions agree with gstat's, and
  gstat's variances are these plus the nugget (see \emph{Nugget}). The
  trend's terms, factor levels, contrasts and data-dependent bases
  (\code{poly()}, \code{scale()}) are read at the sites and applied at the
  locations, as \code{predict.lm} does. A trend of \eqn{p}
  columns adds, per location, \eqn{p} products with the sites' whitened
  design: a few per cent of the time of simple kriging (see \emph{Cost}).

  \emph{Anisotropy.} A geometric anisotropy is a linear map of the
  coordinates, \eqn{u = x \sin\theta + y \cos\theta}{u = x sin(angle) + y
  cos(angle)} along the major axis and \eqn{v = (x \cos\theta - y
  \sin\theta) / \mathrm{ratio}}{v = (x cos(angle) - y sin(angle)) / ratio}
  across it, before the library's isotropic distances; the results are
  those of \pkg{gstat} with \code{anis = c(angle, ratio)}. The trend sees
  the coordinates as given.

  \emph{Nugget.} The nugget is measurement error: the predictions are of the
  noise-free field and the variances are its prediction variances, as in
  \pkg{fields}' \code{mKrig} and \code{Krig} (whose \eqn{\tau^2} is this
  nugget and \eqn{\lambda = \tau^2 / \sigma^2}{lambda = tau^2 / sigma^2}).
  So with a nugget the predictions no longer pass through the observations.
  \pkg{gstat} instead counts its nugget as part of the field; with
  \code{nugget = 0} the two agree (\code{krige(z ~ 1, ..., beta = mean)} is
  simple kriging with a known mean, \code{krige(z ~ 1, ...)} ordinary
  kriging), with \code{vgm(psill = sill, "Mat", range = range, kappa =
  smooth)} for \code{"whittleMatern"}.

  \emph{Covariances.} Every covariance comes from the compiled library, one
  site at a time; the sites' own matrix needs only its upper triangle. It is
  factored once (Cholesky). It must be positive definite: sites at the same
  place without a nugget, parameters that make it singular (Cauchy with
  \code{smooth = 0}, where every covariance is the sill) and a matrix too
  close to singular to trust (reciprocal condition number below
  \eqn{10^{-13}}{1e-13}, as when two sites almost coincide under a smooth
  model) stop with a message saying which, and suggesting a nugget where one
  would help. A model that gives non-finite covariances (Whittle-Matern at a
  large smooth, next to a site) stops with the model, the parameter and the
  distances involved.

  \emph{Cost.} Memory beyond the inputs and results: about
  \eqn{3 n^2 + 3 n k}{3 n^2 + 3 n k} doubles for \eqn{n} sites and chunks
  of \eqn{k} locations, whatever the number of locations; the weights, when
  asked for, add \eqn{2 n} doubles per location. Before it allocates, the
  function estimates this and stops, naming the size and the remedy, when
  it exceeds the memory available (from \file{/proc/meminfo}, or the option
  \code{kestrelbanner.memoryLimit} in bytes). Time: the factorisation,
  \eqn{n^3/3}{n^3 / 3} flops, once; then per location \eqn{n} model
  evaluations and, for the variances, a triangular solve of \eqn{n^2}{n^2}
  flops; the weights add another. The model evaluations dominate for the
  Whittle-Matern and Bessel models. In the package's benchmark (one core,
  1000 sites, \eqn{10^5}{10^5} locations, Whittle-Matern at smooth 1.5),
  the call with variances takes 93 s with the reference BLAS and 37 s with
  OpenBLAS, within 1.1 times the time of its covariances and triangular
  solves alone; at \eqn{10^6}{10^6} locations with OpenBLAS, 398 s in
  281 MiB for the whole R process.

  \emph{Chunks, workers, progress.} When a \pkg{future} plan other than
  sequential is set (\code{future::plan(multisession)},
  \code{plan(cluster, workers = hosts)}, a \pkg{future.batchtools} plan),
  the chunks run on its workers through \pkg{future.apply}; otherwise one
  after the other. Progress over the chunks is signalled through
  \pkg{progressr} and shown where the user enables it
  (\code{progressr::with_progress}, \code{progressr::handlers(global =
  TRUE)}). A chunk that fails, or a worker that dies, stops the call with an
  error naming the chunk(s); no partial result is returned. Predictions and
  variances are identical to the last bit whatever \code{chunkSize} and
  whatever the plan, with a given BLAS at one thread (start R, and so its
  workers, with \code{OPENBLAS_NUM_THREADS=1}). An interrupt (Ctrl-C) stops
  the call within about one site's covariances to a chunk.
}
\value{
  For matrix or data frame locations, a list with
  \item{prediction}{the predictions, one per location, named after the rows
    of \code{newdata};}
  \item{variance}{their kriging variances;}
  \item{mean}{the mean used: the one given, or the estimate of a constant
    one (absent with a trend of other terms);}
  \item{trend}{with an estimated mean or trend, its generalised
    least-squares coefficients, named after the trend's model-matrix
    columns (\code{(Intercept)}, \code{sqrt(dist)}, ...);}
  \item{weights}{with \code{weights = TRUE} only: column \eqn{i} holds the
    sites' weights for location \eqn{i}. With a known mean these are the
    simple-kriging weights, \code{prediction = mean + crossprod(weights, obs
    - mean)}; with an estimated mean the ordinary-kriging weights, which sum
    to one, \code{prediction = crossprod(weights, obs)}; with a trend the
    universal-kriging weights, which reproduce it (\code{crossprod(weights,
    X)} is the trend's design at the locations).}
  For \pkg{sf} or \code{SpatVector} locations, the same object with the
  columns \code{prediction} and \code{se} (the kriging standard error,
  \code{sqrt(variance)}); for a \code{SpatRaster}, a \code{SpatRaster} of
  layers \code{prediction} and \code{se} on its grid and CRS
  (\link{spatialInputs}).
}
\seealso{\code{\link{krigingFit}} estimates the parameters, and its
  \code{predict} method calls this function; \code{\link{krigingCV}};
  \code{\link{krigingWeights}} for an inverse covariance matrix of one's
  own; \link{spatialInputs}.}
\examples{
# Log zinc concentrations along the Meuse (from the sp package), kriged
# onto its grid with the exponential model (Whittle-Matern, smooth 1/2)
# and parameters close to gstat's fit of the same data; coordinates in km.
data(meuse, package = "sp")
data(meuse.grid, package = "sp")
sites <- as.matrix(meuse[, c("x", "y")]) / 1000
grid <- as.matrix(meuse.grid[, c("x", "y")]) / 1000
p <- krigingPredict(log(meuse$zinc), sites, grid, "whittleMatern",
                    sill = 0.57, range = 0.3, smooth = 0.5, nugget = 0.05)
p$mean                  # estimated by generalised least squares
range(p$prediction)     # inside the data's range, 4.7 to 7.5
summary(sqrt(p$variance))

# Universal kriging with the distance to the river as a covariate, as
# gstat's krige(log(zinc) ~ sqrt(dist), meuse, meuse.grid, model). The
# formula sees the coordinates as x and y: data's own x and y, in metres,
# are not these coordinates in km, so only dist is passed.
u <- krigingPredict(log(meuse$zinc), sites, grid, "whittleMatern",
                    sill = 0.2, range = 0.3, smooth = 0.5, nugget = 0.05,
                    trend = ~ sqrt(dist), data = meuse["dist"],
                    targetData = meuse.grid["dist"])
u$trend                 # the trend's coefficients
summary(sqrt(u$variance))

# A range of 0.6 km along 45 degrees (north-east), 0.3 km across it.
a <- krigingPredict(log(meuse$zinc), sites, grid, "whittleMatern",
                    sill = 0.57, range = 0.6, smooth = 0.5, nugget = 0.05,
                    anisotropy = c(45, 0.5))
range(a$prediction)
}
\keyword{spatial}
