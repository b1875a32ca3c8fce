# The R files are layered by the prefix of their names, so that a change in
# one family cannot reach into another by way of a helper it happened to
# find in the shared namespace:
#   families        kriging-, gev-, maxstable-, latent-
#   shared layers   checks-, covariates-, io-, fitting-
# maxstable- and latent- may call gev-; latent- may call kriging-; no other
# family calls another, and a shared layer calls no family. Calls within a
# family and into any shared layer are free.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: layers.R <the package's R folder>")
files <- list.files(args[[1L]], pattern = "\\.[Rr]$", full.names = TRUE)
if (!length(files)) stop("no R files in ", args[[1L]])

families <- c("kriging", "gev", "maxstable", "latent")
shared <- c("checks", "covariates", "io", "fitting")
mayCall <- list(kriging = character(), gev = character(),
                maxstable = "gev", latent = c("gev", "kriging"))

layerOf <- function(file) sub("-.*$", "", basename(file))
unknown <- files[!layerOf(files) %in% c(families, shared)]
if (length(unknown))
    stop("R files outside every layer (name them family- or layer-):\n  ",
         paste(basename(unknown), collapse = "\n  "), call. = FALSE)

topLevel <- function(file) {
    exprs <- parse(file, keep.source = FALSE)
    isDefinition <- vapply(exprs, function(e)
        is.call(e) && as.character(e[[1L]]) %in% c("<-", "=") && is.name(e[[2L]]), NA)
    list(names = vapply(exprs[isDefinition], function(e) as.character(e[[2L]]), ""),
         exprs = exprs)
}
parsed <- lapply(files, topLevel)
owner <- unlist(lapply(seq_along(files), function(k)
    setNames(rep(layerOf(files[[k]]), length(parsed[[k]]$names)), parsed[[k]]$names)))

breaches <- character()
for (k in seq_along(files)) {
    from <- layerOf(files[[k]])
    for (e in parsed[[k]]$exprs) {
        used <- intersect(all.names(e), names(owner))
        for (name in used) {
            to <- owner[[name]]
            allowed <- to == from || to %in% shared ||
                (from %in% families && to %in% mayCall[[from]])
            if (!allowed) {
                where <- if (is.call(e) && is.name(e[[2L]])) as.character(e[[2L]]) else "(top level)"
                breaches <- c(breaches, sprintf("  %s (%s) uses %s of layer %s",
                                                where, basename(files[[k]]), name, to))
            }
        }
    }
}
if (length(breaches))
    stop("calls against the layering:\n", paste(unique(breaches), collapse = "\n"),
         call. = FALSE)
cat(sprintf("%d files in %d layers, every call in the allowed direction\n",
            length(files), length(unique(layerOf(files)))))
