# Chunks of locations: the same bits whatever the chunk size or the future
# backend, errors that say which chunk failed, progress, and interrupts.
rscript <- file.path(R.home("bin"), "Rscript")
childEnv <- c("OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1",
              paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)))

# ---- Identical results --------------------------------------------------------
out <- tempfile(fileext = ".rds")
status <- system2(rscript, c("--vanilla", "chunks_child.R", shQuote(out)),
                  env = childEnv)
expect_equal(status, 0L)
results <- readRDS(out)
for (name in setdiff(names(results), c("default", "knownDefault", "known77", "head")))
    expect_identical(results[[name]], results$default, info = name)
expect_identical(results$known77, results$knownDefault)
expect_identical(results$head$prediction, results$default$prediction[1:100])
expect_identical(results$head$variance, results$default$variance[1:100])
if (!requireNamespace("future.apply", quietly = TRUE))
    expect_true(is.null(results$multisession))

# ---- A chunk that fails says which ------------------------------------------
# Whittle-Matern at smooth 100 overflows next to a site; the one location
# there is in the third chunk of 64.
set.seed(3)
sites <- matrix(runif(20, 0, 10), ncol = 2)
obs <- rnorm(10)
targets <- matrix(runif(400, 0, 10), ncol = 2)
targets[150, ] <- sites[4, ] + 1e-4
failing <- function()
    krigingPredict(obs, sites, targets, "whittleMatern", 1, 0.01, 100, chunkSize = 64)
pattern <- "kriging chunk 3 of 4 failed: model 'whittleMatern' gives non-finite covariances"
expect_error(failing(), pattern = pattern)
if (requireNamespace("future.apply", quietly = TRUE)) {
    oldPlan <- future::plan(future::multisession, workers = 2)
    expect_error(failing(), pattern = pattern)
    # A worker that dies: no partial result, and the chunks it had.
    dying <- function(targets, ...) {
        if (any(targets[, 1] > 1e6)) quit(save = "no", status = 3)
        kestrelbanner:::krigeChunk(targets, ...)
    }
    targets[180, 1] <- 2e6
    model <- kestrelbanner:::covarianceModel("cauchy", 2L, 1, 1, 1, NULL)
    sitesReady <- kestrelbanner:::prepareSites(obs, sites, model, 0, NULL, 200)
    expect_error(kestrelbanner:::mapChunks(
                     kestrelbanner:::chunkRanges(200, 64), targets, dying,
                     model = model, coords = sites, factor = sitesReady$factor,
                     sites = sitesReady$system, variance = TRUE, weights = FALSE),
                 pattern = "kriging failed on a worker of the future plan while it ran chunks? [0-9].* of 4 \\(locations [0-9]+ to [0-9]+\\); no result is returned")
    future::plan(oldPlan)
}

# ---- Progress ------------------------------------------------------------------
# One progress step per chunk, signalled through progressr; nothing is
# printed unless the user enables progressr's handlers. progressr signals
# nothing outside interactive sessions unless it is enabled.
if (requireNamespace("progressr", quietly = TRUE)) {
    oldOptions <- options(progressr.enable = TRUE)
    steps <- 0
    withCallingHandlers(
        krigingPredict(obs, sites, targets[1:200, ], "cauchy", 1, 1, 1, chunkSize = 64),
        progression = function(p) if (identical(p$type, "update")) steps <<- steps + 1)
    expect_equal(steps, 4)
    printed <- capture.output(type = "message", capture.output(invisible(
        krigingPredict(obs, sites, targets[1:200, ], "cauchy", 1, 1, 1, chunkSize = 64))))
    expect_identical(printed, character(0))
    # From the workers of a future plan too, where the progress function
    # travels with the chunks' other shared arguments.
    if (requireNamespace("future.apply", quietly = TRUE)) {
        oldPlan <- future::plan(future::multisession, workers = 2)
        steps <- 0
        withCallingHandlers(
            krigingPredict(obs, sites, targets[1:200, ], "cauchy", 1, 1, 1, chunkSize = 64),
            progression = function(p) if (identical(p$type, "update")) steps <<- steps + 1)
        expect_equal(steps, 4)
        future::plan(oldPlan)
    }
    options(oldOptions)
}

# ---- What travels to the workers ------------------------------------------------
# The progress function goes to every worker with the chunks' shared
# arguments, so it must not hold on to the frame it was made in (there,
# every location and the sites' matrices): a few kilobytes, not the 8 MB of
# the locations below, whether progressr reports or not.
reporterAmong <- function(nLocations) {
    locations <- matrix(runif(2 * nLocations), ncol = 2)
    kestrelbanner:::progressReporter(nrow(locations))
}
for (enable in c(FALSE, TRUE)) {
    oldOptions <- options(progressr.enable = enable)
    bytes <- length(serialize(reporterAmong(5e5), NULL))
    expect_true(bytes < 1e5, info = sprintf("progressr.enable = %s: %.0f bytes", enable, bytes))
    options(oldOptions)
}

# ---- What the workers load -------------------------------------------------------
# Workers of a future plan load the package inside the kriging call, so
# what it loads is paid on every call on fresh workers: kriging needs
# nothing of Matrix, which takes longer to load than the rest together.
if (requireNamespace("future.apply", quietly = TRUE)) {
    oldPlan <- future::plan(future::multisession, workers = 2)
    kriged <- krigingPredict(obs, sites, targets, "cauchy", 1, 1, 1, chunkSize = 64)
    onWorkers <- future.apply::future_lapply(1:2, function(i)
        c(kestrelbanner = isNamespaceLoaded("kestrelbanner"),
          Matrix = isNamespaceLoaded("Matrix")), future.chunk.size = 1)
    for (loaded in onWorkers)
        expect_identical(loaded, c(kestrelbanner = TRUE, Matrix = FALSE))
    future::plan(oldPlan)
}

# ---- Interrupts ----------------------------------------------------------------
# A job of a million locations, interrupted a second after it starts, stops
# at the interrupt: the child catches it and says so long before the job
# could have ended.
child <- tempfile(fileext = ".R")
done <- tempfile()
writeLines(c(
    "library(kestrelbanner)",
    "set.seed(1)",
    "sites <- matrix(runif(400), ncol = 2)",
    "targets <- matrix(runif(2e6), ncol = 2)",
    sprintf("writeLines(as.character(Sys.getpid()), '%s.pid')", done),
    "status <- tryCatch({",
    "    krigingPredict(rnorm(200), sites, targets, 'whittleMatern', 1, 0.1, 1.5)",
    "    'completed'",
    "}, interrupt = function(e) 'interrupted')",
    sprintf("writeLines(status, '%s')", done)), child)
system2(rscript, c("--vanilla", shQuote(child)), wait = FALSE, env = childEnv)
waitFor <- function(file, seconds) {
    for (i in seq_len(10 * seconds)) {
        if (file.exists(file) && length(readLines(file)) > 0L) return(readLines(file))
        Sys.sleep(0.1)
    }
    character(0)
}
pid <- as.integer(waitFor(paste0(done, ".pid"), 60))
expect_equal(length(pid), 1L)
Sys.sleep(1)
tools::pskill(pid, tools::SIGINT)
expect_identical(waitFor(done, 30), "interrupted")
tools::pskill(pid, tools::SIGKILL)
