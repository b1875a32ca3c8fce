# Kriging weights on several cores with R's own parallel package.
#
# The weights of one prediction location are one column of the result and
# depend on no other location, so a large skriging job splits into chunks of
# locations, one skriging call per chunk, and the columns of the chunks put
# side by side are the weights of the whole job. The library starts no
# threads and keeps no state, so the chunks can run in forked workers
# (parallel::mclapply) or in the separate R processes of a PSOCK cluster (for
# machines that cannot fork). Each worker should keep its BLAS to one thread,
# or the workers' BLAS threads fight over the same cores: start R with
# OPENBLAS_NUM_THREADS=1 (and OMP_NUM_THREADS=1); PSOCK workers inherit it.
#
#   OPENBLAS_NUM_THREADS=1 Rscript bench/parallel_kriging.R BUILD_DIR OUT.csv [REPEATS]
#
# It checks that the assembled weights are identical to those of a single
# call and reports the median time and the speed-up with 1, 2, 4 and 8
# workers.
library(parallel)

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) stop("usage: parallel_kriging.R BUILD_DIR OUT.csv [REPEATS]")
libPath <- normalizePath(file.path(args[1], "kestrelbanner.so"))
out <- args[2]
repeats <- if (length(args) >= 3) as.integer(args[3]) else 3L
if (Sys.getenv("OPENBLAS_NUM_THREADS") != "1")
  warning("OPENBLAS_NUM_THREADS is not 1: every worker's BLAS may start threads of its own")
Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")  # for the PSOCK workers
dyn.load(libPath)

# One large job: Whittle-Matern weights of 1000 sites for 10000 locations.
set.seed(7)
nSites <- 1000L
nTargets <- 10000L
sites <- matrix(runif(2 * nSites, 0, 3.5), nSites)
targets <- matrix(runif(2 * nTargets, 0, 3.5), nTargets)
invCov <- matrix(runif(nSites * nSites, -0.01, 0.01), nSites)
invCov <- (invCov + t(invCov)) / 2
diag(invCov) <- 1
model <- list(code = 1L, sill = 1, range = 1.3, smooth = 1.7, smooth2 = 0)

# The weights of the locations in the rows of `locations`, as an
# nSites x nrow(locations) matrix.
krige <- function(locations) {
  n <- nrow(locations)
  w <- .C("skriging", nSites, n, model$code, 2L, invCov, sites, locations, double(1),
          model$sill, model$range, model$smooth, model$smooth2,
          weights = double(nSites * n), PACKAGE = "kestrelbanner")$weights
  matrix(w, nSites, n)
}

# The locations in `workers` chunks of consecutive rows.
chunked <- function(workers) {
  piece <- ceiling(seq_len(nTargets) * workers / nTargets)
  lapply(split(seq_len(nTargets), piece), function(rows) targets[rows, , drop = FALSE])
}
assemble <- function(parts) do.call(cbind, parts)

seconds <- function(f) {
  gc(FALSE)
  system.time(f())[["elapsed"]]
}

single <- krige(targets)
tSingle <- median(replicate(repeats, seconds(function() krige(targets))))

rows <- list(data.frame(mode = "one call", workers = 1L, seconds = tSingle, speedup = 1,
                        identical = TRUE))
report <- function(mode, workers, t, same) {
  rows[[length(rows) + 1]] <<- data.frame(mode = mode, workers = workers, seconds = t,
                                          speedup = tSingle / t, identical = same)
  cat(sprintf("%-8s %d workers  %7.2f s  speed-up %5.2f  identical %s\n", mode, workers, t,
              tSingle / t, same))
}
cat(sprintf("one call           %7.2f s\n", tSingle))

for (workers in c(1L, 2L, 4L, 8L)) {
  chunks <- chunked(workers)
  # Forked workers see the loaded library and the data of this process.
  run <- function() assemble(mclapply(chunks, krige, mc.cores = workers))
  same <- identical(run(), single)
  report("fork", workers, median(replicate(repeats, seconds(run))), same)
}

for (workers in c(1L, 2L, 4L, 8L)) {
  chunks <- chunked(workers)
  cl <- makePSOCKcluster(workers)
  # Each worker loads the library and receives the sites, the inverse
  # covariance and the model once; only the chunks travel per job.
  clusterExport(cl, c("libPath", "nSites", "sites", "invCov", "model", "krige"))
  clusterEvalQ(cl, dyn.load(libPath))
  run <- function() assemble(parLapply(cl, chunks, krige))
  same <- identical(run(), single)
  report("PSOCK", workers, median(replicate(repeats, seconds(run))), same)
  stopCluster(cl)
}

write.csv(do.call(rbind, rows), out, row.names = FALSE)
