# Methods of maxStableFit objects, as lm's and gevFit's.

print.maxStableFit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
    cat("Max-stable fit by pairwise likelihood: ", modelTitle(x),
        if (!is.null(x$margins)) ", GEV margins" else ", unit Frechet margins",
        "\n", sep = "")
    cat(x$nSites, " sites, ", x$nBlocks, " blocks, ", x$nPairs, " pairs",
        if (is.finite(x$cutoff)) paste0(" within ", format(x$cutoff)),
        if (!is.null(x$neighbours)) paste0(" among each site's ", x$neighbours, " nearest"),
        "\n", sep = "")
    cat("\nCoefficients:\n")
    print(format(x$coefficients, digits = digits), quote = FALSE)
    if (length(x$atBound))
        cat(paste0(boundNote(x, names(x$atBound)), "\n", collapse = ""))
    if (length(x$fixed)) {
        cat("Fixed:\n")
        print(format(x$fixed, digits = digits), quote = FALSE)
    }
    cat("\nPairwise log-likelihood: ", format(x$logLik, digits = digits),
        "   CLIC: ", format(CLIC(x), digits = digits), "\n", sep = "")
    if (x$convergence != 0L)
        cat("Warning: the optimiser did not converge (", x$message, ")\n", sep = "")
    invisible(x)
}

# "model 'Brown-Resnick'", with the correlation where the model has one.
modelTitle <- function(fit)
    paste0("model '", modelLabel(fit$model), "'",
           if (fit$model %in% c("schlather", "geometric"))
               paste0(", correlation '", modelLabel(fit$correlation), "'"))

# "at bound" lines of the parameters held at a bound; the geometric
# Gaussian's sigma2 at its cap is the Brown-Resnick limit of the model.
boundNote <- function(fit, names)
    vapply(names, function(name)
        paste0(name, " = ", format(fit$atBound[[name]]), ": at bound",
               if (fit$model == "geometric" && name == "sigma2")
                   ": the Brown-Resnick limit",
               " (held there; its standard error is NA)"), "")

# Optima of the starts that differ by more than the gain a restart must
# bring (R/maxstable-fit.R): the likelihood has more than one maximum.
maxStableStartsDisagree <- function(fit)
    length(fit$optima) > 1L && !(fit$spread <= restartGain)

summary.maxStableFit <- function(object, ...) {
    se <- sqrt(diag(object$vcov))
    est <- object$coefficients
    table <- cbind(Estimate = est, `Std. Error` = se, `z value` = est / se)
    rownames(table) <- names(est)
    structure(list(fit = object, coefficients = table,
                   naiveSE = sqrt(diag(object$naiveVcov)),
                   logLik = object$logLik, clic = CLIC(object)),
              class = "summary.maxStableFit")
}

print.summary.maxStableFit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                       ...) {
    f <- x$fit
    cat("Max-stable fit, ", modelTitle(f), "\n", sep = "")
    cat(f$nSites, " sites, ", f$nBlocks, " blocks, ", f$nPairs, " pairs\n\n",
        sep = "")
    cat("Coefficients (standard errors from the Godambe sandwich, blocks as ",
        "replicates):\n", sep = "")
    stats::printCoefmat(x$coefficients, digits = digits, has.Pvalue = FALSE,
                        na.print = "NA")
    if (length(f$atBound))
        cat(paste0(boundNote(f, names(f$atBound)), "\n", collapse = ""))
    if (length(f$fixed)) {
        cat("Fixed: ", paste0(names(f$fixed), " = ", format(f$fixed, digits = digits),
                              collapse = ", "), "\n", sep = "")
    }
    cat("\nPairwise log-likelihood: ", format(x$logLik, digits = digits),
        "   CLIC: ", format(x$clic, digits = digits), "\n", sep = "")
    if (maxStableStartsDisagree(f))
        cat("The ", length(f$optima), " starts reached different maxima (",
            paste(format(sort(f$optima, decreasing = TRUE), nsmall = 2L), collapse = ", "),
            "): the best is kept\n", sep = "")
    if (f$convergence != 0L)
        cat("Not converged:", f$message, "\n")
    invisible(x)
}

coef.maxStableFit <- function(object, ...) object$coefficients

# The Godambe sandwich H^-1 J H^-1, or the inverse Hessian H^-1 (right
# only where the pairwise likelihood is a full one); NA rows for a
# parameter held at a bound.
vcov.maxStableFit <- function(object, type = c("sandwich", "hessian"), ...) {
    type <- match.arg(type)
    if (type == "sandwich") object$vcov else object$naiveVcov
}

nobs.maxStableFit <- function(object, ...) object$nBlocks

logLik.maxStableFit <- function(object, ...)
    structure(object$logLik, df = length(object$coefficients),
              nobs = object$nBlocks, class = c("pairwiseLogLik", "logLik"))

print.pairwiseLogLik <- function(x, digits = getOption("digits"), ...) {
    cat("'pairwise log Lik.' ", format(c(x), digits = digits), " (df=",
        attr(x, "df"), ")\n", sep = "")
    invisible(x)
}

pairwiseLikelihood <- "a pairwise likelihood"

AIC.maxStableFit <- function(object, ..., k = 2)
    noInformationCriterion("AIC", pairwiseLikelihood)
BIC.maxStableFit <- function(object, ...)
    noInformationCriterion("BIC", pairwiseLikelihood)
AIC.pairwiseLogLik <- function(object, ..., k = 2)
    noInformationCriterion("AIC", pairwiseLikelihood)
BIC.pairwiseLogLik <- function(object, ...)
    noInformationCriterion("BIC", pairwiseLikelihood)

# -2 l + 2 tr(J H^-1) (Varin and Vidoni 2005); smaller is better.
CLIC.maxStableFit <- function(object, ...)
    fitCLIC(object$logLik, object$clicPenalty)

# ---- The margins of a joint fit, through gevFit's methods -----------------

# The GEV part of a joint fit as the object that predict.gevFit and
# returnLevel take, its variance the joint sandwich's margin block.
marginFit <- function(object) {
    if (is.null(object$margins))
        kbStop("this fit has unit Frechet margins; predict() and ",
               "returnLevel() need a fit with margins = \"gev\"")
    names <- object$margins$names
    v <- matrix(0, length(names), length(names), dimnames = list(names, names))
    free <- intersect(names, rownames(object$vcov))
    v[free, free] <- object$vcov[free, free]
    structure(list(coefficients = object$marginCoefficients,
                   design = object$margins, marginVcov = v),
              class = c("maxStableMargins", "gevFit"))
}

vcov.maxStableMargins <- function(object, ...) object$marginVcov

# Return levels of a joint fit's margins, with the margin block of its
# sandwich.
returnLevel.maxStableFit <- function(fit, period, ...)
    returnLevel.gevFit(marginFit(fit), period, ...)

predict.maxStableFit <- function(object, newdata = NULL, targetData = NULL,
                                 temporalNewdata = NULL, filename = "",
                                 overwrite = FALSE, ...)
    predict.gevFit(marginFit(object), newdata = newdata,
                   targetData = targetData, temporalNewdata = temporalNewdata,
                   filename = filename, overwrite = overwrite, ...)

# The locations of simulate and jointExceedance (points only: a raster's
# cells are too many for a joint field) with what their margins need; for
# a fit on unit Frechet margins, the locations alone, which take neither
# covariates nor blocks.
maxStableLocations <- function(fit, newdata, targetData, temporalNewdata,
                               blocks = 1L) {
    if (!is.null(fit$margins))
        return(gevLocations(marginFit(fit), newdata, targetData,
                            temporalNewdata, blocks = blocks, raster = FALSE))
    if (!is.null(targetData))
        kbStop("'targetData' is for fits with GEV margins; this fit has ",
               "unit Frechet margins")
    resultLocations(newdata, NULL, temporalNewdata, nDims = fit$setup$nDims,
                    siteCrs = coordinateCrs(fit$coords), raster = FALSE)
}

# GEV parameters (columns loc, scale, shape) at the locations `at`, for
# block k of its temporalNewdata (the one block where it has one row).
marginsAt <- function(fit, at, k = 1L) {
    trend <- lapply(at$trend, function(m) m[min(k, nrow(m)), , drop = FALSE])
    gevBlockParameters(at$site, trend, fit$marginCoefficients)
}

# Fields with the fitted dependence and margins, one row per field; block k
# of temporalNewdata gives field k its margins where it has nsim rows. As
# simulate.lm: a given seed leaves the caller's random numbers as they
# were, and the result's "seed" attribute says how to draw it again.
simulate.maxStableFit <- function(object, nsim = 1, seed = NULL,
                                  newdata = NULL, targetData = NULL,
                                  temporalNewdata = NULL,
                                  threads = defaultThreads(), ...) {
    noExtraArguments("simulate", ...)
    nsim <- countOrNull(nsim, "nsim")
    if (is.null(nsim)) kbStop("'nsim' must be a single whole number >= 1")
    if (!is.null(seed)) seed <- finiteScalar(seed, "seed")
    at <- maxStableLocations(object, newdata, targetData, temporalNewdata,
                             blocks = unique(c(1L, nsim)))
    coords <- if (at$kind == "sites") object$coords else at$coords
    if (is.null(seed)) {
        state <- randomState()
    } else {
        saved <- randomState(create = FALSE)
        on.exit(restoreRandomState(saved))
        set.seed(seed)
        state <- structure(seed, kind = as.list(RNGkind()))
    }
    setup <- object$setup
    z <- rmaxstable(nsim, coords, setup$model, object$dependence,
                    setup$correlation, threads = threads)
    if (!is.null(object$margins)) {
        blocks <- if (is.null(at$temporalNewdata)) 1L else
            nrow(at$temporalNewdata)
        p <- marginsAt(object, at)
        for (k in seq_len(nsim)) {
            if (blocks > 1L) p <- marginsAt(object, at, k)
            z[k, ] <- gevFromFrechet(z[k, ], p[, "loc"], p[, "scale"],
                                     p[, "shape"])
        }
    }
    attr(z, "seed") <- state
    z
}

# The caller's .Random.seed, created first (as simulate.lm does) where it
# does not exist yet and `create`; NULL where it does not exist.
randomState <- function(create = TRUE) {
    global <- globalenv()
    if (!exists(".Random.seed", envir = global, inherits = FALSE)) {
        if (!create) return(NULL)
        stats::runif(1L)
    }
    get(".Random.seed", envir = global, inherits = FALSE)
}

# Puts back a state that randomState() read: NULL, where there was none,
# removes the one set since.
restoreRandomState <- function(state) {
    global <- globalenv()
    if (is.null(state)) {
        if (exists(".Random.seed", envir = global, inherits = FALSE))
            rm(".Random.seed", envir = global)
    } else {
        assign(".Random.seed", state, envir = global)
    }
}
