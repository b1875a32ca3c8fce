# Every front end that takes locations, over every kind of locations and of
# output: the values of the matrix call at the same coordinates with the
# same covariates, to the bit, in the input's kind of object with its
# geometry and CRS; rasters masked where their first layer or a covariate
# is NA, and written to a file when asked.
if (!requireNamespace("sf", quietly = TRUE)) exit_file("sf not installed")
if (!requireNamespace("terra", quietly = TRUE)) exit_file("terra not installed")
source("spatial_fixture.R", local = TRUE)

# An elevation, a covariate of every fit: a column of the sites, targetData
# or a column of points, a layer of a raster.
elevation <- function(xy) xy[, 1] / 1000 + sin(xy[, 2] / 700)
sites <- sitesSf()
sites$elev <- elevation(siteXY)
set.seed(4)
uniform <- matrix(runif(20 * 25), 20)
maxima <- 10 + rep(sites$elev, each = 20) + 2 * ((-log(uniform))^-0.1 - 1) / 0.1
gev <- gevFit(maxima, sites, loc = ~ elev + y)
kriged <- krigingFit(obs, sites, "powerExp", smooth = 1.5, trend = ~ elev)
latent <- gevLatentFit(maxima, sites, loc = ~ elev, latent = "loc")

# The front ends: each call with the locations and what else is given, and
# its matrix result as a matrix of the layers it returns for spatial input.
fronts <- list(
    list(what = "krigingPredict", layers = c("prediction", "se"), blocks = FALSE,
         call = function(newdata, ...)
             krigingPredict(obs, sites, newdata, "powerExp", 1.2, 900, 1.5,
                            trend = ~ elev, ...),
         values = function(r) cbind(r$prediction, sqrt(r$variance))),
    list(what = "predict.krigingFit", layers = c("prediction", "se"),
         blocks = FALSE,
         call = function(newdata, ...) predict(kriged, newdata, ...),
         values = function(r) cbind(r$fit, r$se.fit)),
    list(what = "predict.gevFit", layers = c("loc", "scale", "shape"),
         blocks = TRUE,
         call = function(newdata, ...) predict(gev, newdata = newdata, ...),
         values = function(r) r),
    list(what = "returnLevel.gevFit", layers = c("rl10", "rl50", "se10", "se50"),
         blocks = TRUE,
         call = function(newdata, ...)
             returnLevel(gev, c(10, 50), newdata = newdata, se = TRUE, ...),
         values = function(r) cbind(r$level, r$se)),
    list(what = "predict.gevLatentFit",
         layers = c("loc", "scale", "shape", "se.loc", "se.scale", "se.shape"),
         blocks = TRUE,
         call = function(newdata, ...) predict(latent, newdata = newdata,
                                               se.fit = TRUE, ...),
         values = function(r) cbind(r$fit, r$se.fit)),
    list(what = "returnLevel.gevLatentFit", layers = c("rl10", "rl50", "se10", "se50"),
         blocks = TRUE,
         call = function(newdata, ...) returnLevel(latent, c(10, 50), newdata = newdata,
                                                   ...),
         values = function(r) cbind(r$level, r$se)))

reference <- function(front, xy)
    unname(front$values(front$call(xy, targetData = data.frame(elev = elevation(xy)))))

# ---- Points in, the same points out -----------------------------------------
set.seed(3)
targetXY <- cbind(runif(40, -500, 4500), runif(40, -500, 3500))
targetElev <- elevation(targetXY)
targetsSf <- sf::st_as_sf(data.frame(id = 1:40, elev = targetElev,
                                     prediction = "old", x = targetXY[, 1],
                                     y = targetXY[, 2]),
                          coords = c("x", "y"), crs = utm13)
stale <- targetsSf
stale$elev <- 0
pointInputs <- list(
    list(what = "data frame", newdata = data.frame(x = targetXY[, 1], y = targetXY[, 2]),
         targetData = data.frame(elev = targetElev)),
    list(what = "sf points, their column the covariate", newdata = targetsSf),
    # targetData's columns replace the points' own of the same names.
    list(what = "sf points, targetData replacing their column", newdata = stale,
         targetData = data.frame(elev = targetElev)),
    list(what = "SpatVector points", newdata = terra::vect(targetsSf)),
    list(what = "a bare sf geometry", newdata = sf::st_geometry(targetsSf),
         targetData = data.frame(elev = targetElev)),
    # Z coordinates are not a third dimension: the plane's values.
    list(what = "sf points with Z", newdata = sf::st_as_sf(
        data.frame(elev = targetElev, x = targetXY[, 1], y = targetXY[, 2], h = 1000),
        coords = c("x", "y", "h"), crs = utm13)))
for (front in fronts) {
    expected <- reference(front, targetXY)
    for (input in pointInputs) {
        info <- paste(front$what, "on", input$what)
        result <- front$call(input$newdata, targetData = input$targetData)
        if (is.data.frame(input$newdata) && !inherits(input$newdata, "sf")) {
            expect_identical(unname(front$values(result)), expected, info = info)
            next
        }
        given <- if (inherits(input$newdata, "sfc")) character(0) else
            names(if (inherits(input$newdata, "sf"))
                sf::st_drop_geometry(input$newdata) else input$newdata)
        expect_identical(class(result), if (inherits(input$newdata, "sfc"))
            c("sf", "data.frame") else class(input$newdata), info = info)
        values <- if (inherits(result, "sf")) sf::st_drop_geometry(result) else
            terra::values(result)
        # Columns of the result's names are replaced (the text column
        # "prediction"); the others are kept, in their order.
        expect_identical(names(values), c(setdiff(given, front$layers), front$layers),
                         info = info)
        expect_identical(unname(as.matrix(values[front$layers])), expected, info = info)
        if ("id" %in% given) expect_identical(values$id, 1:40, info = info)
        if (inherits(result, "sf")) {
            expect_identical(sf::st_crs(result), sf::st_crs(targetsSf), info = info)
            expect_identical(sf::st_coordinates(result)[, 1:2],
                             sf::st_coordinates(targetsSf)[, 1:2], info = info)
        } else {
            expect_identical(terra::crds(result), terra::crds(input$newdata), info = info)
            expect_identical(terra::crs(result), terra::crs(input$newdata), info = info)
        }
    }
}

# ---- Rasters, in memory and written to a file -------------------------------
# The fixture's grid with a first layer that masks rows 1 to 3 and a
# scattered tenth of the cells, and the elevation layer, NA on its last row.
masks <- function(g) {
    nCells <- terra::ncell(g)
    mask <- rep(1, nCells)
    mask[c(seq_len(3 * terra::ncol(g)), seq(50, nCells, by = 10))] <- NA
    elev <- elevation(terra::xyFromCell(g, seq_len(nCells)))
    elev[nCells - seq_len(terra::ncol(g)) + 1] <- NA
    cbind(mask = mask, elev = elev)
}
withLayers <- function(g, values) {
    out <- terra::rast(g, nlyrs = ncol(values), names = colnames(values))
    terra::values(out) <- values
    out
}
layered <- withLayers(grid(), masks(grid()))
centres <- terra::xyFromCell(layered, seq_len(terra::ncell(layered)))
inside <- stats::complete.cases(masks(grid()))
# A grid without a CRS whose extent could be degrees, where terra reads a
# file without one back as longitude/latitude.
unitGrid <- terra::rast(nrows = 6, ncols = 5, xmin = 0, xmax = 1, ymin = 0,
                        ymax = 1, crs = "")
outDir <- tempfile("spatial")
dir.create(outDir)
rasterInputs <- list(
    list(what = "raster in memory", newdata = layered),
    list(what = "raster with a SpatRaster targetData",
         newdata = withLayers(grid(), masks(grid())[, "mask", drop = FALSE]),
         targetData = withLayers(grid(), masks(grid())[, "elev", drop = FALSE])),
    list(what = "raster written to a file", newdata = layered, file = TRUE),
    list(what = "raster in blocks of a few rows", newdata = layered, file = TRUE,
         steps = 5),
    list(what = "raster without a CRS", file = TRUE,
         newdata = withLayers(unitGrid, cbind(elev = elevation(
             terra::xyFromCell(unitGrid, 1:30))))))
oldTerra <- terra::terraOptions(print = FALSE)[c("steps", "progress")]
for (front in fronts) for (input in rasterInputs) {
    if (!is.null(input$steps) && !front$blocks) next
    info <- paste(front$what, "on", input$what)
    raster <- input$newdata
    xy <- terra::xyFromCell(raster, seq_len(terra::ncell(raster)))
    layers <- if (is.null(input$targetData)) raster else c(raster, input$targetData)
    inner <- stats::complete.cases(terra::values(layers))
    file <- if (isTRUE(input$file)) tempfile(tmpdir = outDir, fileext = ".tif") else ""
    if (!is.null(input$steps)) terra::terraOptions(steps = input$steps, progress = 0)
    result <- front$call(raster, targetData = input$targetData, filename = file)
    do.call(terra::terraOptions, oldTerra)
    expect_inherits(result, "SpatRaster", info = info)
    expect_identical(names(result), front$layers, info = info)
    expect_identical(terra::crs(result), terra::crs(raster), info = info)
    expect_identical(as.vector(terra::ext(result)), as.vector(terra::ext(raster)),
                     info = info)
    values <- terra::values(result)
    expect_true(all(is.na(values[!inner, ])), info = info)
    expect_identical(unname(values[inner, ]), reference(front, xy[inner, , drop = FALSE]),
                     info = info)
    if (nzchar(file)) {
        expect_identical(normalizePath(terra::sources(result)), normalizePath(file),
                         info = info)
        onDisk <- terra::rast(file)
        expect_identical(terra::values(onDisk), values, info = info)
        expect_identical(names(onDisk), front$layers, info = info)
    }
}

# A result without a CRS is taken back as locations, as its grid was.
onUnit <- predictAt(siteXY, unitGrid, filename = file.path(outDir, "unit.tif"))
expect_identical(terra::crs(onUnit), "")
expect_identical(terra::values(predictAt(siteXY, onUnit)),
                 terra::values(predictAt(siteXY, unitGrid)))

# The GEV's layers on a raster: loc from its formula at the cells.
onGrid <- predict(gev, newdata = layered)
cellsIn <- terra::values(layered)[inside, "elev"]
expect_equal(terra::values(onGrid)[inside, "loc"],
             unname(coef(gev)[1] + coef(gev)[2] * cellsIn + coef(gev)[3] * centres[inside, 2]))

# ---- Rasters kriged in blocks and chunks, in a child R ----------------------
# At one BLAS thread (it must be set before R starts) the engine's results do
# not depend on where blocks and chunks end.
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
    onDisk <- terra::rast(raster$written)
    expect_identical(terra::values(onDisk), raster$reference)
    expect_identical(dim(onDisk), c(23, 17, 2))
    expect_true(terra::crs(onDisk) == terra::crs(grid()))
    expect_true(any(!raster$inside) && any(raster$inside))
    expect_true(all(is.na(raster$onMask[!raster$inside, ])))
    expect_identical(raster$onMask[raster$inside, ], raster$maskReference)
}

# A raster without values is kriged at every cell, its CRS kept; so it is
# with a trend in the coordinates alone.
bareGrid <- predictAt(siteXY, grid())
expect_identical(names(bareGrid), c("prediction", "se"))
expect_identical(terra::crs(bareGrid), terra::crs(grid()))
expect_false(anyNA(terra::values(bareGrid)))
inY <- krigingPredict(obs, siteXY, grid(), "powerExp", 1.2, 900, 1.5, trend = ~ y)
atCentres <- krigingPredict(obs, siteXY, centres, "powerExp", 1.2, 900, 1.5,
                            trend = ~ y)
expect_identical(unname(terra::values(inY)),
                 unname(cbind(atCentres$prediction, sqrt(atCentres$variance))))

# An existing file is replaced only when asked.
tif <- file.path(outDir, "again.tif")
invisible(predictAt(siteXY, grid(), filename = tif))
for (front in fronts)
    expect_error(front$call(layered, filename = tif),
                 pattern = "'filename' .*again.tif exists; give overwrite = TRUE",
                 info = front$what)
cauchy <- krigingPredict(obs, siteXY, grid(), "cauchy", 1, 700, 1,
                         filename = tif, overwrite = TRUE)
expect_identical(terra::values(terra::rast(tif)),
                 terra::values(krigingPredict(obs, siteXY, grid(), "cauchy", 1, 700, 1)))
expect_false(identical(terra::values(cauchy), terra::values(bareGrid)))

# The one raster writer: the function of a block gets the centres of its
# cells where the first layer and the named variables are not NA with every
# layer's values there, the cells it is not given stay NA, and prepare()
# hears the largest block once before the first. The fixture's grid, in
# blocks of a few rows, with a layer of cell numbers beside the mask.
terra::terraOptions(steps = 5, progress = 0)
covariates <- maskedGrid()
cellNumbers <- as.double(seq_len(terra::ncell(covariates)))
cellNumbers[seq(200, length(cellNumbers), by = 7)] <- NA
terra::values(covariates) <- cbind(terra::values(covariates)[, 1], cellNumbers)
names(covariates) <- c("mask", "cell")
heard <- numeric(0)
echoed <- kestrelbanner:::writeRasterBlocks(
    covariates, c("x", "cell", "rows"),
    function(xy, values) cbind(xy[, 1], values[, "cell"], nrow(values)),
    copies = 3L, filename = file.path(outDir, "echo.tif"),
    prepare = function(largest) heard <<- c(heard, largest), variables = "cell")
do.call(terra::terraOptions, oldTerra)
cells <- terra::values(echoed)
given <- stats::complete.cases(terra::values(covariates))
expect_true(any(given) && any(!is.na(terra::values(covariates)[!given, 1])))
expect_identical(cells[given, 1], terra::xyFromCell(covariates, which(given))[, 1])
expect_identical(cells[given, 2], as.double(which(given)))
expect_true(all(is.na(cells[!given, ])))
expect_true(length(heard) == 1L && heard < terra::ncell(covariates) &&
            heard %% terra::ncol(covariates) == 0)
expect_true(max(cells[, 3], na.rm = TRUE) <= heard)

# A raster terra keeps as one block in memory is still computed a bounded
# number of cells at a time: fun's working memory is many times the
# output's. Each cell gets its own centre and the size of its call.
wide <- terra::rast(nrows = 400, ncols = 401, xmin = 0, xmax = 401, ymin = 0,
                    ymax = 400, crs = "")
largest <- numeric(0)
calls <- kestrelbanner:::writeRasterBlocks(
    wide, c("x", "y", "cells"), function(xy, values) cbind(xy, nrow(xy)),
    copies = 3L, prepare = function(cells) largest <<- c(largest, cells))
sizes <- terra::values(calls)[, "cells"]
limit <- kestrelbanner:::rasterCellsPerCall
expect_true(terra::ncell(wide) > 2 * limit)
expect_identical(unname(terra::values(calls)[, 1:2]),
                 unname(terra::xyFromCell(wide, seq_len(terra::ncell(wide)))))
expect_true(max(sizes) <= limit && all(sizes %% terra::ncol(wide) == 0))
expect_identical(largest, max(sizes))

# A failure after the writer opened its file leaves no half-written file.
broken <- file.path(outDir, "broken.tif")
expect_error(predictAt(siteXY[c(1:25, 1), ], grid(), observed = obs[c(1:25, 1)],
                       filename = broken),
             pattern = "sites 1 and 26 of 'coords' are at the same place")
expect_false(file.exists(broken))

# ---- What is not taken, by every front end ----------------------------------
multipoint <- sf::st_sf(geometry = sf::st_sfc(
    sf::st_multipoint(targetXY[1:2, ]), sf::st_point(targetXY[3, ]), crs = utm13))
emptyPoint <- sf::st_sf(geometry = sf::st_sfc(
    sf::st_point(targetXY[1, ]), sf::st_point(), crs = utm13))
elevOnly <- withLayers(grid(), masks(grid())[, "elev", drop = FALSE])
otherGrid <- terra::rast(nrows = 5, ncols = 5, xmin = 0, xmax = 4000, ymin = 0,
                         ymax = 3000, crs = utm13, vals = 1)
badLocations <- list(
    list(list(newdata = sf::st_transform(targetsSf, 32614)),
         "'coords' is in CRS 'WGS 84 / UTM zone 13N' but 'newdata' is in CRS 'WGS 84 / UTM zone 14N'; transform one into the other's CRS first"),
    list(list(newdata = withLayers(grid("EPSG:26913"), masks(grid()))),
         "'coords' is in CRS 'WGS 84 / UTM zone 13N' but 'newdata' is in CRS 'NAD83 / UTM zone 13N'"),
    list(list(newdata = terra::vect(sf::st_transform(targetsSf, 3857))),
         "but 'newdata' is in CRS 'WGS 84 / Pseudo-Mercator'"),
    list(list(newdata = terra::vect(sf::st_transform(targetsSf, 4326))),
         "'newdata' has geographic \\(longitude/latitude\\) coordinates in CRS 'WGS 84', .*project it first"),
    list(list(newdata = terra::rast(nrows = 4, ncols = 4)),
         "'newdata' has geographic \\(longitude/latitude\\) coordinates"),
    list(list(newdata = sf::st_buffer(targetsSf, 10)),
         "'newdata' must hold points; its geometry 1 is a POLYGON$"),
    list(list(newdata = multipoint),
         "'newdata' must hold points; its geometry 1 is a MULTIPOINT \\(sf::st_cast"),
    list(list(newdata = emptyPoint), "'newdata' has an empty point \\(geometry 2\\)"),
    list(list(newdata = terra::as.lines(terra::vect(targetsSf[1:3, ]))),
         "'newdata' must hold points; it is a SpatVector of lines"),
    list(list(newdata = terra::vect(multipoint)),
         "'newdata' has 2 geometries but 3 points; each geometry must be one point"),
    list(list(newdata = cbind(targetXY, 0), targetData = data.frame(elev = targetElev)),
         "'newdata' has 3 column\\(s\\) but 'coords' has 2"),
    list(list(newdata = targetsSf, filename = tempfile(fileext = ".tif")),
         "'filename' is for a SpatRaster 'newdata' only"),
    list(list(newdata = layered, filename = NA_character_),
         "'filename' must be a single character string"),
    list(list(newdata = layered, filename = c("a.tif", "b.tif")),
         "'filename' must be a single character string"),
    list(list(newdata = layered, overwrite = NA), "'overwrite' must be TRUE or FALSE"),
    list(list(newdata = layered, targetData = data.frame(elev = 1)),
         "'targetData' for a SpatRaster 'newdata' must be a SpatRaster on the same grid"),
    list(list(newdata = otherGrid, targetData = elevOnly),
         "'targetData' must be on the grid of 'newdata' \\(the same extent, rows and columns\\)"),
    # Without the covariate's layer, the message names the variable.
    list(list(newdata = terra::rast(grid(), vals = 1)), "'elev'"))
for (front in fronts) for (case in badLocations)
    expect_error(do.call(front$call, case[[1]]), pattern = case[[2]],
                 info = paste(front$what, case[[2]]))

# ---- Sites, and the kriging functions' own -----------------------------------
sitesWgs <- sf::st_transform(sitesSf(), 4326)
krigingCases <- list(
    list(list(coords = sitesWgs, targets = targetXY),
         "'coords' has geographic \\(longitude/latitude\\) coordinates in CRS 'WGS 84', .*project it first, for instance with sf::st_transform"),
    list(list(coords = grid(), targets = targetXY),
         "'coords' is a SpatRaster; 'coords' takes a numeric matrix or data frame of coordinates, or sf or terra SpatVector points$"),
    list(list(coords = cbind(siteXY, 0), targets = grid()),
         "'newdata' is a SpatRaster, whose cells have 2 coordinates, but 'coords' has 3 column\\(s\\)"),
    list(list(targets = targetsSf, weights = TRUE),
         "'weights' = TRUE is for matrix or data frame locations only; a result of class 'sf' has no place for them"))
for (case in krigingCases) {
    # Not modifyList, which would merge the columns of two sf objects.
    args <- list(coords = sitesSf(), targets = targetsSf)
    args[names(case[[1]])] <- case[[1]]
    expect_error(do.call(predictAt, args), pattern = case[[2]], info = case[[2]])
}
if (requireNamespace("sp", quietly = TRUE)) {
    expect_error(predictAt(sf::as_Spatial(sitesSf()), targetXY),
                 pattern = "'coords' is an object of class 'SpatialPointsDataFrame'; .* \\(sf::st_as_sf converts it\\)")
}

# krigingPredict's former name of the locations, targetCoords, still works,
# and its messages name it.
expect_identical(krigingPredict(obs, siteXY, targetCoords = targetXY,
                                model = "powerExp", sill = 1.2, range = 900,
                                smooth = 1.5),
                 predictAt(siteXY, targetXY))
expect_error(krigingPredict(obs, sitesSf(), model = "powerExp", sill = 1.2,
                            range = 900, smooth = 1.5,
                            targetCoords = sf::st_transform(targetsSf, 32614)),
             "but 'targetCoords' is in CRS 'WGS 84 / UTM zone 14N'")
expect_error(predictAt(siteXY, targetXY, targetCoords = targetXY),
             "give the locations as 'newdata' or as 'targetCoords'")

# Fits from spatial sites: the same as from their coordinates and columns.
# A fit keeps its sites' CRS with their coordinates, so that its locations
# are checked against it, and the coordinates passed again keep it.
fromMatrix <- krigingFit(obs, siteXY, "powerExp", smooth = 1.5, trend = ~ elev,
                         data = data.frame(elev = sites$elev))
expect_identical(coef(kriged), coef(fromMatrix))
expect_identical(krigingCV(kriged)$zscore, krigingCV(fromMatrix)$zscore)
expect_identical(matrix(kriged$coords, nrow(kriged$coords)), siteXY)
expect_error(predictAt(kriged$coords, sf::st_transform(targetsSf, 32614)),
             pattern = "'coords' is in CRS 'WGS 84 / UTM zone 13N'")
expect_identical(predictAt(kriged$coords, targetsSf)$se,
                 unname(sqrt(predictAt(siteXY, targetXY)$variance)))
expect_error(krigingFit(obs, sitesWgs, "powerExp", smooth = 1.5),
             "'coords' has geographic \\(longitude/latitude\\) coordinates")
gevMatrix <- gevFit(maxima, siteXY, loc = ~ elev + y, data = data.frame(elev = sites$elev))
expect_equal(coef(gev), coef(gevMatrix))
expect_equal(coef(gevFit(maxima, terra::vect(sites), loc = ~ elev + y)), coef(gevMatrix))
