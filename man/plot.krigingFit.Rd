\name{plot.krigingFit}
\alias{plot.krigingFit}
\alias{plot.krigingCV}
\title{Plots of a Fitted Covariance Model and of its Cross-Validation}
\description{
  \code{plot} of a \code{\link{krigingFit}} draws the empirical
  semivariogram of the observations, with the number of pairs in each bin,
  and the fitted model's semivariogram over it, its nugget and sill marked.
  \code{plot} of a \code{\link{krigingCV}} result draws the standardised
  residuals against the predictions and on the map of the sites.
}
\usage{
\method{plot}{krigingFit}(x, cutoff = NULL, width = NULL,
     xlab = distanceLabel(x$coords),
     ylab = "semivariance",
     main = paste0("Semivariogram, ", modelLabel(x$model), " model"), ...)

\method{plot}{krigingCV}(x, which = 1:2, ...)
}
\arguments{
  \item{x}{a \code{krigingFit}, or the result of \code{krigingCV}.}
  \item{cutoff}{the largest distance shown; \code{NULL} for a third of the
    diagonal of the sites' bounding box (gstat's default).}
  \item{width}{the width of the distance bins; \code{NULL} for
    \code{cutoff / 15} (gstat's default).}
  \item{xlab, ylab, main}{axis labels and title; the distance axis has
    the unit of the sites' CRS where they have one (\code{"distance (m)"}),
    else \code{"distance (coordinate units)"}, and the title names the
    model as it is written (\code{"Whittle-Matern"}, \code{"powered
    exponential"}).}
  \item{which}{1 for the residuals against the predictions, 2 for the map,
    or both side by side.}
  \item{\dots}{further graphical arguments to \code{plot}, named. They
    replace the methods' own choices of the same name (\code{xlim},
    \code{ylim}, \code{pch}, \code{col}, \code{cex}, \code{bg},
    \code{asp}, the labels), merged with \code{\link{modifyList}}.}
}
\details{
  The empirical semivariogram in a bin is
  \eqn{\sum (z_i - z_j)^2 / (2N)}{sum (z_i - z_j)^2 / (2 N)} over its
  \eqn{N} pairs of sites \eqn{i < j}, drawn at their mean distance (gstat's
  \code{variogram} at its defaults gives the same). Bin \eqn{k} holds the
  pairs at distances in \eqn{((k-1)w, kw]}; sites at one place (allowed with
  a nugget) fall in the first bin; empty bins are not drawn. The model's
  semivariogram is \eqn{\gamma(h) = \tau^2 + \sigma^2 - C(h)}{gamma(h) =
  nugget + sill - C(h)} for \eqn{h > 0}, with the covariances \eqn{C} from
  the compiled library, and 0 at \eqn{h = 0}; the dashed line is
  nugget + sill, the dotted one and the circle at 0 the nugget (gstat's
  \code{psill} and \code{nugget}; fields' \code{sigma2} and \code{tau^2}).

  On the map, each site is a circle of area proportional to its
  \eqn{|}\code{zscore}\eqn{|}, red where the observation lies above its
  leave-one-out prediction and blue below; with coordinates in one
  dimension the map shows the standardised residuals along the line. The
  first panel has lines at 0 and \eqn{\pm 2}{+-2}.
}
\section{Cost}{
  The semivariogram visits the \eqn{n(n-1)/2} pairs one site at a time:
  \eqn{O(n^2)} time and \eqn{O(n)} memory beyond the data (1.8 s at
  10,000 sites on one core, measured). The cross-validation plot is \eqn{O(n)}.
}
\value{
  Invisibly, what was drawn: for a \code{krigingFit}, a list with
  \code{empirical}, a data frame of the bins' mean \code{distance},
  semivariance \code{gamma} and number of \code{pairs}, and \code{model},
  a data frame of \code{distance} and \code{gamma} along the fitted curve;
  for a \code{krigingCV}, a data frame with the map's \code{x} and \code{y},
  the \code{prediction} and \code{zscore} of each site, and the circle's
  \code{size} (its \code{cex}) and \code{colour}.
}
\seealso{\code{\link{krigingFit}}, \code{\link{krigingCV}}}
\examples{
if (requireNamespace("sp", quietly = TRUE)) {
    data(meuse, package = "sp")
    km <- cbind(meuse$x, meuse$y) / 1000
    fit <- krigingFit(log(meuse$zinc), km, smooth = 0.5, nugget = TRUE)
    bins <- plot(fit)
    print(head(bins$empirical))
    # The user's limits and symbols replace the defaults.
    plot(fit, xlim = c(0, 2), pch = 4, col = "darkred")
    plot(krigingCV(fit))
}
}
\keyword{spatial}
\keyword{hplot}
