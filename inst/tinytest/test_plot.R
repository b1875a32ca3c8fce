# The plot methods draw on any device and return what they drew, which is
# checked here against plain-R computations, and take the user's graphical
# parameters.
source("helpers.R", local = TRUE)
pdf(NULL)

# A worked binned semivariogram: sites at 0, 1 and 3 on a line, observations
# 0, 1 and 3, bins of width 1.5 up to 3. The pairs are at distances 1, 2 and
# 3 with squared differences 1, 4 and 9: the first bin holds one pair
# (gamma 1/2), the second two (mean distance 2.5, gamma 13/4).
worked <- kestrelbanner:::binnedSemivariogram(c(0, 1, 3), cbind(c(0, 1, 3)),
                                              cutoff = 3, width = 1.5)
expect_identical(worked, data.frame(distance = c(1, 2.5), gamma = c(0.5, 3.25),
                                    pairs = c(1, 2)))
# Sites at one place fall in the first bin, pairs past the cutoff in none.
twin <- kestrelbanner:::binnedSemivariogram(c(0, 2, 5), cbind(c(0, 0, 9)),
                                            cutoff = 3, width = 1)
expect_identical(twin, data.frame(distance = 0, gamma = 2, pairs = 1))

# Every pair at once in plain R, for a fitted model in two dimensions.
plainSemivariogram <- function(obs, coords, cutoff, width) {
    d <- as.matrix(dist(coords))
    upper <- upper.tri(d)
    h <- d[upper]
    squares <- outer(obs, obs, "-")[upper]^2
    keep <- h <= cutoff
    bin <- pmax(1, ceiling(h[keep] / width))
    bin <- factor(bin, levels = sort(unique(bin)))
    data.frame(distance = as.vector(tapply(h[keep], bin, mean)),
               gamma = as.vector(tapply(squares[keep], bin, mean)) / 2,
               pairs = as.vector(table(bin)))
}
set.seed(2)
sites <- matrix(runif(80, 0, 10), ncol = 2)
obs <- sin(sites[, 1] / 2) + rnorm(40, sd = 0.3)
fit <- krigingFit(obs, sites, smooth = 0.5, nugget = TRUE)
p <- coef(fit)

drawn <- withVisible(plot(fit))
expect_false(drawn$visible)
extent <- sqrt(sum(apply(sites, 2, function(x) diff(range(x)))^2))
expect_equal(drawn$value$empirical,
             plainSemivariogram(obs, sites, extent / 3, extent / 45))
# The model: 0 at distance 0, then nugget + sill - covariance.
curve <- drawn$value$model
expect_identical(curve[1, ], data.frame(distance = 0, gamma = 0))
expect_equal(range(curve$distance), c(0, extent / 3))
expect_equal(curve$gamma[-1],
             p[["nugget"]] + p[["sill"]] -
                 refCovariance(curve$distance[-1], "whittleMatern", p[["sill"]],
                               p[["range"]], 0.5),
             tolerance = 1e-12)

# The caller's bins.
own <- plot(fit, cutoff = 4, width = 0.5)
expect_equal(own$empirical, plainSemivariogram(obs, sites, 4, 0.5))
expect_true(max(own$model$distance) == 4)
expect_error(plot(fit, cutoff = -1), "'cutoff' must be positive")
expect_error(plot(fit, width = c(1, 2)), "'width' must be a single finite number")

# Cross-validation: residuals against predictions and on the map, circles
# growing with |zscore|, red above and blue below the prediction.
cv <- krigingCV(fit)
before <- par("mfrow")
shown <- withVisible(plot(cv))
expect_false(shown$visible)
expect_identical(par("mfrow"), before)
expect_identical(order(shown$value$size), order(abs(cv$zscore)))
expect_silent(plot(cv, which = 2))
expect_error(plot(cv, which = 3), "'which' must hold 1")
expect_error(plot(cv[1:5, ]), "'x' has lost the sites' coordinates")

# One dimension: the distances are along the line, the map is residuals
# along it.
line <- cbind(seq(0, 5, length.out = 20))
lineObs <- cos(line[, 1]) + rnorm(20, sd = 0.1)
lineFit <- krigingFit(lineObs, line, "powerExp", smooth = 1)
expect_equal(plot(lineFit)$empirical,
             plainSemivariogram(lineObs, line, 5 / 3, 5 / 45))
lineMap <- plot(krigingCV(lineFit))
expect_identical(lineMap$y, lineMap$zscore)
dev.off()

# gstat's variogram at its defaults bins the same pairs the same way.
if (requireNamespace("gstat", quietly = TRUE) && requireNamespace("sp", quietly = TRUE)) {
    data("meuse", package = "sp", envir = environment())
    meuseKm <- data.frame(x = meuse$x / 1000, y = meuse$y / 1000, z = log(meuse$zinc))
    pdf(NULL)
    ours <- plot(krigingFit(meuseKm$z, meuseKm[, c("x", "y")], smooth = 0.5,
                            nugget = TRUE))$empirical
    dev.off()
    theirs <- gstat::variogram(z ~ 1, locations = ~x + y, data = meuseKm)
    expect_equal(ours$pairs, theirs$np)
    expect_equal(ours$distance, theirs$dist, tolerance = 1e-12)
    expect_equal(ours$gamma, theirs$gamma, tolerance = 1e-12)
}

# The user's graphical parameters win over the methods' defaults, for every
# one a method sets itself (a collision was "formal argument matched by
# multiple actual arguments"); the axes show the user's limits.
pdf(NULL)
userArgs <- list(list(xlim = c(0, 2)), list(ylim = c(0, 5)), list(pch = 3),
                 list(col = "red"), list(cex = 2), list(xlab = "h"),
                 list(asp = 1), list(bg = "yellow"), list(main = "mine"))
for (args in userArgs) {
    label <- names(args)
    expect_silent(do.call(plot, c(list(fit), args)), info = label)
    expect_silent(do.call(plot, c(list(cv, which = 1), args)), info = label)
    expect_silent(do.call(plot, c(list(cv, which = 2), args)), info = label)
}
# par("usr") spans the limits and 4 % more on each side.
plot(fit, xlim = c(0, 2), ylim = c(0, 5))
expect_equal(par("usr"), c(-0.08, 2.08, -0.2, 5.2))
plot(cv, which = 2, xlim = c(1, 3), ylim = c(2, 4), asp = NA)
expect_equal(par("usr"), c(0.92, 3.08, 1.92, 4.08))
expect_error(plot(cv, 1, "red"), "graphical parameters passed to plot\\(\\) must be named")
dev.off()

# A fit where the model overflows at distances shorter than any between its
# sites (Whittle-Matern with its smooth at the bound 100, a range 17 times
# the closest pair): the curve has a gap there, and the plot is drawn.
set.seed(3)
tight <- matrix(runif(80), ncol = 2)
tightObs <- sin(4 * tight[, 1]) + tight[, 2] + rnorm(40, sd = 0.1)
atBound <- krigingFit(tightObs, tight, nugget = TRUE)
pdf(NULL)
gap <- plot(atBound)$model
dev.off()
expect_true(coef(atBound)[["smooth"]] > 99.9)
expect_true(anyNA(gap$gamma) && !is.na(gap$gamma[[1]]) &&
            all(is.finite(gap$gamma[gap$distance >= min(dist(tight))])))
