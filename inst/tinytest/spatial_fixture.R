# The fixture of test_spatial.R and of its child raster_blocks.R: sites in
# UTM zone 13N (metres), a smooth field on them, one model with the mean
# estimated, and a grid over the sites that reaches past them.
set.seed(12)
siteXY <- cbind(runif(25, 0, 4000), runif(25, 0, 3000))
obs <- sin(siteXY[, 1] / 900) + siteXY[, 2] / 2000
utm13 <- "EPSG:32613"
model <- list(model = "powerExp", sill = 1.2, range = 900, smooth = 1.5)

predictAt <- function(coords, targets, ..., observed = obs)
    do.call(krigingPredict, c(list(observed, coords, targets), model,
                              list(...)))

sitesSf <- function(crs = utm13)
    sf::st_as_sf(data.frame(z = obs, x = siteXY[, 1], y = siteXY[, 2]),
                 coords = c("x", "y"), crs = crs)

# 23 rows of 17 cells of 260 x 140 m (terra objects live in one process,
# so each process makes its own).
grid <- function(crs = utm13)
    terra::rast(nrows = 23, ncols = 17, xmin = -200, xmax = 4220,
                ymin = -100, ymax = 3120, crs = crs)

# The grid with a first layer that is NA on rows 1 to 6 (a whole block
# and more when the grid is split into blocks of a few rows) and on a
# scattered tenth of the other cells, and a second layer that is NA on the
# last row, which must not mask anything.
maskedGrid <- function() {
    g <- grid()
    nCells <- terra::ncell(g)
    first <- rep(1, nCells)
    first[seq_len(6 * terra::ncol(g))] <- NA
    first[seq(7 * terra::ncol(g), nCells, by = 10)] <- NA
    second <- rep(2, nCells)
    second[nCells - seq_len(terra::ncol(g)) + 1] <- NA
    masked <- c(g, g)
    terra::values(masked) <- cbind(first, second)
    masked
}
