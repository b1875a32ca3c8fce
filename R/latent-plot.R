# Maps of a latent-process GEV fit in base graphics: the sites' posterior
# effects (mean and standard deviation of each latent process), or, over a
# raster, a return level and its standard error side by side on the same
# region, with the stations marked. Axes in km where the sites' CRS is in
# metres, else in the coordinates' units; the region is the data's extent,
# not the raster's whole grid.

plot.gevLatentFit <- function(x, newdata = NULL, period = 100, targetData = NULL,
                              ...) {
    noExtraArguments("plot", ...)
    sites <- latentPlainCoords(x$design$coords)
    unit <- latentMapUnit(x$design$coords)
    if (is.null(newdata)) {
        effects <- ranef(x)
        old <- par(mfrow = c(length(x$latent), 2L), mar = c(4, 4, 2.5, 1))
        on.exit(par(old))
        for (part in x$latent) {
            latentPointPanel(sites / unit$scale, effects[[part]], unit$label,
                             paste0(part, " effect: posterior mean"))
            latentPointPanel(sites / unit$scale, effects[[paste0(part, ".sd")]],
                             unit$label, paste0(part, " effect: posterior sd"))
        }
        return(invisible(effects))
    }
    if (!inherits(newdata, "SpatRaster"))
        kbStop("'newdata' for plot() must be a terra SpatRaster, the grid of ",
               "the return-level map; use returnLevel() at points")
    period <- returnPeriods(period)
    if (length(period) != 1L) kbStop("'period' must be a single return period")
    levels <- returnLevel(x, period, newdata, targetData, se = TRUE)
    old <- par(mfrow = c(1L, 2L), mar = c(4, 4, 2.5, 1))
    on.exit(par(old))
    label <- periodLabels(period)
    latentRasterPanel(levels[[1L]], sites, unit,
                      paste0(label, "-block return level"))
    latentRasterPanel(levels[[2L]], sites, unit,
                      paste0("its standard error"))
    invisible(levels)
}

# km for a CRS in metres (its WKT's length unit), else the coordinates'.
latentMapUnit <- function(coords) {
    crs <- coordinateCrs(coords)
    metres <- !is.null(crs) && grepl("LENGTHUNIT\\[\"metre\"", crs$wkt)
    if (metres) list(scale = 1000, label = c("easting (km)", "northing (km)"))
    else list(scale = 1, label = c("x", "y"))
}

latentPalette <- function(n = 64L) grDevices::hcl.colors(n, "YlOrRd", rev = TRUE)

# Colours of values on a sequential palette over their range, with a key
# of a few rounded values.
latentColours <- function(values, palette = latentPalette()) {
    range <- range(values, na.rm = TRUE)
    if (diff(range) == 0) range <- range + c(-0.5, 0.5)
    at <- function(v) palette[1L + floor((length(palette) - 1) *
                                             (v - range[[1L]]) / diff(range))]
    keys <- pretty(range, 4L)
    keys <- keys[keys >= range[[1L]] & keys <= range[[2L]]]
    list(colours = at(values), keys = keys, keyColours = at(keys), range = range)
}

latentPointPanel <- function(xy, values, labels, main) {
    colours <- latentColours(values)
    plot(xy, asp = 1, pch = 21, cex = 1.6, bg = colours$colours, col = "grey30",
         xlab = labels[[1L]], ylab = labels[[2L]], main = main)
    legend("topright", legend = format(colours$keys), fill = colours$keyColours,
           bty = "n", cex = 0.75, inset = c(-0.02, 0))
}

# A one-layer SpatRaster as an image over the extent of its non-NA cells
# and the stations, the stations as crosses.
latentRasterPanel <- function(layer, sites, unit, main) {
    nr <- terra::nrow(layer)
    nc <- terra::ncol(layer)
    values <- matrix(terra::values(layer, mat = FALSE), nr, nc, byrow = TRUE)
    x <- terra::xFromCol(layer, seq_len(nc)) / unit$scale
    y <- terra::yFromRow(layer, rev(seq_len(nr))) / unit$scale
    z <- t(values[rev(seq_len(nr)), , drop = FALSE])
    filled <- which(!is.na(z), arr.ind = TRUE)
    half <- terra::res(layer) / unit$scale / 2
    xlim <- range(x[filled[, 1L]] + c(-1, 1) * half[[1L]], sites[, 1L] / unit$scale)
    ylim <- range(y[filled[, 2L]] + c(-1, 1) * half[[2L]], sites[, 2L] / unit$scale)
    colours <- latentColours(z)
    graphics::image(x, y, z, col = latentPalette(), zlim = colours$range,
                    xlim = xlim, ylim = ylim, asp = 1, xlab = unit$label[[1L]],
                    ylab = unit$label[[2L]], main = main, useRaster = TRUE)
    points(sites / unit$scale, pch = 3, cex = 0.8)
    legend("topright", legend = format(colours$keys), fill = colours$keyColours,
           bty = "n", cex = 0.75, bg = "white")
}
