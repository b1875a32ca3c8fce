# The F-madogram cloud of a fit's data against distance, its binned means,
# and the fitted extremal coefficient theta(h). For Smith's anisotropic
# model, theta along the two principal axes of Sigma.

plot.maxStableFit <- function(x, bins = 15L, xlab = distanceLabel(x$coords),
                              ylab = "extremal coefficient",
                              ylim = c(1, 2), main = NULL, ...) {
    mado <- madogram(x$maxima, x$coords)
    keep <- !is.na(mado$theta)
    if (is.null(main)) main <- maxStableModelLabel(x)
    args <- modifyList(list(x = mado$distance[keep], y = mado$theta[keep],
                            xlab = xlab, ylab = ylab, ylim = ylim, main = main,
                            pch = 20, col = adjustcolor("grey40", 0.5)),
                       list(...))
    do.call(plot, args)
    if (is.finite(x$cutoff)) abline(v = x$cutoff, lty = 3)
    breaks <- unique(stats::quantile(mado$distance[keep],
                                     seq(0, 1, length.out = bins + 1L)))
    if (length(breaks) > 2L) {
        bin <- cut(mado$distance[keep], breaks, include.lowest = TRUE)
        points(tapply(mado$distance[keep], bin, mean),
               tapply(mado$theta[keep], bin, mean), pch = 19, col = "black")
    }
    h <- seq(0, max(mado$distance), length.out = 200L)
    keys <- c("madogram of a pair", "binned mean")
    if (x$model == "smith") {
        axes <- eigen(smithMatrix(x$dependence, x$setup$nDims), symmetric = TRUE)$vectors
        for (k in 1:2) {
            lag <- outer(h, axes[, k])
            lines(h, extremalCoef(x, lag), lty = k, col = "firebrick", lwd = 2)
        }
        curves <- c("fitted, major axis", "fitted, minor axis")
    } else {
        lines(h, extremalCoef(x, h), col = "firebrick", lwd = 2)
        curves <- "fitted"
    }
    legend("bottomright", c(keys, curves),
           pch = c(20, 19, rep(NA, length(curves))),
           col = c("grey40", "black", rep("firebrick", length(curves))),
           lty = c(NA, NA, seq_along(curves)), lwd = c(NA, NA, rep(2, length(curves))),
           bty = "n", cex = 0.8)
    invisible(mado)
}

# "Brown-Resnick model", or "Schlather model, Whittle-Matern correlation".
maxStableModelLabel <- function(fit) {
    label <- paste(modelLabel(fit$model), "model")
    if (fit$model %in% c("schlather", "geometric"))
        label <- paste0(label, ", ", modelLabel(fit$correlation), " correlation")
    label
}
