# The three fits take start, fixed and control alike, through the one
# fitting core: the same refusals of names they do not know, the same
# classed warning where the search stops short, and a fixed parameter held
# at its value, left out of the covariance and of the degrees of freedom.
# (coef() of a max-stable fit lists the estimated parameters only; the held
# ones are in its `fixed`.)
set.seed(1)
coords <- cbind(runif(12), runif(12))
z <- rmaxstable(30, coords, "brownResnick", c(range = 0.4, smooth = 1), threads = 1)
fits <- list(
    krigingFit = list(fit = function(...) krigingFit(sin(3 * coords[, 1]) + rnorm(12, sd = 0.1),
                                                     coords, ...),
                      held = list(smooth = 1), value = function(fit, name) coef(fit)[[name]]),
    gevFit = list(fit = function(...) gevFit(20 + 3 * (z^0.1 - 1) / 0.1, coords, ...),
                  held = list(`shape.(Intercept)` = 0.1),
                  value = function(fit, name) coef(fit)[[name]]),
    maxStableFit = list(fit = function(...) maxStableFit(z, coords, "brownResnick",
                                                         ...),
                        held = list(smooth = 1),
                        value = function(fit, name) fit$fixed[[name]]))
refusals <- list(
    list(args = list(start = list(bogus = 1)), message = "'start' names 'bogus'"),
    list(args = list(fixed = list(bogus = 1)), message = "'fixed' names 'bogus'"),
    list(args = list(control = list(bogus = 1)),
         message = "'control' has unknown element(s) 'bogus'"),
    list(args = list(control = list(starts = 0)), message = "control$starts"),
    list(args = list(control = list(maxit = -1)), message = "control$maxit"))
for (name in names(fits)) {
    f <- fits[[name]]
    for (case in refusals)
        expect_error(do.call(f$fit, case$args), case$message, fixed = TRUE,
                     info = paste(name, case$message))
    short <- tryCatch(f$fit(control = list(maxit = 1)), warning = function(w) w)
    expect_inherits(short, "kestrelbannerConvergenceWarning", info = name)
    free <- suppressWarnings(f$fit())
    held <- suppressWarnings(f$fit(fixed = f$held))
    heldName <- names(f$held)
    expect_equal(f$value(held, heldName), f$held[[1L]], info = name)
    expect_false(heldName %in% rownames(vcov(held)), info = name)
    expect_equal(attr(logLik(held), "df"), attr(logLik(free), "df") - 1, info = name)
}
