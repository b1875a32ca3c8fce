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
#   predictOnly     predictions without variances (the engine's krige(),
#                   variance = FALSE: krigingPredict always computes them)
#   multisession    predict under plan(multisession, workers = workers)
#   floor           the covariances of every site to every location, chunk by
#                   chunk as krigingPredict takes them, and one triangular
#                   solve per chunk: the work the variances cannot do without
#   chunkParts      one chunk, piece by piece (NTARGETS only bounds it)
#   gstat           gstat::krige, simple kriging (beta = the mean)
#   fields          fields::mKrig, then predict() and predictSE()
#   plainR          fields::rdist, fields::Matern, chol, backsolve in chunks
#   fit             krigingFit, smooth fixed, nugget estimated (reltol: its
#                   control$reltol, else its default)
#   fitFields       fields::spatialProcess, the same model
#   likelihood      siteCovariance (sill 1, nugget as a ratio) + chol against
#                   the model on the upper triangle in one call + chol, and
#                   krigingFit's own evaluation of the log-likelihood
# NTARGETS is the number of prediction locations (ignored by the fits).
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

kb <- asNamespace("kestrelbanner")
nSites <- 1000L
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

# ---- data -------------------------------------------------------------------

modelName <- options[["model"]]
model <- kb$covarianceModel(modelName, 2L, sill, range, smooth, NULL)
set.seed(20240611)
coords <- matrix(runif(2 * nSites, 0, side), nSites, dimnames = list(NULL, c("x", "y")))
# A draw of the field at the sites, with measurement error.
obs <- mean + drop(crossprod(kb$factorSites(model, coords, 0), rnorm(nSites))) +
  rnorm(nSites, sd = sqrt(dataNugget))
set.seed(7)
targets <- matrix(runif(2 * nTargets, 0, side), nTargets, 2,
                  dimnames = list(NULL, c("x", "y")))
check <- targets[seq_len(min(nCheck, nTargets)), , drop = FALSE]

# The chunk width krigingPredict chooses by default (the engine's chunkWidth
# took no nTargets at first).
defaultWidth <- function(nSites, nTargets) {
  given <- list(nSites, NULL, nTargets)
  do.call(kb$chunkWidth, given[seq_along(formals(kb$chunkWidth))])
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
            estMean = NA_real_, logLik = NA_real_, logLikOther = NA_real_,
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
chunks <- kb$chunkRanges(nTargets, row$chunkWidth)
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
  t <- timed(kb$krige(obs, coords, targets, model, nugget, mean, chunkSize = NULL,
                      weights = FALSE, variance = FALSE))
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
  t <- timed(kb$factorSites(model, coords, nugget))
  factor <- t$value
  row$sitesSeconds <- t$seconds
  modelSeconds <- assemblySeconds <- solveSeconds <- 0
  for (r in chunks) {
    locations <- chunkOf(r)
    gc(FALSE)
    start <- now()
    rows <- lapply(seq_len(nSites), function(j) kb$siteToTargets(model, coords[j, ], locations))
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
  # krigingPredict's time goes beyond the floor: medians of 5.
  factor <- kb$factorSites(model, coords, 0)
  system <- kb$siteSystem(factor, obs, mean)
  locations <- targets[seq_len(min(row$chunkWidth, nTargets)), , drop = FALSE]
  cov <- kb$crossCovariance(model, coords, locations)
  solved <- backsolve(factor, cov, transpose = TRUE)
  # The same matrix a column at a time: one call per location, with the
  # location as the one site and the sites as the locations, so that each
  # call's result is a column in consecutive memory, where crossCovariance
  # writes each site's row across the columns of a column-major matrix.
  byLocations <- function() {
    vapply(seq_len(nrow(locations)), function(i) kb$siteToTargets(model, locations[i, ], coords),
           double(nSites))
  }
  row$note <- if (identical(byLocations(), cov)) "byLocations identical;" else
    "byLocations DIFFERS;"
  parts <- list(
    calls = quote(for (j in seq_len(nSites)) kb$siteToTargets(model, coords[j, ], locations)),
    crossCovariance = quote(kb$crossCovariance(model, coords, locations)),
    byLocations = quote(byLocations()),
    solve = quote(backsolve(factor, cov, transpose = TRUE)),
    prediction = quote(colSums(cov * system$alpha)),
    variance = quote(colSums(solved * solved)),
    chunkWithoutVariance = quote(kb$krigeChunk(locations, model, coords, factor, system,
                                               FALSE, FALSE)),
    chunkWithVariance = quote(kb$krigeChunk(locations, model, coords, factor, system,
                                            TRUE, FALSE)))
  times <- vapply(parts, function(e) median(replicate(5L, timed(eval(e))$seconds)), 0)
  row$seconds <- times[["chunkWithVariance"]]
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
  if (!"krigingFit" %in% getNamespaceExports("kestrelbanner")) {
    row$status <- "skipped: krigingFit is not in the installed package"
  } else {
    fitter <- getExportedValue("kestrelbanner", "krigingFit")
    control <- if (is.na(reltol)) list() else list(reltol = reltol)
    t <- timed(fitter(obs, coords, model = "whittleMatern", smooth = smooth, nugget = TRUE,
                      control = control))
    row$seconds <- t$seconds
    estimates <- coef(t$value)
    row$estSill <- estimates[["sill"]]
    row$estRange <- estimates[["range"]]
    row$estNugget <- estimates[["nugget"]]
    row$estMean <- estimates[["mean"]]
    row$logLik <- as.numeric(logLik(t$value))
    # However the fit counts its likelihood evaluations, if it says.
    for (name in c("evaluations", "counts", "nEvaluations"))
      if (!is.null(t$value[[name]])) {
        row$evaluations <- sum(t$value[[name]][1])
        break
      }
  }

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
  # The package's log-likelihood at fields' estimates: the same function
  # should give fields' maximum there.
  if (all(c("fitProblem", "logLikelihood") %in% ls(kb))) {
    problem <- kb$fitProblem(obs, coords, "whittleMatern", smooth, NULL, TRUE, NULL)
    at <- kb$logLikelihood(problem, list(range = s[["aRange"]], ratio = s[["lambda"]]))
    row$logLikOther <- at$logLik
  }

} else if (case == "likelihood") {
  # The package's per-evaluation work, repeated; the median of each.
  ratio <- nugget / sill
  correlation <- kb$covarianceModel("whittleMatern", 2L, 1, range, smooth, NULL)
  # The upper triangle's coordinate differences, against one site at the
  # origin: one library call evaluates the model on every pair, with the
  # same distances as the sites' own.
  upper <- which(upper.tri(diag(nSites), diag = TRUE), arr.ind = TRUE)
  differences <- coords[upper[, "row"], , drop = FALSE] - coords[upper[, "col"], , drop = FALSE]
  full <- kb$siteCovariance(correlation, coords, ratio)
  noNugget <- kb$siteCovariance(correlation, coords, 0)
  repeats <- 5L
  times <- replicate(repeats, {
    evaluation <- timed(chol(kb$siteCovariance(correlation, coords, ratio)))$seconds
    model <- timed(kb$siteToTargets(correlation, c(0, 0), differences))$seconds
    factor <- timed(chol(full))$seconds
    c(evaluation = evaluation, model = model, chol = factor)
  })
  row$seconds <- median(times["evaluation", ])
  row$modelSeconds <- median(times["model", ])
  row$solveSeconds <- median(times["chol", ])
  # The rest of a profile likelihood once the factor is there.
  factor <- chol(full)
  rest <- timed({
    ones <- backsolve(factor, rep(1, nSites), transpose = TRUE)
    white <- backsolve(factor, obs, transpose = TRUE)
    m <- sum(ones * white) / sum(ones * ones)
    r <- white - m * ones
    -nSites / 2 * log(sum(r * r) / nSites) - sum(log(diag(factor)))
  })
  row$restSeconds <- rest$seconds
  # krigingFit's own evaluation at the same point (the profiled sill and
  # mean, the range and the nugget's ratio), where the package has one.
  if (all(c("fitProblem", "logLikelihood") %in% ls(kb))) {
    problem <- kb$fitProblem(obs, coords, "whittleMatern", smooth, NULL, TRUE, NULL)
    at <- list(range = range, ratio = ratio)
    row$fitEvaluationSeconds <- median(replicate(repeats,
                                                 timed(kb$logLikelihood(problem, at))$seconds))
  }
  same <- identical(kb$siteToTargets(correlation, c(0, 0), differences),
                    noNugget[upper])
  row$note <- sprintf("median of %d; the one-call model gives %s covariances", repeats,
                      if (same) "the same" else "DIFFERENT")

} else {
  stop("unknown case '", case, "'")
}

finish()
