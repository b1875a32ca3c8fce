# Fits of fields simulated with rmaxstable: parameters recovered within a
# few Godambe standard errors, and the sandwich against one formed here by
# finite differences of the per-block log-likelihoods.
library(kestrelbanner)

set.seed(21)
coords <- cbind(runif(12), runif(12))
cases <- list(
    list(model = "brownResnick", par = c(range = 0.5, smooth = 1.2)),
    list(model = "smith", par = c(cov11 = 0.05, cov12 = 0.01, cov22 = 0.03)),
    list(model = "schlather", par = c(nugget = 0, range = 0.4, smooth = 1),
         fixed = list(nugget = 0)),
    list(model = "geometric", par = c(sigma2 = 2, nugget = 0, range = 0.5,
                                      smooth = 1),
         fixed = list(nugget = 0, smooth = 1)))
for (case in cases) {
    z <- rmaxstable(60, coords, case$model, case$par)
    fixed <- if (is.null(case$fixed)) list() else case$fixed
    fit <- maxStableFit(z, coords, case$model, fixed = fixed)
    est <- coef(fit)
    se <- sqrt(diag(vcov(fit)))
    expect_true(all(abs(est - case$par[names(est)]) < 4 * se), info = case$model)
    expect_equal(fit$convergence, 0L, info = case$model)
}

# The sandwich from per-block scores and the Hessian, both by central
# differences on the parameters' own scale.
z <- rmaxstable(40, coords, "brownResnick", c(range = 0.5, smooth = 1.2))
fit <- maxStableFit(z, coords, "brownResnick")
theta <- coef(fit)
blockLL <- function(p) maxStableLogLik(z, coords, "brownResnick", p, blocks = TRUE)
h <- 1e-5 * abs(theta)
U <- sapply(seq_along(theta), function(k) {
    e <- replace(0 * theta, k, h[[k]])
    (blockLL(theta + e) - blockLL(theta - e)) / (2 * h[[k]])
})
hh <- 1e-3 * abs(theta)
f <- function(p) sum(blockLL(p))
H <- matrix(0, 2, 2)
for (k in 1:2) for (l in 1:2) {
    ek <- replace(0 * theta, k, hh[[k]])
    el <- replace(0 * theta, l, hh[[l]])
    H[k, l] <- -(f(theta + ek + el) - f(theta + ek - el) - f(theta - ek + el) +
                 f(theta - ek - el)) / (4 * hh[[k]] * hh[[l]])
}
V <- solve(H) %*% crossprod(U) %*% solve(H)
expect_equal(unname(vcov(fit)), unname(V), tolerance = 1e-3)
# The naive inverse Hessian is the wrong variance for a pairwise likelihood.
expect_true(all(diag(fit$naiveVcov) < diag(vcov(fit))))

# Methods as for lm: logLik with df and nobs, AIC and BIC pointing to CLIC.
ll <- logLik(fit)
expect_equal(attr(ll, "df"), 2L)
expect_equal(attr(ll, "nobs"), 40L)
expect_equal(nobs(fit), 40L)
expect_error(AIC(fit), "CLIC")
expect_error(BIC(fit), "CLIC")
expect_error(AIC(ll), "CLIC")
expect_equal(CLIC(fit), -2 * fit$logLik +
                 2 * sum(diag(crossprod(U) %*% solve(H))), tolerance = 1e-3)
expect_equal(names(coef(fit)), c("range", "smooth"))
expect_stdout(print(fit), "model .Brown-Resnick.")
expect_stdout(print(summary(fit)), "Std. Error")

# fixed holds a parameter at its value.
held <- maxStableFit(z, coords, "brownResnick", fixed = list(smooth = 1))
expect_equal(names(coef(held)), "range")
expect_equal(held$dependence[["smooth"]], 1)

# Joint GEV margins: margin coefficients first, with gevFit's names.
y <- 20 + 3 * (z^0.1 - 1) / 0.1
joint <- maxStableFit(y, coords, "brownResnick", margins = "gev")
expect_equal(names(coef(joint)),
             c("loc.(Intercept)", "scale.(Intercept)", "shape.(Intercept)",
               "range", "smooth"))
jse <- sqrt(diag(vcov(joint)))
truth <- c(20, 3, 0.1, 0.5, 1.2)
expect_true(all(abs(coef(joint) - truth) < 4 * jse))
# The dependence estimate is that of the transformed data given the margins.
expect_equal(unname(returnLevel(joint, 50)[1, 1]),
             unname(coef(joint)[1] + coef(joint)[2] *
                        ((-log(1 - 1 / 50))^-coef(joint)[3] - 1) / coef(joint)[3]),
             tolerance = 1e-10)

# The joint fit's margins as predict gives them, and jointExceedance through
# them: 1 - F1 - F2 + exp(-V) with F the fitted GEV distribution functions.
p <- predict(joint)
expect_error(predict(joint, se = TRUE), "predict\\(\\): unused argument\\(s\\) 'se'")
expect_equal(dim(p), c(12L, 3L))
expect_equal(unname(p[1, ]), unname(coef(joint)[1:3]))
u <- c(25, 27)
F <- exp(-pmax(1 + p[1, 3] * (u - p[1, 1]) / p[1, 2], 0)^(-1 / p[1, 3]))
zf <- -1 / log(F)
lag <- sqrt(sum((coords[2, ] - coords[1, ])^2))
a <- sqrt(2 * (lag / coef(joint)[["range"]])^coef(joint)[["smooth"]])
V <- pnorm(a / 2 + log(zf[2] / zf[1]) / a) / zf[1] +
    pnorm(a / 2 + log(zf[1] / zf[2]) / a) / zf[2]
expect_equal(jointExceedance(joint, coords[1:2, ], u),
             1 - F[1] - F[2] + exp(-V), tolerance = 1e-12)

# simulate(fit) draws on the fitted margins: GEV at every site.
set.seed(22)
sims <- simulate(joint, 400)
expect_equal(dim(sims), c(400L, 12L))
gevF <- function(y) exp(-pmax(1 + p[1, 3] * (y - p[1, 1]) / p[1, 2], 0)^(-1 / p[1, 3]))
expect_true(ks.test(gevF(sims[, 3]), "punif")$p.value > 1e-4)
# On Frechet margins it is rmaxstable at the fitted parameters.
# Its attribute "seed" is the state the draw started from.
set.seed(23); s1 <- simulate(fit, 2)
set.seed(23); s2 <- rmaxstable(2, coords, "brownResnick", fit$dependence)
set.seed(23); expect_identical(s1, structure(s2, seed = .Random.seed))

# plot draws the cloud and the fitted curve, and returns the madogram.
pdf(NULL)
mado <- plot(fit)
dev.off()
expect_equal(mado, madogram(z, coords))
# A fit's start reads the madogram of its own pairs only: the rows of the
# full madogram within the cutoff, to the bit, and with a missing block.
withGap <- replace(z, cbind(3, 5), NA)
near <- kestrelbanner:::likelihoodPairs(coords, 0.4)
full <- madogram(withGap, coords)
part <- kestrelbanner:::pairMadogram(withGap, near, chunk = 7L)
expect_identical(part, `rownames<-`(full[full$distance <= 0.4, ], NULL))
expect_error(predict(fit), "unit Frechet")

# The joint fit keeps the pair object it built once: its pairs are those
# within the cutoff, and nPairs counts them.
cut <- 0.5
jointCut <- maxStableFit(y, coords, "brownResnick", margins = "gev", cutoff = cut,
                         control = list(maxit = 30))
expect_inherits(jointCut$pairs, "likelihoodPairs")
expect_identical(jointCut$nPairs, sum(dist(coords) <= cut))
expect_identical(jointCut$nPairs, length(jointCut$pairs$first))
expect_true(all(jointCut$pairs$distance <= cut))
# Or each site with its k nearest (the union, each pair once): the pairs a
# fit sums over are the neighbour search's, and print says how they were
# chosen; a cutoff beside them, or a k the sites cannot give, is refused.
near <- maxStableFit(z, coords, "brownResnick", pairs = list(neighbours = 3),
                     control = list(starts = 1))
search <- .Call(kestrelbanner:::X_neighbourPairs$address, unclass(coords)[, , drop = FALSE],
                NULL, 3L, FALSE)
expect_identical(near$pairs[c("first", "second", "distance")],
                 search[c("first", "second", "distance")])
expect_identical(near$nPairs, length(search$first))
expect_true(any(grepl("among each site's 3 nearest", capture.output(print(near)))))
for (bad in list(list(list(neighbours = 0)), list(list(neighbours = 12)),
                 list(list(k = 3)), list(3)))
    expect_error(maxStableFit(z, coords, "brownResnick", pairs = bad[[1L]]), "'pairs")
expect_error(maxStableFit(z, coords, "brownResnick", cutoff = 0.5,
                          pairs = list(neighbours = 3)), "not both")
# Its value at the estimate is the public likelihood of the maxima taken to
# unit Frechet by the fitted margins, plus their log-Jacobians.
g <- kestrelbanner:::gevDesign(coords, nBlocks = nrow(y))
f <- .Call(kestrelbanner:::X_gevFrechet$address, y, g$site$loc, g$site$scale,
           g$site$shape, g$temporal$loc, g$temporal$scale, g$temporal$shape,
           unname(jointCut$marginCoefficients))
p <- jointCut$pairs
expect_equal(logLik(jointCut)[[1]],
             maxStableLogLik(f$frech, coords, "brownResnick", jointCut$dependence,
                             cutoff = cut) +
                 sum(f$logJac[, p$first] + f$logJac[, p$second]),
             tolerance = 1e-10)

# The margins' start is the independence GEV fit of the same maxima and
# design, to the bit gevFit's estimates.
gev <- gevFit(y, coords)
expect_identical(kestrelbanner:::marginStart(list(maxima = y, design = joint$margins,
                                                  marginNames = names(coef(gev)))),
                 coef(gev))

# The maxima rules are gevFit's in both fits: NaN is a missing value, and a
# site without a maximum is refused with the same message.
yNaN <- replace(y, 1, NaN)
yNA <- replace(y, 1, NA)
expect_identical(coef(maxStableFit(yNaN, coords, "brownResnick", margins = "gev",
                                   control = list(maxit = 5))),
                 coef(maxStableFit(yNA, coords, "brownResnick", margins = "gev",
                                   control = list(maxit = 5))))
expect_identical(coef(gevFit(yNaN, coords)), coef(gevFit(yNA, coords)))
yEmpty <- y
yEmpty[, 3] <- NA
for (fitter in list(function(m) gevFit(m, coords),
                    function(m) maxStableFit(m, coords, "brownResnick", margins = "gev"),
                    function(m) maxStableFit(m, coords, "brownResnick")))
    expect_error(fitter(yEmpty), "site 3 has no maximum")
