# A fit from sf points: the same as from their coordinates, and predict(),
# which goes through krigingPredict, takes spatial locations and returns the
# same kind of object, checked against the fit's CRS.
if (!requireNamespace("sf", quietly = TRUE)) exit_file("sf not installed")
source("spatial_fixture.R", local = TRUE)

fromSf <- krigingFit(obs, sitesSf(), "powerExp", smooth = 1.5, nugget = TRUE)
fromMatrix <- krigingFit(obs, siteXY, "powerExp", smooth = 1.5, nugget = TRUE)
expect_identical(coef(fromSf), coef(fromMatrix))
expect_identical(krigingCV(fromSf)$zscore, krigingCV(fromMatrix)$zscore)

targetXY <- cbind(c(100, 2000, 3900), c(2900, 1500, 50))
targets <- sf::st_as_sf(data.frame(id = 1:3, x = targetXY[, 1], y = targetXY[, 2]),
                        coords = c("x", "y"), crs = utm13)
expected <- predict(fromMatrix, targetXY)
onPoints <- predict(fromSf, targets)
expect_inherits(onPoints, "sf")
expect_identical(onPoints$id, 1:3)
expect_identical(onPoints$prediction, unname(expected$fit))
expect_identical(onPoints$se, unname(expected$se.fit))

# Locations in another CRS than the sites' stop; so do geographic sites.
elsewhere <- sf::st_transform(targets, "EPSG:32614")
expect_error(predict(fromSf, elsewhere), "'coords' is in CRS .* but 'newdata' is in CRS")
expect_error(krigingFit(obs, sf::st_transform(sitesSf(), 4326), "powerExp", smooth = 1.5),
             "'coords' has geographic \\(longitude/latitude\\) coordinates")

# A raster of locations gives a raster of predictions and standard errors.
if (requireNamespace("terra", quietly = TRUE)) {
    cells <- grid()
    onGrid <- predict(fromSf, cells)
    expect_inherits(onGrid, "SpatRaster")
    centres <- terra::xyFromCell(cells, seq_len(terra::ncell(cells)))
    atCentres <- predict(fromMatrix, centres)
    expect_identical(as.vector(terra::values(onGrid[["prediction"]])),
                     unname(atCentres$fit))
    expect_identical(as.vector(terra::values(onGrid[["se"]])),
                     unname(atCentres$se.fit))
    # Written to a file, as ?predict.krigingFit shows it, and replaced only
    # with overwrite = TRUE.
    out <- tempfile(fileext = ".tif")
    onFile <- predict(fromSf, cells, filename = out)
    expect_identical(terra::sources(onFile), normalizePath(out))
    expect_identical(terra::values(onFile), terra::values(onGrid))
    expect_error(predict(fromSf, cells, filename = out),
                 "'filename' .* exists; give overwrite = TRUE to replace it")
    again <- predict(fromSf, cells, filename = out, overwrite = TRUE, chunkSize = 64)
    expect_identical(terra::values(again), terra::values(onGrid))
    unlink(out)
}
