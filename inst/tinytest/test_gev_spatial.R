# gevFit, predict and returnLevel with sf and terra inputs: the same numbers
# as with coordinate matrices, in the kind of object the locations came in,
# rasters written block by block with their NA cells skipped.
if (!requireNamespace("evd", quietly = TRUE) || !requireNamespace("sf", quietly = TRUE) ||
    !requireNamespace("terra", quietly = TRUE))
    exit_file("evd, sf or terra is not installed")
set.seed(3)
n <- 15L
xy <- cbind(runif(n, 0, 4000), runif(n, 0, 3000))
elev <- xy[, 1] / 1000
y <- matrix(evd::rgev(20 * n, 10, 2, 0.1), 20) + rep(elev, each = 20)
utm13 <- "EPSG:32613"
pts <- sf::st_as_sf(data.frame(elev = elev, X = xy[, 1], Y = xy[, 2]),
                    coords = c("X", "Y"), crs = utm13)

# The sf columns are covariates of the formulas, as `data` is for a matrix.
fit <- gevFit(y, pts, loc = ~ elev + y)
fitMatrix <- gevFit(y, xy, loc = ~ elev + y, data = data.frame(elev = elev))
expect_equal(coef(fit), coef(fitMatrix))
fitVect <- gevFit(y, terra::vect(pts), loc = ~ elev + y)
expect_equal(coef(fitVect), coef(fitMatrix))

# Points in, the same points out with the new columns, numbers as for a
# matrix with targetData.
atMatrix <- returnLevel(fitMatrix, c(10, 50), newdata = xy[1:4, ],
                        targetData = data.frame(elev = elev[1:4]), se = TRUE)
sfOut <- returnLevel(fit, c(10, 50), newdata = pts[1:4, ], se = TRUE)
expect_inherits(sfOut, "sf")
expect_equal(sf::st_crs(sfOut), sf::st_crs(pts))
expect_equal(as.matrix(sf::st_drop_geometry(sfOut)[, c("rl10", "rl50", "se10", "se50")]),
             cbind(atMatrix$level, atMatrix$se), check.attributes = FALSE)
vOut <- predict(fit, newdata = terra::vect(pts[1:4, ]))
expect_inherits(vOut, "SpatVector")
expect_equal(as.matrix(terra::as.data.frame(vOut)[, c("loc", "scale", "shape")]),
             predict(fitMatrix)[1:4, ], check.attributes = FALSE)
# targetData replaces an sf column of the same name.
shifted <- predict(fit, newdata = pts[1:2, ], targetData = data.frame(elev = c(0, 0)))
expect_equal(shifted$loc, unname(coef(fit)[1] + coef(fit)[3] * xy[1:2, 2]))

# A raster: its layers named like the formulas' variables are the
# covariates; cells where one is NA are skipped.
grid <- terra::rast(nrows = 7, ncols = 9, xmin = 0, xmax = 4000, ymin = 0,
                    ymax = 3000, crs = utm13)
terra::values(grid) <- terra::xFromCell(grid, seq_len(terra::ncell(grid))) / 1000
names(grid) <- "elev"
grid[c(3, 40)] <- NA
cellXY <- terra::xyFromCell(grid, seq_len(terra::ncell(grid)))
inside <- !is.na(terra::values(grid)[, 1])
expected <- returnLevel(fitMatrix, c(10, 50), newdata = cellXY[inside, ],
                        targetData = data.frame(elev = terra::values(grid)[inside, 1]),
                        se = TRUE)
file <- tempfile(fileext = ".tif")
rOut <- returnLevel(fit, c(10, 50), newdata = grid, se = TRUE, filename = file)
expect_inherits(rOut, "SpatRaster")
expect_equal(names(rOut), c("rl10", "rl50", "se10", "se50"))
expect_true(file.exists(file))
values <- terra::values(rOut)
expect_true(all(is.na(values[!inside, ])))
expect_equal(values[inside, ], cbind(expected$level, expected$se), check.attributes = FALSE)
expect_error(returnLevel(fit, 10, newdata = grid, filename = file), "exists")
unlink(file)
pOut <- predict(fit, newdata = grid)
expect_equal(names(pOut), c("loc", "scale", "shape"))
expect_equal(terra::values(pOut)[inside, "loc"],
             unname(coef(fit)[1] + coef(fit)[2] * terra::values(grid)[inside, 1] +
                    coef(fit)[3] * cellXY[inside, 2]))
# A raster without the covariate's layer stops, naming the variable.
expect_error(predict(fit, newdata = terra::rast(grid)), "'elev'")

# Locations in another CRS stop.
other <- sf::st_transform(pts, "EPSG:32612")
expect_error(predict(fit, newdata = other), "CRS")
