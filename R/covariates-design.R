# Design matrices from one-sided formulas over the sites' coordinates and
# covariates: the kriging trend (R/kriging-trend.R) and the GEV trend surfaces
# (R/gev-design.R) read formulas through these, so that a formula means the
# same in both.
#
# - The coordinates are x, y (and z), whatever the input calls them.
# - Covariates are the columns of data frames with one row per site or
#   location: `data`, `targetData`, an sf or SpatVector input's own columns.
#   A column named like a coordinate must hold that coordinate.
# - A variable that is no column may be a single number of the formula's
#   environment (pi, or a constant of the user's).
# - A design keeps its recipe: the terms with their data-dependent bases
#   (poly(), scale(), splines) as fitted, the factor levels, the contrasts
#   and the columns, which rebuild the same columns elsewhere.
# - A column of zeros or collinear columns leave coefficients undetermined
#   and are refused.
#
#   covariateFrame(coords, frames, unit)
#       the variables formulas see at the rows of `coords`.
#   formulaDesign(formula, frame, label, unit, name, intercept)
#       the checked design matrix and its recipe: list(matrix, recipe).
#   recipeDesign(recipe, frame, label, unit, name)
#       the recipe's design matrix at the rows of another frame.
#   unknownVariables(variables, available, env)
#       the variables that are neither available nor constants of env.
#   spatialAttributes(x, name)
#       the columns of an sf or SpatVector input `name`, or NULL.
#
# `label` names the formula's argument (or part) in messages, `name` the
# argument that supplies the frame's covariates, `unit` a row ("site",
# "location", "block").

formulaCoordinates <- c("x", "y", "z")

# The coordinates as x, y (z), then the columns of each frame in turn (a
# later frame's column replaces an earlier one of the same name). `frames`
# is a list of data frames or NULLs, named by the arguments they came from.
covariateFrame <- function(coords, frames, unit) {
    nDims <- min(ncol(coords), length(formulaCoordinates))
    seen <- formulaCoordinates[seq_len(nDims)]
    frame <- as.data.frame(matrix(as.double(coords[, seq_len(nDims)]),
                                  ncol = nDims, dimnames = list(NULL, seen)))
    for (k in seq_along(frames)) {
        more <- frames[[k]]
        label <- names(frames)[[k]]
        if (is.null(more)) next
        if (!is.data.frame(more))
            kbStop("'", label, "' must be a data frame, one row per ", unit)
        if (nrow(more) != nrow(coords))
            kbStop("'", label, "' has ", nrow(more), " row(s) but there are ",
                   nrow(coords), " ", unit, "(s)")
        for (column in names(more)) {
            if (column %in% seen) {
                same <- is.numeric(more[[column]]) &&
                    isTRUE(all.equal(as.double(more[[column]]), frame[[column]],
                                     check.attributes = FALSE,
                                     tolerance = 1e-10))
                if (!same)
                    kbStop("column '", column, "' of '", label, "' is not the ",
                           "coordinate '", column, "' that formulas see; ",
                           "rename it")
                next
            }
            frame[[column]] <- more[[column]]
        }
    }
    # For the messages: these variables are coordinates, not columns.
    attr(frame, "coordinates") <- seen
    frame
}

# intercept = FALSE drops the intercept column (keeping the contrasts coding
# that an intercept implies for factors), for terms added to a part that
# carries the intercept itself; NA keeps what the formula says.
formulaDesign <- function(formula, frame, label, unit, name, intercept = NA) {
    terms <- stats::terms(formula)
    checkVariables(terms, frame, label, name)
    drop <- identical(intercept, FALSE)
    if (drop) attr(terms, "intercept") <- 1L
    mf <- stats::model.frame(terms, frame, na.action = stats::na.pass)
    checkComplete(mf, label, unit, name)
    # The model frame's terms carry the data-dependent bases as fitted,
    # which other locations must reuse.
    terms <- attr(mf, "terms")
    x <- stats::model.matrix(terms, mf)
    contrasts <- attr(x, "contrasts")
    if (drop) x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
    x <- plainDesign(x)
    checkFullRank(x, label, intercept = drop)
    list(matrix = x,
         recipe = list(terms = stats::delete.response(terms),
                       xlevels = stats::.getXlevels(terms, mf),
                       contrasts = contrasts, columns = colnames(x)))
}

recipeDesign <- function(recipe, frame, label, unit, name) {
    checkVariables(recipe$terms, frame, label, name)
    mf <- tryCatch(stats::model.frame(recipe$terms, frame,
                                      na.action = stats::na.pass,
                                      xlev = recipe$xlevels),
                   error = function(e)
                       kbStop("'", name, "' does not fit '", label, "': ",
                              conditionMessage(e)))
    checkComplete(mf, label, unit, name)
    x <- stats::model.matrix(recipe$terms, mf, contrasts.arg = recipe$contrasts)
    # The columns by name, so that a dropped intercept stays dropped.
    plainDesign(x)[, recipe$columns, drop = FALSE]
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

unknownVariables <- function(variables, available, env) {
    unknown <- setdiff(variables, available)
    unknown[!vapply(unknown, formulaConstant, TRUE, env = env)]
}

# A variable that is not a column: a single number the formula's
# environment holds.
formulaConstant <- function(v, env) {
    if (is.null(env) || !exists(v, envir = env)) return(FALSE)
    value <- get(v, envir = env)
    !is.function(value) && length(value) == 1L
}

checkVariables <- function(terms, frame, label, name) {
    unknown <- unknownVariables(all.vars(terms), names(frame),
                                environment(terms))
    if (!length(unknown)) return(invisible(NULL))
    coordinates <- attr(frame, "coordinates")
    kbStop("'", label, "' uses the unknown variable '", unknown[[1L]],
           "', which is not ",
           if (length(coordinates))
               paste0("a coordinate (", paste(coordinates, collapse = ", "),
                      ") nor "),
           "a column of '", name, "'")
}

checkComplete <- function(mf, label, unit, name) {
    for (column in names(mf)) {
        values <- mf[[column]]
        bad <- if (is.numeric(values)) !is.finite(values) else is.na(values)
        if (any(bad))
            kbStop("'", label, "' term '", column, "' is missing or not ",
                   "finite at ", unit, " ", which(bad)[[1L]], " of '", name,
                   "'")
    }
}

# The columns are scaled first, so that coordinates in metres do not look
# collinear with the intercept. intercept = TRUE: the columns must also be
# distinct from a constant that another part carries.
checkFullRank <- function(x, label, intercept = FALSE) {
    if (!ncol(x)) return(invisible(NULL))
    check <- if (intercept) cbind(1, x) else x
    norms <- sqrt(colSums(check * check))
    if (any(norms == 0))
        kbStop("the design of '", label, "' has a column of zeros ('",
               colnames(check)[norms == 0][[1L]], "')")
    rank <- qr(sweep(check, 2L, norms, "/"), tol = 1e-9)$rank
    if (rank < ncol(check))
        kbStop("the design of '", label, "' is collinear (rank ",
               rank - intercept, " for ", ncol(x), " column(s)",
               if (intercept) ", a temporal trend must not be constant",
               "): its coefficients are not determined; drop a term")
    invisible(NULL)
}

# Columns of an sf or terra SpatVector input, which formulas see besides
# the coordinates.
spatialAttributes <- function(x, name = "coords") {
    if (inherits(x, "sf")) {
        needPackage("sf", name)
        return(as.data.frame(sf::st_drop_geometry(x)))
    }
    if (inherits(x, "SpatVector")) {
        needPackage("terra", name)
        frame <- terra::as.data.frame(x)
        if (ncol(frame)) return(frame)
    }
    NULL
}
