# GEV trend surfaces: formulas to design matrices, coefficient names, and
# coefficients to parameters. Shared by every fit of GEV margins (gevFit and
# the joint margin-and-dependence fits), so that they read formulas, name
# coefficients and treat covariates the same way.
#
# Observation t of site i has GEV parameters
#   loc   = Xloc[i, ] bLoc     + Tloc[t, ] cLoc
#   scale = Xscale[i, ] bScale + Tscale[t, ] cScale
#   shape = Xshape[i, ] bShape + Tshape[t, ] cShape,
# X the site design matrices (one row per site, from the formulas `loc`,
# `scale`, `shape`) and T the temporal ones (one row per block, from the
# formulas of `temporal`, with no intercept: the site part carries it).
# The coefficient vector is c(bLoc, bScale, bShape, cLoc, cScale, cShape),
# named loc.<column>, scale.<column>, shape.<column>, tempLoc.<column>,
# tempScale.<column>, tempShape.<column>.
#
# Interface:
#   gevDesign(coords, loc, scale, shape, data, temporal, temporalData,
#             nBlocks)
#       the checked model: sites (coordinates with their CRS), the six
#       design matrices, the coefficient names and positions, and what
#       predict needs to rebuild the designs elsewhere.
#   gevSiteDesign(design, coords, frame)
#       the three site design matrices at other locations: `coords` a
#       coordinate matrix, `frame` a data frame of covariates (or NULL).
#   gevTemporalDesign(design, temporalData)
#       the three temporal design matrices for other blocks.
#   gevParameters(site, temporal, coefficients)
#       per-site and per-block parameters from the library's linear
#       predictors: list(site = nSites x 3, trend = nBlocks x 3).
#   gevCoefficientIndex(design) (also design$index)
#       positions of each part in the coefficient vector.

gevParts <- c("loc", "scale", "shape")
gevTemporalParts <- c(loc = "tempLoc", scale = "tempScale", shape = "tempShape")
gevCoordinateNames <- c("x", "y", "z")

gevDesign <- function(coords, loc = ~ 1, scale = ~ 1, shape = ~ 1,
                      data = NULL, temporal = NULL, temporalData = NULL,
                      nBlocks) {
    siteCovariates <- spatialAttributes(coords)
    coords <- siteInput(coords)
    formulas <- list(loc = loc, scale = scale, shape = shape)
    for (part in gevParts) checkOneSided(formulas[[part]], part)
    frame <- siteFrame(coords, data, siteCovariates)
    site <- list()
    terms <- list()
    for (part in gevParts) {
        built <- designMatrix(formulas[[part]], frame, part, "site",
                              intercept = NA)
        site[[part]] <- built$matrix
        terms[[part]] <- built$spec
    }
    temporal <- temporalFormulas(temporal)
    temporalFrame <- temporalFrameOf(temporalData, temporal, nBlocks)
    trend <- list()
    for (part in gevParts) {
        formula <- temporal[[part]]
        if (is.null(formula)) {
            trend[[part]] <- matrix(0, nBlocks, 0L)
            next
        }
        built <- designMatrix(formula, temporalFrame, gevTemporalParts[[part]],
                              "block", intercept = FALSE)
        trend[[part]] <- built$matrix
        terms[[gevTemporalParts[[part]]]] <- built$spec
    }
    if (ncol(site$scale) == 0L)
        kbStop("'scale' has no term: the scale needs at least one, for ",
               "instance ~ 1")
    prefixed <- function(prefix, x)
        if (ncol(x)) paste0(prefix, ".", colnames(x)) else character(0)
    names <- c(unlist(lapply(gevParts, function(k) prefixed(k, site[[k]]))),
               unlist(lapply(gevParts, function(k)
                   prefixed(gevTemporalParts[[k]], trend[[k]]))))
    design <- list(coords = coords, nDims = ncol(coords),
                   nSites = nrow(coords), nBlocks = as.integer(nBlocks),
                   site = site, temporal = trend, names = names,
                   formulas = formulas, temporalFormulas = temporal,
                   specs = terms)
    design$index <- gevCoefficientIndex(design)
    structure(design, class = "gevDesign")
}

# Positions of each part in the coefficient vector, named loc, scale, shape,
# tempLoc, tempScale, tempShape.
gevCoefficientIndex <- function(design) {
    sizes <- c(vapply(design$site[gevParts], ncol, 1L),
               vapply(design$temporal[gevParts], ncol, 1L))
    names(sizes) <- c(gevParts, gevTemporalParts)
    ends <- cumsum(sizes)
    index <- lapply(seq_along(sizes), function(k)
        seq_len(sizes[[k]]) + (ends[[k]] - sizes[[k]]))
    names(index) <- names(sizes)
    index
}

# The site design matrices at other locations, with the fit's terms, factor
# levels and contrasts. `frame` may hold more columns than the formulas use.
gevSiteDesign <- function(design, coords, frame = NULL, name = "targetData") {
    frame <- siteFrame(coords, frame, NULL, name = name)
    site <- list()
    for (part in gevParts)
        site[[part]] <- rebuildDesign(design$specs[[part]], frame, part,
                                      "location", name)
    site
}

# The temporal design matrices for the blocks of `temporalData`.
gevTemporalDesign <- function(design, temporalData, name = "temporalNewdata") {
    n <- NROW(temporalData)
    trend <- list()
    for (part in gevParts) {
        spec <- design$specs[[gevTemporalParts[[part]]]]
        trend[[part]] <- if (is.null(spec)) matrix(0, n, 0L) else
            rebuildDesign(spec, temporalData, gevTemporalParts[[part]], "block",
                          name)
    }
    trend
}

# Per-site parameters (columns loc, scale, shape) and per-block trends from
# the library's linear predictors. Sites whose scale or shape lies outside
# the GEV's region are reported as they are; a caller that needs them
# admissible checks them.
gevParameters <- function(site, temporal, coefficients) {
    .Call(X_gevParameters$address, site$loc, site$scale, site$shape,
          temporal$loc, temporal$scale, temporal$shape,
          as.double(coefficients))
}

# ---- Formulas and frames ---------------------------------------------------

checkOneSided <- function(formula, name) {
    if (!inherits(formula, "formula") || length(formula) != 2L)
        kbStop("'", name, "' must be a one-sided formula such as ~ 1 or ~ x + y")
    invisible(formula)
}

temporalFormulas <- function(temporal) {
    if (is.null(temporal)) return(list())
    if (!is.list(temporal) || inherits(temporal, "formula") ||
        is.null(names(temporal)) || !all(names(temporal) %in% gevParts) ||
        anyDuplicated(names(temporal)))
        kbStop("'temporal' must be NULL or a list with any of the elements ",
               "loc, scale, shape, each a one-sided formula")
    for (part in names(temporal))
        checkOneSided(temporal[[part]], paste0("temporal$", part))
    temporal
}

# The data frame of block covariates, one row per block.
temporalFrameOf <- function(temporalData, temporal, nBlocks) {
    if (!length(temporal)) return(NULL)
    if (is.null(temporalData))
        kbStop("'temporal' has formulas, so 'temporalData' must be a data ",
               "frame with one row per block (row of 'maxima')")
    if (!is.data.frame(temporalData))
        kbStop("'temporalData' must be a data frame, one row per block")
    if (nrow(temporalData) != nBlocks)
        kbStop("'temporalData' has ", nrow(temporalData), " row(s) but ",
               "'maxima' has ", nBlocks, " block(s) (rows); give one row per ",
               "block")
    temporalData
}

# Columns of an sf or terra SpatVector input, which the formulas see besides
# the coordinates.
spatialAttributes <- function(coords) {
    if (inherits(coords, "sf")) {
        needPackage("sf", "coords")
        return(as.data.frame(sf::st_drop_geometry(coords)))
    }
    if (inherits(coords, "SpatVector")) {
        needPackage("terra", "coords")
        frame <- terra::as.data.frame(coords)
        if (ncol(frame)) return(frame)
    }
    NULL
}

# The variables the formulas see at the sites: the coordinates as x, y (z),
# the columns of `data` and of the spatial input itself. A column named like
# a coordinate must hold that coordinate.
siteFrame <- function(coords, data, covariates, name = "data") {
    n <- nrow(coords)
    frame <- as.data.frame(unname(unclass(coords))[, seq_len(ncol(coords)),
                                                   drop = FALSE])
    names(frame) <- gevCoordinateNames[seq_len(ncol(coords))]
    extra <- list(covariates, data)
    labels <- c("coords", name)
    for (k in seq_along(extra)) {
        more <- extra[[k]]
        if (is.null(more)) next
        if (!is.data.frame(more))
            kbStop("'", labels[[k]], "' must be a data frame, one row per ",
                   if (name == "data") "site" else "location")
        if (nrow(more) != n)
            kbStop("'", labels[[k]], "' has ", nrow(more), " row(s) but there ",
                   "are ", n, if (name == "data") " site(s)" else " location(s)")
        for (column in names(more)) {
            if (column %in% names(frame) &&
                column %in% gevCoordinateNames[seq_len(ncol(coords))]) {
                same <- is.numeric(more[[column]]) &&
                    isTRUE(all.equal(as.double(more[[column]]), frame[[column]],
                                     check.attributes = FALSE))
                if (!same)
                    kbStop("column '", column, "' of '", labels[[k]], "' is ",
                           "not the coordinate '", column, "' that the ",
                           "formulas see; rename it")
                next
            }
            frame[[column]] <- more[[column]]
        }
    }
    frame
}

# A design matrix from a one-sided formula over `frame`, and what rebuilding
# it elsewhere needs. intercept = FALSE drops the intercept (and for factors
# keeps the contrasts coding that an intercept implies); NA keeps what the
# formula says.
designMatrix <- function(formula, frame, part, unit, intercept) {
    terms <- stats::terms(formula)
    checkVariables(terms, frame, part, environment(formula))
    if (identical(intercept, FALSE)) attr(terms, "intercept") <- 1L
    mf <- stats::model.frame(terms, frame, na.action = stats::na.pass)
    checkComplete(mf, part, unit)
    # The model frame's terms carry the data-dependent bases (poly(),
    # scale(), splines) as fitted, which new locations must reuse.
    terms <- attr(mf, "terms")
    x <- stats::model.matrix(terms, mf)
    contrasts <- attr(x, "contrasts")
    if (identical(intercept, FALSE))
        x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
    attr(x, "assign") <- NULL
    attr(x, "contrasts") <- NULL
    dimnames(x) <- list(NULL, colnames(x))
    checkFullRank(x, part, intercept = identical(intercept, FALSE))
    list(matrix = x,
         spec = list(terms = stats::delete.response(terms),
                     xlevels = stats::.getXlevels(terms, mf),
                     contrasts = contrasts, columns = colnames(x),
                     dropIntercept = identical(intercept, FALSE)))
}

rebuildDesign <- function(spec, frame, part, unit, name) {
    checkVariables(spec$terms, frame, part, environment(spec$terms), name)
    mf <- tryCatch(stats::model.frame(spec$terms, frame, na.action = stats::na.pass,
                                      xlev = spec$xlevels),
                   error = function(e)
                       kbStop("'", name, "' does not fit the formula of '", part,
                              "': ", conditionMessage(e)))
    checkComplete(mf, part, unit, name)
    x <- stats::model.matrix(spec$terms, mf, contrasts.arg = spec$contrasts)
    if (spec$dropIntercept) x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
    x <- x[, spec$columns, drop = FALSE]
    attr(x, "assign") <- NULL
    attr(x, "contrasts") <- NULL
    dimnames(x) <- list(NULL, spec$columns)
    storage.mode(x) <- "double"
    x
}

# Every variable of a formula is a column of the frame, or an object the
# formula's environment holds (a constant such as pi).
checkVariables <- function(terms, frame, part, env, name = NULL) {
    for (v in all.vars(terms)) {
        if (v %in% names(frame) || formulaConstant(v, env)) next
        kbStop("the formula of '", part, "' uses the unknown variable '", v,
               "'", if (!is.null(name)) paste0(", which '", name, "' lacks"))
    }
}

# A variable that is not a column: a single number the formula's
# environment holds (pi, or a constant of the user's).
formulaConstant <- function(v, env) {
    if (is.null(env) || !exists(v, envir = env)) return(FALSE)
    value <- get(v, envir = env)
    !is.function(value) && length(value) == 1L
}

checkComplete <- function(mf, part, unit, name = NULL) {
    for (column in names(mf)) {
        values <- mf[[column]]
        bad <- if (is.numeric(values)) !is.finite(values) else is.na(values)
        if (any(bad))
            kbStop("the variable '", column, "' of '", part, "' is missing or ",
                   "not finite at ", unit, " ", which(bad)[[1L]],
                   if (!is.null(name)) paste0(" of '", name, "'"))
    }
}

# A collinear design leaves its coefficients undetermined. The columns are
# scaled first, so that coordinates in metres do not look collinear with
# the intercept; temporal terms must also be distinct from the constant that
# the site part carries.
checkFullRank <- function(x, part, intercept) {
    if (!ncol(x)) return(invisible(NULL))
    check <- if (intercept) cbind(1, x) else x
    norms <- sqrt(colSums(check * check))
    if (any(norms == 0)) {
        kbStop("the design of '", part, "' has a column of zeros ('",
               colnames(check)[norms == 0][[1L]], "')")
    }
    scaled <- sweep(check, 2L, norms, "/")
    rank <- qr(scaled, tol = 1e-9)$rank
    if (rank < ncol(check))
        kbStop("the design of '", part, "' is collinear (rank ", rank - intercept,
               " for ", ncol(x), " column(s)", if (intercept)
               ", a temporal trend must not be constant" , "): its ",
               "coefficients are not determined; drop a term")
    invisible(NULL)
}
