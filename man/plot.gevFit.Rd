\name{plot.gevFit}
\alias{plot.gevFit}
\title{Diagnostic Plots of a GEV Trend Surface}
\description{
  A pooled probability plot and quantile plot of all maxima on the standard
  Gumbel scale through the fitted margins, the return-level curve of
  one site with its pointwise confidence band, and a test of each site's
  maxima against its own fitted margin.
}
\usage{
\method{plot}{gevFit}(x, site = 1L, periods = NULL, level = 0.95,
     which = 1:3, ask = NULL, interval = c("delta", "profile"),
     type = c("sandwich", "hessian"), ...)
}
\arguments{
  \item{x}{a \code{gevFit}.}
  \item{site}{the site (column of the maxima) of the return-level curve.}
  \item{periods}{return periods of the curve; \code{NULL} for 1.1 to 500.}
  \item{level}{the confidence level of the band.}
  \item{which}{the plots, by number or name: 1 \code{"probability"}, 2
    \code{"quantile"}, 3 \code{"returnLevel"}, 4 \code{"sites"}.}
  \item{ask}{whether to ask before each plot; \code{NULL} asks on an
    interactive device when there are several.}
  \item{interval, type}{the band, as \code{\link{returnLevel}}'s
    intervals: delta (the default) or profile, from the sandwich (the
    default) or the Hessian.}
  \item{\dots}{unused.}
}
\details{
  Every maximum is put on the standard Gumbel scale as the logarithm of its
  unit Frechet value (\code{\link{frechet}}). If the margins fit, the pooled
  values are a sample of the standard Gumbel distribution (dependent within
  a block), so both plots follow the diagonal. The return-level curve is
  that of the first block for a fit with temporal terms; without them the
  site's own maxima are drawn at their empirical return periods.

  Pooled plots can look right when the margins fit badly at many sites (too
  high at some, too low at others). The \code{"sites"} panel shows, for each
  site, the p-value of a Kolmogorov-Smirnov test of its maxima's fitted
  probabilities \eqn{F(y) = \exp(-1/z)}{F(y) = exp(-1/z)} (z the unit
  Frechet value) against the uniform, on a log scale, with the 5\% level
  and its Bonferroni correction for the number of sites; sites are named
  by the coordinates' row names, else the maxima's column names. The
  margins were fitted to these maxima (among others), so the p-values are
  conservative: a small one is a misfit.
}
\section{Cost}{
  \code{\link{frechet}} of every maximum and one sort of them,
  \eqn{O(n \log n)}{O(n log n)} for \eqn{n} maxima, then the site's return
  levels at the periods with their delta-method standard errors,
  \eqn{O(p^2)}{O(p^2)} per period for \eqn{p} coefficients; the drawing
  of \eqn{n} points dominates on most devices. A profile band costs two
  root searches per period (at 15 periods by default, 60 for the delta
  band). The site tests cost one
  sort of each site's maxima.
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{gevFit}}, \code{\link{returnLevel}}}
\examples{
set.seed(1)
xy <- cbind(runif(10), runif(10))
fit <- gevFit(matrix(10 + 2 * -log(-log(runif(300))), 30), xy)
op <- par(mfrow = c(1, 3))
plot(fit, site = 3)
par(op)
plot(fit, which = "sites")
}
\keyword{hplot}
