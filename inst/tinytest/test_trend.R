# Universal kriging: a trend in the coordinates and covariates, against
# gstat's krige and krige.cv on the Meuse data, the weights' unbiasedness,
# the same trend read from data frames, sf points and raster layers, and
# the fit's predictions.
source("helpers.R", local = TRUE)

hasGstat <- requireNamespace("gstat", quietly = TRUE) &&
    requireNamespace("sp", quietly = TRUE)

# ---- gstat ------------------------------------------------------------------
# gstat's variances are those of a new observation, the nugget included;
# ours are the noise-free field's, so they differ by the nugget exactly.
# gstat's "Mat" with kappa is whittleMatern with smooth = kappa, its "Exp"
# whittleMatern with smooth 1/2.
if (hasGstat) {
    data("meuse", package = "sp", envir = environment())
    data("meuse.grid", package = "sp", envir = environment())
    sites <- cbind(meuse$x, meuse$y)
    grid <- cbind(meuse.grid$x, meuse.grid$y)
    spSites <- meuse
    sp::coordinates(spSites) <- ~ x + y
    spGrid <- meuse.grid
    sp::coordinates(spGrid) <- ~ x + y
    cases <- list(
        list(formula = log(zinc) ~ sqrt(dist), trend = ~ sqrt(dist),
             vgm = gstat::vgm(0.5, "Mat", 300, 0.05, kappa = 1.2),
             model = list("whittleMatern", 0.5, 300, 1.2), nugget = 0.05),
        list(formula = log(zinc) ~ x + y, trend = ~ x + y,
             vgm = gstat::vgm(0.6, "Exp", 400, 0.1),
             model = list("whittleMatern", 0.6, 400, 0.5), nugget = 0.1),
        # A factor: its levels and contrasts carried to the grid.
        list(formula = log(zinc) ~ sqrt(dist) + ffreq, trend = ~ sqrt(dist) + ffreq,
             vgm = gstat::vgm(0.4, "Mat", 250, 0.08, kappa = 0.8),
             model = list("whittleMatern", 0.4, 250, 0.8), nugget = 0.08))
    for (case in cases) {
        label <- deparse1(case$formula)
        theirs <- gstat::krige(case$formula, spSites, spGrid, model = case$vgm,
                               debug.level = 0)
        ours <- do.call(krigingPredict, c(
            list(log(meuse$zinc), sites, grid), case$model,
            list(nugget = case$nugget, trend = case$trend, data = meuse,
                 targetData = meuse.grid)))
        expect_equal(unname(ours$prediction), theirs$var1.pred, tolerance = 1e-8,
                     info = label)
        expect_equal(unname(ours$variance) + case$nugget, theirs$var1.var,
                     tolerance = 1e-8, info = label)
        # The coefficients are gstat's generalised least-squares estimate:
        # with BLUE = TRUE it predicts the trend alone.
        blue <- predict(gstat::gstat(NULL, "z", case$formula, spSites,
                                     model = case$vgm),
                        spGrid[1:5, ], BLUE = TRUE, debug.level = 0)
        expect_equal(drop(model.matrix(case$trend, meuse.grid[1:5, ]) %*% ours$trend),
                     blue$z.pred, tolerance = 1e-8, check.attributes = FALSE,
                     info = label)
        expect_identical(names(ours$trend),
                         colnames(model.matrix(case$trend, meuse)), info = label)

        # Leave-one-out, the trend estimated again without each site.
        cv <- gstat::krige.cv(case$formula, spSites, model = case$vgm,
                              debug.level = 0)
        loo <- do.call(krigingCV, c(list(log(meuse$zinc), sites), case$model,
                                    list(nugget = case$nugget, trend = case$trend,
                                         data = meuse)))
        expect_equal(loo$prediction, cv$var1.pred, tolerance = 1e-8, info = label)
        expect_equal(loo$variance, cv$var1.var, tolerance = 1e-8, info = label)
        expect_equal(loo$zscore, cv$zscore, tolerance = 1e-8, info = label)
    }
}

# ---- The weights reproduce the trend ----------------------------------------
# Universal-kriging weights w satisfy X'w = x0 at every location, and the
# prediction is w'z.
set.seed(5)
sites <- matrix(runif(80), ncol = 2)
elevation <- data.frame(elev = sin(3 * sites[, 1]) + sites[, 2]^2)
obs <- 1 + 2 * sites[, 1] - elevation$elev + rnorm(40, sd = 0.3)
targets <- matrix(runif(30), ncol = 2)
targetElevation <- data.frame(elev = sin(3 * targets[, 1]) + targets[, 2]^2)
for (nugget in c(0, 0.05)) {
    kriged <- krigingPredict(obs, sites, targets, "cauchy", 1, 0.3, 1.5,
                             nugget = nugget, trend = ~ x + elev, data = elevation,
                             targetData = targetElevation, weights = TRUE)
    design <- cbind(1, sites[, 1], elevation$elev)
    atTargets <- cbind(1, targets[, 1], targetElevation$elev)
    expect_equal(crossprod(kriged$weights, design), atTargets, tolerance = 1e-10,
                 check.attributes = FALSE, info = paste("nugget", nugget))
    expect_equal(drop(crossprod(kriged$weights, obs)), unname(kriged$prediction),
                 tolerance = 1e-10, info = paste("nugget", nugget))
    # The variance is the weights' error variance under the model.
    h <- as.matrix(dist(sites))
    cov <- refCovariance(h, "cauchy", 1, 0.3, 1.5) + nugget * diag(40)
    c0 <- refCovariance(crossDistance(sites, targets), "cauchy", 1, 0.3, 1.5)
    w <- kriged$weights
    expect_equal(unname(kriged$variance),
                 1 - 2 * colSums(w * c0) + colSums(w * (cov %*% w)),
                 tolerance = 1e-10, check.attributes = FALSE, info = paste("nugget", nugget))
}

# The trend's rows travel with the locations' chunks (of 64 locations or
# multiples): any chunk size gives the same bits.
many <- matrix(runif(600), ncol = 2)
manyElevation <- data.frame(elev = sin(3 * many[, 1]) + many[, 2]^2)
chunked <- lapply(list(NULL, 64, 128, 200), function(size)
    krigingPredict(obs, sites, many, "cauchy", 1, 0.3, 1.5, nugget = 0.05,
                   trend = ~ x + elev, data = elevation,
                   targetData = manyElevation, chunkSize = size,
                   weights = TRUE))
for (k in 2:4) expect_identical(chunked[[k]], chunked[[1L]], info = k)

# ---- The same trend from every kind of input ---------------------------------
# A data column named like a coordinate must be that coordinate; the
# formula sees the coordinates as x and y whatever the input calls them.
named <- sites
colnames(named) <- c("east", "north")
reference <- krigingPredict(obs, sites, targets, "cauchy", 1, 0.3, 1.5,
                            trend = ~ x + elev, data = elevation,
                            targetData = targetElevation)
expect_identical(krigingPredict(obs, named, targets, "cauchy", 1, 0.3, 1.5,
                                trend = ~ x + elev,
                                data = cbind(elevation, x = sites[, 1]),
                                targetData = targetElevation)$prediction,
                 reference$prediction)
if (requireNamespace("sf", quietly = TRUE)) {
    siteSf <- sf::st_as_sf(data.frame(sites, elevation), coords = c("X1", "X2"))
    targetSf <- sf::st_as_sf(data.frame(targets, targetElevation),
                             coords = c("X1", "X2"))
    fromSf <- krigingPredict(obs, siteSf, targetSf, "cauchy", 1, 0.3, 1.5,
                             trend = ~ x + elev)
    expect_identical(fromSf$prediction, unname(reference$prediction))
    expect_identical(fromSf$se, sqrt(unname(reference$variance)))
}
if (requireNamespace("terra", quietly = TRUE)) {
    # A raster whose layer elev is the covariate; NA cells of the mask or of
    # the covariate are skipped.
    template <- terra::rast(nrows = 6, ncols = 5, xmin = 0, xmax = 1, ymin = 0,
                            ymax = 1, crs = "")
    cells <- terra::xyFromCell(template, seq_len(terra::ncell(template)))
    elev <- sin(3 * cells[, 1]) + cells[, 2]^2
    mask <- rep(1, nrow(cells))
    mask[c(2, 9)] <- NA
    elev[c(4, 9, 17)] <- NA
    layers <- terra::rast(template, nlyrs = 2, names = c("mask", "elev"))
    terra::values(layers) <- cbind(mask, elev)
    kriged <- krigingPredict(obs, sites, layers, "cauchy", 1, 0.3, 1.5,
                             trend = ~ x + elev, data = elevation)
    inside <- !is.na(mask) & !is.na(elev)
    direct <- krigingPredict(obs, sites, cells[inside, ], "cauchy", 1, 0.3, 1.5,
                             trend = ~ x + elev, data = elevation,
                             targetData = data.frame(elev = elev[inside]))
    got <- terra::values(kriged)
    expect_identical(got[inside, "prediction"], unname(direct$prediction))
    expect_identical(got[inside, "se"], sqrt(unname(direct$variance)))
    expect_true(all(is.na(got[!inside, ])))
    # The covariate from a raster of its own, on the same grid.
    separate <- krigingPredict(obs, sites, layers[["mask"]], "cauchy", 1, 0.3,
                               1.5, trend = ~ x + elev, data = elevation,
                               targetData = layers[["elev"]])
    expect_identical(terra::values(separate), got)
    expect_error(krigingPredict(obs, sites, layers[["mask"]], "cauchy", 1, 0.3,
                                1.5, trend = ~ x + elev, data = elevation),
                 "'elev', which is not a layer of the raster 'newdata'")
    expect_error(krigingPredict(obs, sites, layers[["mask"]], "cauchy", 1, 0.3,
                                1.5, trend = ~ x + elev, data = elevation,
                                targetData = terra::rast(nrows = 3, ncols = 5, crs = "")),
                 "'targetData' must be on the grid of 'newdata'")
}

# A data-dependent basis (poly(), scale()) is the sites' at the locations
# too, so it spans what the plain polynomial spans and predicts the same; a
# basis recomputed from the locations' own values would not.
plain <- krigingPredict(obs, sites, targets, "cauchy", 1, 0.3, 1.5,
                        trend = ~ x + I(x^2) + elev, data = elevation,
                        targetData = targetElevation)
for (trend in list(~ poly(x, 2) + elev, ~ poly(x, 2) + scale(elev))) {
    based <- krigingPredict(obs, sites, targets, "cauchy", 1, 0.3, 1.5,
                            trend = trend, data = elevation,
                            targetData = targetElevation)
    expect_equal(based$prediction, plain$prediction, tolerance = 1e-10,
                 info = deparse1(trend))
    expect_equal(based$variance, plain$variance, tolerance = 1e-10,
                 info = deparse1(trend))
}

# ---- The fit's trend ---------------------------------------------------------
# predict() rebuilds the trend at new locations from targetData, and at the
# sites from the fit's own data; it is krigingPredict at the fit's estimates.
fit <- krigingFit(obs, sites, "cauchy", smooth = 1.5, nugget = TRUE,
                  trend = ~ x + elev, data = elevation)
p <- coef(fit)
expect_identical(names(p), c("sill", "range", "smooth", "nugget",
                             "trend.(Intercept)", "trend.x", "trend.elev"))
direct <- krigingPredict(obs, sites, targets, "cauchy", p[["sill"]], p[["range"]],
                         1.5, nugget = p[["nugget"]], trend = ~ x + elev,
                         data = elevation, targetData = targetElevation)
expect_identical(predict(fit, targets, targetData = targetElevation),
                 list(fit = direct$prediction, se.fit = sqrt(direct$variance)))
expect_equal(unname(direct$trend), unname(p[5:7]), tolerance = 1e-10)
atSites <- krigingPredict(obs, sites, sites, "cauchy", p[["sill"]], p[["range"]],
                          1.5, nugget = p[["nugget"]], trend = ~ x + elev,
                          data = elevation, targetData = elevation)
expect_identical(predict(fit, se.fit = FALSE), atSites$prediction)
expect_identical(krigingCV(fit)$prediction,
                 krigingCV(obs, sites, "cauchy", p[["sill"]], p[["range"]], 1.5,
                           nugget = p[["nugget"]], trend = ~ x + elev,
                           data = elevation)$prediction)
expect_error(predict(fit, targets), "'trend' uses the unknown variable 'elev'")

# ---- Bad trends ---------------------------------------------------------------
bad <- list(
    list(list(trend = ~ x, mean = 1), "'mean' is fixed, so there is no trend"),
    list(list(trend = y ~ x), "'trend' must be a one-sided formula"),
    list(list(trend = "x"), "'trend' must be a one-sided formula"),
    list(list(trend = ~ 0), "'trend' has no term"),
    list(list(trend = ~ depth), "'trend' uses the unknown variable 'depth'"),
    list(list(trend = ~ elev, data = data.frame(elev = 1:3)),
         "'data' has 3 row\\(s\\) but there are 40 site\\(s\\)"),
    list(list(trend = ~ elev, data = as.matrix(elevation)),
         "'data' must be a data frame"),
    list(list(trend = ~ x, data = data.frame(x = sites[, 2])),
         "column 'x' of 'data' is not the coordinate 'x'"),
    list(list(trend = ~ elev, data = data.frame(elev = replace(elevation$elev, 7, NA))),
         "'trend' term 'elev' is missing or not finite at site 7"),
    list(list(trend = ~ x + I(2 * x)), "the design of 'trend' is collinear"),
    list(list(trend = ~ elev, data = elevation,
              targetData = data.frame(elev = c(1, NA, rep(1, 13)))),
         "'trend' term 'elev' is missing or not finite at location 2 of 'targetData'"))
for (case in bad) {
    args <- utils::modifyList(list(obs = obs, coords = sites, targetCoords = targets,
                                   model = "cauchy", sill = 1, range = 0.3,
                                   smooth = 1.5, targetData = targetElevation),
                              case[[1L]])
    expect_error(do.call(krigingPredict, args), case[[2L]],
                 info = deparse1(case[[1L]]))
}
expect_error(krigingFit(obs, sites, "cauchy", smooth = 1.5, trend = ~ x,
                        mean = 0), "'mean' is fixed, so there is no trend")
expect_error(krigingCV(obs, sites, "cauchy", 1, 0.3, 1.5, trend = ~ depth),
             "'trend' uses the unknown variable 'depth'")

# ---- Chunks shared out over workers --------------------------------------------
# Every location once, in order, in chunks no wider than asked and aligned
# to whole blocks; each worker's share within one block of the others'.
alignment <- kestrelbanner:::chunkAlignment
for (case in list(c(1e5, 2816, 8), c(1e5, 2816, 2), c(200, 64, 3),
                  c(65, 64, 8), c(1, 64, 4), c(1000, 640, Inf))) {
    label <- paste(case, collapse = " ")
    chunks <- kestrelbanner:::balancedChunks(case[[1]], case[[2]], case[[3]])
    bounds <- do.call(rbind, chunks)
    expect_identical(as.vector(bounds[, 1]), c(1, bounds[-nrow(bounds), 2] + 1),
                     info = label)
    expect_identical(bounds[nrow(bounds), 2], case[[1]], info = label)
    sizes <- bounds[, 2] - bounds[, 1] + 1
    expect_true(all(sizes <= case[[2]]), info = label)
    group <- attr(chunks, "group")
    expect_true(all(diff(group) %in% c(0, 1)), info = label)
    # Chunks start on block boundaries.
    expect_true(all((bounds[, 1] - 1) %% alignment == 0), info = label)
    shares <- tapply(sizes, group, sum)
    if (length(shares) > 1L)
        expect_true(max(shares[-length(shares)]) - min(shares) <= alignment,
                    info = label)
}

# ---- The fit's semivariogram is that of the residuals -------------------------
# A steep trend in x dominates the raw squared differences; the plot shows
# the residuals' semivariogram, which levels off at the fitted sill and
# nugget as the model's does.
set.seed(9)
steepSites <- matrix(runif(200), ncol = 2)
steep <- 20 * steepSites[, 1] +
    drop(crossprod(chol(refCovariance(as.matrix(dist(steepSites)), "cauchy", 1,
                                      0.05, 1) + 0.05 * diag(100)), rnorm(100)))
steepFit <- krigingFit(steep, steepSites, "cauchy", smooth = 1, nugget = TRUE,
                       trend = ~ x)
grDevices::pdf(NULL)
drawn <- plot(steepFit)
grDevices::dev.off()
level <- coef(steepFit)[["sill"]] + coef(steepFit)[["nugget"]]
expect_true(max(drawn$empirical$gamma) < 2 * level,
            info = sprintf("largest bin %.3g, sill + nugget %.3g",
                           max(drawn$empirical$gamma), level))
