# The per-site check of a GEV fit, the warning of an undetermined
# information matrix, and a site with one maximum.
library(kestrelbanner)
kb <- asNamespace("kestrelbanner")

# Eight stations of one GEV, but the last two with a location 3 scales
# higher: the pooled fit misses them, and their own tests say so.
set.seed(4)
coords <- cbind(x = runif(8, 0, 100), y = runif(8, 0, 100))
rownames(coords) <- paste0("station", LETTERS[1:8])
shift <- rep(c(0, 3), c(6, 2))
maxima <- sapply(1:8, function(k) 10 + 2 * (shift[[k]] - log(-log(runif(60)))))
fit <- gevFit(maxima, coords)
tests <- kb$gevSiteTests(fit)

# Against ks.test of each site's maxima through evd::pgev at the fitted
# margins (predict at the sites).
if (requireNamespace("evd", quietly = TRUE)) {
    margins <- predict(fit)
    for (k in 1:8) {
        u <- evd::pgev(maxima[, k], margins[k, "loc"], margins[k, "scale"],
                       margins[k, "shape"])
        reference <- ks.test(u, "punif")
        expect_equal(tests$statistic[[k]], unname(reference$statistic), info = k)
        expect_equal(tests$p.value[[k]], reference$p.value, info = k)
    }
}
expect_identical(tests$site, rownames(coords))
expect_identical(tests$n, rep(60, 8))
expect_true(all(tests$p.value[7:8] < 0.001))
expect_true(all(rank(tests$p.value)[7:8] <= 2))

# Names: the coordinates' row names, else the maxima's column names, else
# numbers; a site with missing years is tested on the years it has.
named <- maxima
colnames(named) <- paste0("column", 1:8)
named[1:20, 2] <- NA
bare <- unname(coords)
expect_identical(kb$gevSiteTests(gevFit(named, bare))$site, colnames(named))
expect_identical(kb$gevSiteTests(gevFit(named, bare))$n[[2]], 40)
expect_identical(kb$gevSiteTests(gevFit(maxima, bare))$site, paste("site", 1:8))

# It draws, alone or beside the others, by number or name.
pdf(NULL)
expect_silent(plot(fit, which = "sites"))
expect_silent(plot(fit, which = 4))
expect_silent(plot(fit, which = c("probability", "sites"), ask = FALSE))
expect_error(plot(fit, which = 5), "'which' must hold plot numbers from 1 to 4")
expect_error(plot(fit, which = "qq"), "\"sites\"")
dev.off()

# ---- An undetermined information matrix ----------------------------------

# Singular (a coefficient the maxima say nothing about) or indefinite: NA
# standard errors, with the class, never silent; summary warns once.
information <- "kestrelbannerInformationWarning"
broken <- list(
    singular = function(h) { h[1, ] <- h[, 1] <- 0; h },
    indefinite = function(h) { h[2, 2] <- -h[2, 2]; h },
    missing = function(h) NULL,
    notFinite = function(h) { h[1, 1] <- NaN; h })
for (case in names(broken)) {
    bad <- fit
    bad["information"] <- list(broken[[case]](fit$information))
    expect_warning(v <- vcov(bad), class = information, info = case)
    expect_true(all(is.na(v)), info = case)
    expect_identical(dimnames(v), dimnames(vcov(fit)), info = case)
    expect_warning(vcov(bad, type = "hessian"), class = information, info = case)
    count <- 0L
    s <- withCallingHandlers(summary(bad), warning = function(w) {
        count <<- count + 1L
        invokeRestart("muffleWarning")
    })
    expect_equal(count, 1L, info = case)
    expect_true(all(is.na(s$coefficients[, "Std. Error"])), info = case)
}
expect_silent(vcov(fit))

# ---- A site with one maximum ------------------------------------------------

# Five stations near 300 and one whose only maximum is 20: with a location
# of its own it starts from that maximum and is fitted; with one location
# for all, the start is -Inf there, and the message names it.
set.seed(2)
level <- matrix(rnorm(20 * 6, 300, 0.3), 20, 6,
                dimnames = list(NULL, rownames(coords)[1:6]))
level[, 3] <- NA
level[1, 3] <- 20
perSite <- data.frame(station = factor(rownames(coords)[1:6]))
own <- gevFit(level, coords[1:6, ], loc = ~ station, data = perSite)
expect_equal(own$convergence, 0L)
expect_true(abs(sum(coef(own)[c("loc.(Intercept)", "loc.stationstationC")]) -
                20) < 1)
expect_error(gevFit(level, coords[1:6, ]),
             "-Inf at site 'stationC' \\(1 maximum\\).*give 'start'")
expect_error(gevFit(unname(level), unname(coords[1:6, ])),
             "-Inf at site 3 \\(1 maximum\\)")
