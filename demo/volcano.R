# Kriging demo: predict the whole of R's `volcano` elevation grid from 150
# sampled grid points, with every covariance computed by kestrelbanner, and
# draw the true grid, the kriged one and the kriging standard error.
#
#   Rscript demo/volcano.R path/to/kestrelbanner.so output-folder
args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1) args[[1]] else "build/kestrelbanner.so"
outDir <- if (length(args) >= 2) args[[2]] else dirname(lib)
dyn.load(lib)

# Simple-kriging weights (or, with the identity as invCov, covariances)
# between the sites and the targets, both given as n x 2 coordinate matrices.
skriging <- function(invCov, sites, targets, model) {
  nSites <- nrow(sites); nTargets <- nrow(targets)
  out <- .C("skriging", nSites, nTargets, model$code, 2L, as.double(invCov),
            as.double(sites), as.double(targets), double(nSites),
            model$sill, model$range, model$smooth, 0,
            weights = double(nSites * nTargets), PACKAGE = "kestrelbanner")
  matrix(out$weights, nSites, nTargets)
}

z <- volcano                          # 87 x 61 elevations, 10 m apart
grid <- as.matrix(expand.grid(row = seq_len(nrow(z)), col = seq_len(ncol(z))))
truth <- as.vector(z)                 # in the same order as the grid rows

set.seed(2026)
sampled <- sample(nrow(grid), 150)
sites <- grid[sampled, ]
obs <- truth[sampled]
mu <- mean(obs)
centred <- obs - mu

# Whittle-Matern covariance, sill from the sample, range in grid cells.
model <- list(code = 1L, sill = var(obs), range = 6, smooth = 1.5)

siteCov <- skriging(diag(nrow(sites)), sites, sites, model)
invCov <- solve(siteCov)
weights <- skriging(invCov, sites, grid, model)            # 150 x 5307
toGrid <- skriging(diag(nrow(sites)), sites, grid, model)  # covariances

prediction <- mu + as.vector(crossprod(weights, centred))
variance <- pmax(model$sill - colSums(weights * toGrid), 0)

rmse <- sqrt(mean((prediction - truth)^2))
cat(sprintf("volcano: %d of %d grid points observed, Whittle-Matern (range %g, smooth %g)\n",
            nrow(sites), nrow(grid), model$range, model$smooth))
cat(sprintf("RMSE of the kriged surface against the true grid: %.2f m (elevations %d to %d m)\n",
            rmse, min(z), max(z)))
cat(sprintf("largest error at an observed site: %.2e m\n",
            max(abs(prediction[sampled] - truth[sampled]))))

dir.create(outDir, showWarnings = FALSE, recursive = TRUE)
png_file <- file.path(outDir, "volcano_kriging.png")
type <- if (capabilities("cairo")) "cairo" else NULL
# At this size the maps' plotting regions have the grid's shape, 870 by
# 610 m, so the maps fill them at (nearly) one metre to the metre.
png(png_file, width = 1800, height = 390, type = type, pointsize = 16)

# Three maps in metres, each with its colour scale to the right; the two
# elevation maps share one scale so that they compare at a glance.
layout(matrix(1:6, 1), widths = rep(c(1, 0.3), 3))
par(cex = 1)  # layout() shrinks the text of a six-panel figure
margins <- c(4.2, 4.2, 2.6, 0.6)
gridX <- 10 * (seq_len(nrow(z)) - 1)
gridY <- 10 * (seq_len(ncol(z)) - 1)
heights <- range(z, prediction)
terrain <- hcl.colors(64, "Terrain")
errors <- hcl.colors(64, "YlOrRd", rev = TRUE)

map <- function(values, title, zlim, col) {
  par(mar = margins)
  image(gridX, gridY, matrix(values, nrow(z)), zlim = zlim, col = col,
        xaxs = "i", yaxs = "i", useRaster = TRUE, las = 1,
        xlab = "x (m)", ylab = "y (m)", main = title)
  points(gridX[sites[, 1]], gridY[sites[, 2]], pch = 21, bg = "white",
         cex = 0.6, lwd = 0.8)
  box()
}
# A colour scale: the strip of colours from zlim[1] to zlim[2], labelled.
scaleBar <- function(zlim, col, label) {
  par(mar = c(margins[1], 0.6, margins[3], 4.4))
  edges <- seq(zlim[1], zlim[2], length.out = length(col) + 1)
  plot.new()
  plot.window(xlim = c(0, 1), ylim = zlim, xaxs = "i", yaxs = "i")
  rect(0, edges[-length(edges)], 1, edges[-1], col = col, border = NA)
  box()
  axis(4, las = 1)
  mtext(label, side = 4, line = 3)
}

map(truth, "True elevation", heights, terrain)
legend("topright", legend = "observed site", pch = 21, pt.bg = "white",
       bg = "white", cex = 0.75, inset = 0.02)
scaleBar(heights, terrain, "elevation (m)")
map(prediction, sprintf("Kriged from %d sites (RMSE %.1f m)", nrow(sites), rmse),
    heights, terrain)
scaleBar(heights, terrain, "elevation (m)")
map(sqrt(variance), "Kriging standard error", c(0, sqrt(model$sill)), errors)
scaleBar(c(0, sqrt(model$sill)), errors, "standard error (m)")
invisible(dev.off())
cat("wrote", normalizePath(png_file), "\n")
