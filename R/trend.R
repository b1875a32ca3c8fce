# The kriged field's mean as a linear model (universal kriging):
#   E z(s) = X(s) beta,
# X(s) the row of a model matrix from a one-sided formula over the
# coordinates of s, seen as x, y, z whatever the input calls them, and over
# covariates at s (the columns of `data`, one row per site, and those of an
# sf or SpatVector input). The same terms, factor levels and contrasts give
# the rows at new locations. ~ 1 is ordinary kriging's constant mean.
#
#   trendDesign(trend, coords, data, covariates)
#       the checked design at the sites: list(matrix, columns, constant,
#       terms, xlevels, contrasts, variables).
#   trendAt(design, coords, covariates, name)
#       the design's rows at other locations (coords a matrix, covariates a
#       data frame, a list of them, or NULL).
#   siteTrend(trend, mean, coords, data, covariates)
#       trendDesign for an estimated mean, NULL for a known one.
#   trendCovariates(x)
#       the columns of an sf or SpatVector input, as a data frame, or NULL.

trendCoordinates <- c("x", "y", "z")

trendDesign <- function(trend, coords, data = NULL, covariates = NULL) {
    if (!inherits(trend, "formula") || length(trend) != 2L)
        kbStop("'trend' must be a one-sided formula such as ~ 1, ~ x + y or ",
               "~ sqrt(dist)")
    # A constant mean, the common case, needs no model frame.
    if (isConstantTrend(trend)) return(constantTrend(nrow(coords), trend))
    frame <- trendFrame(coords, list(coords = covariates, data = data), "site")
    terms <- stats::terms(trend)
    trendVariables(terms, frame, environment(trend), "data")
    mf <- stats::model.frame(terms, frame, na.action = stats::na.pass)
    trendComplete(mf, "site", "data")
    x <- stats::model.matrix(terms, mf)
    contrasts <- attr(x, "contrasts")
    x <- plainDesign(x)
    if (ncol(x) == 0L)
        kbStop("'trend' has no term; a known mean is given as 'mean' instead")
    trendRank(x)
    structure(list(matrix = x, columns = colnames(x),
                   constant = identical(colnames(x), "(Intercept)"),
                   terms = terms, xlevels = stats::.getXlevels(terms, mf),
                   contrasts = contrasts, variables = all.vars(terms),
                   formula = trend,
                   # The variables at the sites, for predictions there.
                   siteData = frame[intersect(names(frame), all.vars(terms))]),
              class = "kestrelbannerTrend")
}

constantTrend <- function(n, formula)
    structure(list(matrix = matrix(1, n, 1L, dimnames = list(NULL, "(Intercept)")),
                   columns = "(Intercept)", constant = TRUE,
                   terms = stats::terms(formula), xlevels = list(),
                   contrasts = NULL, variables = character(0),
                   formula = formula, siteData = NULL),
              class = "kestrelbannerTrend")

# `covariates` is a data frame or a list of them (an sf input's columns and
# targetData). The intercept-only design needs no frame: a column of ones.
trendAt <- function(design, coords, covariates = NULL, name = "targetData") {
    if (design$constant)
        return(matrix(1, nrow(coords), 1L, dimnames = list(NULL, "(Intercept)")))
    if (is.data.frame(covariates)) covariates <- list(covariates)
    frame <- trendFrame(coords, covariates, "location", name)
    trendVariables(design$terms, frame, environment(design$terms), name)
    mf <- tryCatch(stats::model.frame(design$terms, frame,
                                      na.action = stats::na.pass,
                                      xlev = design$xlevels),
                   error = function(e)
                       kbStop("'", name, "' does not fit 'trend': ",
                              conditionMessage(e)))
    trendComplete(mf, "location", name)
    x <- stats::model.matrix(design$terms, mf,
                             contrasts.arg = design$contrasts)
    plainDesign(x)[, design$columns, drop = FALSE]
}

trendCovariates <- function(x) {
    if (inherits(x, "sf"))
        return(as.data.frame(sf::st_drop_geometry(x)))
    if (inherits(x, "SpatVector")) {
        frame <- terra::as.data.frame(x)
        if (ncol(frame)) return(frame)
    }
    NULL
}

# A double matrix with column names only.
plainDesign <- function(x) {
    columns <- colnames(x)
    x <- unclass(x)
    attributes(x) <- list(dim = dim(x))
    storage.mode(x) <- "double"
    colnames(x) <- columns
    x
}

# The variables the formula sees: the coordinates as x, y, z, then each
# frame's columns. A column named like a coordinate must hold it, so that
# `data = meuse` with its own x and y is fine and a different x is not.
trendFrame <- function(coords, frames, unit, name = "data") {
    nDims <- min(ncol(coords), length(trendCoordinates))
    seen <- trendCoordinates[seq_len(nDims)]
    frame <- as.data.frame(matrix(as.double(coords[, seq_len(nDims)]),
                                  ncol = nDims, dimnames = list(NULL, seen)))
    labels <- names(frames)
    if (is.null(labels)) labels <- rep(name, length(frames))
    labels[labels == ""] <- name
    for (k in seq_along(frames)) {
        more <- frames[[k]]
        if (is.null(more)) next
        if (!is.data.frame(more))
            kbStop("'", labels[[k]], "' must be a data frame, one row per ",
                   unit)
        if (nrow(more) != nrow(coords))
            kbStop("'", labels[[k]], "' has ", nrow(more), " row(s) but there ",
                   "are ", nrow(coords), " ", unit, "(s)")
        for (column in names(more)) {
            if (column %in% seen) {
                same <- is.numeric(more[[column]]) &&
                    isTRUE(all.equal(as.double(more[[column]]), frame[[column]],
                                     check.attributes = FALSE,
                                     tolerance = 1e-10))
                if (!same)
                    kbStop("column '", column, "' of '", labels[[k]], "' is ",
                           "not the coordinate '", column, "' that 'trend' ",
                           "sees; rename it")
                next
            }
            frame[[column]] <- more[[column]]
        }
    }
    frame
}

# Every variable is a column, or a constant of the formula's environment
# (such as pi).
trendVariables <- function(terms, frame, env, name) {
    for (v in all.vars(terms)) {
        if (v %in% names(frame) || trendConstant(v, env)) next
        kbStop("'trend' uses the variable '", v, "', which is not a ",
               "coordinate (x, y, z) nor a column of '", name, "'")
    }
}

trendConstant <- function(v, env) {
    if (is.null(env) || !exists(v, envir = env)) return(FALSE)
    value <- get(v, envir = env)
    !is.function(value) && length(value) == 1L
}

trendComplete <- function(mf, unit, name) {
    for (column in names(mf)) {
        values <- mf[[column]]
        bad <- if (is.numeric(values)) !is.finite(values) else is.na(values)
        if (any(bad))
            kbStop("'trend' term '", column, "' is missing or not finite at ",
                   unit, " ", which(bad)[[1L]], " of '", name, "'")
    }
}

# A collinear design leaves its coefficients undetermined. Columns are
# scaled first, so that coordinates in metres do not look collinear with
# the intercept.
trendRank <- function(x) {
    norms <- sqrt(colSums(x * x))
    if (any(norms == 0))
        kbStop("the design of 'trend' has a column of zeros ('",
               colnames(x)[norms == 0][[1L]], "')")
    rank <- qr(sweep(x, 2L, norms, "/"), tol = 1e-9)$rank
    if (rank < ncol(x))
        kbStop("the design of 'trend' is collinear (rank ", rank, " for ",
               ncol(x), " columns): its coefficients are not determined; ",
               "drop a term")
    invisible(NULL)
}

# The trend's design at the sites, or NULL for a known mean; a trend with a
# known mean is an error.
siteTrend <- function(trend, mean, coords, data, covariates) {
    if (!is.null(mean)) {
        if (!isConstantTrend(trend))
            kbStop("'mean' is fixed, so there is no trend to estimate: give ",
                   "'mean' = NULL with 'trend', or leave 'trend' = ~ 1")
        return(NULL)
    }
    trendDesign(trend, coords, data, covariates)
}

isConstantTrend <- function(trend)
    inherits(trend, "formula") && length(trend) == 2L &&
        (identical(trend[[2L]], 1) || identical(trend[[2L]], 1L))
