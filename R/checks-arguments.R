# Argument checks shared by every function of the package.
#
# .C checks nothing: it passes a pointer to a copy of each vector, and the
# registration declares no argument types, so a vector that is too short or of
# the wrong type makes the native code read past R's memory. Every argument is
# therefore coerced and checked here, before any .C call, and a bad one stops
# with a message that names it.

# Model names and their codes in the library.
kbModelCodes <- c(whittleMatern = 1L, cauchy = 2L, powerExp = 3L,
                  bessel = 4L, caugen = 5L)

# Every model's name as a reader writes it, for titles, legends and
# printed output: the covariance models of kbModelCodes and the max-stable
# models.
modelLabels <- c(whittleMatern = "Whittle-Matern", cauchy = "Cauchy",
                 powerExp = "powered exponential", bessel = "Bessel",
                 caugen = "generalized Cauchy", smith = "Smith",
                 schlather = "Schlather", geometric = "geometric Gaussian",
                 brownResnick = "Brown-Resnick")

modelLabel <- function(name)
    if (name %in% names(modelLabels)) modelLabels[[name]] else name

kbStop <- function(...) stop(..., call. = FALSE)

# An error of class `class` (and "kestrelbannerError"), for failures that
# code must tell apart by class rather than by the text of the message;
# `fields` are kept in the condition.
kbError <- function(class, ..., fields = list())
    stop(structure(class = c(class, "kestrelbannerError", "error", "condition"),
                   c(list(message = paste0(...), call = NULL), fields)))

# Optimiser settings: a list of named elements, each one of the defaults',
# merged with them. Each caller then checks the values of its settings.
controlSettings <- function(control, defaults) {
    if (!is.list(control))
        kbStop("'control' must be a list")
    if (length(control) &&
        (is.null(names(control)) || any(names(control) == "")))
        kbStop("'control' must be a list with named elements")
    unknown <- setdiff(names(control), names(defaults))
    if (length(unknown))
        kbStop("'control' has unknown element(s) ",
               paste0("'", unknown, "'", collapse = ", "), "; the known ones are ",
               paste0("'", names(defaults), "'", collapse = ", "))
    utils::modifyList(defaults, control)
}

# `model` as a model code: a name from kbModelCodes or one of the codes.
modelCode <- function(model) {
    if (length(model) != 1L || (!is.character(model) && !is.numeric(model)) ||
        is.na(model))
        kbStop("'model' must be one model name or one model code")
    if (is.character(model)) {
        if (!model %in% names(kbModelCodes))
            kbStop("unknown model '", model, "'; the models are ",
                   paste0("'", names(kbModelCodes), "'", collapse = ", "))
        return(kbModelCodes[[model]])
    }
    if (!model %in% kbModelCodes)
        kbStop("model code ", model, " is not one of 1 to 5")
    as.integer(model)
}

# A single finite number, as a double.
finiteScalar <- function(x, name) {
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x))
        kbStop("'", name, "' must be a single finite number")
    as.double(x)
}

# A single finite number >= 0, as a double.
nonNegativeScalar <- function(x, name) {
    x <- finiteScalar(x, name)
    if (x < 0) kbStop("'", name, "' must not be negative")
    x
}

# A single whole number >= 1, or NULL.
countOrNull <- function(x, name) {
    if (is.null(x)) return(NULL)
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 1 ||
        x != round(x))
        kbStop("'", name, "' must be NULL or a single whole number >= 1")
    x
}

# A number of threads for the package's native loops: a single whole
# number >= 1, as an integer.
threadCount <- function(x, name) {
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 1 ||
        x != round(x) || x > .Machine$integer.max)
        kbStop("'", name, "' must be a positive whole number (a number of threads)")
    as.integer(x)
}

# The threads of the package's native loops unless a call says otherwise:
# getOption("kestrelbanner.threads"), else the machine's cores, or 2 where
# _R_CHECK_LIMIT_CORES_ is set (R CMD check --as-cran allows no more).
defaultThreads <- function() {
    threads <- getOption("kestrelbanner.threads")
    if (!is.null(threads))
        return(threadCount(threads, "getOption(\"kestrelbanner.threads\")"))
    limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
    if (nzchar(limit) && !identical(tolower(limit), "false")) return(2L)
    cores <- parallel::detectCores()
    if (is.na(cores)) 1L else as.integer(cores)
}

# A single TRUE or FALSE.
flag <- function(x, name) {
    if (!is.logical(x) || length(x) != 1L || is.na(x))
        kbStop("'", name, "' must be TRUE or FALSE")
    x
}

# Classes of spatial objects, which need their own conversion; where a
# function does not take one yet, the message says so rather than calling it
# "not numeric".
spatialClasses <- c("sf", "sfc", "SpatVector", "SpatRaster", "Spatial",
                    "stars", "RasterLayer")

# A data frame as the matrix of its columns, which must all be numeric;
# anything else as it is.
numericFrameMatrix <- function(x, name) {
    if (!is.data.frame(x)) return(x)
    numeric <- vapply(x, is.numeric, TRUE)
    if (!all(numeric))
        kbStop("'", name, "' must be numeric; column(s) ",
               paste0("'", names(x)[!numeric], "'", collapse = ", "),
               " are not")
    as.matrix(x)
}

# A numeric matrix of finite values; a vector is one column.
finiteMatrix <- function(x, name) {
    spatial <- intersect(class(x), spatialClasses)
    if (length(spatial))
        kbStop("'", name, "' is a spatial object of class '", spatial[[1L]],
               "', which is not taken here; pass its coordinates as a matrix")
    x <- numericFrameMatrix(x, name)
    if (is.null(x) || is.list(x) || !is.atomic(x))
        kbStop("'", name, "' must be a numeric matrix or vector, not ",
               if (is.null(x)) "NULL" else paste0("an object of type '", typeof(x), "'"))
    if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
    if (length(dim(x)) != 2L)
        kbStop("'", name, "' must be a matrix or a vector")
    if (!is.numeric(x))
        kbStop("'", name, "' must be numeric")
    if (!all(is.finite(x)))
        kbStop("'", name, "' must hold finite values only (no NA, NaN or Inf)")
    storage.mode(x) <- "double"
    x
}

# Observations: one finite number per site.
siteValues <- function(obs, nSites, name = "obs") {
    if (is.data.frame(obs) || is.list(obs) || !is.numeric(obs) ||
        length(dim(obs)) > 1L && !any(dim(obs) == 1L))
        kbStop("'", name, "' must be a numeric vector, one value per site")
    if (length(obs) != nSites)
        kbStop("'", name, "' has ", length(obs), " value(s) but 'coords' has ",
               nSites, " site(s)")
    if (!all(is.finite(obs)))
        kbStop("'", name, "' must hold finite values only (no NA, NaN or Inf)")
    as.double(obs)
}

# The shape parameters' admissible values, as the library's correlation
# models check them (sill and range are positive under every model). The
# checks of krigingPredict, the search of krigingFit and its starting values
# all read this table. A closed bound is admissible, an open one is not.
shapeBounds <- function(name, nDims) {
    switch(name,
        whittleMatern = list(smooth = bounds(2^-52, 100)),
        cauchy = list(smooth = bounds(0, 100)),
        powerExp = list(smooth = bounds(0, 2)),
        # The Bessel model is positive definite in nDims dimensions only
        # from this smooth on.
        bessel = list(smooth = bounds((nDims - 2) / 2, Inf,
            says = sprintf("must be at least (nDims - 2) / 2 = %g in %d dimension(s)",
                           (nDims - 2) / 2, nDims))),
        caugen = list(smooth = bounds(0, Inf, says = "must be non-negative"),
                      smooth2 = bounds(0, 2, openLower = TRUE)))
}

# The bounds of every other parameter the fits estimate, from the same
# table: a variance or a range is positive under every model (0 itself is
# no model), a nugget and a smooth may sit on a closed bound. The
# max-stable models' smooths are the correlation models' above, but for
# Brown-Resnick's variogram exponent (a fractional Brownian motion exists
# for exponents in (0, 2]); their nugget is a share of the correlation,
# and the geometric Gaussian's sigma2 is capped, since the Brown-Resnick
# model is its limit and the likelihood is flat long before (the cap is a
# setting, control$sigma2Bound).
positiveBounds <- function()
    bounds(0, Inf, openLower = TRUE, says = "must be positive")

geometricSigma2Cap <- 50

#
# The library's smallest Whittle-Matern smooth, 2^-52, stands for a
# positive smooth: the max-stable fits read it as the open bound 0, from
# which their searches map the smooth to the real line.
dependenceBounds <- function(model, correlation, nDims,
                             sigma2Bound = geometricSigma2Cap) {
    smooth <- if (model == "brownResnick")
        list(smooth = bounds(0, 2, openLower = TRUE))
    else if (model != "smith") shapeBounds(correlation, nDims)
    if (!is.null(smooth$smooth) && smooth$smooth$lower == 2^-52)
        smooth$smooth <- bounds(0, smooth$smooth$upper, openLower = TRUE)
    c(list(range = positiveBounds(), nugget = bounds(0, 1)),
      smooth,
      if (model == "geometric")
          list(sigma2 = bounds(0, sigma2Bound, openLower = TRUE)))
}

bounds <- function(lower, upper, openLower = FALSE, says = NULL) {
    if (is.null(says))
        says <- sprintf("must lie in %s%s, %g]", if (openLower) "(" else "[",
                        if (lower == 2^-52) "2^-52" else sprintf("%g", lower),
                        upper)
    list(lower = lower, upper = upper, openLower = openLower, says = says)
}

withinBounds <- function(x, b)
    (if (b$openLower) x > b$lower else x >= b$lower) && x <= b$upper

# The model's admissible parameters (with the nugget that skriging fixes at
# 0). The library answers a rejected parameter with NA weights and no
# reason; checking here names the parameter and its bounds.
checkModelParameters <- function(code, nDims, sill, range, smooth, smooth2) {
    name <- names(kbModelCodes)[code]
    inside <- function(ok, what)
        if (!ok) kbStop("for model '", name, "', ", what)
    inside(sill > 0, "'sill' must be positive")
    inside(range > 0, "'range' must be positive")
    shapes <- shapeBounds(name, nDims)
    values <- list(smooth = smooth, smooth2 = smooth2)
    for (shape in names(shapes))
        inside(withinBounds(values[[shape]], shapes[[shape]]),
               paste0("'", shape, "' ", shapes[[shape]]$says))
    invisible(NULL)
}

# smooth2 is read by the generalized Cauchy model only; the others take any
# number, and NULL stands for none.
checkSmooth2 <- function(code, smooth2) {
    if (code == kbModelCodes[["caugen"]]) {
        if (is.null(smooth2))
            kbStop("model 'caugen' needs 'smooth2'")
        return(finiteScalar(smooth2, "smooth2"))
    }
    if (is.null(smooth2)) 0 else finiteScalar(smooth2, "smooth2")
}

# A checked covariance model: the code, its name, the number of dimensions
# (which the Bessel model's bounds depend on) and its parameters.
covarianceModel <- function(model, nDims, sill, range, smooth, smooth2) {
    code <- modelCode(model)
    sill <- finiteScalar(sill, "sill")
    range <- finiteScalar(range, "range")
    smooth <- finiteScalar(smooth, "smooth")
    smooth2 <- checkSmooth2(code, smooth2)
    checkModelParameters(code, nDims, sill, range, smooth, smooth2)
    list(code = code, name = names(kbModelCodes)[code], nDims = as.integer(nDims),
         sill = sill, range = range, smooth = smooth, smooth2 = smooth2)
}

# The sites' coordinates: at least one site and one dimension. Every matrix
# the library sees must have fewer than 2^31 elements, and the sites' own
# covariance matrix has nSites^2.
siteCoordinates <- function(coords, name = "coords") {
    coords <- finiteMatrix(coords, name)
    if (nrow(coords) < 1L)
        kbStop("'", name, "' must hold at least one site")
    if (ncol(coords) < 1L)
        kbStop("'", name, "' must have at least one column (dimension)")
    # A fourth column is an attribute taken for a coordinate (an extra
    # numeric column of a data frame), not a fourth dimension.
    if (ncol(coords) > maxDims)
        kbStop("'", name, "' has ", ncol(coords), " columns",
               if (!is.null(colnames(coords)))
                   paste0(" (", paste0("'", colnames(coords), "'", collapse = ", "), ")"),
               "; sites have at most ", maxDims, " coordinates: pass the ",
               "coordinate columns alone, for instance x[, c(\"x\", \"y\")]")
    if (nrow(coords) > maxSites)
        kbStop("'", name, "' has ", nrow(coords), " sites; at most ", maxSites,
               " are possible, since the sites' covariance matrix must have ",
               "fewer than 2^31 elements")
    coords
}
maxSites <- floor(sqrt(.Machine$integer.max))
maxDims <- 3L

# Prediction locations in the dimensions of the sites. No location is needed.
targetCoordinates <- function(targetCoords, nDims, name = "targetCoords") {
    targetCoords <- finiteMatrix(targetCoords, name)
    if (ncol(targetCoords) != nDims)
        kbStop("'", name, "' has ", ncol(targetCoords), " column(s) but ",
               "'coords' has ", nDims, "; both need one column per dimension")
    targetCoords
}

# A mean that is known (a number) or to be estimated (NULL).
optionalMean <- function(mean)
    if (is.null(mean)) NULL else finiteScalar(mean, "mean")

# Weights (sites x locations) labelled by the row names of both, where
# either has them.
labelWeights <- function(weights, coords, targetCoords) {
    labels <- list(rownames(coords), rownames(targetCoords))
    if (!all(vapply(labels, is.null, TRUE))) dimnames(weights) <- labels
    weights
}

# Sites at the same place make the covariance matrix singular unless a
# nugget separates them.
checkDistinctSites <- function(coords, nugget) {
    if (nugget > 0) return(invisible(NULL))
    twins <- sameSites(coords)
    if (!is.null(twins))
        kbStop("sites ", twins[[1L]], " and ", twins[[2L]], " of 'coords' are ",
               "at the same place; with 'nugget' = 0 their covariance matrix ",
               "is singular (give a positive nugget, or average their ",
               "observations)")
    invisible(NULL)
}

# The first two rows of `coords` at the same place, c(first, second), or
# NULL where every site is distinct.
sameSites <- function(coords) {
    twin <- anyDuplicated(coords)
    if (twin == 0L) return(NULL)
    first <- which(apply(coords, 1L, function(row)
        all(row == coords[twin, ])))[[1L]]
    c(first, twin)
}

# A misspelt argument would otherwise vanish into a method's `...`
# unnoticed. `fun`: the function the user called, which the message names.
noExtraArguments <- function(fun, ...) {
    if (!...length()) return(invisible(NULL))
    given <- as.list(substitute(list(...)))[-1L]
    labels <- names(given)
    if (is.null(labels)) labels <- rep("", length(given))
    unnamed <- labels == ""
    labels[unnamed] <- vapply(given[unnamed], deparse1, "")
    kbStop(fun, "(): unused argument(s) ",
           paste0("'", labels, "'", collapse = ", "))
}

# Arguments without a default that the caller left out, named as such
# before anything reads them (R would otherwise stop deep inside, at the
# first use, with a message that does not say which function wanted it).
requireArguments <- function(names, frame = parent.frame()) {
    for (name in names)
        if (eval(call("missing", as.name(name)), frame))
            kbStop("argument '", name, "' is missing, with no default: ",
                   deparse1(sys.call(-1L)[[1L]]), "() needs it")
}

# A size in bytes for a message, in binary units.
formatBytes <- function(bytes) {
    units <- c("bytes", "KiB", "MiB", "GiB", "TiB", "PiB")
    power <- max(0, min(length(units) - 1, floor(log(max(bytes, 1), 1024))))
    sprintf("%.3g %s", bytes / 1024^power, units[power + 1])
}
