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
#   gevSiteDesign(design, coords, frames, name)
#       the three site design matrices at other locations: `coords` a
#       coordinate matrix, `frames` a named list of data frames of
#       covariates (or NULL).
#   gevTemporalDesign(design, temporalData)
#       the three temporal design matrices for other blocks.
#   gevParameters(site, temporal, coefficients)
#       per-site and per-block parameters from the library's
#       dsgnmat2Param and dsgnmat2temptrend: list(site = nSites x 3,
#       trend = nBlocks x 3), the site matrix with a logical attribute
#       "admissible" per site.
#   gevBlockParameters(site, trend, coefficients)
#       the parameters of one block at the rows of `site`: nSites x 3.
#   gevCoefficientIndex(design) (also design$index)
#       positions of each part in the coefficient vector.
#
# The formulas' conventions (coordinates, covariates, recipes, rank) are
# R/covariates-design.R's, shared with the kriging trend.

gevParts <- c("loc", "scale", "shape")
gevTemporalParts <- c(loc = "tempLoc", scale = "tempScale", shape = "tempShape")
# Messages name a temporal formula as the user wrote it.
temporalLabel <- function(part) paste0("temporal$", part)

gevDesign <- function(coords, loc = ~ 1, scale = ~ 1, shape = ~ 1,
                      data = NULL, temporal = NULL, temporalData = NULL,
                      nBlocks) {
    siteCovariates <- spatialAttributes(coords)
    coords <- siteInput(coords)
    formulas <- list(loc = loc, scale = scale, shape = shape)
    for (part in gevParts) checkOneSided(formulas[[part]], part)
    frame <- covariateFrame(coords, list(coords = siteCovariates, data = data),
                            "site")
    site <- list()
    terms <- list()
    for (part in gevParts) {
        built <- formulaDesign(formulas[[part]], frame, part, "site", "data")
        site[[part]] <- built$matrix
        terms[[part]] <- built$recipe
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
        built <- formulaDesign(formula, temporalFrame, temporalLabel(part),
                               "block", "temporalData", intercept = FALSE)
        trend[[part]] <- built$matrix
        terms[[gevTemporalParts[[part]]]] <- built$recipe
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
                   recipes = terms)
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

# The site design matrices at other locations, with the fit's recipes. The
# frames may hold more columns than the formulas use; `name` is the
# argument that messages name.
gevSiteDesign <- function(design, coords, frames = NULL, name = "targetData") {
    frame <- covariateFrame(coords, frames, "location")
    site <- list()
    for (part in gevParts)
        site[[part]] <- recipeDesign(design$recipes[[part]], frame, part,
                                     "location", name)
    site
}

# The temporal design matrices for the blocks of `temporalData`.
gevTemporalDesign <- function(design, temporalData, name = "temporalNewdata") {
    n <- NROW(temporalData)
    trend <- list()
    for (part in gevParts) {
        recipe <- design$recipes[[gevTemporalParts[[part]]]]
        trend[[part]] <- if (is.null(recipe)) matrix(0, n, 0L) else
            recipeDesign(recipe, temporalData, temporalLabel(part), "block",
                         name)
    }
    trend
}

# Per-site parameters (columns loc, scale, shape) and per-block trends from
# the library's dsgnmat2Param and dsgnmat2temptrend. A site the library
# refuses (scale <= 0 or shape <= -1) keeps what it formed, its shape NA
# after a scale <= 0 (the library does not form it), and FALSE in the site
# matrix's logical attribute "admissible"; return levels and predictions
# there are NA where a parameter is.
gevParameters <- function(site, temporal, coefficients) {
    .Call(X_gevParameters$address, site$loc, site$scale, site$shape,
          temporal$loc, temporal$scale, temporal$shape,
          as.double(coefficients))
}

# The parameters of one block at the rows of `site` (columns loc, scale,
# shape): each location's site part plus the block's trend, the one row of
# the temporal designs `trend`.
gevBlockParameters <- function(site, trend, coefficients) {
    p <- gevParameters(site, trend, coefficients)
    out <- p$site
    attr(out, "admissible") <- NULL
    for (part in gevParts) out[, part] <- out[, part] + p$trend[1L, part]
    out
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
        checkOneSided(temporal[[part]], temporalLabel(part))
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
