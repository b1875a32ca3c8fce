# Pictures of a fit and of its cross-validation, in base graphics.
#
# The empirical semivariogram of observations z at sites s is, in each bin
# of distances,
#   gamma = sum over the N pairs (i < j) in the bin of (z_i - z_j)^2 / (2 N),
# drawn at the pairs' mean distance; the model's is
#   gamma(h) = nugget + sill - C(h)  for h > 0,  gamma(0) = 0.

plot.krigingFit <- function(x, cutoff = NULL, width = NULL,
                            xlab = distanceLabel(x$coords), ylab = "semivariance",
                            main = paste0("Semivariogram, ", modelLabel(x$model),
                                          " model"),
                            ...) {
    extent <- sqrt(sum(apply(x$coords, 2L, function(v) diff(range(v)))^2))
    # gstat's defaults: a third of the sites' extent, in 15 bins.
    cutoff <- if (is.null(cutoff)) extent / 3 else finiteScalar(cutoff, "cutoff")
    if (cutoff <= 0) kbStop("'cutoff' must be positive")
    width <- if (is.null(width)) cutoff / 15 else finiteScalar(width, "width")
    if (width <= 0) kbStop("'width' must be positive")
    empirical <- binnedSemivariogram(detrended(x), x$coords, cutoff, width)
    curve <- modelSemivariogram(x, cutoff)
    p <- x$coefficients
    # Room for the sill line, and above it for the legend.
    top <- 1.25 * max(c(empirical$gamma, curve$gamma, p[["nugget"]] + p[["sill"]]),
                      na.rm = TRUE)
    # The caller's graphical parameters win over these defaults.
    drawPlot(list(x = empirical$distance, y = empirical$gamma,
                  xlim = c(0, cutoff), ylim = c(0, top), xlab = xlab,
                  ylab = ylab, main = main, pch = 19), list(...))
    text(empirical$distance, empirical$gamma, labels = empirical$pairs,
         pos = 3, cex = 0.7, col = "grey30")
    lines(curve$distance, curve$gamma, col = "blue", lwd = 2)
    abline(h = p[["nugget"]] + p[["sill"]], lty = 2, col = "grey40")
    keys <- data.frame(label = c("empirical (pairs above)", "fitted model",
                                 "nugget + sill"),
                       pch = c(19, NA, NA), lty = c(NA, 1, 2),
                       col = c("black", "blue", "grey40"))
    if (p[["nugget"]] > 0) {
        abline(h = p[["nugget"]], lty = 3, col = "grey40")
        points(0, p[["nugget"]], pch = 1, col = "blue", cex = 1.2)
        keys <- rbind(keys, data.frame(label = "nugget", pch = 1, lty = 3,
                                       col = "grey40"))
    }
    legend("topleft", legend = keys$label, pch = keys$pch, lty = keys$lty,
           col = keys$col, bty = "n", cex = 0.8)
    invisible(list(empirical = empirical, model = curve))
}

# The binned semivariogram: bin k holds the pairs with (k - 1) width < h <=
# k width, and sites at one place (possible with a nugget) fall in the first
# bin; pairs beyond the cutoff and empty bins are left out. One site's pairs
# at a time, so the memory is that of one row of distances.
binnedSemivariogram <- function(obs, coords, cutoff, width) {
    nBins <- ceiling(cutoff / width)
    # Per bin: the number of pairs, their distances' sum and their squared
    # differences' sum.
    sums <- matrix(0, nBins, 3L)
    n <- length(obs)
    for (i in seq_len(n - 1L)) {
        others <- (i + 1L):n
        squared <- 0
        for (k in seq_len(ncol(coords)))
            squared <- squared + (coords[others, k] - coords[i, k])^2
        h <- sqrt(squared)
        keep <- which(h <= cutoff)
        if (!length(keep)) next
        bin <- pmax(1L, ceiling(h[keep] / width))
        part <- rowsum(cbind(1, h[keep], (obs[others[keep]] - obs[i])^2), bin)
        rows <- as.integer(rownames(part))
        sums[rows, ] <- sums[rows, ] + part
    }
    used <- sums[, 1L] > 0
    data.frame(distance = sums[used, 2L] / sums[used, 1L],
               gamma = sums[used, 3L] / (2 * sums[used, 1L]),
               pairs = sums[used, 1L])
}

# The fitted semivariogram from 0 to the cutoff, covariances from the
# library along the first axis. A fit can hold where the model cannot be
# evaluated at distances shorter than any between its sites (Whittle-Matern
# at a large smooth overflows there): the curve has no value (NA, a gap in
# the line) where the covariance is not finite.
modelSemivariogram <- function(fit, cutoff, points = 200L) {
    p <- fit$coefficients
    h <- cutoff * seq_len(points) / points
    along <- matrix(0, points, fit$nDims)
    along[, 1L] <- h
    cov <- skriging(fittedModel(fit), 1, matrix(0, 1L, fit$nDims), along)
    cov[!is.finite(cov)] <- NA
    data.frame(distance = c(0, h),
               gamma = c(0, p[["nugget"]] + p[["sill"]] - cov))
}

# Standardised residuals against the predictions, and on the map: circles
# of area proportional to |zscore|, red above the prediction, blue below.
plot.krigingCV <- function(x, which = 1:2, ...) {
    if (!is.numeric(which) || !length(which) || !all(which %in% 1:2))
        kbStop("'which' must hold 1 (residuals against predictions), ",
               "2 (residuals on the map) or both")
    coords <- attr(x, "coords")
    if (is.null(coords) || nrow(coords) != nrow(x))
        kbStop("'x' has lost the sites' coordinates (subsetting a krigingCV ",
               "result drops them); plot the whole result")
    z <- x$zscore
    largest <- max(abs(z))
    drawn <- data.frame(x = coords[, 1L],
                        y = if (ncol(coords) > 1L) coords[, 2L] else z,
                        prediction = x$prediction, zscore = z,
                        size = 0.4 + 2.6 * sqrt(abs(z) / if (largest > 0) largest else 1),
                        colour = ifelse(z > 0, "red3", "blue3"),
                        stringsAsFactors = FALSE)
    if (length(which) > 1L) {
        old <- par(mfrow = c(1L, length(which)))
        on.exit(par(old))
    }
    if (1 %in% which) {
        drawPlot(list(x = drawn$prediction, y = z,
                      xlab = "leave-one-out prediction",
                      ylab = "standardised residual", pch = 19), list(...))
        abline(h = 0)
        abline(h = c(-2, 2), lty = 2, col = "grey40")
    }
    if (2 %in% which) {
        drawPlot(list(x = drawn$x, y = drawn$y, cex = drawn$size, pch = 21,
                      bg = drawn$colour, col = "grey20",
                      asp = if (ncol(coords) > 1L) 1 else NA,
                      xlab = "first coordinate",
                      ylab = if (ncol(coords) > 1L) "second coordinate" else
                          "standardised residual"), list(...))
        legend("bottomright", legend = c("above prediction", "below prediction"),
               title = "circle area ~ |zscore|", pt.bg = c("red3", "blue3"),
               pch = 21, cex = 0.8, bg = adjustcolor("white", 0.85),
               box.col = "grey60")
    }
    invisible(drawn)
}

# plot() with the method's defaults and the caller's arguments merged, the
# caller's replacing a default of the same name rather than colliding with
# it ("matched by multiple actual arguments").
drawPlot <- function(defaults, given) {
    if (length(given) && (is.null(names(given)) || any(names(given) == "")))
        kbStop("graphical parameters passed to plot() must be named")
    do.call(plot, utils::modifyList(defaults, given))
}
