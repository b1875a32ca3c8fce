# Raster predictions for test_spatial.R, made in a fresh R started at one
# BLAS thread: there the engine's results do not depend on how the cells are
# split into blocks and chunks, so each raster must equal the matrix call at
# its cell centres to the bit. Saves the values for the test to compare.
#
#   Rscript raster_blocks.R result.rds output-folder
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(kestrelbanner))
source("spatial_fixture.R")

# What a raster must hold: the matrix call's predictions and standard errors.
asLayers <- function(result)
    cbind(prediction = unname(result$prediction),
          se = sqrt(unname(result$variance)))

g <- grid()
centres <- terra::xyFromCell(g, seq_len(terra::ncell(g)))
reference <- predictAt(siteXY, centres)

inMemory <- predictAt(sitesSf(), g)

# Blocks of a few rows, and chunks of 64 cells that end inside the blocks.
terra::terraOptions(steps = 5, progress = 0)
probe <- terra::rast(g, nlyrs = 2)
blocks <- terra::writeStart(probe, tempfile(fileext = ".tif"),
                            n = kestrelbanner:::blockCopies)
invisible(terra::writeStop(probe))

written <- file.path(args[[2]], "blocks.tif")
onFile <- predictAt(sitesSf(), g, chunkSize = 64, filename = written)

masked <- maskedGrid()
inside <- !is.na(terra::values(masked)[, 1])
maskedFile <- file.path(args[[2]], "masked.tif")
onMask <- predictAt(terra::vect(sitesSf()), masked, chunkSize = 64,
                    filename = maskedFile)

saveRDS(list(
    reference = asLayers(reference),
    inMemory = terra::values(inMemory),
    inMemorySource = terra::sources(inMemory),
    blocks = blocks,
    written = written, onFileSource = terra::sources(onFile),
    onFile = terra::values(onFile),
    inside = inside, onMask = terra::values(onMask),
    maskReference = asLayers(predictAt(siteXY, centres[inside, ]))),
    args[[1]])
