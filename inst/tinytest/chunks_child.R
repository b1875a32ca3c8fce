# Run by test_chunks.R in a fresh R with the BLAS at one thread (set before R
# starts, which is the only time OpenBLAS reads it): the same kriging with
# several chunk sizes and, where future is installed, on two backends. Saves
# the results for the parent to compare.
library(kestrelbanner)
out <- commandArgs(trailingOnly = TRUE)[[1L]]
set.seed(11)
sites <- matrix(runif(120), ncol = 2)
obs <- sin(5 * sites[, 1]) + sites[, 2]
targets <- matrix(runif(2 * 1234), ncol = 2)
krige <- function(chunkSize, mean = NULL, nugget = 0.05)
    krigingPredict(obs, sites, targets, "whittleMatern", 1.2, 0.3, 1.5,
                   mean = mean, nugget = nugget, chunkSize = chunkSize)
results <- list(default = krige(NULL), one = krige(1), c64 = krige(64),
                c100 = krige(100), c1000 = krige(1000), all = krige(5000),
                knownDefault = krige(NULL, mean = 0.5, nugget = 0),
                known77 = krige(77, mean = 0.5, nugget = 0),
                # The first locations alone: a chunk of a different width.
                head = krigingPredict(obs, sites, targets[1:100, ], "whittleMatern",
                                      1.2, 0.3, 1.5, nugget = 0.05))
if (requireNamespace("future", quietly = TRUE) &&
    requireNamespace("future.apply", quietly = TRUE)) {
    future::plan(future::multisession, workers = 2)
    results$multisession <- krige(100)
    future::plan(future::cluster, workers = rep("localhost", 2))
    results$cluster <- krige(NULL)
    future::plan(future::sequential)
}
saveRDS(results, out)
