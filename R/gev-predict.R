# A fitted GEV trend surface at new places: its parameters (predict) and its
# return levels, at the fitted sites or at locations of every kind the
# package takes (R/io-locations.R), for one block of a fit with temporal
# terms. The return level of a period is the level that a block's maximum
# exceeds with probability 1/period, the GEV quantile at 1 - 1/period
# (R/gev-distribution.R), with standard errors from the delta method on
# vcov(fit): a coefficient's derivative is dq/dparameter times its design
# value at the location (site part) or at the block (temporal part).

predict.gevFit <- function(object, newdata = NULL, targetData = NULL,
                           temporalNewdata = NULL, filename = "",
                           overwrite = FALSE, ...) {
    noExtraArguments("predict", ...)
    at <- gevLocations(object, newdata, targetData, temporalNewdata, filename,
                       overwrite)
    theta <- object$coefficients
    gevValuesAt(at, gevParts, function(site, xy)
        gevBlockParameters(site, at$trend, theta))
}

returnLevel <- function(fit, period, ...) UseMethod("returnLevel")

returnLevel.default <- function(fit, period, ...)
    kbStop("'fit' must be a 'gevFit' or a 'maxStableFit' with GEV margins, not ",
           "an object of class '", class(fit)[[1L]], "'")

returnLevel.gevFit <- function(fit, period, newdata = NULL, targetData = NULL,
                               temporalNewdata = NULL, se = FALSE,
                               interval = c("delta", "profile"),
                               type = c("sandwich", "hessian"), level = 0.95,
                               filename = "", overwrite = FALSE, ...) {
    noExtraArguments("returnLevel", ...)
    se <- flag(se, "se")
    withInterval <- !missing(interval)
    interval <- match.arg(interval)
    if (inherits(fit, "maxStableMargins")) {
        if (!missing(type) && !identical(type, "sandwich"))
            kbStop("type = \"hessian\" is for a gevFit: the return levels of a ",
                   "joint max-stable fit take the joint fit's sandwich")
        if (interval == "profile")
            kbStop("interval = \"profile\" is for a gevFit: profile the margins ",
                   "of a joint max-stable fit with gevFit on its maxima, or use ",
                   "interval = \"delta\"")
    }
    type <- match.arg(type)
    fitLevel(level)
    se <- se || withInterval
    period <- returnPeriods(period)
    at <- gevLocations(fit, newdata, targetData, temporalNewdata, filename,
                       overwrite)
    if (interval == "profile" && at$kind == "SpatRaster")
        kbStop("interval = \"profile\" maximises the likelihood at every ",
               "location and period, too many for a raster's cells; give points, ",
               "or use interval = \"delta\"")
    labels <- periodLabels(period)
    layers <- c(paste0("rl", labels), if (se) paste0("se", labels),
                if (withInterval) c(paste0("lower", labels), paste0("upper", labels)))
    values <- gevValuesAt(at, layers, function(site, xy) {
        rl <- returnLevelAt(fit, period, site, at$trend, se, type)
        if (!withInterval) return(if (se) cbind(rl$level, rl$se) else rl$level)
        ends <- levelIntervals(fit, period, site, at$trend, rl, level, interval, type)
        cbind(rl$level, rl$se, ends$lower, ends$upper)
    })
    if (!at$kind %in% c("sites", "matrix") || !se) return(values)
    columns <- seq_along(period)
    if (!withInterval)
        return(list(level = values[, columns, drop = FALSE],
                    se = values[, -columns, drop = FALSE]))
    part <- function(k) values[, (k - 1L) * length(period) + columns, drop = FALSE]
    list(level = part(1L), se = part(2L), lower = part(3L), upper = part(4L))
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

# Levels (and standard errors from vcov(fit, type)) at the rows of the
# site designs `site`, for the block of the temporal designs `trend` (one
# row each): matrices with one row per location and one column per period.
returnLevelAt <- function(fit, period, site, trend, se, type = "sandwich") {
    labels <- periodLabels(period)
    v <- if (se) vcov(fit, type = type)
    theta <- fit$coefficients
    p <- gevBlockParameters(site, trend, theta)
    loc <- p[, "loc"]
    scale <- p[, "scale"]
    shape <- p[, "shape"]
    prob <- 1 - 1 / period
    level <- gevQuantile(prob, loc, scale, shape)
    dimnames(level) <- list(NULL, labels)
    if (!se) return(list(level = level))
    estimated <- match(rownames(v), names(theta))
    sd <- matrix(NA_real_, nrow(level), ncol(level), dimnames = dimnames(level))
    for (k in seq_along(period)) {
        g <- levelGradient(fit$design$index, length(theta), site, trend,
                           quantileDerivatives(-log(prob[[k]]), scale, shape))
        g <- g[, estimated, drop = FALSE]
        variance <- rowSums((g %*% v) * g)
        sd[, k] <- sqrt(pmax(variance, 0))
    }
    sd[is.na(level)] <- NA_real_
    list(level = level, se = sd)
}

# d level / d theta at each location (rows), from the quantile's
# derivatives `d` (quantileDerivatives): a coefficient's derivative is
# dq/dparameter times its design value at the location (site part) or at
# the block (temporal part); dq/dloc is 1.
levelGradient <- function(index, p, site, trend, d) {
    n <- nrow(site$loc)
    g <- matrix(0, n, p)
    g[, index$loc] <- site$loc * 1
    g[, index$scale] <- site$scale * d$scale
    g[, index$shape] <- site$shape * d$shape
    g[, index$tempLoc] <- matrix(trend$loc, n, length(index$tempLoc), byrow = TRUE)
    g[, index$tempScale] <- outer(d$scale, as.vector(trend$scale))
    g[, index$tempShape] <- outer(d$shape, as.vector(trend$shape))
    g
}

# ---- The locations and the results in their kind of object ----------------

# The locations of a call (R/io-locations.R) with what the margins need
# there: trend, the temporal designs of each block of temporalNewdata (rows
# of zero columns where the fit has no temporal terms); site, the site
# designs at the points (the fit's own at its sites; NULL for a raster,
# whose designs are built block by block); variables, the formulas'
# variables that a raster's layers supply. blocks: the numbers of rows
# temporalNewdata may have; raster: whether a SpatRaster is taken.
gevLocations <- function(object, newdata, targetData, temporalNewdata,
                         filename = "", overwrite = FALSE, blocks = 1L,
                         raster = TRUE) {
    design <- object$design
    at <- resultLocations(newdata, targetData, temporalNewdata, filename,
                          overwrite, nDims = design$nDims,
                          siteCrs = coordinateCrs(design$coords),
                          temporal = length(design$temporalFormulas) > 0L,
                          blocks = blocks, raster = raster)
    at$trend <- if (is.null(at$temporalNewdata))
        lapply(stats::setNames(gevParts, gevParts), function(k)
            matrix(0, 1L, 0L)) else
        gevTemporalDesign(design, at$temporalNewdata)
    at$site <- switch(at$kind,
        sites = design$site,
        SpatRaster = NULL,
        gevSiteDesign(design, at$coords, at$frames, name = "targetData"))
    if (at$kind == "SpatRaster")
        at$variables <- rasterVariables(design, at$raster)
    at$design <- design
    at
}

# The names of the formulas' variables that a raster's layers must supply
# (every one but the coordinates and the formulas' constants).
rasterVariables <- function(design, raster) {
    vars <- unique(unlist(lapply(design$recipes[gevParts], function(recipe)
        all.vars(recipe$terms))))
    vars <- setdiff(vars, formulaCoordinates[seq_len(design$nDims)])
    layers <- if (terra::hasValues(raster)) names(raster) else character(0)
    missing <- unknownVariables(vars, layers,
                                environment(design$recipes$loc$terms))
    if (length(missing))
        kbStop("the formulas use the variable '", missing[[1L]], "', for ",
               "which 'newdata' (a SpatRaster) has no layer of that name with ",
               "values")
    intersect(vars, layers)
}

# Copies of a block's values that terra should leave room for: the input
# layers, the coordinates, the design matrices and the output.
gevBlockCopies <- 6L

# values(site, xy), a matrix with one column per layer, at the locations of
# `at` (gevLocations) in their kind of object: the matrix itself (its own
# column names), the points with its columns named `layers`, or a raster of
# those layers written block by block (cells where the first layer or a
# formula's variable is NA are NA); site the locations' designs, xy their
# coordinates. copies: the copies of a block that values() holds, which
# terra leaves room for.
gevValuesAt <- function(at, layers, values, copies = gevBlockCopies) {
    design <- at$design
    if (at$kind == "sites") return(values(at$site, design$coords))
    if (at$kind == "matrix") return(values(at$site, at$coords))
    if (at$kind != "SpatRaster") {
        out <- values(at$site, at$coords)
        colnames(out) <- layers
        return(pointResult(at, out))
    }
    variables <- at$variables
    rasterResult(at, layers, function(xy, cells) {
        frame <- if (length(variables))
            as.data.frame(cells[, variables, drop = FALSE])
        values(gevSiteDesign(design, xy, list(newdata = frame), name = "newdata"), xy)
    }, copies, variables)
}
