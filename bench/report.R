# Writes docs/PERFORMANCE.md from the results that bench/run.sh leaves:
#   Rscript bench/report.R RESULTS_DIR docs/PERFORMANCE.md
# Every number in the document comes from that one run; the verdicts on the
# targets are computed here from them.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 2) stop("usage: report.R RESULTS_DIR OUT.md")
dir <- args[1]
outFile <- args[2]
`%||%` <- function(a, b) if (is.null(a)) b else a

# ---- reading ----------------------------------------------------------------

machine <- local({
  lines <- readLines(file.path(dir, "machine.txt"))
  keys <- sub(":.*", "", lines)
  values <- trimws(sub("^[^:]*:", "", lines))
  setNames(as.list(values), keys)
})

toMs <- c(ns = 1e-6, us = 1e-3, ms = 1, s = 1e3)
modelNames <- c("whittleMatern", "cauchy", "powerExp", "bessel", "caugen")

# Median real time in ms of every benchmark in one Google Benchmark file,
# named by run name ("BM_x/args" without the aggregate suffix).
readBench <- function(file) {
  if (!file.exists(file)) return(setNames(numeric(0), character(0)))
  b <- jsonlite::fromJSON(file)$benchmarks
  if (is.null(b$aggregate_name)) b$aggregate_name <- NA_character_
  medians <- !is.na(b$aggregate_name) & b$aggregate_name == "median"
  # A single repetition has no aggregates: its one run is the median.
  b <- if (any(medians)) b[medians, ] else b[b$run_type == "iteration", ]
  name <- sub("/real_time$", "", b$run_name)
  setNames(b$real_time * toMs[b$time_unit], name)
}

families <- sub("-openblas\\.json$", "", list.files(dir, "-openblas\\.json$"))
# Names in a stable order: the benchmark name, then its numeric arguments.
sortBench <- function(b) {
  if (length(b) == 0) return(b)
  stem <- gsub("[0-9]+", "", names(b))
  args <- regmatches(names(b), gregexpr("[0-9]+", names(b)))
  keys <- t(vapply(args, function(a) {
    n <- as.numeric(a)
    c(n, rep(0, 3))[1:3]
  }, numeric(3)))
  b[order(stem, keys[, 1], keys[, 2], keys[, 3])]
}
bench <- lapply(setNames(families, families), function(f) {
  sortBench(readBench(file.path(dir, paste0(f, "-openblas.json"))))
})
krigingRef <- sortBench(readBench(file.path(dir, "kriging-reference.json")))
readCsv <- function(name) {
  f <- file.path(dir, name)
  if (file.exists(f)) read.csv(f, stringsAsFactors = FALSE) else NULL
}
compareOpen <- readCsv("compare-openblas.csv")
compareRef <- readCsv("compare-reference.csv")
parallelRuns <- readCsv("parallel.csv")

# ---- the R workflow (bench/workflow.R), one process per measurement ----------

# Seconds of /usr/bin/time's elapsed field, h:mm:ss or m:ss.cc.
clockSeconds <- function(text) {
  parts <- as.numeric(strsplit(text, ":", fixed = TRUE)[[1]])
  sum(parts * 60^(rev(seq_along(parts)) - 1))
}
# Every result row of bench/workflow.R with the peak resident memory (MiB)
# and the wall time of its process from /usr/bin/time -v.
readWorkflow <- function(folder) {
  files <- list.files(folder, "\\.csv$", full.names = TRUE)
  if (length(files) == 0) return(NULL)
  rows <- lapply(files, function(f) {
    r <- read.csv(f, stringsAsFactors = FALSE)
    r$peakMiB <- NA_real_
    r$wallSeconds <- NA_real_
    timeFile <- sub("\\.csv$", ".time", f)
    if (file.exists(timeFile)) {
      lines <- readLines(timeFile)
      field <- function(label) sub(".*: ", "", grep(label, lines, value = TRUE, fixed = TRUE))
      rss <- field("Maximum resident set size (kbytes)")
      wall <- field("Elapsed (wall clock) time")
      if (length(rss)) r$peakMiB <- as.numeric(rss[1]) / 1024
      if (length(wall)) r$wallSeconds <- clockSeconds(wall[1])
    }
    r
  })
  columns <- unique(unlist(lapply(rows, names)))
  do.call(rbind, lapply(rows, function(r) {
    r[setdiff(columns, names(r))] <- NA
    r[columns]
  }))
}
workflowRuns <- readWorkflow(file.path(dir, "workflow"))
for (column in c("reltol", "logLikOther"))
  if (!is.null(workflowRuns) && is.null(workflowRuns[[column]])) workflowRuns[[column]] <- NA_real_

# ---- formatting -------------------------------------------------------------

md <- character(0)
emit <- function(...) md <<- c(md, paste0(...))
blank <- function() emit("")
fmtMs <- function(x) ifelse(is.na(x), "–", ifelse(x >= 100, sprintf("%.0f", x),
                                               ifelse(x >= 1, sprintf("%.1f", x),
                                                      sprintf("%.3f", x))))
fmtRatio <- function(x) ifelse(is.na(x), "–", sprintf("%.2f", x))
fmtPct <- function(x) ifelse(is.na(x), "–", sprintf("%.0f %%", 100 * x))
table <- function(header, rows) {
  emit("| ", paste(header, collapse = " | "), " |")
  emit("|", paste(rep("---", length(header)), collapse = "|"), "|")
  for (r in rows) emit("| ", paste(r, collapse = " | "), " |")
  blank()
}
verdict <- function(ok) ifelse(is.na(ok), "not measured", ifelse(ok, "met", "**missed**"))
value <- function(b, name) if (name %in% names(b)) b[[name]] else NA_real_

# A benchmark and its floor: "BM_xFloor/args" belongs to "BM_x/args", as does
# "BM_f/xFloor/args" to "BM_f/x/args".
floorPairs <- function(b, suffix = "Floor") {
  pattern <- paste0(suffix, "(/|$)")
  floors <- grep(pattern, names(b), value = TRUE)
  base <- sub(pattern, "\\1", floors)
  keep <- base %in% names(b)
  data.frame(name = base[keep], routine = b[base[keep]], floor = b[floors[keep]],
             ratio = b[base[keep]] / b[floors[keep]], stringsAsFactors = FALSE)
}
lastArg <- function(name) as.numeric(sub(".*/", "", name))
routineOf <- function(name) sub("^BM_", "", sub("/[0-9]+$", "", name))

targets <- list()
target <- function(what, measured, ok) {
  targets[[length(targets) + 1]] <<- c(what, measured, verdict(ok))
}

# ---- the measurements ---------------------------------------------------------

corr <- floorPairs(bench$correlation %||% numeric(0))
margins <- floorPairs(bench$margins %||% numeric(0))
# The margins benchmarks also time a loop that makes every call a routine
# makes per element (exp included), beside the log-and-R_pow floor.
marginsAll <- floorPairs(bench$margins %||% numeric(0), "AllCalls")
geometry <- bench$geometry %||% numeric(0)
kriging <- bench$kriging %||% numeric(0)
# What a first write to fresh memory costs per 4 KiB page, from the kriging
# scratch benchmark.
faultMsPerPage <- value(kriging, "BM_skrigingScratch/model:1/sites:1000/targets:10000") /
  (1000 * 10000 * 8 / 4096)

# skriging's parts for one model code and size, from one kriging file.
krigingParts <- function(b, code, m, n) {
  key <- sprintf("model:%d/sites:%d/targets:%d", code, m, n)
  part <- function(p) value(b, sprintf("BM_skriging%s/%s", p, key))
  x <- c(skriging = part(""), distances = part("Distances"), model = part("Model"),
         dsymm = part("Dsymm"), scratch = part("Scratch"), dgemm = part("Dgemm"))
  x[["floor"]] <- x[["model"]] + x[["dsymm"]]
  x
}

compareRow <- function(cmp, section, case, size) {
  if (is.null(cmp)) return(NULL)
  r <- cmp[cmp$section == section & cmp$case == case & cmp$size == size, ]
  if (nrow(r) == 0) NULL else r[1, ]
}

# ---- the document -------------------------------------------------------------

emit("# Performance")
blank()
emit("Written by `make bench` from one run on ", machine$date, " (commit ", machine$commit,
     "): `bench/run.sh` runs the benchmarks and `bench/report.R` writes this file. ",
     "Every ratio below compares two measurements of the same run; times are medians.")
blank()
reruns <- unlist(machine[names(machine) == "rerun"])
if (length(reruns))
  emit("Some steps were run again later, their results replacing the first run's: ",
       paste(reruns, collapse = "; "), ".")
if (length(reruns)) blank()
emit("## Machine")
blank()
emit("- CPU: ", machine$cpu, ", ", machine$cpus, " logical CPUs (", machine[["threads per core"]],
     " thread(s) per core); ", gsub(";", ", ", machine$caches))
emit("- Memory: ", machine$memory, "; ", machine$kernel)
emit("- Compiler: ", machine$compiler, "; ", machine$R)
emit("- BLAS: OpenBLAS `", machine$openblas, "` (its own thread count, one per CPU, in the ",
     "Google Benchmarks and in `bench/compare.R`; one thread per worker in the parallel recipe ",
     "and one thread in the R workflow) ",
     "and the reference BLAS `", machine[["reference blas"]], "`, each chosen per program ",
     "through the library search path")
emit("- Load average (1, 5, 15 min) before the run: ", machine[["load before"]], "; after: ",
     machine[["load after"]] %||% "–", ". The machine is a shared virtual machine: other ",
     "work ran beside the benchmarks, so single numbers carry a few per cent of noise. ",
     "The Google Benchmarks interleave their repetitions at random, so that a change of ",
     "load spreads over all of them.")
blank()

# -- targets
distanceNative <- value(geometry, "BM_distance/2000")
distRow <- compareRow(compareOpen, "distance", "distance", "nSites 2000")
scaling <- function(routine) {
  keys <- grep(sprintf("^BM_%s/[0-9]+$", routine), names(geometry), value = TRUE)
  if (length(keys) < 2) return(NULL)
  n <- lastArg(keys)
  o <- order(n)
  t <- geometry[keys][o]
  data.frame(n = n[o][-1], ratio = t[-1] / t[-length(t)])
}
scaleDistance <- scaling("distance")
scaleFbm <- scaling("fbm")

emit("## Targets")
blank()
if (!is.null(distRow)) {
  target("`distance` at least 3x as fast as `stats::dist`, nSites 2000, 2 dimensions",
         sprintf("%sx from R (%s ms against %s ms); the routine alone %s ms",
                 fmtRatio(distRow$r_over_library), fmtMs(distRow$library_ms),
                 fmtMs(distRow$r_ms), fmtMs(distanceNative)),
         distRow$r_over_library >= 3)
}
for (s in list(list("distance", scaleDistance), list("fbm", scaleFbm))) {
  if (!is.null(s[[2]])) {
    target(sprintf("`%s` scales as nSites^2: doubling nSites costs at most 4.5x", s[[1]]),
           paste(sprintf("%d: %sx", s[[2]]$n, fmtRatio(s[[2]]$ratio)), collapse = ", "),
           all(s[[2]]$ratio <= 4.5))
  }
}
atMillion <- function(pairs) {
  pairs <- pairs[lastArg(pairs$name) == 1e6, ]
  pairs[order(match(routineOf(pairs$name), modelNames), pairs$name), ]
}
for (i in seq_len(nrow(atMillion(corr)))) {
  r <- atMillion(corr)[i, ]
  target(sprintf("`%s` within 1.15x its floor at 10^6", routineOf(r$name)),
         sprintf("%sx (%s ms against %s ms)", fmtRatio(r$ratio), fmtMs(r$routine),
                 fmtMs(r$floor)), r$ratio <= 1.15)
}
for (i in seq_len(nrow(atMillion(margins)))) {
  r <- atMillion(margins)[i, ]
  target(sprintf("`%s` within 1.15x its floor at 10^6", sub("^transform/", "", routineOf(r$name))),
         sprintf("%sx (%s ms against %s ms)", fmtRatio(r$ratio), fmtMs(r$routine),
                 fmtMs(r$floor)), r$ratio <= 1.15)
}
for (cmp in list(list("OpenBLAS", compareOpen), list("reference BLAS", compareRef))) {
  r <- compareRow(cmp[[2]], "skriging", "whittleMatern", "1000 x 10000")
  if (!is.null(r)) {
    target(sprintf("`skriging`, Whittle–Matérn, 1000 x 10000, faster than plain R (%s)", cmp[[1]]),
           sprintf("R takes %sx as long (%s ms against %s ms)", fmtRatio(r$r_over_library),
                   fmtMs(r$r_ms), fmtMs(r$library_ms)), r$r_over_library > 1)
  }
}
for (kb in list(list("OpenBLAS", kriging), list("reference BLAS", krigingRef))) {
  p <- krigingParts(kb[[2]], 1, 1000, 10000)
  if (!is.na(p[["skriging"]])) {
    target(sprintf("`skriging`, Whittle–Matérn, 1000 x 10000, within 1.1x model + dsymm (%s)",
                   kb[[1]]),
           sprintf("%sx (%s ms against %s + %s ms)", fmtRatio(p[["skriging"]] / p[["floor"]]),
                   fmtMs(p[["skriging"]]), fmtMs(p[["model"]]), fmtMs(p[["dsymm"]])),
           p[["skriging"]] / p[["floor"]] <= 1.1)
  }
}
p2000 <- krigingParts(kriging, 1, 2000, 2000)
if (!is.na(p2000[["skriging"]])) {
  target("OpenBLAS, 2000 x 2000: the dsymm call takes most of skriging's time (Whittle–Matérn)",
         sprintf("dsymm %s of %s ms (%s); the model %s ms (%s)", fmtMs(p2000[["dsymm"]]),
                 fmtMs(p2000[["skriging"]]), fmtPct(p2000[["dsymm"]] / p2000[["skriging"]]),
                 fmtMs(p2000[["model"]]), fmtPct(p2000[["model"]] / p2000[["skriging"]])),
         p2000[["dsymm"]] / p2000[["skriging"]] > 0.5)
}
# -- targets of the R workflow
wf <- workflowRuns
wfBlas <- c("reference", "OpenBLAS")
blasLabel <- function(b) if (b == "OpenBLAS") "OpenBLAS" else "reference BLAS"
withBlas <- function(b) if (b == "OpenBLAS") "with OpenBLAS" else "with the reference BLAS"
sizeLabel <- function(n) {
  e <- log10(n)
  if (n > 0 && abs(e - round(e)) < 1e-9) sprintf("10^%d", round(e)) else format(n, big.mark = ",")
}
fmtS <- function(x) ifelse(is.na(x), "–", ifelse(x >= 100, sprintf("%.0f", x),
                                              ifelse(x >= 10, sprintf("%.1f", x),
                                                     sprintf("%.2f", x))))
# The row of one measurement (NULL when it did not run or was skipped).
wfRow <- function(what, blas, n, smooth = 1.5, model = "whittleMatern", reltol = NA) {
  if (is.null(wf)) return(NULL)
  sameTol <- if (is.na(reltol)) is.na(wf$reltol) else !is.na(wf$reltol) & wf$reltol == reltol
  r <- wf[which(wf$case == what & wf$blas == blas & wf$nTargets == n &
                  abs(wf$smooth - smooth) < 1e-9 & wf$model == model & wf$status == "ok" &
                  sameTol), ]
  if (nrow(r) > 0) r[1, ] else NULL
}
wfStatus <- function(what, blas, smooth) {
  if (is.null(wf)) return(NA_character_)
  r <- wf[which(wf$case == what & wf$blas == blas & abs(wf$smooth - smooth) < 1e-9), ]
  if (nrow(r) > 0) r$status[1] else NA_character_
}
wfSizes <- if (is.null(wf)) numeric(0) else sort(unique(wf$nTargets[wf$case == "predict"]))
wfSmall <- if (length(wfSizes)) min(wfSizes) else NA
perCovariance <- function(f) 1e9 * f$modelSeconds / (f$nSites * f$nTargets)
# The floor a BLAS's predictions are set against: its own solves, and the
# lower of the model times measured at that size (the model makes no BLAS
# call worth the name, so the floor runs of both BLAS time the same work,
# and the lower is the one less disturbed by the machine's other load).
floorOf <- function(blas, n) {
  f <- wfRow("floor", blas, n)
  if (is.null(f)) return(NULL)
  models <- unlist(lapply(wfBlas, function(b) wfRow("floor", b, n)$modelSeconds))
  f$ownModelSeconds <- f$modelSeconds
  f$modelSeconds <- min(models)
  f$seconds <- f$modelSeconds + f$solveSeconds
  f
}
# Measurements whose process ended before writing its result: the .time
# file of /usr/bin/time without its .csv, named <case>-<blas>-<locations>.
endedRuns <- local({
  folder <- file.path(dir, "workflow")
  times <- list.files(folder, "\\.time$")
  ended <- times[!file.exists(file.path(folder, sub("\\.time$", ".csv", times)))]
  do.call(rbind, lapply(ended, function(f) {
    lines <- readLines(file.path(folder, f))
    parts <- strsplit(sub("\\.time$", "", f), "-", fixed = TRUE)[[1]]
    wall <- sub(".*: ", "", grep("Elapsed (wall clock) time", lines, value = TRUE, fixed = TRUE))
    data.frame(case = parts[1], blas = if (parts[2] == "openblas") "OpenBLAS" else "reference",
               nTargets = as.numeric(parts[3]),
               how = if (length(grep("terminated by signal", lines[1])))
                 sub(".*terminated by ", "ended by ", lines[1]) else "ended with an error",
               wall = if (length(wall)) wall[1] else "?", stringsAsFactors = FALSE)
  }))
})
workflowNotes <- character(0)
wfNote <- function(...) workflowNotes <<- c(workflowNotes, paste0(...))
gstatTarget <- c(reference = 1.3, OpenBLAS = 3)

# One chunk piece by piece (bench/workflow.R chunkParts): the parts by name.
chunkParts <- function(blas, model = "whittleMatern") {
  r <- if (is.null(wf)) NULL else
    wf[which(wf$case == "chunkParts" & wf$blas == blas & wf$model == model & wf$status == "ok"), ]
  if (is.null(r) || nrow(r) == 0) return(NULL)
  pairs <- regmatches(r$note[1], gregexpr("[A-Za-z]+=[0-9.]+", r$note[1]))[[1]]
  parts <- setNames(as.numeric(sub(".*=", "", pairs)), sub("=.*", "", pairs))
  c(parts, width = r$chunkWidth[1])
}
# What krigingPredict does beyond its floor over n locations, from one
# chunk's parts: the sites' factor once, and per chunk the writes of the
# covariances into the chunk's matrix, the predictions' product and sum and
# (with variances) the variances'.
chunkExplanation <- function(blas, n, f, variance) {
  cp <- chunkParts(blas)
  if (is.null(cp)) return("")
  nChunks <- ceiling(n / cp[["width"]])
  # The writes cost what crossCovariance takes beyond the calls, which the
  # noise of two timings can make negative.
  cp[["crossCovariance"]] <- max(cp[["crossCovariance"]], cp[["calls"]])
  perChunk <- cp[["crossCovariance"]] - cp[["calls"]] + cp[["prediction"]] +
    if (variance) cp[["variance"]] else 0
  paste0(" Beyond the floor, the call factors the sites' matrix once (", fmtS(f$sitesSeconds),
         " s in the floor's run) and, in each of its ", nChunks, " chunks, writes the ",
         "library's results as the rows of a column-major matrix (",
         if (cp[["crossCovariance"]] > cp[["calls"]])
           paste(fmtMs(1e3 * (cp[["crossCovariance"]] - cp[["calls"]])), "ms") else
             "too little to measure here", "), forms `cov * alpha` ",
         "and its `colSums` for the predictions (", fmtMs(1e3 * cp[["prediction"]]), " ms)",
         if (variance) paste0(" and `colSums(solved * solved)` for the variances (",
                              fmtMs(1e3 * cp[["variance"]]), " ms)"),
         ", per the chunk table above: together about ",
         fmtS(f$sitesSeconds + nChunks * perChunk), " s of the ", fmtS(NA), " s gap.")
}

for (n in wfSizes) for (b in wfBlas) {
  f <- floorOf(b, n)
  if (is.null(f)) next
  missed <- character(0)
  for (what in c("predict", "predictNugget", "predictOnly")) {
    p <- wfRow(what, b, n)
    if (is.null(p)) next
    variance <- what != "predictOnly"
    floorSeconds <- if (variance) f$seconds else f$modelSeconds
    bound <- if (variance) 1.15 else 1.1
    ratio <- p$seconds / floorSeconds
    label <- switch(what, predict = "`krigingPredict` with variances",
                    predictNugget = "`krigingPredict` with variances and a nugget",
                    predictOnly = "predictions without variances")
    target(sprintf("%s, 1000 x %s, within %sx %s, %s", label, sizeLabel(n), bound,
                   if (variance) "(model + one triangular solve per chunk)" else "the model alone",
                   blasLabel(b)),
           if (variance) sprintf("%sx (%s s against %s + %s s)", fmtRatio(ratio), fmtS(p$seconds),
                                 fmtS(f$modelSeconds), fmtS(f$solveSeconds)) else
             sprintf("%sx (%s s against %s s)", fmtRatio(ratio), fmtS(p$seconds),
                     fmtS(f$modelSeconds)),
           ratio <= bound)
    if (ratio > bound) {
      explained <- sub(paste0(fmtS(NA), " s gap"),
                       paste0(fmtS(p$seconds - floorSeconds), " s gap"),
                       chunkExplanation(b, n, f, variance), fixed = TRUE)
      ownFloor <- floorSeconds - f$modelSeconds + f$ownModelSeconds
      own <- if (abs(ownFloor - floorSeconds) < 1e-9) "" else
        sprintf(" Against this BLAS's own floor run (its model %s s) the ratio is %sx: the two floor runs time the same model, and their difference is the machine's.",
                fmtS(f$ownModelSeconds), fmtRatio(p$seconds / ownFloor))
      missed <- c(missed, paste0(label, ": ", fmtS(p$seconds), " s against ",
                                 fmtS(floorSeconds), " s, ", fmtRatio(ratio), "x.", explained,
                                 own))
    }
  }
  if (length(missed))
    wfNote("**`krigingPredict` against its floor, 1000 x ", sizeLabel(n), ", ", blasLabel(b),
           ".** ", paste(missed, collapse = " "),
           if (any(grepl("without variances", missed)))
             " (`krigingPredict` always computes the variances; predictions alone are the engine's `krige(variance = FALSE)`.)",
           " One run per figure: the machine's load moves each by a few per cent.")
  p <- wfRow("predict", b, n)
  g <- wfRow("gstat", b, n)
  f <- floorOf(b, n)
  extrapolated <- FALSE
  if (is.null(g) && !is.na(wfSmall) && n > wfSmall) {
    g <- wfRow("gstat", b, wfSmall)
    if (!is.null(g)) {
      g$seconds <- g$seconds * n / wfSmall
      extrapolated <- TRUE
    }
  }
  if (!is.null(p) && !is.null(g)) {
    ratio <- g$seconds / p$seconds
    target(sprintf("`krigingPredict` with variances at least %sx as fast as gstat's simple kriging, 1000 x %s, %s",
                   gstatTarget[[b]], sizeLabel(n), blasLabel(b)),
           sprintf("%sx (gstat %s s%s against %s s)", fmtRatio(ratio), fmtS(g$seconds),
                   if (extrapolated) sprintf(", %g x its time at %s", n / wfSmall,
                                             sizeLabel(wfSmall)) else "",
                   fmtS(p$seconds)),
           ratio >= gstatTarget[[b]])
    if (ratio < gstatTarget[[b]] && !is.null(f))
      wfNote("**gstat against `krigingPredict`, 1000 x ", sizeLabel(n), ", ", blasLabel(b),
             ".** gstat took ", fmtS(g$seconds), " s", if (extrapolated) " (extrapolated)",
             ", `krigingPredict` ", fmtS(p$seconds), " s, and even the floor (",
             fmtS(f$seconds), " s) would give only ", fmtRatio(g$seconds / f$seconds), "x. ",
             "The floor is the model: ", fmtS(f$modelSeconds), " s, ",
             sprintf("%.0f", perCovariance(f)), " ns per covariance, of which R's Bessel K ",
             "takes ", sprintf("%.0f", f$besselNs), " ns (timed alone on 10^6 such distances); ",
             "the library evaluates it at every smooth, with no closed form at half-integers. ",
             "The triangular solves take ", fmtS(f$solveSeconds), " s.")
  }
}

# Peak memory at the largest size.
for (b in wfBlas) {
  p <- wfRow("predict", b, 1e6)
  if (is.null(p)) next
  ok <- p$peakMiB * 2^20 < 1e9
  target(sprintf("peak memory of `krigingPredict` at 1000 x 10^6 under 1 GB, %s", blasLabel(b)),
         sprintf("%.0f MiB (the whole Rscript process)", p$peakMiB), ok)
  if (!ok)
    wfNote("**Peak memory at 1000 x 10^6, ", blasLabel(b), ".** ", sprintf("%.0f", p$peakMiB),
           " MiB for the whole process.")
}

# Measurements that did not finish, with what their smaller size suggests.
if (!is.null(endedRuns)) {
  for (key in unique(paste(endedRuns$blas, endedRuns$nTargets))) {
    e <- endedRuns[paste(endedRuns$blas, endedRuns$nTargets) == key, ]
    b <- e$blas[1]
    n <- e$nTargets[1]
    p <- wfRow("predict", b, wfSmall)
    f <- floorOf(b, wfSmall)
    target(sprintf("the cases of 1000 x %s %s", sizeLabel(n), withBlas(b)),
           paste0("not measured: the processes of ",
                  paste(sprintf("%s (%s after %s)", e$case, e$how, e$wall), collapse = ", "),
                  ", were stopped so that the run would end within the time set for it",
                  if (!is.null(p) && !is.null(f))
                    sprintf("; at %s krigingPredict took %s s, %sx its floor, and every part grows with the number of locations (%g x: about %s s)",
                            sizeLabel(wfSmall), fmtS(p$seconds), fmtRatio(p$seconds / f$seconds),
                            n / wfSmall, fmtS(p$seconds * n / wfSmall))),
           NA)
  }
}

# Workers of a multisession plan.
ms <- if (is.null(wf)) NULL else wf[which(wf$case == "multisession" & wf$status == "ok"), ]
if (!is.null(ms) && nrow(ms) > 0) {
  # Every worker count measured; the target is judged on the largest.
  ms <- ms[order(ms$workers), ]
  seqRow <- wfRow("predict", ms$blas[1], ms$nTargets[1])
  if (!is.null(seqRow)) {
    speedups <- seqRow$seconds / ms$seconds
    top <- nrow(ms)
    met <- ms$workers[top] >= 8 && speedups[top] >= 5
    runs <- paste(sprintf("%d workers %sx (%s s)", ms$workers, fmtRatio(speedups),
                          fmtS(ms$seconds)), collapse = ", ")
    targets[[length(targets) + 1]] <- c(
      "`plan(multisession, workers = 8)` at least 5x faster than sequential",
      sprintf("%s, against %s s sequential (1000 x %s, %s; %s)", runs,
              fmtS(seqRow$seconds), sizeLabel(ms$nTargets[top]), blasLabel(ms$blas[top]),
              ms$note[top]),
      if (met) "met" else "**missed**")
    wfNote("**`plan(multisession, workers = 8)`.** The machine lists ", machine$cpus,
           " logical CPUs (one thread per core), shared with other jobs while this ran. ",
           runs, ", against ", fmtS(seqRow$seconds), " s in one process; every run is ",
           "identical to the sequential one. With ", ms$workers[top], " workers that is ",
           fmtRatio(speedups[top]), "x of an ideal ", ms$workers[top], "x. What the ",
           "workers do not share: the main process factors the sites' matrix before any ",
           "worker starts (about 0.2 s at 1000 sites), each worker loads the package ",
           "with its first future and receives the 8 MB factor with every group of ",
           "chunks (4 groups per worker), and the 36 default chunks of 10^5 locations ",
           "do not divide evenly among 8 workers, so the last group finishes alone. ",
           "Smaller chunks (chunkSize) would even the load at the price of more ",
           "transfers; at 10^6 locations the fixed costs weigh ten times less.")
  }
}

# Fits by maximum likelihood.
startGrid <- 15  # krigingFit's starting grid: 5 ranges x 3 nugget ratios
optimumNoted <- character(0)
for (b in wfBlas) {
  fk <- wfRow("fit", b, 0, smooth = 1.3)
  ff <- wfRow("fitFields", b, 0, smooth = 1.3)
  if (is.null(ff)) next
  if (is.null(fk)) {
    target(sprintf("`krigingFit`, 1000 sites, smooth 1.3, the optimum of `fields::spatialProcess` and at least 2x as fast, %s",
                   blasLabel(b)),
           sprintf("%s; spatialProcess took %s s", wfStatus("fit", b, 1.3) %||% "not run",
                   fmtS(ff$seconds)), NA)
    next
  }
  relPar <- abs(c(sill = fk$estSill, range = fk$estRange, nugget = fk$estNugget) /
                  c(ff$estSill, ff$estRange, ff$estNugget) - 1)
  llDiff <- fk$logLik - ff$logLik
  same <- max(relPar) <= 0.01 && abs(llDiff) <= 1e-3
  speed <- ff$seconds / fk$seconds
  target(sprintf("`krigingFit`, 1000 sites, smooth 1.3, the optimum of `fields::spatialProcess` (log-likelihood within 1e-3, parameters within 1 %%), %s",
                 blasLabel(b)),
         sprintf("log-likelihood %+.4f from spatialProcess's, parameters within %.2g %% (%s)",
                 llDiff, 100 * max(relPar),
                 paste(sprintf("%s %.2g %%", names(relPar), 100 * relPar), collapse = ", ")),
         same)
  target(sprintf("`krigingFit`, 1000 sites, smooth 1.3, at least 2x as fast as `fields::spatialProcess`, %s",
                 blasLabel(b)),
         sprintf("%sx (%s s against %s s)", fmtRatio(speed), fmtS(fk$seconds), fmtS(ff$seconds)),
         speed >= 2)
  l <- wfRow("likelihood", b, 0, smooth = 1.3)
  perEvaluation <- if (is.null(l)) NA else
    if (!is.na(l$fitEvaluationSeconds)) l$fitEvaluationSeconds else l$seconds
  loose <- wfRow("fit", b, 0, smooth = 1.3, reltol = 1e-7)
  # One note for the BLAS that reach the same points (to the digits shown).
  optimumKey <- sprintf("%.5f %.5f", fk$logLik, ff$logLik)
  if (!same && !optimumKey %in% optimumNoted) {
    optimumNoted <- c(optimumNoted, optimumKey)
    alike <- Filter(function(o) {
      a <- wfRow("fit", o, 0, smooth = 1.3)
      z <- wfRow("fitFields", o, 0, smooth = 1.3)
      !is.null(a) && !is.null(z) && sprintf("%.5f %.5f", a$logLik, z$logLik) == optimumKey
    }, wfBlas)
    wfNote("**`krigingFit`'s optimum against `fields::spatialProcess`'s, smooth 1.3, ",
           paste(vapply(alike, blasLabel, ""), collapse = " and "),
           ".** krigingFit's log-likelihood is ", sprintf("%.5f", fk$logLik),
           ", spatialProcess's ", sprintf("%.5f", ff$logLik), " (", sprintf("%+.5f", llDiff),
           ")", if (!is.na(ff$logLikOther))
             paste0("; the package's own log-likelihood at spatialProcess's estimates is ",
                    sprintf("%.5f", ff$logLikOther), ", so both maximise the same function"),
           ". ", if (llDiff > 0) paste0("krigingFit's point is the higher: spatialProcess's ",
                                        "search stops earlier (its `reltol` is 1e-4), and ",
                                        "the likelihood is flat enough there that the sill moves ",
                                        sprintf("%.2g %%", 100 * relPar[["sill"]]),
                                        " for ", sprintf("%.2g", llDiff), " of log-likelihood.")
           else "spatialProcess's point is the higher.")
  }
  if (speed < 2)
    wfNote("**`krigingFit` against `fields::spatialProcess`, smooth 1.3, ", blasLabel(b),
           ".** krigingFit took ", fmtS(fk$seconds), " s for ",
           if (is.na(fk$evaluations)) "an unknown number of" else
             sprintf("%.0f", fk$evaluations + startGrid),
           " likelihood evaluations (", startGrid, " on its starting grid, the rest in its ",
           "search, whose default reltol is 1e-10), spatialProcess ",
           fmtS(ff$seconds), " s for ", ff$evaluations, ". One evaluation costs ",
           fmtS(perEvaluation), " s in krigingFit against ",
           fmtS(ff$seconds / ff$evaluations), " s in spatialProcess (whole matrix and ",
           "Bessel K there too), so the evaluations are ",
           fmtRatio(ff$seconds / ff$evaluations / perEvaluation), "x cheaper but ",
           fmtRatio((fk$evaluations + startGrid) / ff$evaluations), "x as many. ",
           if (!is.null(loose))
             sprintf("With control = list(reltol = 1e-7) krigingFit takes %s s (%.0f evaluations after the grid, %sx faster than spatialProcess) and reaches a log-likelihood of %.5f (%+.5f from its default's).",
                     fmtS(loose$seconds), loose$evaluations, fmtRatio(ff$seconds / loose$seconds),
                     loose$logLik, loose$logLik - fk$logLik))
}

for (b in wfBlas) {
  l <- wfRow("likelihood", b, 0, smooth = 1.3)
  if (is.null(l)) next
  floorLik <- l$modelSeconds + l$solveSeconds
  ratio <- l$seconds / floorLik
  target(sprintf("one likelihood evaluation (`siteCovariance` + `chol`), 1000 sites, smooth 1.3, within 1.2x (the model on the upper triangle + chol), %s",
                 blasLabel(b)),
         paste0(sprintf("%sx (%s s against %s + %s s)", fmtRatio(ratio), fmtS(l$seconds),
                        fmtS(l$modelSeconds), fmtS(l$solveSeconds)),
                if (!is.na(l$fitEvaluationSeconds))
                  sprintf("; krigingFit's own evaluation %s s, %sx", fmtS(l$fitEvaluationSeconds),
                          fmtRatio(l$fitEvaluationSeconds / floorLik))),
         ratio <= 1.2)
  if (ratio > 1.2)
    wfNote("**One likelihood evaluation, ", blasLabel(b), ".** `siteCovariance` + `chol` took ",
           fmtS(l$seconds), " s; the model on the upper triangle in one library call ",
           fmtS(l$modelSeconds), " s and `chol` ", fmtS(l$solveSeconds), " s. ",
           "`siteCovariance` makes one library call per site, for the sites above it, and ",
           "writes each into its column.")
}
table(c("target", "measured", "verdict"), targets)
emit("Results stay bit-identical where loops were rearranged for speed; the unit tests ",
     "show it (`tests/unit/kriging/skriging_blocks_test.cpp` for the blocked distances and ",
     "model of `skriging`, `tests/unit/dependence/correlation_loops_test.cpp` for the models' ",
     "loops, and the tests of each family for its own loops). Why a target is missed is ",
     "under \"Missed targets\" below.")
blank()

# -- models
emit("## Correlation models against their floor")
blank()
emit("The floor of a model is a loop over the same distances that makes only the host calls ",
     "the model must make per element, on the values the model passes to them: R's Bessel K ",
     "and `R_pow` for Whittle–Matérn, Bessel J and `R_pow` for Bessel, `R_pow` (and `exp`) ",
     "for the others (`bench/correlation_bench.cpp`). Where a formula nests two calls, the ",
     "floor makes them in the fastest order, which is also the model's: all inner calls of a ",
     "chunk of elements, then the outer ones.")
blank()
if (nrow(corr) > 0) {
  o <- order(match(routineOf(corr$name), modelNames), lastArg(corr$name))
  table(c("model", "distances", "model (ms)", "floor (ms)", "model / floor"),
        lapply(o, function(i) c(routineOf(corr$name[i]), format(lastArg(corr$name[i]),
                                                                 scientific = TRUE),
                                fmtMs(corr$routine[i]), fmtMs(corr$floor[i]),
                                fmtRatio(corr$ratio[i]))))
}

# -- margins
if (nrow(margins) > 0) {
  emit("## GEV margins against their floor")
  blank()
  emit("From `bench/margins_bench.cpp`: the floor makes the `log` and `R_pow` calls of each ",
       "element (`R_pow` alone for `gev`, whose log is taken once per call).")
  blank()
  emit("Where the benchmarks have it, the last two columns give a loop that makes every ",
       "call the routine makes per element (`exp` included), and the routine's time over it.")
  blank()
  table(c("routine", "elements", "routine (ms)", "floor (ms)", "routine / floor",
          "all calls (ms)", "routine / all calls"),
        lapply(seq_len(nrow(margins)), function(i) {
          all <- marginsAll[marginsAll$name == margins$name[i], ]
          c(sub("^transform/", "", routineOf(margins$name[i])),
            format(lastArg(margins$name[i]), scientific = TRUE), fmtMs(margins$routine[i]),
            fmtMs(margins$floor[i]), fmtRatio(margins$ratio[i]),
            if (nrow(all)) fmtMs(all$floor) else "–", if (nrow(all)) fmtRatio(all$ratio) else "–")
        }))
}

# -- geometry
if (length(geometry) > 0) {
  emit("## Distances and fBm over all pairs")
  blank()
  keys <- grep("^BM_[A-Za-z]+/[0-9]+$", names(geometry), value = TRUE)
  rows <- lapply(keys, function(k) {
    n <- lastArg(k)
    prev <- value(geometry, sub("/[0-9]+$", sprintf("/%d", n / 2), k))
    c(routineOf(k), n, fmtMs(geometry[[k]]), fmtRatio(geometry[[k]] / prev))
  })
  table(c("routine", "nSites", "time (ms)", "against nSites / 2"), rows)
}

# -- kriging
emit("## Kriging weights: where the time goes")
blank()
emit("`bench/kriging_bench.cpp` times `skriging` and, on the same data, its parts: the ",
     "distance pass (the routine's own loop, a block of locations at a time), the model on ",
     "all site-to-location distances in one call, the `dsymm` call, and the first touch of a ",
     "fresh covariance scratch of that size (one page fault per 4 KiB page; `skriging` ",
     "allocates it on every call). The floor is model + dsymm. `dgemm` is not part of ",
     "`skriging`: it is the general product that R's `%*%` uses, for the comparison with ",
     "plain R. Sites and locations are scattered over a 3.5 x 3.5 square, 2 dimensions. ",
     "Every model runs at the two sizes of the targets; the powered exponential, cheap to ",
     "evaluate, also over nSites 100 to 2000 and nTargets 2000 to 20000, where the parts ",
     "beside the model weigh most.")
blank()
krigingTable <- function(b, label) {
  keys <- grep("^BM_skriging/", names(b), value = TRUE)
  if (length(keys) == 0) return(invisible())
  fields <- regmatches(keys, regexec("model:([0-9]+)/sites:([0-9]+)/targets:([0-9]+)", keys))
  cfg <- do.call(rbind, lapply(fields, function(s) as.integer(s[2:4])))
  cfg <- cfg[order(cfg[, 1], cfg[, 2], cfg[, 3]), , drop = FALSE]
  emit("### ", label)
  blank()
  rows <- lapply(seq_len(nrow(cfg)), function(i) {
    p <- krigingParts(b, cfg[i, 1], cfg[i, 2], cfg[i, 3])
    c(modelNames[cfg[i, 1]], sprintf("%d x %d", cfg[i, 2], cfg[i, 3]), fmtMs(p[["skriging"]]),
      fmtMs(p[["distances"]]), fmtMs(p[["model"]]), fmtMs(p[["dsymm"]]), fmtMs(p[["scratch"]]),
      fmtMs(p[["skriging"]] - p[["distances"]] - p[["model"]] - p[["dsymm"]] - p[["scratch"]]),
      fmtRatio(p[["skriging"]] / p[["floor"]]),
      paste(fmtPct(p[["distances"]] / p[["skriging"]]), fmtPct(p[["model"]] / p[["skriging"]]),
            fmtPct(p[["dsymm"]] / p[["skriging"]]), sep = " / "),
      fmtMs(p[["dgemm"]]))
  })
  table(c("model", "sites x locations", "skriging (ms)", "distances", "model", "dsymm",
          "scratch faults", "rest", "skriging / (model + dsymm)",
          "share: distances / model / dsymm", "dgemm"), rows)
}
krigingTable(kriging, "OpenBLAS, one thread per CPU")
krigingTable(krigingRef, "Reference BLAS")

# -- against R
emit("## The library beside plain R")
blank()
emit("`bench/compare.R`, in one R process: each routine against what an R user would write ",
     "instead, on the same inputs, timed alternately after a garbage collection, median per ",
     "call. The library is reached through the test shim's `.Call` entry points, which ",
     "allocate the outputs and call the routine, as R's own functions allocate theirs; ",
     "`skriging` is called through `.C`, as R code calls it, copies of its arguments ",
     "included. The last column is the largest relative difference between the two results.")
blank()
compareTable <- function(cmp, label) {
  if (is.null(cmp)) return(invisible())
  emit("### ", label)
  blank()
  table(c("routine", "size", "library (ms)", "R (ms)", "R / library", "R code", "max rel. diff"),
        lapply(seq_len(nrow(cmp)), function(i) {
          r <- cmp[i, ]
          c(r$case, r$size, fmtMs(r$library_ms), fmtMs(r$r_ms), fmtRatio(r$r_over_library),
            paste0("`", r$alternative, "`"), sprintf("%.1e", r$max_rel_diff))
        }))
}
compareTable(compareOpen, "OpenBLAS")
compareTable(compareRef, "Reference BLAS")
if (!is.null(compareOpen)) {
  q100 <- compareRow(compareOpen, "gev", "gev", "1e6 triples")
  qEach <- compareRow(compareOpen, "gev", "gev", "1e5 shapes")
  emit("R's vectorised expressions for the models call the same host functions per element ",
       "as the library (`besselK` and `besselJ` are R's Bessel functions, `^` is `R_pow`), ",
       "so the models can only be about as fast as R there: the ratio is what the floor ",
       "allows. Each result is a fresh vector of 8 MB, about ",
       fmtMs(faultMsPerPage * 1e6 * 8 / 4096), " ms of page faults on this machine, for ",
       "both sides alike, which weighs on the cheap models. `evd::qgev` takes one shape per ",
       "call and raises −log(prob) to it once, so with 100 shapes over 10^6 triples it needs ",
       "100 powers where `gev`, whose every triple has a shape of its own, makes one `R_pow` ",
       "per triple (its floor): R / library ",
       if (!is.null(q100)) fmtRatio(q100$r_over_library) else "–",
       ". When every triple has its own shape, R needs one `qgev` call per triple: R / library ",
       if (!is.null(qEach)) fmtRatio(qEach$r_over_library) else "–", " at 10^5 triples.")
  blank()
}

# -- parallel
if (!is.null(parallelRuns)) {
  emit("## Beyond one core")
  blank()
  emit("`bench/parallel_kriging.R` splits the 10000 locations of one Whittle–Matérn job ",
       "with 1000 sites into one chunk per worker, runs one `skriging` call per chunk with ",
       "`parallel::mclapply` (forked) and with a PSOCK cluster, and puts the chunks' weights ",
       "side by side. OpenBLAS runs one thread per worker (`OPENBLAS_NUM_THREADS=1`). ",
       "\"identical\" compares the assembled weights with those of one call, bit for bit. ",
       "The speed-up is over one call in the main process; it includes handing the chunks' ",
       "weights (80 MB in all) back to the main process.")
  blank()
  table(c("mode", "workers", "seconds", "speed-up", "identical"),
        lapply(seq_len(nrow(parallelRuns)), function(i) {
          r <- parallelRuns[i, ]
          c(r$mode, r$workers, sprintf("%.2f", r$seconds), fmtRatio(r$speedup), r$identical)
        }))
}

# -- the R workflow
# What ran at 10^6 locations, and what was asked for (KB_BENCH_MILLION).
millionText <- function() {
  done <- lapply(wfBlas, function(b) {
    cases <- wf$case[which(wf$nTargets == 1e6 & wf$blas == b & wf$status == "ok")]
    if (length(cases)) sprintf("%s %s", paste(unique(cases), collapse = ", "), withBlas(b))
  })
  done <- unlist(done)
  ended <- if (is.null(endedRuns)) NULL else endedRuns[endedRuns$nTargets == 1e6, ]
  paste0(if (length(done)) paste(done, collapse = "; ") else "nothing",
         " (KB_BENCH_MILLION=", machine[["workflow 10^6"]] %||% "some", ")",
         if (!is.null(ended) && nrow(ended))
           sprintf("; %s %s did not finish (%s)",
                   paste(ended$case, collapse = ", "), withBlas(ended$blas[1]), ended$how[1]))
}
if (!is.null(wf)) {
  emit("## The R workflow: predictions and fits at 1000 sites")
  blank()
  emit("`bench/workflow.R` makes one measurement per Rscript process, which `bench/run.sh` ",
       "runs under `/usr/bin/time -v` with the reference BLAS or with OpenBLAS, both at one ",
       "thread (`OPENBLAS_NUM_THREADS=1`), on the package installed from this tree. ",
       "\"call\" is the elapsed time of the measured call alone; \"process\" and \"peak\" ",
       "are the whole process's wall time and maximum resident memory, R's start, the ",
       "packages and the data included (an R process with the package and the data ",
       "holds about ", sprintf("%.0f", min(wf$peakMiB, na.rm = TRUE)), " MiB). Each ",
       "figure is one run, so it carries the machine's noise (a few per cent; the load ",
       "is under Machine). The data: 1000 sites scattered uniformly over a 100 x 100 ",
       "square, a draw of a Whittle–Matérn field (sill 2, range 10, smooth 1.5 unless said) ",
       "with a measurement error of variance 0.2, and prediction locations scattered over ",
       "the same square; simple kriging with the known mean 5 and no nugget unless said. ",
       "The floor runs the chunks `krigingPredict` takes (", wf$chunkWidth[wf$case == "floor"][1],
       " locations each by default): the library's one-site calls for every site (the ",
       "model), then one triangular solve of the chunk's covariance matrix. Locations at ",
       "10^6: ", millionText(),
       "; gstat, fields and plain R run at ", sizeLabel(wfSmall), " only (gstat's time at ",
       "10^6 is extrapolated linearly: its work per location does not depend on their number).")
  blank()

  emit("### Predictions")
  blank()
  caseLabel <- c(predict = "with variances", predictNugget = "with variances, nugget 0.2",
                 predictOnly = "without variances", multisession = "with variances, multisession",
                 floor = "floor: model + solves")
  rows <- list()
  for (n in wfSizes) for (b in wfBlas) for (s in c(1.5, 1.3)) {
    f <- floorOf(b, n)
    for (what in names(caseLabel)) {
      r <- wfRow(what, b, n, smooth = s)
      if (is.null(r)) next
      against <- if (what %in% c("floor", "multisession") || is.null(f) || s != 1.5) "–" else
        fmtRatio(r$seconds / if (what == "predictOnly") f$modelSeconds else f$seconds)
      rows[[length(rows) + 1]] <- c(
        paste0(caseLabel[[what]], if (what == "multisession") sprintf(" (%d workers)", r$workers)),
        blasLabel(b), sizeLabel(n), sprintf("%.1f", s), fmtS(r$seconds), fmtS(r$wallSeconds),
        sprintf("%.0f", r$peakMiB), against)
    }
  }
  table(c("krigingPredict", "BLAS", "locations", "smooth", "call (s)", "process (s)",
          "peak (MiB)", "over floor"), rows)
  emit("\"over floor\" divides by the floor's model and solves for predictions with ",
       "variances, by its model alone for predictions without. The floor's model is the ",
       "lower of the two floor runs' model times at that size: it makes no BLAS call worth ",
       "the name, so both time the same work, and the lower one is the less disturbed ",
       "(the floor table below gives each run's own).")
  blank()
  # The same work measured in two processes (the model does not use the
  # BLAS, nor do predictions without variances, but for the sites' factor):
  # how far apart two runs of this machine fall.
  twins <- Filter(Negate(is.null), unlist(lapply(wfSizes, function(n) {
    pairs <- list(list("floor", "modelSeconds", "the floor's model"),
                  list("predictOnly", "seconds", "predictions without variances"))
    lapply(pairs, function(p) {
      a <- wfRow(p[[1]], "reference", n)
      b <- wfRow(p[[1]], "OpenBLAS", n)
      if (is.null(a) || is.null(b)) return(NULL)
      x <- c(a[[p[[2]]]], b[[p[[2]]]])
      sprintf("%s at %s, %s and %s s (%s apart)", p[[3]], sizeLabel(n), fmtS(x[1]), fmtS(x[2]),
              fmtPct(max(x) / min(x) - 1))
    })
  }), recursive = FALSE))
  if (length(twins)) {
    emit("How much one run moves: work that does not depend on the BLAS, measured once in ",
         "each BLAS's processes, took ", paste(twins, collapse = "; "), ". Ratios within that ",
         "distance of their bound are within the machine's noise.")
    blank()
  }
  rows <- list()
  for (n in wfSizes) for (b in wfBlas) {
    f <- wfRow("floor", b, n)
    if (is.null(f)) next
    rows[[length(rows) + 1]] <- c(blasLabel(b), sizeLabel(n), fmtS(f$modelSeconds),
                                  sprintf("%.0f", perCovariance(f)),
                                  if (is.na(f$besselNs)) "–" else sprintf("%.0f", f$besselNs),
                                  fmtS(f$solveSeconds),
                                  fmtS(f$seconds), fmtS(f$assemblySeconds), fmtS(f$sitesSeconds))
  }
  if (length(rows)) {
    emit("The floor's parts: the model over nSites x nTargets (and per covariance, beside R's ",
         "`besselK` timed alone on 10^6 of these scaled distances), the ",
         "triangular solves, their sum; beside it, outside the floor, `rbind` of each chunk's ",
         "rows into its matrix and the sites' own factorisation (once per call).")
    blank()
    table(c("BLAS", "locations", "model (s)", "ns per covariance", "R's besselK alone (ns)",
            "solves (s)", "floor (s)",
            "rbind (s)", "sites' factor (s)"), rows)
  }

  cps <- Filter(Negate(is.null), lapply(wfBlas, function(b) {
    lapply(c("whittleMatern", "powerExp"), function(m) {
      cp <- chunkParts(b, m)
      if (is.null(cp)) NULL else c(blasLabel(b), m, cp[["width"]],
                                   fmtMs(1e3 * cp[c("calls", "crossCovariance", "byLocations",
                                                    "solve", "prediction", "variance",
                                                    "chunkWithoutVariance", "chunkWithVariance")]))
    })
  }))
  cps <- Filter(Negate(is.null), unlist(cps, recursive = FALSE))
  if (length(cps)) {
    emit("### One chunk, piece by piece")
    blank()
    emit("`chunkParts`: one chunk of the default width, each piece timed 5 times in one ",
         "process (medians, ms). \"calls\" are the library's 1000 one-site calls alone; ",
         "`crossCovariance` makes them and writes each result as a row of the chunk's ",
         "column-major matrix; \"by locations\" builds the same matrix (identical, checked) ",
         "with one call per location, the sites as its locations, so that each result is a ",
         "column; then the solve, the predictions' and the variances' `colSums`, and the ",
         "engine's `krigeChunk` whole. The powered exponential (smooth 1.5), cheap to ",
         "evaluate, shows the costs beside the model.")
    blank()
    table(c("BLAS", "model", "locations", "calls", "crossCovariance", "by locations", "solve",
            "prediction", "variance", "krigeChunk, no variances", "krigeChunk"), cps)
  }

  emit("### Beside gstat, fields and plain R")
  blank()
  emit("gstat: `krige(z ~ 1, locations = ~x + y, ..., model = vgm(psill = 2, \"Mat\", range = 10, ",
       "kappa = smooth), beta = 5)`, simple kriging. fields: `mKrig(..., m = 1, lambda = 0)` ",
       "with `stationary.cov` and `Covariance = \"Matern\"`, then `predict` and `predictSE` over all ",
       "locations at once (`predictSE` needs a fixed part, so fields estimates the mean and ",
       "its variances include the mean's error; it is compared with `krigingPredict(mean = NULL)`). ",
       "Plain R: `fields::rdist`, `fields::Matern` (which, at smooth 1.5, switches to the closed ",
       "form (1 + x) e^(−x)), `chol` and `backsolve` in the same chunks. The last two columns ",
       "are the largest relative differences from `krigingPredict` at the first 1000 ",
       "locations.")
  blank()
  peerLabel <- c(predict = "krigingPredict", gstat = "gstat::krige", fields = "fields::mKrig + predictSE",
                 plainR = "plain R")
  rows <- list()
  for (n in wfSizes) for (b in wfBlas) for (s in c(1.5, 1.3)) {
    p <- wfRow("predict", b, n, smooth = s)
    for (what in names(peerLabel)) {
      r <- wfRow(what, b, n, smooth = s)
      if (is.null(r)) next
      rows[[length(rows) + 1]] <- c(peerLabel[[what]], blasLabel(b), sizeLabel(n),
                                    sprintf("%.1f", s), fmtS(r$seconds), sprintf("%.0f", r$peakMiB),
                                    if (is.null(p)) "–" else fmtRatio(r$seconds / p$seconds),
                                    if (is.na(r$predictionDiff)) "–" else sprintf("%.1e", r$predictionDiff),
                                    if (is.na(r$varianceDiff)) "–" else sprintf("%.1e", r$varianceDiff))
    }
  }
  table(c("who", "BLAS", "locations", "smooth", "call (s)", "peak (MiB)", "over krigingPredict",
          "predictions", "variances"), rows)
  # Plain R's time over the package's, per BLAS, at one smooth.
  plainShare <- function(smooth) {
    unlist(lapply(wfBlas, function(b) {
      p <- wfRow("predict", b, wfSmall, smooth = smooth)
      r <- wfRow("plainR", b, wfSmall, smooth = smooth)
      if (!is.null(p) && !is.null(r))
        sprintf("%s s against %s s %s (%sx)", fmtS(r$seconds), fmtS(p$seconds), withBlas(b),
                fmtRatio(r$seconds / p$seconds))
    }))
  }
  at15 <- plainShare(1.5)
  at13 <- plainShare(1.3)
  if (length(at15) || length(at13)) {
    emit("Plain R against the package: at smooth 1.5, ", paste(at15, collapse = "; "),
         ": `fields::Matern` uses the closed form there, while the library evaluates R's ",
         "Bessel K at every smooth. At smooth 1.3, where both evaluate Bessel K and a power ",
         "per covariance, ", paste(at13, collapse = "; "), ": about the same work, plain R ",
         "in vectorised calls over each chunk, the package in one library call per site ",
         "whose results it writes into the chunk's rows (the chunk table above). A closed ",
         "form for half-integer smooth values in the library would change the covariances' ",
         "last bits, so it is not done here.")
    blank()
  }

  fitRows <- list()
  fitKinds <- list(list("fit", NA, "krigingFit"), list("fit", 1e-7, "krigingFit, reltol 1e-7"),
                   list("fitFields", NA, "spatialProcess"))
  for (b in wfBlas) for (s in c(1.3, 1.5)) for (k in fitKinds) {
    r <- wfRow(k[[1]], b, 0, smooth = s, reltol = k[[2]])
    if (is.null(r)) {
      st <- wfStatus(k[[1]], b, s)
      if (is.na(k[[2]]) && !is.na(st) && st != "ok")
        fitRows[[length(fitRows) + 1]] <- c(k[[3]], blasLabel(b), sprintf("%.1f", s), st,
                                            rep("–", 6))
      next
    }
    fitRows[[length(fitRows) + 1]] <- c(
      k[[3]], blasLabel(b), sprintf("%.1f", s),
      fmtS(r$seconds), if (is.na(r$evaluations)) "–" else sprintf("%.0f", r$evaluations),
      sprintf("%.4g", r$estSill), sprintf("%.4g", r$estRange), sprintf("%.4g", r$estNugget),
      sprintf("%.4g", r$estMean), sprintf("%.5f", r$logLik))
  }
  if (length(fitRows)) {
    emit("### Fits by maximum likelihood")
    blank()
    emit("The same 1000 sites and data (drawn with the smooth of the row, sill 2, range 10, ",
         "nugget 0.2, mean 5). `krigingFit(obs, coords, model = \"whittleMatern\", smooth = s, ",
         "nugget = TRUE)` against `fields::spatialProcess(coords, obs, cov.args = ",
         "list(Covariance = \"Matern\", smoothness = s), mKrig.args = list(m = 1), ",
         "profileARange = FALSE)` (its sigma2, aRange, tau^2 and constant; its ",
         "`lnProfileLike.FULL`; \"evaluations\" are its rows of `lnLikeEvaluations`; ",
         "krigingFit's are those of its search, after the 15 points of its starting grid). ",
         "The profile over the range that spatialProcess adds by default is left out: it is ",
         "not part of the fit. The row with reltol 1e-7 passes `control = list(reltol = 1e-7)` ",
         "(the default is 1e-10).")
    blank()
    table(c("who", "BLAS", "smooth", "seconds", "evaluations", "sill", "range", "nugget",
            "mean", "log-likelihood"), fitRows)
    at15 <- Filter(Negate(is.null), lapply(wfBlas, function(b) {
      fk <- wfRow("fit", b, 0, smooth = 1.5)
      ff <- wfRow("fitFields", b, 0, smooth = 1.5)
      if (is.null(fk) || is.null(ff)) NULL else
        sprintf("%s, spatialProcess takes %sx krigingFit's time (%s s against %s s), log-likelihoods %s apart",
                withBlas(b), fmtRatio(ff$seconds / fk$seconds), fmtS(ff$seconds),
                fmtS(fk$seconds), format(abs(fk$logLik - ff$logLik), digits = 2))
    }))
    if (length(at15)) {
      emit("At smooth 1.5, where `fields::Matern` uses its closed form and the library still ",
           "evaluates Bessel K: ", paste(at15, collapse = "; "), ".")
      blank()
    }
  }
  likRows <- list()
  for (b in wfBlas) for (s in c(1.3, 1.5)) {
    l <- wfRow("likelihood", b, 0, smooth = s)
    if (is.null(l)) next
    likRows[[length(likRows) + 1]] <- c(blasLabel(b), sprintf("%.1f", s), fmtMs(1e3 * l$seconds),
                                        fmtMs(1e3 * l$modelSeconds), fmtMs(1e3 * l$solveSeconds),
                                        fmtRatio(l$seconds / (l$modelSeconds + l$solveSeconds)),
                                        fmtMs(1e3 * l$restSeconds),
                                        fmtMs(1e3 * l$fitEvaluationSeconds))
  }
  if (length(likRows)) {
    emit("One likelihood evaluation at 1000 sites: `siteCovariance` of the correlation model ",
         "(sill 1, the nugget as a ratio to the sill) and `chol`, against its floor: the model ",
         "on the upper triangle in one library call (one site at the origin, the pairs' ",
         "coordinate differences as its locations: the same distances, and the same ",
         "covariances to the bit, checked) and `chol` of the matrix. \"rest\" is what a ",
         "profile likelihood does with the factor (two triangular solves, the mean, the sill, ",
         "the log-determinant). The last column is krigingFit's own evaluation at the same ",
         "point (its internal `logLikelihood`: the matrix, `chol`, the reciprocal condition ",
         "number, the solves). Medians of 5, ms.")
    blank()
    table(c("BLAS", "smooth", "evaluation", "model, one call", "chol", "over floor", "rest",
            "krigingFit's evaluation"), likRows)
  }
  total <- sum(wf$wallSeconds, na.rm = TRUE)
  emit("The workflow's ", nrow(wf), " processes took ", sprintf("%.0f", total / 60),
       " minutes in all.")
  blank()
}

# -- other families
others <- setdiff(names(bench), c("correlation", "margins", "geometry", "kriging"))
for (f in others) {
  b <- bench[[f]]
  if (length(b) == 0) next
  emit("## Other benchmarks: ", f)
  blank()
  table(c("benchmark", "time (ms)"), lapply(names(b), function(k) c(k, fmtMs(b[[k]]))))
}

# -- the misses, each with the measurement that explains it
notes <- character(0)
note <- function(...) notes <<- c(notes, paste0(...))

if (!is.null(distRow) && distRow$r_over_library < 3) {
  faults <- faultMsPerPage * 1999000 * 8 / 4096
  note("**`distance` against `stats::dist`.** From R, the library takes ",
       fmtMs(distRow$library_ms), " ms and `stats::dist` ", fmtMs(distRow$r_ms),
       " ms for the 1999000 pairs of 2000 sites. Both write a fresh 16 MB result vector, and ",
       "on this virtual machine the first write to fresh memory costs about ",
       sprintf("%.1f", faultMsPerPage * 1e3), " µs per 4 KiB page (`BM_skrigingScratch`), ",
       "about ", fmtMs(faults), " ms per result, the same for both. The routine itself takes ",
       fmtMs(distanceNative), " ms (`BM_distance/2000`, output already mapped); ",
       "`stats::dist` without the faults, about ", fmtMs(distRow$r_ms - faults), " ms, is ",
       fmtRatio((distRow$r_ms - faults) / distanceNative), "x the routine's time. So the ",
       "target is missed even when the page faults are left out: the loop does one ",
       "subtraction, multiplication and addition per dimension and one square root per pair, ",
       "and writes 8 bytes per pair, and `stats::dist` does the same work in a plain loop.")
}
for (cmp in list(list("reference BLAS", compareRef, krigingRef), list("OpenBLAS", compareOpen, kriging))) {
  r <- compareRow(cmp[[2]], "skriging", "whittleMatern", "1000 x 10000")
  p <- krigingParts(cmp[[3]], 1, 1000, 10000)
  if (!is.null(r) && r$r_over_library <= 1) {
    note("**`skriging` against plain R with the ", cmp[[1]], ".** The library takes ",
         fmtMs(r$library_ms), " ms, plain R ", fmtMs(r$r_ms), " ms. `skriging` multiplies ",
         "with `dsymm`, which reads only the upper triangle of the inverse covariance matrix; ",
         "R's `%*%` calls the general `dgemm`. With this BLAS, `dsymm` takes ",
         fmtMs(p[["dsymm"]]), " ms for the product and `dgemm` ", fmtMs(p[["dgemm"]]),
         " ms for the same product. The reference `dsymm` accumulates, for each element, a ",
         "dot product in one serial chain of additions beside its column update, while ",
         "`dgemm`'s inner loops are independent column updates that vectorise. The library's ",
         "distances and model take ", fmtMs(p[["model"]] + p[["distances"]]), " ms against ",
         "about ", fmtMs(r$r_ms - p[["dgemm"]]), " ms for R's `rdist` and expression (R's ",
         "time less its `dgemm`), a gain smaller than the ", fmtMs(p[["dsymm"]] - p[["dgemm"]]),
         " ms that `dsymm` loses to `dgemm`. The product stays `dsymm`: it is what `skriging` ",
         "is defined to call, and with an optimised BLAS it costs no more than `dgemm`.")
  }
}
if (!is.na(p2000[["skriging"]]) && p2000[["dsymm"]] / p2000[["skriging"]] <= 0.5) {
  cheap <- sapply(2:5, function(code) {
    q <- krigingParts(kriging, code, 2000, 2000)
    q[["dsymm"]] / q[["skriging"]]
  })
  pRef <- krigingParts(krigingRef, 1, 2000, 2000)
  wm <- corr[corr$name == "BM_whittleMatern/1000000", ]
  note("**The share of `dsymm` at 2000 x 2000 with OpenBLAS.** With Whittle–Matérn the model ",
       "takes ", fmtMs(p2000[["model"]]), " ms for its 4 million covariances and `dsymm` ",
       fmtMs(p2000[["dsymm"]]), " ms. The model is at its floor (",
       if (nrow(wm)) fmtRatio(wm$ratio) else "–", "x at 10^6): each covariance needs one call ",
       "of R's Bessel K, about ", if (nrow(wm)) sprintf("%.0f", wm$routine) else "–",
       " ns, and that cannot be vectorised or shared between elements. OpenBLAS's `dsymm` on ",
       machine$cpus, " threads does the 1.6e10 floating-point operations of the product much ",
       "faster than that. The share of `dsymm` grows with cheaper models (",
       paste(sprintf("%s %s", modelNames[2:5], fmtPct(cheap)), collapse = ", "),
       " of `skriging`), and `dsymm` does take most of the time with the reference BLAS (",
       fmtPct(pRef[["dsymm"]] / pRef[["skriging"]]), " with Whittle–Matérn).")
}
for (i in seq_len(nrow(atMillion(corr)))) {
  r <- atMillion(corr)[i, ]
  if (r$ratio > 1.15)
    note("**`", routineOf(r$name), "` against its floor.** ", fmtRatio(r$ratio),
         "x at 10^6; the ratios at the other sizes are in the table above.")
}
missedMargins <- atMillion(margins)
missedMargins <- missedMargins[missedMargins$ratio > 1.15, ]
if (nrow(missedMargins) > 0) {
  parts <- vapply(seq_len(nrow(missedMargins)), function(i) {
    r <- missedMargins[i, ]
    all <- marginsAll[marginsAll$name == r$name, ]
    sprintf("`%s` %sx%s", sub("^transform/", "", routineOf(r$name)), fmtRatio(r$ratio),
            if (nrow(all)) sprintf(" (%sx the loop of all its calls)", fmtRatio(all$ratio)) else "")
  }, character(1))
  note("**GEV routines against the `log` and `R_pow` floor at 10^6.** ",
       paste(parts, collapse = ", "), ". The floor counts only `log` and `R_pow`; these ",
       "routines do more per element: the uniform transformations also call `exp`, the trend ",
       "variants take the logarithm and reciprocal of every element's own scale (and the ",
       "reciprocal of its shape), and `gev` divides by each triple's shape. Where the ",
       "margins benchmarks have a loop that makes all of a routine's calls, the ratio to it ",
       "is given in brackets. The numbers are reported as measured; the margins routines ",
       "are not changed here.")
}
if (!is.null(scaleDistance) && any(scaleDistance$ratio > 4.5)) {
  worst <- scaleDistance[which.max(scaleDistance$ratio), ]
  note("**`distance` scaling.** Doubling to ", worst$n, " sites cost ", fmtRatio(worst$ratio),
       "x. Its output is ", sprintf("%.0f", worst$n * (worst$n - 1) / 2 * 8 / 2^20),
       " MiB there, ", sprintf("%.0f", (worst$n / 2) * (worst$n / 2 - 1) / 2 * 8 / 2^20),
       " MiB one step before, against a last-level cache of ",
       sub(".*L3 cache ([^;]*).*", "\\1", machine$caches), ": the step writes to main memory ",
       "rather than to cache. The difference vectors (`distanceDifferences`, twice the ",
       "output) make the same step one size earlier.")
}
notes <- c(notes, workflowNotes)
emit("## Missed targets")
blank()
if (length(notes) == 0) {
  emit("None in this run.")
  blank()
} else {
  for (n in notes) {
    emit(n)
    blank()
  }
}

emit("## Skriging's costs beyond its floor")
blank()
p <- krigingParts(kriging, 1, 1000, 10000)
if (!is.na(p[["skriging"]])) {
  emit("At 1000 x 10000 with Whittle–Matérn, `skriging` takes ", fmtMs(p[["skriging"]]),
       " ms: model ", fmtMs(p[["model"]]), " + dsymm ", fmtMs(p[["dsymm"]]), " (the floor, ",
       fmtMs(p[["floor"]]), "), the distance pass ", fmtMs(p[["distances"]]),
       " ms, and the page faults of the fresh covariance scratch, ", fmtMs(p[["scratch"]]),
       " ms. The distances are computed one block of locations at a time into a block-sized ",
       "scratch, so the model reads them from the first-level cache and only the covariances, ",
       "which the one `dsymm` call needs all at once, take memory of nSites x nTargets. ",
       "OpenBLAS's threads keep spinning for a while after `dsymm` returns; in a loop of calls ",
       "they compete with the next call's model evaluation, which is visible as the small rest.")
  blank()
}

emit("## Reproducing")
blank()
emit("```sh")
emit("make bench          # setup (apt-get), build in build/, run everything, write this file")
emit("```")
blank()
emit("Single pieces, after `make build`:")
blank()
emit("```sh")
emit("# one Google Benchmark program with OpenBLAS, or with the reference BLAS")
emit("LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/openblas-pthread build/bench/bench_kriging")
emit("LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/blas:/usr/lib/x86_64-linux-gnu/lapack \\")
emit("  build/bench/bench_kriging --benchmark_filter='model:1/sites:1000/targets:10000/'")
emit("# the comparison with plain R (Rscript takes its library path from R_LD_LIBRARY_PATH)")
emit("R_LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/blas:/usr/lib/x86_64-linux-gnu/lapack:/usr/lib/R/lib \\")
emit("  Rscript bench/compare.R build out.csv skriging")
emit("# the parallel recipe, one BLAS thread per worker")
emit("OPENBLAS_NUM_THREADS=1 Rscript bench/parallel_kriging.R build parallel.csv")
emit("# one measurement of the R workflow in a process of its own, on the package that")
emit("# bench/run.sh installs into build/rlib")
emit("R_LIBS=build/rlib OPENBLAS_NUM_THREADS=1 /usr/bin/time -v \\")
emit("  Rscript --vanilla bench/workflow.R predict 100000 predict.csv smooth=1.5")
emit("# the fits again (after a change to krigingFit, say), then this file")
emit("KB_BENCH_STEPS=fits sh bench/run.sh build build/bench-results")
emit("Rscript --vanilla bench/report.R build/bench-results docs/PERFORMANCE.md")
emit("```")

dir.create(dirname(outFile), showWarnings = FALSE, recursive = TRUE)
writeLines(md, outFile)
cat("wrote", outFile, "\n")
