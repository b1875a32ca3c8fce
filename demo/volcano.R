# Kriging demo: predict the whole of R's `volcano` elevation grid from 150
# sampled grid points, with every covariance computed by kestrelbanner.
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
png(png_file, width = 1500, height = 560, type = type)
par(mfrow = c(1, 3), mar = c(3, 3, 3, 5))
heights <- range(z, prediction)
palette <- hcl.colors(64, "Terrain")
show <- function(values, title, zlim, col) {
  image(matrix(values, nrow(z)), zlim = zlim, col = col, main = title,
        axes = FALSE, useRaster = TRUE, cex.main = 1.6)
  box()
}
show(truth, "True elevation", heights, palette)
points((sites[, 1] - 1) / (nrow(z) - 1), (sites[, 2] - 1) / (ncol(z) - 1), pch = 20, cex = 0.8)
show(prediction, sprintf("Kriged from 150 sites (RMSE %.1f m)", rmse), heights, palette)
show(sqrt(variance), "Kriging standard error (m)", c(0, sqrt(model$sill)),
     hcl.colors(64, "YlOrRd", rev = TRUE))
invisible(dev.off())
cat("wrote", normalizePath(png_file), "\n")
