# The package's R files share one namespace, where a second top-level
# definition of a name silently replaces the first (the file collated later
# wins): a helper of the extremes code named like one of the kriging code's
# would change kriging's behaviour without an error. Every top-level name is
# defined once.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: unique_names.R <the package's R folder>")
files <- list.files(args[[1L]], pattern = "\\.[Rr]$", full.names = TRUE)
if (!length(files)) stop("no R files in ", args[[1L]])

definitions <- do.call(rbind, lapply(files, function(file) {
    exprs <- parse(file, keep.source = FALSE)
    names <- vapply(exprs, function(e) {
        if (is.call(e) && as.character(e[[1L]]) %in% c("<-", "=") && is.name(e[[2L]]))
            as.character(e[[2L]]) else NA_character_
    }, "")
    names <- names[!is.na(names)]
    if (length(names)) data.frame(name = names, file = basename(file)) else NULL
}))
twice <- definitions[definitions$name %in% definitions$name[duplicated(definitions$name)], ]
if (nrow(twice)) {
    twice <- twice[order(twice$name), ]
    stop("defined more than once at top level:\n",
         paste(sprintf("  %s in %s", twice$name, twice$file), collapse = "\n"), call. = FALSE)
}
cat(sprintf("%d top-level names in %d files, each defined once\n", nrow(definitions), length(files)))
