# krigingFit against fields::spatialProcess: the Matern with its smoothness
# fixed, an estimated nugget and a constant mean (mKrig.args = list(m = 1)).
# fields' aRange is our range, sigma2 our sill, tau^2 our nugget, its
# constant coefficient our mean; its "lnProfileLike.FULL" is the full
# maximum-likelihood log-likelihood (not REML) with the mean at its
# generalised least-squares estimate, the quantity krigingFit maximises.
# fields' own optimiser stops at a relative change of 1e-4 by default, up
# to 5 % away from its optimum on these data, so it is run to 1e-8 here.
if (!requireNamespace("fields", quietly = TRUE)) exit_file("fields not installed")
# spatialProcess finds its covariance functions by name on the search path.
suppressPackageStartupMessages(library(fields))
source("helpers.R", local = TRUE)

agreeWithFields <- function(obs, coords, smooth, label) {
    ours <- krigingFit(obs, coords, "whittleMatern", smooth = smooth, nugget = TRUE)
    theirs <- spatialProcess(coords, obs, smoothness = smooth,
                             mKrig.args = list(m = 1), reltol = 1e-8)
    summary <- theirs$summary
    expected <- c(sill = summary[["sigma2"]], range = summary[["aRange"]],
                  nugget = summary[["tau"]]^2,
                  "trend.(Intercept)" = theirs$beta[[1L]])
    p <- coef(ours)[names(expected)]
    expect_true(abs(ours$logLik - summary[["lnProfileLike.FULL"]]) < 1e-3,
                info = sprintf("%s: log-likelihood %.6f here, %.6f in fields", label,
                               ours$logLik, summary[["lnProfileLike.FULL"]]))
    for (name in names(expected))
        expect_true(abs(p[[name]] / expected[[name]] - 1) < 0.01,
                    info = sprintf("%s: %s %.6g here, %.6g in fields", label, name,
                                   p[[name]], expected[[name]]))
    # Our likelihood is fields' where their parameters are.
    expect_equal(kestrelbanner:::logLikelihood(
                     kestrelbanner:::fitProblem(obs, coords, model = "whittleMatern",
                                                smooth = smooth, smooth2 = NULL,
                                                nugget = TRUE, mean = NULL),
                     list(range = expected[["range"]],
                          ratio = expected[["nugget"]] / expected[["sill"]]))$logLik,
                 summary[["lnProfileLike.FULL"]], tolerance = 1e-8, info = label)
}

# Simulated: a Matern field (smooth 1, range 0.2) with a nugget, 150 sites;
# fitted at smooth 1 and 1.3 (where fields, too, evaluates Bessel K).
set.seed(3)
sites <- matrix(runif(300), ncol = 2)
cov <- refCovariance(as.matrix(dist(sites)), "whittleMatern", 1.5, 0.2, 1) +
    0.1 * diag(150)
obs <- 2 + drop(crossprod(chol(cov), rnorm(150)))
agreeWithFields(obs, sites, 1, "simulated, smooth 1")
agreeWithFields(obs, sites, 1.3, "simulated, smooth 1.3")

# Real: log zinc concentrations of the Meuse flood plain, coordinates in km.
if (requireNamespace("sp", quietly = TRUE)) {
    data("meuse", package = "sp", envir = environment())
    km <- cbind(meuse$x, meuse$y) / 1000
    agreeWithFields(log(meuse$zinc), km, 0.5, "meuse, smooth 0.5")
    agreeWithFields(log(meuse$zinc), km, 1, "meuse, smooth 1")
}
