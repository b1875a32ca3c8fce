# The kriged field's mean as a linear model (universal kriging):
#   E z(s) = X(s) beta,
# X(s) the row of a model matrix from a one-sided formula over the
# coordinates of s, seen as x, y, z whatever the input calls them, and over
# covariates at s (the columns of `data`, one row per site, and those of an
# sf or SpatVector input). The design's recipe (terms with their
# data-dependent bases, factor levels, contrasts) gives the rows at new
# locations. ~ 1 is ordinary kriging's constant mean.
#
#   trendDesign(trend, coords, data, covariates)
#       the checked design at the sites: list(matrix, columns, constant,
#       recipe, variables, formula, siteData).
#   trendAt(design, coords, covariates, name)
#       the design's rows at other locations (coords a matrix, covariates a
#       data frame, a named list of them, or NULL).
#   siteTrend(trend, mean, coords, data, covariates)
#       trendDesign for an estimated mean, NULL for a known one.
#
# The formulas' conventions (coordinates, covariates, recipes, rank) are
# R/covariates-design.R's, shared with the GEV trend surfaces.

trendDesign <- function(trend, coords, data = NULL, covariates = NULL) {
    if (!inherits(trend, "formula") || length(trend) != 2L)
        kbStop("'trend' must be a one-sided formula such as ~ 1, ~ x + y or ",
               "~ sqrt(dist)")
    # A constant mean, the common case, needs no model frame.
    if (isConstantTrend(trend)) return(constantTrend(nrow(coords), trend))
    frame <- covariateFrame(coords, list(coords = covariates, data = data),
                            "site")
    built <- formulaDesign(trend, frame, "trend", "site", "data")
    x <- built$matrix
    if (ncol(x) == 0L)
        kbStop("'trend' has no term; a known mean is given as 'mean' instead")
    variables <- all.vars(built$recipe$terms)
    structure(list(matrix = x, columns = colnames(x),
                   constant = identical(colnames(x), "(Intercept)"),
                   recipe = built$recipe, variables = variables,
                   formula = trend,
                   # The variables at the sites, for predictions there.
                   siteData = frame[intersect(names(frame), variables)]),
              class = "kestrelbannerTrend")
}

constantTrend <- function(n, formula)
    structure(list(matrix = interceptDesign(n),
                   columns = "(Intercept)", constant = TRUE, recipe = NULL,
                   variables = character(0), formula = formula,
                   siteData = NULL),
              class = "kestrelbannerTrend")

# The constant mean's design at n places: a column of ones.
interceptDesign <- function(n)
    matrix(1, n, 1L, dimnames = list(NULL, "(Intercept)"))

# `covariates` is a data frame (the argument `name`) or a named list of them
# (a spatial input's columns and targetData). The intercept-only design
# needs no frame: a column of ones.
trendAt <- function(design, coords, covariates = NULL, name = "targetData") {
    if (design$constant) return(interceptDesign(nrow(coords)))
    if (is.data.frame(covariates))
        covariates <- stats::setNames(list(covariates), name)
    frame <- covariateFrame(coords, covariates, "location")
    recipeDesign(design$recipe, frame, "trend", "location", name)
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
