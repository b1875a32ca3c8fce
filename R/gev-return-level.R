# Return levels of a fitted GEV trend surface: the level that a block's
# maximum exceeds with probability 1/period, the GEV quantile at
# 1 - 1/period computed by the library's gev, with standard errors from the
# delta method on vcov(fit):
#   q = mu + sigma A(xi),   A(xi) = (y^-xi - 1) / xi,   y = -log(1 - 1/period),
#   dq/dmu = 1, dq/dsigma = A(xi), dq/dxi = sigma A'(xi),
#   A'(xi) = -(A(xi) + y^-xi log y) / xi,
# both from their series in xi log y where that is small (A(0) = -log y,
# A'(0) = (log y)^2 / 2). A coefficient's derivative is dq/dparameter times
# its design value at the location (site part) or at the block (temporal
# part).

returnLevel <- function(fit, period, ...) UseMethod("returnLevel")

returnLevel.default <- function(fit, period, ...)
    kbStop("'fit' must be a 'gevFit' or a 'maxStableFit' with GEV margins, not ",
           "an object of class '", class(fit)[[1L]], "'")

returnLevel.gevFit <- function(fit, period, newdata = NULL, targetData = NULL,
                               temporalNewdata = NULL, se = FALSE, filename = "",
                               overwrite = FALSE, ...) {
    noExtraArguments("returnLevel", ...)
    period <- returnPeriods(period)
    se <- flag(se, "se")
    overwrite <- flag(overwrite, "overwrite")
    at <- gevLocations(fit, newdata, targetData, temporalNewdata)
    filename <- outputFile(filename, at$kind, overwrite, "newdata")
    labels <- periodLabels(period)
    layers <- c(paste0("rl", labels), if (se) paste0("se", labels))
    levels <- function(site) {
        rl <- returnLevelAt(fit, period, site, at$trend, se)
        if (se) cbind(rl$level, rl$se) else rl$level
    }
    if (at$kind == "SpatRaster")
        return(gevRaster(at, layers, filename, overwrite, levels))
    rl <- returnLevelAt(fit, period, at$site, at$trend, se)
    if (at$kind == "matrix") {
        if (!se) return(rl$level)
        return(list(level = rl$level, se = rl$se))
    }
    values <- if (se) cbind(rl$level, rl$se) else rl$level
    colnames(values) <- layers
    gevResult(at, values)
}

returnPeriods <- function(period) {
    if (!is.numeric(period) || !length(period) || any(!is.finite(period)))
        kbStop("'period' must be a numeric vector of finite return periods")
    if (any(period <= 1))
        kbStop("'period' must be greater than 1 (a period of ",
               period[period <= 1][[1L]], " blocks has no return level: the ",
               "level is exceeded with probability 1/period)")
    as.double(period)
}

# The periods as they name the columns and the raster layers, formatted
# together and without exponents.
periodLabels <- function(period) format(period, trim = TRUE, scientific = FALSE)

# Levels (and standard errors) at the rows of the site designs `site`, for
# the block of the temporal designs `trend` (one row each): matrices with
# one row per location and one column per period.
returnLevelAt <- function(fit, period, site, trend, se) {
    theta <- fit$coefficients
    p <- gevBlockParameters(site, trend, theta)
    loc <- p[, "loc"]
    scale <- p[, "scale"]
    shape <- p[, "shape"]
    prob <- 1 - 1 / period
    level <- .Call(X_gevQuantiles$address, prob, loc, scale, shape)
    dimnames(level) <- list(NULL, periodLabels(period))
    if (!se) return(list(level = level))
    v <- vcov(fit)
    index <- fit$design$index
    sd <- matrix(NA_real_, nrow(level), ncol(level), dimnames = dimnames(level))
    n <- nrow(level)
    for (k in seq_along(period)) {
        d <- quantileDerivatives(-log(prob[[k]]), scale, shape)
        g <- matrix(0, n, length(theta))
        g[, index$loc] <- site$loc * 1
        g[, index$scale] <- site$scale * d$scale
        g[, index$shape] <- site$shape * d$shape
        g[, index$tempLoc] <- matrix(trend$loc, n, length(index$tempLoc), byrow = TRUE)
        g[, index$tempScale] <- outer(d$scale, as.vector(trend$scale))
        g[, index$tempShape] <- outer(d$shape, as.vector(trend$shape))
        variance <- rowSums((g %*% v) * g)
        sd[, k] <- sqrt(pmax(variance, 0))
    }
    sd[is.na(level)] <- NA_real_
    list(level = level, se = sd)
}

# dq/dsigma and dq/dxi of the GEV quantile at y = -log(prob).
quantileDerivatives <- function(y, scale, shape) {
    logY <- log(y)
    u <- shape * logY
    small <- abs(u) < 1e-4
    a <- ifelse(small, -logY * (1 - u / 2 + u * u / 6),
                (exp(-u) - 1) / shape)
    aPrime <- ifelse(small, logY * logY * (1 / 2 - u / 3 + u * u / 8),
                     -(a + exp(-u) * logY) / shape)
    list(scale = a, shape = scale * aPrime)
}

# ---- Rasters, block by block -----------------------------------------------

# Copies of a block's values that terra should leave room for: the input
# layers, the coordinates, the design matrices and the output.
gevBlockCopies <- 6L

# fun(site) at the cells of the raster at$object, written block by block to
# `filename` by the shared writer: site the site designs of a block's cells
# where the first layer is not NA (every cell of a raster without values),
# from their coordinates and the layers named like the formulas' variables;
# cells where one of those is NA are NA too.
gevRaster <- function(at, layers, filename, overwrite, fun) {
    variables <- at$variables
    block <- function(xy, values) {
        out <- matrix(NA_real_, nrow(xy), length(layers))
        frame <- if (length(variables))
            as.data.frame(values[, variables, drop = FALSE])
        inside <- if (is.null(frame)) rep(TRUE, nrow(xy)) else
            stats::complete.cases(frame)
        if (any(inside))
            out[inside, ] <- fun(at$siteDesign(xy[inside, , drop = FALSE],
                                               frame[inside, , drop = FALSE]))
        out
    }
    writeRasterBlocks(at$object, layers, block, gevBlockCopies, filename,
                      overwrite)
}
