# How soon a max-stable likelihood or fit stops at Ctrl-C: a child R
# process loops over the work at 1000 sites x 50 blocks, all 499,500 pairs,
# and this process sends it SIGINT at a random moment; the child catches
# the interrupt condition and writes the time it did. The latency is that
# time less the time the signal was sent (one clock, one machine).
#
#   Rscript bench/maxstable_interrupt.R BUILD_DIR OUT.csv
#
# Cases, each in a child of its own, on the default threads:
#   brownResnick value    maxStableLogLik, the value alone
#   brownResnick gradient maxStableLogLik with the gradient, as a fit asks
#   schlather gradient    the same for Schlather with Whittle-Matern, whose
#                         per-pair dependence (R's Bessel K) runs on the
#                         main thread before the threaded loop
#   brownResnick fit      maxStableFit, one start
# and the gradient case of Brown-Resnick on one thread. Each case is
# interrupted KB_BENCH_INTERRUPTS times (default 10), 1 to 3 s after its
# loop starts; the rows give the median and the largest latency. The
# target: the largest within 0.1 s.
suppressPackageStartupMessages(library(kestrelbanner))
args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args) >= 2L) args[[2L]] else ""
repeats <- as.integer(Sys.getenv("KB_BENCH_INTERRUPTS", "10"))
nSites <- as.integer(Sys.getenv("KB_BENCH_SITES", "1000"))
rscript <- file.path(R.home("bin"), "Rscript")

rows <- list()
add <- function(name, value, unit, target = "", detail = "")
    rows[[length(rows) + 1L]] <<- data.frame(name = name, value = value, unit = unit,
                                             target = target, detail = detail)

cases <- list(
    "brownResnick value" = "maxStableLogLik(z, coords, 'brownResnick', c(range = 0.3, smooth = 1.2))",
    "brownResnick gradient" = "maxStableLogLik(z, coords, 'brownResnick', c(range = 0.3, smooth = 1.2), gradient = TRUE)",
    "schlather gradient" = "maxStableLogLik(z, coords, 'schlather', c(nugget = 0, range = 0.3, smooth = 1), gradient = TRUE)",
    "brownResnick fit" = "maxStableFit(z, coords, 'brownResnick')",
    "brownResnick gradient, one thread" = "maxStableLogLik(z, coords, 'brownResnick', c(range = 0.3, smooth = 1.2), gradient = TRUE, threads = 1L)")

# The child: its data, then for each repeat a loop over the work that only
# an interrupt ends. It says when each loop has started and when it caught
# the interrupt, in status, one line each.
childScript <- function(work, status) c(
    "suppressPackageStartupMessages(library(kestrelbanner))",
    "set.seed(1)",
    sprintf("coords <- cbind(runif(%d), runif(%d))", nSites, nSites),
    sprintf("z <- matrix(1 / rexp(50 * %d), 50, %d)", nSites, nSites),
    sprintf("status <- '%s'", status),
    "say <- function(...) cat(..., '\\n', file = status, append = TRUE)",
    sprintf("say('pid', Sys.getpid())"),
    sprintf("for (r in seq_len(%d)) {", repeats),
    "    say('running', r)",
    "    tryCatch(repeat invisible(", paste0("        ", work), "    ), interrupt = function(e)",
    "        say('caught', r, sprintf('%.6f', as.numeric(Sys.time()))))",
    "}",
    "say('done')")

# The fields of the child's line that starts with `prefix`, once the line is
# whole (`fields` of them: the child may be halfway through writing it).
statusLines <- function(file) if (file.exists(file)) readLines(file, warn = FALSE) else character(0)
waitForLine <- function(file, prefix, fields, seconds = 120) {
    deadline <- Sys.time() + seconds
    while (Sys.time() < deadline) {
        for (line in grep(paste0("^", prefix, "( |$)"), statusLines(file), value = TRUE)) {
            words <- strsplit(trimws(line), " +")[[1L]]
            if (length(words) == fields) return(words)
        }
        Sys.sleep(0.005)
    }
    stop("the child did not say '", prefix, "' within ", seconds, " s")
}

set.seed(20261225)
for (name in names(cases)) {
    status <- tempfile()
    script <- tempfile(fileext = ".R")
    writeLines(childScript(cases[[name]], status), script)
    system2(rscript, c("--vanilla", shQuote(script)), wait = FALSE)
    pid <- as.integer(waitForLine(status, "pid", 2L)[[2L]])
    latency <- double(repeats)
    # A child that stops answering is not left behind.
    tryCatch({
        for (r in seq_len(repeats)) {
            waitForLine(status, sprintf("running %d", r), 2L)
            Sys.sleep(stats::runif(1L, 1, 3))
            sent <- as.numeric(Sys.time())
            tools::pskill(pid, tools::SIGINT)
            caught <- waitForLine(status, sprintf("caught %d", r), 3L)
            latency[[r]] <- as.numeric(caught[[3L]]) - sent
        }
        waitForLine(status, "done", 1L)
    }, error = function(e) {
        tools::pskill(pid, tools::SIGKILL)
        stop(e)
    })
    load <- strsplit(readLines("/proc/loadavg"), " ")[[1L]][[1L]]
    add(sprintf("interrupt latency, %s, %d sites x 50 blocks, median", name, nSites),
        stats::median(latency), "s", detail = sprintf("%d interrupts", repeats))
    add(sprintf("interrupt latency, %s, %d sites x 50 blocks, largest", name, nSites),
        max(latency), "s", "<= 0.1",
        sprintf("all: %s s; load average %s after", paste(sprintf("%.3f", sort(latency)),
                                                           collapse = ", "), load))
}

result <- do.call(rbind, rows)
print(result, digits = 3, row.names = FALSE)
if (nzchar(out)) utils::write.csv(result, out, row.names = FALSE)
