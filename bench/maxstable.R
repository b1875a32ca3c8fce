# Max-stable processes: the pairwise log-likelihood at 200 sites x 50
# blocks against its floor and against vectorised R of the same formulas, a
# whole Brown-Resnick fit with its sandwich, and exact simulation.
#
#   Rscript bench/maxstable.R BUILD_DIR OUT.csv     (as bench/run.sh runs it)
#
# The likelihood's own rows run on one thread (threads = 1), so that its
# floors compare like with like; the thread rows measure the same
# evaluation on 1, 8 and all cores, and check that every count gives the
# same bits. Times are medians of repeated runs in one process.
#
# With KB_BENCH_BASELINE naming a library that holds the package as it was
# before the threads and the analytic gradient, the 500-site fits are also
# timed there, in a child process of the same run, on the same data and
# start.
#
# The floor of a likelihood is what its density cannot avoid per
# pair-block, timed as R's own vectorised calls on as many values: for the
# Husler-Reiss models (Brown-Resnick, Smith, geometric Gaussian) two normal
# distribution functions, one exp and one log; for Schlather a sqrt and a
# log. The vectorised R is the plain formula over all pairs and blocks at
# once, as one would write it without the package; its value is checked
# against the package's.
#
# KB_BENCH_SECTIONS (default all) is a comma-separated subset of threads
# (the joint objective and the gradient too), fits and simulation: the
# floors and each model's likelihood always run, the later sections only
# when listed, so that the likelihood's rows can be measured alone.
suppressPackageStartupMessages(library(kestrelbanner))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 2L) args[[2L]] else ""
sections <- strsplit(Sys.getenv("KB_BENCH_SECTIONS", "all"), ",", fixed = TRUE)[[1L]]
runs <- function(section) any(c("all", section) %in% sections)

seconds <- function(expr, times = 5L) {
    e <- substitute(expr)
    env <- parent.frame()
    stats::median(vapply(seq_len(times), function(i) {
        gc(FALSE)
        system.time(eval(e, env))[["elapsed"]]
    }, 0))
}
rows <- list()
add <- function(name, value, unit, target = "", detail = "")
    rows[[length(rows) + 1L]] <<- data.frame(name = name, value = value, unit = unit,
                                             target = target, detail = detail)

set.seed(1)
nSites <- 200L
nObs <- 50L
coords <- cbind(runif(nSites), runif(nSites))
z <- matrix(1 / rexp(nSites * nObs), nObs, nSites)
nPairBlocks <- nSites * (nSites - 1) / 2 * nObs

# ---- The floors ----------------------------------------------------------------
x <- rnorm(nPairBlocks)
floors <- c(huslerReiss = seconds({pnorm(x); pnorm(x); exp(x); log(abs(x))}),
            schlather = seconds({sqrt(abs(x)); log(abs(x))}))
add("floor, Husler-Reiss (2 pnorm, exp, log per pair-block)", floors[["huslerReiss"]], "s",
    detail = sprintf("%.0f values", nPairBlocks))
add("floor, Schlather (sqrt, log per pair-block)", floors[["schlather"]], "s",
    detail = sprintf("%.0f values", nPairBlocks))

# ---- Vectorised R of the same formulas, over all pairs at once ---------------
# Each returns the log-densities of every pair-block, timed with their sum.
pairIndex <- which(upper.tri(diag(nSites)), arr.ind = TRUE)
d <- as.matrix(dist(coords))[pairIndex]
plainHr <- function(a) {
    z1 <- z[, pairIndex[, 1L]]
    z2 <- z[, pairIndex[, 2L]]
    A <- matrix(a, nObs, length(a), byrow = TRUE)
    w <- A / 2 + log(z2 / z1) / A
    v <- A - w
    V <- pnorm(w) / z1 + pnorm(v) / z2
    s <- pnorm(w) * pnorm(v) / z2 + dnorm(w) / A
    log(s) - V - 2 * log(z1) - log(z2)
}
plainSchlather <- function(rho) {
    z1 <- z[, pairIndex[, 1L]]
    z2 <- z[, pairIndex[, 2L]]
    R <- matrix(rho, nObs, length(rho), byrow = TRUE)
    c <- sqrt(z1^2 - 2 * R * z1 * z2 + z2^2)
    V <- (z1 + z2 + c) / (2 * z1 * z2)
    f1 <- 1 + (z2 - R * z1) / c
    f2 <- 1 + (z1 - R * z2) / c
    s <- f1 * f2 / (4 * z1^2 * z2^2) + (1 - R^2) / (2 * c^3)
    log(s) - V
}

# ---- The pairwise log-likelihood, each model --------------------------------
models <- list(
    brownResnick = list(par = c(range = 0.3, smooth = 1.2), floor = "huslerReiss",
                        plain = function() plainHr(sqrt(2 * (d / 0.3)^1.2))),
    smith = list(par = c(cov11 = 0.02, cov12 = 0.005, cov22 = 0.03), floor = "huslerReiss"),
    geometric = list(par = c(sigma2 = 2, nugget = 0, range = 0.3, smooth = 1),
                     floor = "huslerReiss"),
    schlather = list(par = c(nugget = 0, range = 0.3, smooth = 1), floor = "schlather",
                     correlation = "powerExp",
                     plain = function() plainSchlather(exp(-d / 0.3))))
floorBound <- c(huslerReiss = "<= 1.3", schlather = "<= 1.6")
plainBound <- c(huslerReiss = ">= 2.5", schlather = ">= 5")
size <- sprintf("%d sites x %d blocks", nSites, nObs)
for (name in names(models)) {
    m <- models[[name]]
    correlation <- if (is.null(m$correlation)) "whittleMatern" else m$correlation
    call <- function() maxStableLogLik(z, coords, name, m$par, correlation = correlation,
                                       threads = 1L)
    t <- seconds(call())
    floor <- floors[[m$floor]]
    add(sprintf("%s log-likelihood, %s", name, size), t, "s")
    add(sprintf("%s log-likelihood against its floor", name), t / floor, "x",
        floorBound[[m$floor]], sprintf("%.3f s against %.3f s", t, floor))
    if (!is.null(m$plain)) {
        tp <- seconds(sum(m$plain()), 3L)
        # The plain formula cancels to 0 (a log-density of -Inf) where a is
        # small and the two values far apart; the package's does not.
        plain <- m$plain()
        lost <- sum(!is.finite(plain))
        check <- if (lost > 0L)
            sprintf("the plain formula is not finite in %d of the pair-blocks", lost) else
            sprintf("relative difference from the package's value %.1e",
                    abs(sum(plain) - call()) / abs(call()))
        add(sprintf("%s vectorised R, %s", name, size), tp, "s", detail = check)
        add(sprintf("%s vectorised R time against the package's", name), tp / t, "x",
            plainBound[[m$floor]], sprintf("%.3f s against %.3f s", tp, t))
    }
}

# ---- One evaluation of a joint fit's objective --------------------------------
if (runs("threads")) {
    # GEV margins with a temporal location trend, formed natively from the
    # designs in the same call as the pairwise likelihood, over the pair object
    # the fit builds once; against the unit Frechet likelihood on the same pairs.
    ns <- asNamespace("kestrelbanner")
    yGev <- 20 + 3 * (z^0.1 - 1) / 0.1 + 0.05 * seq_len(nObs)
    design <- ns$gevDesign(coords, temporal = list(loc = ~ t),
                           temporalData = data.frame(t = seq_len(nObs)), nBlocks = nObs)
    setup <- ns$maxStableSetup("brownResnick", "whittleMatern", 2L, 50)
    pairs <- ns$likelihoodPairs(coords, Inf)
    dep <- models$brownResnick$par
    theta <- c(20, 3, 0.1, 0.05)
    tJoint <- seconds(ns$pairwiseLogLik(setup, yGev, pairs, dep, design, theta), 15L)
    tUnit <- seconds(ns$pairwiseLogLik(setup, z, pairs, dep), 15L)
    add(sprintf("joint GEV-margins evaluation against the unit Frechet one, %s", size),
        tJoint / tUnit, "x", "<= 1.1", sprintf("%.3f s against %.3f s", tJoint, tUnit))
}

# ---- The gradient, one thread, and the thread count --------------------------
if (runs("threads")) {
    for (name in c("brownResnick", "schlather")) {
        m <- models[[name]]
        correlation <- if (is.null(m$correlation)) "whittleMatern" else m$correlation
        setupG <- ns$maxStableSetup(name, correlation, 2L, 50)
        pairsG <- ns$likelihoodPairs(coords, Inf)
        tValue <- seconds(ns$pairwiseLogLik(setupG, z, pairsG, m$par, threads = 1L), 9L)
        tGradient <- seconds(ns$pairwiseLogLik(setupG, z, pairsG, m$par, gradient = TRUE,
                                               threads = 1L), 9L)
        add(sprintf("%s value with its gradient against the value alone, one thread", name),
            tGradient / tValue, "x", if (name == "brownResnick") "<= 1.5" else "",
            sprintf("%.3f s against %.3f s, %s", tGradient, tValue, size))
    }
    cores <- parallel::detectCores()
    threadCounts <- unique(c(1L, 2L, 4L, 8L, cores))
    byThreads <- lapply(threadCounts, function(k)
        ns$pairwiseLogLik(setup, yGev, pairs, dep, design, theta, perBlock = TRUE,
                          gradient = TRUE, threads = k))
    same <- all(vapply(byThreads, identical, NA, byThreads[[1L]]))
    add("joint value, block scores and gradient identical for 1, 2, 4, 8 and all threads",
        as.numeric(same), "bool", ">= 1", sprintf("%s, %d cores", size, cores))
    for (k in c(1L, 8L, cores)) {
        t <- seconds(ns$pairwiseLogLik(setup, yGev, pairs, dep, design, theta, gradient = TRUE,
                                       threads = k), 9L)
        add(sprintf("joint evaluation with its gradient, %d threads", k), t, "s", detail = size)
    }
}

# ---- Brown-Resnick fits at 500 sites x 50 blocks, all pairs -------------------
if (runs("fits")) {
    # One start, as the baseline is timed; the joint fit has loc ~ x + y.
    set.seed(500)
    c500 <- cbind(x = runif(500), y = runif(500))
    z500 <- rmaxstable(50, c500, "brownResnick", c(range = 0.25, smooth = 1))
    y500 <- sweep(10 + 3 * (z500^0.1 - 1) / 0.1, 2, 2 * c500[, 1] - c500[, 2], "+")
    start500 <- list(range = 0.25, smooth = 1)
    data500 <- tempfile(fileext = ".rds")
    saveRDS(list(coords = c500, z = z500, y = y500, start = start500), data500)
    fitCall <- function(joint, threads) {
        control <- if (is.na(threads)) "list()" else sprintf("list(threads = %dL)", threads)
        if (joint)
            sprintf(paste0("maxStableFit(d$y, as.data.frame(d$coords), \"brownResnick\", ",
                           "margins = \"gev\", loc = ~ x + y, start = d$start, control = %s)"),
                    control)
        else sprintf(paste0("maxStableFit(d$z, d$coords, \"brownResnick\", start = d$start, ",
                            "control = %s)"), control)
    }
    # The fit's seconds in a fresh R on library `lib` ("" for this one).
    childFit <- function(lib, joint, threads) {
        code <- sprintf(paste0("suppressPackageStartupMessages(library(kestrelbanner%s)); ",
                               "d <- readRDS('%s'); ",
                               "cat(system.time(%s)[['elapsed']])"),
                        if (nzchar(lib)) sprintf(", lib.loc = '%s'", lib) else "",
                        data500, fitCall(joint, threads))
        as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                           stdout = TRUE))
    }
    baseline <- Sys.getenv("KB_BENCH_BASELINE")
    fitTimes <- c()
    for (k in c(1L, 8L, cores)) {
        fitTimes[[as.character(k)]] <- childFit("", FALSE, k)
        add(sprintf("maxStableFit brownResnick, 500 sites x 50 blocks, with its sandwich, %d threads", k),
            fitTimes[[as.character(k)]], "s")
    }
    jointOne <- childFit("", TRUE, 1L)
    add("joint maxStableFit brownResnick, loc ~ x + y, 500 sites x 50 blocks, one thread",
        jointOne, "s")
    if (nzchar(baseline)) {
        before <- childFit(baseline, FALSE, NA)
        add("maxStableFit brownResnick, 500 sites x 50 blocks, before the threads", before, "s")
        for (k in c(1L, 8L, cores)) {
            target <- c("1" = ">= 1.3", "8" = ">= 6")[as.character(k)]
            if (k == cores) target <- ">= 10"
            add(sprintf("500-site fit on %d threads against before", k),
                before / fitTimes[[as.character(k)]], "x", unname(target),
                sprintf("%.1f s against %.1f s", fitTimes[[as.character(k)]], before))
        }
        jointBefore <- childFit(baseline, TRUE, NA)
        add("joint 500-site fit, loc ~ x + y, one thread against before", jointBefore / jointOne,
            "x", ">= 3", sprintf("%.1f s against %.1f s", jointOne, jointBefore))
    }

    # ---- A whole Brown-Resnick fit at 50 sites x 50 blocks, sandwich included ----
    set.seed(2)
    c50 <- cbind(runif(50), runif(50))
    z50 <- rmaxstable(50, c50, "brownResnick", c(range = 0.3, smooth = 1.2))
    fit <- maxStableFit(z50, c50, "brownResnick")
    add("maxStableFit brownResnick, 50 sites x 50 blocks, with its sandwich",
        seconds(maxStableFit(z50, c50, "brownResnick"), 3L), "s", "<= 1",
        sprintf("estimates range %.3f, smooth %.3f (simulated at 0.3, 1.2)",
                coef(fit)[["range"]], coef(fit)[["smooth"]]))
}

# ---- Exact simulation, against the previous version ---------------------------
if (runs("simulation")) {
    # rmaxstable at 400, 1000 and 2000 sites (100, 100 and 20 fields), Brown-Resnick
    # and Schlather, on one thread and on the default threads, against the
    # package as it was before the native simulator, installed in the library
    # KB_BENCH_BASELINE_LIB (skipped when unset): it runs in a child Rscript of
    # this run, with the same BLAS, on the same sites. Its 2000-site fields take
    # about 10 s each, so it draws 4 of them there and the ratio is per field.
    baselineLib <- Sys.getenv("KB_BENCH_BASELINE_LIB")
    blas <- basename(extSoftVersion()[["BLAS"]])
    simPar <- list(brownResnick = c(range = 0.3, smooth = 1.2),
                   schlather = c(nugget = 0, range = 0.3, smooth = 1))
    baselineSeconds <- function(n, fields, model) {
        code <- sprintf(paste(
            "suppressPackageStartupMessages(library(kestrelbanner, lib.loc = '%s'))",
            "set.seed(3); cs <- cbind(runif(%d), runif(%d))",
            "cat(system.time(rmaxstable(%d, cs, '%s', c(%s)))[['elapsed']])", sep = "; "),
            baselineLib, n, n, fields, model,
            paste(names(simPar[[model]]), simPar[[model]], sep = " = ", collapse = ", "))
        out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)),
                       stdout = TRUE)
        as.numeric(utils::tail(out, 1L))
    }
    allThreads <- kestrelbanner:::defaultThreads()
    for (n in c(400L, 1000L, 2000L)) {
        set.seed(3)
        cs <- cbind(runif(n), runif(n))
        fields <- if (n == 2000L) 20L else 100L
        for (model in names(simPar)) {
            size <- sprintf("%d fields at %d sites", fields, n)
            one <- seconds(rmaxstable(fields, cs, model, simPar[[model]], threads = 1), 1L)
            all <- seconds(rmaxstable(fields, cs, model, simPar[[model]], threads = allThreads), 1L)
            add(sprintf("rmaxstable %s, %s, 1 thread", model, size), one, "s",
                detail = sprintf("%.3f s a field, %s", one / fields, blas))
            add(sprintf("rmaxstable %s, %s, %d threads", model, size, allThreads), all, "s",
                detail = sprintf("%.3f s a field, %s", all / fields, blas))
            if (!nzchar(baselineLib)) next
            baseFields <- if (n == 2000L) 4L else fields
            before <- baselineSeconds(n, baseFields, model) / baseFields
            target <- function(bound) if (n == 1000L) bound else ""
            add(sprintf("rmaxstable %s, %s: previous version against 1 thread", model, size),
                before / (one / fields), "x", target(">= 2"),
                sprintf("%.3f s a field against %.3f s", before, one / fields))
            add(sprintf("rmaxstable %s, %s: previous version against %d threads", model, size,
                        allThreads),
                before / (all / fields), "x", target(">= 10"),
                sprintf("%.3f s a field against %.3f s", before, all / fields))
        }
    }
}

result <- do.call(rbind, rows)
print(result, digits = 4, row.names = FALSE)
if (nzchar(out)) utils::write.csv(result, out, row.names = FALSE)
