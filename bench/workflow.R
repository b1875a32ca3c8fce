# One measurement of the kriging workflow, in a process of its own so that
# bench/run.sh can read its peak resident memory off /usr/bin/time -v:
# predictions with the package, their floor, what a gstat or fields user (or
# plain R) would run instead, fits by maximum likelihood, and one likelihood
# evaluation against its floor.
#
#   Rscript bench/workflow.R CASE NTARGETS OUT.csv [smooth=1.5] [workers=2]
#                            [model=whittleMatern] [reltol=...]
#
# CASE is one of
#   predict         krigingPredict with variances, known mean
#   predictNugget   the same with a nugget
#   predictOnly     predictions without variances: predict(fit, se.fit =
#                   FALSE) on a fit that carries the simulation's parameters
#                   (krigingPredict always computes the variances)
#   multisession    predict under plan(multisession, workers = workers)
#   floor           the covariances of every site to every location, chunk by
#                   chunk as krigingPredict takes them (one library call per
#                   site, through krigingWeights with the 1 x 1 identity),
#                   and one triangular solve per chunk: the work the
#                   variances cannot do without
#   chunkParts      one chunk, piece by piece (NTARGETS only bounds it)
#   gstat           gstat::krige, simple kriging (beta = the mean)
#   fields          fields::mKrig, then predict() and predictSE()
#   plainR          fields::rdist, fields::Matern, chol, backsolve in chunks
#   fit             krigingFit, smooth fixed, nugget estimated (reltol: its
#                   control$reltol, else its default)
#   fitFields       fields::spatialProcess, the same model
#   likelihood      krigingFit's own evaluation of the log-likelihood (a fit
#                   started at the simulation's parameters, its time over
#                   its evaluations) against the model on the upper triangle
#                   in one library call + chol
# NTARGETS is the number of prediction locations (ignored by the fits). The
# number of sites is 1000, or KB_BENCH_SITES for a small trial run. Only the
# package's exported functions are used, so that the measurements stay those
# of what a user can call, whatever the package does inside.
# The sites, the observations and the locations are the same in every
# process: seeded, and the first locations of a larger set are those of a
# smaller one. Every peer's results are checked against the package's at
# the first 1000 locations, after the timing.
suppressPackageStartupMessages(library(kestrelbanner))

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 3)
  stop("usage: workflow.R CASE NTARGETS OUT.csv [smooth=1.5] [workers=2] [model=...]")
case <- args[1]
nTargets <- as.numeric(args[2])
out <- args[3]
options <- c(smooth = "1.5", workers = "2", model = "whittleMatern", reltol = "")
for (kv in args[-(1:3)]) options[[sub("=.*", "", kv)]] <- sub("^[^=]*=", "", kv)
smooth <- as.numeric(options[["smooth"]])
workers <- as.integer(options[["workers"]])
# krigingFit's control$reltol when given (NA: its default).
reltol <- if (nzchar(options[["reltol"]])) as.numeric(options[["reltol"]]) else NA_real_
# fields finds its covariance functions by name, so its users attach it.
if (case %in% c("fields", "fitFields", "plainR"))
  suppressPackageStartupMessages(library(fields))

nSites <- as.integer(Sys.getenv("KB_BENCH_SITES", "1000"))
side <- 100
sill <- 2
range <- 10
mean <- 5
# The nugget of the simulated data, of predictNugget and of the fits; the
# other predictions take nugget 0.
dataNugget <- 0.2
nugget <- if (case %in% c("predictNugget", "fit", "fitFields", "likelihood"))
  dataNugget else 0
nCheck <- 1000L

# ---- the library's covariances ----------------------------------------------

# The floors time the library's own work, so they call its routine itself,
# as krigingPredict does, without the argument checks of an exported
# function (krigingWeights' checks cost a fifth of a one-site call): skriging
# with one site and the 1 x 1 identity as the inverse covariance matrix
# returns that site's covariances to every location.
modelName <- options[["model"]]
modelCode <- match(modelName, c("whittleMatern", "cauchy", "powerExp", "bessel", "caugen"))
covariances <- function(site, locations, s = sill, code = modelCode) {
  .C("skriging", 1L, nrow(locations), as.integer(code), 2L, 1, site, locations,
     0, s, range, smooth, 0, weights = double(nrow(locations)),
     PACKAGE = "kestrelbanner")$weights
}
# The sites' covariance matrix as krigingPredict builds it: the upper
# triangle a site at a time (the lower one stays 0: chol reads the upper),
# the nugget on the diagonal.
siteCovariances <- function(nugget, s = sill, code = modelCode) {
  cov <- matrix(0, nSites, nSites)
  for (j in seq_len(nSites)) {
    above <- seq_len(j)
    cov[above, j] <- covariances(coords[j, ], coords[above, , drop = FALSE], s, code)
  }
  diag(cov) <- diag(cov) + nugget
  cov
}
siteFactor <- function(nugget) chol(siteCovariances(nugget))

# ---- data -------------------------------------------------------------------

set.seed(20240611)
coords <- matrix(runif(2 * nSites, 0, side), nSites, dimnames = list(NULL, c("x", "y")))
# A draw of the field at the sites, with measurement error.
obs <- mean + drop(crossprod(siteFactor(0), rnorm(nSites))) +
  rnorm(nSites, sd = sqrt(dataNugget))
set.seed(7)
targets <- matrix(runif(2 * nTargets, 0, side), nTargets, 2,
                  dimnames = list(NULL, c("x", "y")))
check <- targets[seq_len(min(nCheck, nTargets)), , drop = FALSE]

# The chunks krigingPredict takes by default (?krigingPredict): about 64 MB
# of scratch, 3 x nSites x width doubles, rounded up to a multiple of 64
# locations, no wider than the locations need.
defaultWidth <- function(nSites, nTargets)
  64 * max(1, ceiling(min(64 * 2^20 / (8 * 3 * nSites), nTargets) / 64))
chunkRanges <- function(nTargets, width) {
  firsts <- if (nTargets > 0) seq(1, nTargets, by = width) else numeric(0)
  lapply(firsts, function(first) c(first, min(nTargets, first + width - 1)))
}

# A fit that carries the simulation's parameters, for predict() without
# variances: fitted with the known mean and no nugget, its sill and range
# then set, as one sets an lm's coefficients.
fitAtTruth <- function() {
  fit <- krigingFit(obs, coords, model = modelName, smooth = smooth, mean = mean,
                    start = c(range = range))
  fit$coefficients[c("sill", "range")] <- c(sill, range)
  fit
}

# ---- timing and the result row ------------------------------------------------

now <- function() proc.time()[["elapsed"]]
timed <- function(expr) {
  gc(FALSE)
  start <- now()
  value <- force(expr)
  list(value = value, seconds = now() - start)
}

blasFile <- normalizePath(extSoftVersion()[["BLAS"]])
row <- list(case = case, model = modelName,
            blas = if (grepl("openblas", blasFile)) "OpenBLAS" else "reference",
            blasFile = blasFile,
            blasThreads = Sys.getenv("OPENBLAS_NUM_THREADS", "unset"),
            nSites = nSites, nTargets = nTargets, smooth = smooth, nugget = nugget,
            workers = NA_integer_, chunkWidth = defaultWidth(nSites, nTargets),
            seconds = NA_real_, modelSeconds = NA_real_, assemblySeconds = NA_real_,
            solveSeconds = NA_real_,
            sitesSeconds = NA_real_, restSeconds = NA_real_, fitEvaluationSeconds = NA_real_,
            besselNs = NA_real_,
            evaluations = NA_real_,
            estSill = NA_real_, estRange = NA_real_, estNugget = NA_real_,
            estMean = NA_real_, logLik = NA_real_,
            reltol = reltol,
            predictionDiff = NA_real_, varianceDiff = NA_real_,
            status = "ok", note = "")
finish <- function() {
  write.csv(as.data.frame(row, stringsAsFactors = FALSE), out, row.names = FALSE)
  cat(sprintf("%-13s %-22s %8.0f locations  smooth %.1f  %9.2f s  %s\n", case, row$blas,
              nTargets, smooth, row$seconds, if (row$status == "ok") row$note else row$status))
}

# Largest difference between two vectors relative to the larger magnitude.
relDiff <- function(a, b) max(abs(a - b) / pmax(abs(a), abs(b), 1e-300))

# The package's predictions and variances at the check locations, to set
# a peer's results against; mean = NULL for a peer that estimates it.
agreeWith <- function(prediction, variance, knownMean = TRUE) {
  ref <- krigingPredict(obs, coords, check, modelName, sill, range, smooth,
                        mean = if (knownMean) mean, nugget = nugget)
  k <- seq_len(nrow(check))
  row$predictionDiff <<- relDiff(prediction[k], ref$prediction)
  if (!is.null(variance)) row$varianceDiff <<- relDiff(variance[k], ref$variance)
}

# The chunks krigingPredict takes.
chunks <- chunkRanges(nTargets, row$chunkWidth)
chunkOf <- function(r) targets[r[[1]]:r[[2]], , drop = FALSE]

# ---- the cases ------------------------------------------------------------------

predictPackage <- function() {
  krigingPredict(obs, coords, targets, modelName, sill, range, smooth,
                 mean = mean, nugget = nugget)
}

if (case %in% c("predict", "predictNugget")) {
  t <- timed(predictPackage())
  row$seconds <- t$seconds

} else if (case == "predictOnly") {
  fit <- fitAtTruth()
  t <- timed(predict(fit, targets, se.fit = FALSE))
  row$seconds <- t$seconds

} else if (case == "multisession") {
  if (!requireNamespace("future", quietly = TRUE) ||
      !requireNamespace("future.apply", quietly = TRUE)) {
    row$status <- "skipped: future or future.apply not installed"
  } else {
    # The workers start here, outside the timing; loading the package on
    # them and sending them the sites is part of the call.
    future::plan(future::multisession, workers = workers)
    row$workers <- future::nbrOfWorkers()
    t <- timed(predictPackage())
    row$seconds <- t$seconds
    sequential <- local({
      future::plan(future::sequential)
      krigingPredict(obs, coords, check, modelName, sill, range, smooth, mean = mean)
    })
    k <- seq_len(nrow(check))
    row$note <- if (identical(t$value$prediction[k], sequential$prediction) &&
                    identical(t$value$variance[k], sequential$variance))
      "identical to sequential" else "DIFFERS from sequential"
  }

} else if (case == "floor") {
  # The model: every site's covariances to the chunk's locations, one
  # library call each, as krigingPredict makes them; the solve: one
  # triangular solve of the chunk's covariance matrix. Putting the rows
  # together into that matrix is timed apart (assemblySeconds), outside
  # the floor.
  t <- timed(siteFactor(nugget))
  factor <- t$value
  row$sitesSeconds <- t$seconds
  modelSeconds <- assemblySeconds <- solveSeconds <- 0
  for (r in chunks) {
    locations <- chunkOf(r)
    gc(FALSE)
    start <- now()
    rows <- lapply(seq_len(nSites), function(j) covariances(coords[j, ], locations))
    modelDone <- now()
    cov <- do.call(rbind, rows)
    assembled <- now()
    solved <- backsolve(factor, cov, transpose = TRUE)
    modelSeconds <- modelSeconds + modelDone - start
    assemblySeconds <- assemblySeconds + assembled - modelDone
    solveSeconds <- solveSeconds + now() - assembled
    rm(rows, cov, solved)
  }
  row$modelSeconds <- modelSeconds
  row$assemblySeconds <- assemblySeconds
  row$solveSeconds <- solveSeconds
  row$seconds <- modelSeconds + solveSeconds
  # R's Bessel K alone, which the model calls once per covariance, on 10^6
  # scaled distances like these.
  x <- sqrt(colSums((t(targets[seq_len(min(1e6, nTargets)), , drop = FALSE]) - coords[1, ])^2)) / range
  x <- rep_len(x, 1e6)
  row$besselNs <- 1e9 * timed(besselK(x, smooth))$seconds / length(x)

} else if (case == "chunkParts") {
  # One chunk of the default width, piece by piece, for where
  # krigingPredict's time goes beyond the floor: medians of 5. The chunk
  # whole is the difference between calls over two chunks and over one,
  # which do the same work on the sites.
  row$chunkWidth <- width <- defaultWidth(nSites, nTargets %/% 2)
  factor <- siteFactor(0)
  alpha <- backsolve(factor, backsolve(factor, obs - mean, transpose = TRUE))
  locations <- targets[seq_len(width), , drop = FALSE]
  twoChunks <- targets[seq_len(min(2 * width, nTargets)), , drop = FALSE]
  # The chunk's matrix a row (site) at a time, as krigingPredict writes it,
  # and a column (location) at a time: one call per location with the
  # location as the one site and the sites as the locations, so that each
  # result lands in consecutive memory.
  bySites <- function() {
    cov <- matrix(0, nSites, width)
    for (j in seq_len(nSites)) cov[j, ] <- covariances(coords[j, ], locations)
    cov
  }
  byLocations <- function()
    vapply(seq_len(width), function(i) covariances(locations[i, ], coords), double(nSites))
  cov <- bySites()
  solved <- backsolve(factor, cov, transpose = TRUE)
  row$note <- if (identical(byLocations(), cov)) "byLocations identical;" else
    "byLocations DIFFERS;"
  fit <- fitAtTruth()
  predictAt <- function(at) krigingPredict(obs, coords, at, modelName, sill, range, smooth,
                                           mean = mean, chunkSize = width)
  parts <- list(
    calls = quote(for (j in seq_len(nSites)) covariances(coords[j, ], locations)),
    bySites = quote(bySites()),
    byLocations = quote(byLocations()),
    solve = quote(backsolve(factor, cov, transpose = TRUE)),
    prediction = quote(colSums(cov * alpha)),
    variance = quote(colSums(solved * solved)),
    oneNoVariance = quote(predict(fit, locations, se.fit = FALSE, chunkSize = width)),
    twoNoVariance = quote(predict(fit, twoChunks, se.fit = FALSE, chunkSize = width)),
    one = quote(predictAt(locations)),
    two = quote(predictAt(twoChunks)))
  times <- vapply(parts, function(e) median(replicate(5L, timed(eval(e))$seconds)), 0)
  times[["chunkNoVariance"]] <- times[["twoNoVariance"]] - times[["oneNoVariance"]]
  times[["chunk"]] <- times[["two"]] - times[["one"]]
  row$seconds <- times[["chunk"]]
  row$modelSeconds <- times[["calls"]]
  row$solveSeconds <- times[["solve"]]
  row$note <- paste(row$note, paste(sprintf("%s=%.4f", names(times), times), collapse = " "))

} else if (case == "gstat") {
  sites <- data.frame(x = coords[, 1], y = coords[, 2], z = obs)
  locations <- data.frame(x = targets[, 1], y = targets[, 2])
  vm <- gstat::vgm(psill = sill, "Mat", range = range, kappa = smooth)
  t <- timed(gstat::krige(z ~ 1, locations = ~x + y, data = sites, newdata = locations,
                          model = vm, beta = mean, debug.level = 0))
  row$seconds <- t$seconds
  agreeWith(t$value$var1.pred, t$value$var1.var)

} else if (case == "fields") {
  # predictSE needs a fixed part (m = 1, a constant): the mean is estimated
  # by generalised least squares, and the variances include its error.
  t <- timed({
    fit <- fields::mKrig(coords, obs, cov.function = "stationary.cov",
                         cov.args = list(Covariance = "Matern", smoothness = smooth,
                                         aRange = range),
                         lambda = nugget / sill, m = 1, sigma2 = sill, tau = sqrt(nugget),
                         find.trA = FALSE)
    list(prediction = drop(predict(fit, xnew = targets)),
         se = drop(fields::predictSE(fit, xnew = targets)))
  })
  row$seconds <- t$seconds
  row$note <- "mKrig m = 1 (mean by GLS); predict + predictSE over all locations at once"
  agreeWith(t$value$prediction, t$value$se^2, knownMean = FALSE)

} else if (case == "plainR") {
  t <- timed({
    cov <- sill * fields::Matern(fields::rdist(coords) / range, smoothness = smooth)
    factor <- chol(cov)
    alpha <- backsolve(factor, backsolve(factor, obs - mean, transpose = TRUE))
    parts <- lapply(chunks, function(r) {
      c0 <- sill * fields::Matern(fields::rdist(coords, chunkOf(r)) / range,
                                  smoothness = smooth)
      solved <- backsolve(factor, c0, transpose = TRUE)
      list(prediction = mean + drop(crossprod(c0, alpha)),
           variance = sill - colSums(solved * solved))
    })
    list(prediction = unlist(lapply(parts, `[[`, "prediction")),
         variance = unlist(lapply(parts, `[[`, "variance")))
  })
  row$seconds <- t$seconds
  row$note <- "fields::rdist + fields::Matern, chol, backsolve per chunk"
  agreeWith(t$value$prediction, t$value$variance)

} else if (case == "fit") {
  control <- if (is.na(reltol)) list() else list(reltol = reltol)
  t <- timed(krigingFit(obs, coords, model = "whittleMatern", smooth = smooth, nugget = TRUE,
                        control = control))
  row$seconds <- t$seconds
  estimates <- coef(t$value)
  row$estSill <- estimates[["sill"]]
  row$estRange <- estimates[["range"]]
  row$estNugget <- estimates[["nugget"]]
  row$estMean <- estimates[["trend.(Intercept)"]]
  row$logLik <- as.numeric(logLik(t$value))
  row$evaluations <- t$value$evaluations

} else if (case == "fitFields") {
  t <- timed(suppressWarnings(fields::spatialProcess(
    coords, obs, cov.args = list(Covariance = "Matern", smoothness = smooth),
    mKrig.args = list(m = 1), profileARange = FALSE)))
  fit <- t$value
  row$seconds <- t$seconds
  s <- fit$summary
  row$estSill <- s[["sigma2"]]
  row$estRange <- s[["aRange"]]
  row$estNugget <- s[["tau"]]^2
  row$estMean <- fit$beta[1]
  row$logLik <- s[["lnProfileLike.FULL"]]
  row$evaluations <- nrow(fit$MLEInfo$lnLikeEvaluations)
  row$note <- "mKrig.args = list(m = 1), profileARange = FALSE"

} else if (case == "likelihood") {
  # krigingFit started at the simulation's parameters evaluates the
  # likelihood once there (its starting grid is that one point), then in its
  # search, then once at its estimate: its time over those evaluations is
  # what one costs, the search's own arithmetic included.
  t <- timed(krigingFit(obs, coords, model = "whittleMatern", smooth = smooth, nugget = TRUE,
                        start = c(range = range, nugget = nugget)))
  row$evaluations <- t$value$evaluations + 2
  row$fitEvaluationSeconds <- row$seconds <- t$seconds / row$evaluations
  # The floor: the correlation model (sill 1) on the upper triangle in one
  # library call, one site at the origin and the pairs' coordinate
  # differences as its locations (the same distances as the sites' own),
  # and chol of the matrix with the nugget's ratio on its diagonal.
  ratio <- nugget / sill
  upper <- which(upper.tri(diag(nSites), diag = TRUE), arr.ind = TRUE)
  differences <- coords[upper[, "row"], , drop = FALSE] - coords[upper[, "col"], , drop = FALSE]
  correlations <- NULL
  times <- replicate(5L, {
    model <- timed(covariances(c(0, 0), differences, s = 1))
    correlations <<- model$value
    full <- matrix(0, nSites, nSites)
    full[upper] <- correlations
    diag(full) <- diag(full) + ratio
    c(model = model$seconds, chol = timed(chol(full))$seconds)
  })
  row$modelSeconds <- median(times["model", ])
  row$solveSeconds <- median(times["chol", ])
  # The rest of a profile likelihood once the factor is there.
  full <- matrix(0, nSites, nSites)
  full[upper] <- correlations
  diag(full) <- diag(full) + ratio
  factor <- chol(full)
  row$restSeconds <- timed({
    ones <- backsolve(factor, rep(1, nSites), transpose = TRUE)
    white <- backsolve(factor, obs, transpose = TRUE)
    m <- sum(ones * white) / sum(ones * ones)
    r <- white - m * ones
    -nSites / 2 * log(sum(r * r) / nSites) - sum(log(diag(factor)))
  })$seconds
  same <- identical(correlations, siteCovariances(0, s = 1)[upper])
  row$note <- sprintf("krigingFit: %d evaluations; the one-call model gives %s covariances",
                      row$evaluations, if (same) "the same" else "DIFFERENT")

} else {
  stop("unknown case '", case, "'")
}

finish()
