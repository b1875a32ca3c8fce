# sf and terra inputs and outputs, each against the matrix call with the
# same coordinates: the same values to the bit, in the input's kind of
# object, its geometry and CRS.
if (!requireNamespace("sf", quietly = TRUE)) exit_file("sf not installed")
if (!requireNamespace("terra", quietly = TRUE)) exit_file("terra not installed")
source("spatial_fixture.R", local = TRUE)

set.seed(3)
targetXY <- cbind(runif(40, -500, 4500), runif(40, -500, 3500))
targetsSf <- sf::st_as_sf(data.frame(id = 1:40, prediction = "old",
                                     x = targetXY[, 1], y = targetXY[, 2]),
                          coords = c("x", "y"), crs = utm13)
reference <- predictAt(siteXY, targetXY)
layers <- list(prediction = unname(reference$prediction),
               se = sqrt(unname(reference$variance)))

# ---- Points in, the same points out -----------------------------------------
# Both calls krige the same locations in the same chunks, so their values are
# the same to the bit at any number of BLAS threads.
pointCases <- list(
    list(what = "sf sites, sf locations", coords = sitesSf(),
         targets = targetsSf),
    list(what = "SpatVector sites and locations",
         coords = terra::vect(sitesSf()), targets = terra::vect(targetsSf)),
    list(what = "sf sites, SpatVector locations", coords = sitesSf(),
         targets = terra::vect(targetsSf)),
    list(what = "matrix sites (no CRS), sf locations", coords = siteXY,
         targets = targetsSf),
    list(what = "data frame sites, sf locations",
         coords = data.frame(x = siteXY[, 1], y = siteXY[, 2]),
         targets = targetsSf))
for (case in pointCases) {
    result <- predictAt(case$coords, case$targets)
    expect_identical(class(result), class(case$targets), info = case$what)
    values <- if (inherits(result, "sf")) sf::st_drop_geometry(result) else
        terra::values(result)
    # The earlier text column "prediction" is replaced; the others are kept.
    expect_identical(names(values), c("id", "prediction", "se"),
                     info = case$what)
    expect_identical(values$id, 1:40, info = case$what)
    expect_identical(values$prediction, layers$prediction, info = case$what)
    expect_identical(values$se, layers$se, info = case$what)
    if (inherits(result, "sf")) {
        expect_identical(sf::st_geometry(result), sf::st_geometry(targetsSf),
                         info = case$what)
    } else {
        expect_identical(terra::crds(result), terra::crds(case$targets),
                         info = case$what)
        expect_identical(terra::crs(result), terra::crs(case$targets),
                         info = case$what)
    }
}

# A bare geometry column becomes an sf object of its own.
bare <- predictAt(sitesSf(), sf::st_geometry(targetsSf))
expect_inherits(bare, "sf")
expect_identical(names(bare), c("prediction", "se", "geometry"))
expect_identical(bare$prediction, layers$prediction)
expect_identical(sf::st_crs(bare), sf::st_crs(targetsSf))

# Z coordinates are not a third dimension: the plane's kriging, unchanged.
lifted <- sf::st_as_sf(data.frame(x = targetXY[, 1], y = targetXY[, 2],
                                  h = 1000), coords = c("x", "y", "h"),
                       crs = utm13)
expect_identical(predictAt(sitesSf(), lifted)$se, layers$se)

# ---- Rasters, in memory and written block by block --------------------------
# In a child R at one BLAS thread (it must be set before R starts), where the
# engine's results do not depend on where blocks and chunks end.
outDir <- tempfile("spatial")
dir.create(outDir)
resultFile <- file.path(outDir, "result.rds")
log <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"),
    c("--vanilla", "raster_blocks.R", shQuote(resultFile), shQuote(outDir)),
    env = c("OPENBLAS_NUM_THREADS=1",
            paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))),
    stdout = TRUE, stderr = TRUE))
expect_true(file.exists(resultFile), info = paste(log, collapse = "\n"))
if (file.exists(resultFile)) {
    raster <- readRDS(resultFile)
    expect_identical(raster$inMemorySource, "")
    expect_identical(raster$inMemory, raster$reference)

    # The fixture splits the grid into several blocks, the first of them
    # inside the masked rows 1 to 6.
    expect_true(raster$blocks$n >= 3)
    expect_true(raster$blocks$nrows[[1]] <= 6)
    expect_identical(normalizePath(raster$onFileSource),
                     normalizePath(raster$written))
    expect_identical(raster$onFile, raster$reference)
    # What terra reads back from the GeoTIFF: the same doubles, the
    # layer names, the grid and its CRS.
    onDisk <- terra::rast(raster$written)
    expect_identical(terra::values(onDisk), raster$reference)
    expect_identical(names(onDisk), c("prediction", "se"))
    expect_identical(as.vector(terra::ext(onDisk)), as.vector(terra::ext(grid())))
    expect_identical(dim(onDisk), c(23, 17, 2))
    expect_true(terra::crs(onDisk) == terra::crs(grid()))

    # The mask: NA where the first layer is NA, in both layers, and the
    # matrix call at the other cells alone.
    expect_true(any(!raster$inside) && any(raster$inside))
    expect_true(all(is.na(raster$onMask[!raster$inside, ])))
    expect_identical(raster$onMask[raster$inside, ], raster$maskReference)
}

# A raster without values is kriged at every cell, its CRS kept.
bareGrid <- predictAt(siteXY, grid())
expect_identical(names(bareGrid), c("prediction", "se"))
expect_identical(terra::crs(bareGrid), terra::crs(grid()))
expect_false(anyNA(terra::values(bareGrid)))

# An existing file is replaced only when asked.
tif <- file.path(outDir, "again.tif")
invisible(predictAt(siteXY, grid(), filename = tif))
expect_error(predictAt(siteXY, grid(), filename = tif),
             pattern = "'filename' .*again.tif exists; give overwrite = TRUE")
cauchy <- krigingPredict(obs, siteXY, grid(), "cauchy", 1, 700, 1,
                         filename = tif, overwrite = TRUE)
expect_identical(terra::values(terra::rast(tif)),
                 terra::values(krigingPredict(obs, siteXY, grid(), "cauchy",
                                              1, 700, 1)))
expect_false(identical(terra::values(cauchy), terra::values(bareGrid)))

# The block writer the front ends share: the function of a block gets the
# centres of its unmasked cells and every layer's values there, the cells
# it is not given stay NA, and prepare() hears the largest block once before
# the first. The fixture's grid, in blocks of a few rows, with a layer of
# cell numbers beside the mask.
oldTerra <- terra::terraOptions(print = FALSE)[c("steps", "progress")]
terra::terraOptions(steps = 5, progress = 0)
covariates <- maskedGrid()
terra::values(covariates) <- cbind(terra::values(covariates)[, 1],
                                   seq_len(terra::ncell(covariates)))
heard <- numeric(0)
echoed <- kestrelbanner:::writeRasterBlocks(
    covariates, c("x", "cell", "rows"),
    function(xy, values) cbind(xy[, 1], values[, 2], nrow(values)),
    copies = 3L, filename = file.path(outDir, "echo.tif"),
    prepare = function(largest) heard <<- c(heard, largest))
cells <- terra::values(echoed)
inside <- !is.na(terra::values(covariates)[, 1])
expect_identical(cells[inside, 1],
                 terra::xyFromCell(covariates, which(inside))[, 1])
expect_identical(cells[inside, 2], as.double(which(inside)))
expect_true(all(is.na(cells[!inside, ])))
expect_true(length(heard) == 1L && heard < terra::ncell(covariates) &&
            heard %% terra::ncol(covariates) == 0)
expect_true(max(cells[, 3], na.rm = TRUE) <= heard)
do.call(terra::terraOptions, oldTerra)

# A failure after the writer opened its file leaves no half-written file.
broken <- file.path(outDir, "broken.tif")
expect_error(predictAt(siteXY[c(1:25, 1), ], grid(), observed = obs[c(1:25, 1)],
                       filename = broken),
             pattern = "sites 1 and 26 of 'coords' are at the same place")
expect_false(file.exists(broken))

# ---- What is not taken, and CRSs that do not match ---------------------------
sitesWgs <- sf::st_transform(sitesSf(), 4326)
multipoint <- sf::st_sf(geometry = sf::st_sfc(
    sf::st_multipoint(targetXY[1:2, ]), sf::st_point(targetXY[3, ]),
    crs = utm13))
emptyPoint <- sf::st_sf(geometry = sf::st_sfc(
    sf::st_point(targetXY[1, ]), sf::st_point(), crs = utm13))
errorCases <- list(
    # CRSs.
    list(list(targets = sf::st_transform(targetsSf, 32614)),
         "'coords' is in CRS 'WGS 84 / UTM zone 13N' but 'targetCoords' is in CRS 'WGS 84 / UTM zone 14N'; transform one into the other's CRS first"),
    list(list(targets = grid("EPSG:26913")),
         "'coords' is in CRS 'WGS 84 / UTM zone 13N' but 'targetCoords' is in CRS 'NAD83 / UTM zone 13N'"),
    list(list(coords = terra::vect(sitesSf()), targets = terra::vect(sf::st_transform(targetsSf, 3857))),
         "but 'targetCoords' is in CRS 'WGS 84 / Pseudo-Mercator'"),
    list(list(coords = sitesWgs, targets = targetXY),
         "'coords' has geographic \\(longitude/latitude\\) coordinates in CRS 'WGS 84', .*project it first, for instance with sf::st_transform"),
    list(list(targets = terra::rast(nrows = 4, ncols = 4)),
         "'targetCoords' has geographic \\(longitude/latitude\\) coordinates"),
    list(list(targets = terra::vect(sf::st_transform(targetsSf, 4326))),
         "'targetCoords' has geographic"),
    # Geometries and classes.
    list(list(targets = sf::st_buffer(targetsSf, 10)),
         "'targetCoords' must hold points; its geometry 1 is a POLYGON$"),
    list(list(targets = multipoint),
         "'targetCoords' must hold points; its geometry 1 is a MULTIPOINT \\(sf::st_cast"),
    list(list(targets = emptyPoint),
         "'targetCoords' has an empty point \\(geometry 2\\)"),
    list(list(targets = terra::as.lines(terra::vect(targetsSf[1:3, ]))),
         "'targetCoords' must hold points; it is a SpatVector of lines"),
    list(list(targets = terra::vect(multipoint)),
         "'targetCoords' has 2 geometries but 3 points; each geometry must be one point"),
    list(list(coords = grid(), targets = targetXY),
         "'coords' is a SpatRaster; 'coords' takes a numeric matrix or data frame of coordinates, or sf or terra SpatVector points$"),
    list(list(coords = cbind(siteXY, 0), targets = grid()),
         "'targetCoords' is a SpatRaster, whose cells have 2 coordinates, but 'coords' has 3 column\\(s\\)"),
    # Results that the locations' kind of object cannot take.
    list(list(targets = targetsSf, weights = TRUE),
         "'weights' = TRUE is for matrix or data frame locations only; a result of class 'sf' has no place for them"),
    list(list(targets = targetXY, filename = tempfile(fileext = ".tif")),
         "'filename' is for a SpatRaster 'targetCoords' only"),
    list(list(targets = grid(), filename = NA_character_),
         "'filename' must be a single character string"),
    list(list(targets = grid(), filename = c("a.tif", "b.tif")),
         "'filename' must be a single character string"),
    list(list(targets = grid(), overwrite = NA),
         "'overwrite' must be TRUE or FALSE"))
for (case in errorCases) {
    # Not modifyList, which would merge the columns of two sf objects.
    args <- list(coords = sitesSf(), targets = targetsSf)
    args[names(case[[1]])] <- case[[1]]
    expect_error(do.call(predictAt, args), pattern = case[[2]], info = case[[2]])
}

if (requireNamespace("sp", quietly = TRUE)) {
    expect_error(predictAt(sf::as_Spatial(sitesSf()), targetXY),
                 pattern = "'coords' is an object of class 'SpatialPointsDataFrame'; .* \\(sf::st_as_sf converts it\\)")
}

# A fit keeps its sites' CRS with their coordinates, so that its locations
# are checked against it, and the coordinates passed again keep it.
fromSf <- krigingFit(obs, sitesSf(), "powerExp", smooth = 1.5)
expect_identical(matrix(fromSf$coords, nrow(fromSf$coords)), siteXY)
expect_error(predict(fromSf, sf::st_transform(targetsSf, 32614)),
             pattern = "'coords' is in CRS 'WGS 84 / UTM zone 13N' but 'newdata' is in CRS 'WGS 84 / UTM zone 14N'")
expect_error(predict(fromSf, grid("EPSG:26913")),
             pattern = "but 'newdata' is in CRS 'NAD83 / UTM zone 13N'")
expect_error(predictAt(fromSf$coords, sf::st_transform(targetsSf, 32614)),
             pattern = "'coords' is in CRS 'WGS 84 / UTM zone 13N'")
expect_identical(predictAt(fromSf$coords, targetsSf)$se, layers$se)
