# Chunks of locations, run one after the other or on the workers of the
# user's future plan, with progress through progressr when the user enables
# it. The package never chooses a plan: with none (or a sequential one) the
# chunks run in this process, with lapply.

mapChunks <- function(chunks, targetCoords, kernel, ...) {
    if (length(chunks) == 0L) return(list())
    progress <- progressReporter(length(chunks))
    if (!usesFuture())
        return(krigeGroup(list(chunks = seq_along(chunks), ranges = chunks,
                               targets = targetCoords),
                          nChunks = length(chunks), kernel = kernel,
                          progress = progress, ...))
    groups <- chunkGroups(chunks, targetCoords, future::nbrOfWorkers())
    parts <- tryCatch(
        future.apply::future_lapply(groups, krigeGroup,
                                    nChunks = length(chunks), kernel = kernel,
                                    progress = progress, ...,
                                    future.chunk.size = 1,
                                    future.label = "kestrelbanner-%d",
                                    future.seed = NULL),
        error = function(e) groupError(e, groups, chunks))
    unlist(parts, recursive = FALSE)
}

usesFuture <- function()
    requireNamespace("future", quietly = TRUE) &&
        requireNamespace("future.apply", quietly = TRUE) &&
        !inherits(future::plan(), "sequential")

# A progress signal per chunk, through progressr when it is installed; shown
# only where the user has enabled progressr's handlers.
progressReporter <- function(steps) {
    if (!requireNamespace("progressr", quietly = TRUE)) return(function() NULL)
    p <- progressr::progressor(steps = steps)
    function() p()
}

# A few groups of consecutive chunks per worker: each group is one future,
# which receives only its own locations, and the sites' matrices once.
chunkGroups <- function(chunks, targetCoords, workers) {
    nGroups <- min(length(chunks), 4L * max(1L, as.integer(workers)))
    members <- split(seq_along(chunks),
                     ceiling(seq_along(chunks) * nGroups / length(chunks)))
    lapply(unname(members), function(k) {
        first <- chunks[[k[[1L]]]][[1L]]
        last <- chunks[[k[[length(k)]]]][[2L]]
        ranges <- lapply(chunks[k], function(r) r - first + 1)
        list(chunks = k, ranges = ranges,
             targets = targetCoords[first:last, , drop = FALSE])
    })
}

# The chunks of one group, in order. A chunk that fails says which it was.
krigeGroup <- function(group, nChunks, kernel, progress, ...) {
    lapply(seq_along(group$chunks), function(i) {
        r <- group$ranges[[i]]
        targets <- group$targets[r[[1L]]:r[[2L]], , drop = FALSE]
        part <- tryCatch(kernel(targets, ...), error = function(e)
            stop(chunkMessage(group$chunks[[i]], nChunks,
                              conditionMessage(e)), call. = FALSE))
        progress()
        part
    })
}

chunkMessage <- function(k, nChunks, reason)
    sprintf("kriging chunk %d of %d failed: %s", k, nChunks, reason)

# An error from the future backend. A chunk's own error already says which
# chunk it was; a worker that died says only which future it ran, and the
# futures' labels give its group.
groupError <- function(e, groups, chunks) {
    message <- conditionMessage(e)
    if (grepl("kriging chunk [0-9]+ of [0-9]+ failed", message))
        kbStop(sub(".*(kriging chunk [0-9]+ of [0-9]+ failed)", "\\1", message))
    label <- regmatches(message, regexpr("kestrelbanner-[0-9]+", message))
    where <- "a chunk of locations"
    if (length(label)) {
        k <- groups[[as.integer(sub("kestrelbanner-", "", label))]]$chunks
        span <- if (length(k) == 1L) sprintf("chunk %d", k[[1L]]) else
            sprintf("chunks %d to %d", k[[1L]], k[[length(k)]])
        where <- sprintf("%s of %d (locations %.0f to %.0f)", span,
                         length(chunks), chunks[[k[[1L]]]][[1L]],
                         chunks[[k[[length(k)]]]][[2L]])
    }
    kbStop("kriging failed on a worker of the future plan while it ran ",
           where, "; no result is returned: ", message)
}
