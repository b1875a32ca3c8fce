\name{predict.gevFit}
\alias{predict.gevFit}
\title{GEV Margins of a Trend Surface at New Locations}
\description{
  The location, scale and shape of a \code{\link{gevFit}} at its sites or
  at new locations, for one block.
}
\usage{
\method{predict}{gevFit}(object, newdata = NULL, targetData = NULL,
        temporalNewdata = NULL, filename = "", overwrite = FALSE, ...)
}
\arguments{
  \item{object}{a \code{gevFit}.}
  \item{newdata}{\code{NULL} for the fitted sites with their covariates, or
    the locations: a coordinate matrix or data frame, \pkg{sf} or
    \pkg{terra} points, or a \pkg{terra} \code{SpatRaster} (see
    \code{\link{spatialInputs}}), in the fit's CRS.}
  \item{targetData}{a data frame of the covariates at the locations, one
    row per location; for \pkg{sf} or \pkg{terra} points their own columns
    serve too (\code{targetData} wins where both have a column). A
    \code{SpatRaster}'s covariates are its layers named like the formulas'
    variables, and those of a \code{SpatRaster} \code{targetData} on the
    same grid.}
  \item{temporalNewdata}{a data frame of one row, the block covariates of
    the block to predict for; required when the fit has temporal terms
    (\code{predict}, \code{\link{returnLevel}}, \code{simulate} and
    \code{\link{jointExceedance}} of a joint fit stop without it), refused
    otherwise.}
  \item{filename, overwrite}{for a \code{SpatRaster}: the file to write the
    result to, block by block (\code{""} keeps it in memory where it fits),
    and whether an existing file may be replaced. A raster without a CRS
    gives one without (see \code{\link{spatialInputs}}).}
  \item{\dots}{unused.}
}
\details{
  The parameters are the library's linear predictors of the fit's design
  matrices, rebuilt at the locations with the fit's factor levels and
  contrasts, plus the block's trend. They are reported as they are, also
  where a location's scale is not positive or its shape not above -1 (the
  fit keeps to that region at its sites only).
}
\section{Cost}{
  One row of each design matrix and three linear predictors per location;
  a raster is read and written block by block, in memory proportional to a
  block.
}
\value{
  For a matrix (or \code{NULL}), a matrix with columns \code{loc},
  \code{scale}, \code{shape} and one row per location; for points, the
  same points with those columns added; for a \code{SpatRaster}, a
  \code{SpatRaster} of the layers \code{loc}, \code{scale}, \code{shape},
  \code{NA} at the cells where a covariate layer (or, without covariates,
  the first layer) is \code{NA}.
}
\seealso{\code{\link{gevFit}}, \code{\link{returnLevel}}}
\examples{
set.seed(1)
xy <- cbind(runif(25), runif(25))
elev <- data.frame(elev = runif(25))
maxima <- matrix(-log(-log(runif(500))), 20) + rep(5 + 2 * elev$elev, each = 20)
fit <- gevFit(maxima, xy, loc = ~ elev, data = elev)
predict(fit, newdata = rbind(c(0.5, 0.5), c(0.1, 0.9)),
        targetData = data.frame(elev = c(0, 1)))
}
\keyword{models}
