# Fills the tables of docs/PERFORMANCE.md from the results bench/run.sh
# leaves in RESULTS_DIR:
#   Rscript bench/tables.R RESULTS_DIR docs/PERFORMANCE.md
#
# The document is written by hand but for its tables. Each table sits in a
# region
#   <!-- table: NAME -->
#   ...
#   <!-- end -->
# whose inside is replaced by the table NAME built here; a table that has no
# results in RESULTS_DIR leaves its region as it was, so a run of some steps
# (KB_BENCH_STEPS) updates what it measured and keeps the rest. The targets
# table is merged the same way, row by row. Each target is stated once,
# below (or in a script's results), with its bound; the verdict is computed
# from the measurement.
#
# Results of an R script bench/NAME.R (bench/run.sh runs every one but
# compare.R, workflow.R and this file) go to RESULTS_DIR/NAME.csv, one
# measurement per row, with the columns
#   name    what was measured
#   value   the number
#   unit    its unit: "s", "ms", "x", "MiB", ...
#   target  empty, or the bound the value must meet: "<= 1.15", ">= 3",
#           "< 1" or "> 1"
#   detail  (optional) what the number is set against, in words
# Such a file fills the region NAME (appended at the end of the document
# when there is none yet, to be moved beside its prose), and each of its
# rows with a target is a row of the targets table, "<name>" first.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2) stop("usage: tables.R RESULTS_DIR OUT.md")
dir <- args[1]
docFile <- args[2]
`%||%` <- function(a, b) if (is.null(a)) b else a

# ---- formatting (milliseconds, seconds, ratios, shares) ----------------------

fmtMs <- function(x) ifelse(is.na(x), "–", ifelse(x >= 100, sprintf("%.0f", x),
                                               ifelse(x >= 1, sprintf("%.1f", x),
                                                      sprintf("%.3f", x))))
fmtS <- function(x) ifelse(is.na(x), "–", ifelse(x >= 100, sprintf("%.0f", x),
                                              ifelse(x >= 10, sprintf("%.1f", x),
                                                     sprintf("%.2f", x))))
fmtRatio <- function(x) ifelse(is.na(x), "–", sprintf("%.2f", x))
fmtPct <- function(x) ifelse(is.na(x), "–", sprintf("%.0f %%", 100 * x))
sizeLabel <- function(n) {
  e <- log10(n)
  if (n > 0 && abs(e - round(e)) < 1e-9) sprintf("10^%d", round(e)) else format(n, big.mark = ",")
}
blasLabel <- function(b) if (b == "OpenBLAS") "OpenBLAS" else "reference BLAS"

# A table: its header and its rows, each a character vector.
tables <- list()
addTable <- function(name, header, rows) {
  rows <- Filter(Negate(is.null), rows)
  if (length(rows)) tables[[name]] <<- list(header = header, rows = rows)
}

# ---- targets -------------------------------------------------------------------

targets <- list()
# One target: what it asks (its text, from its bound), the value, the bound
# and its direction; the verdict follows. NA values are "not measured".
judge <- function(what, value, op, bound, measured) {
  ok <- if (is.na(value)) NA else match.fun(op)(value, bound)
  verdict <- if (is.na(ok)) "not measured" else if (ok) "met" else "**missed**"
  targets[[length(targets) + 1]] <<- c(what, measured, verdict)
}

# ---- reading ---------------------------------------------------------------------

machine <- local({
  f <- file.path(dir, "machine.txt")
  lines <- if (file.exists(f)) readLines(f) else character(0)
  setNames(as.list(trimws(sub("^[^:]*:", "", lines))), sub(":.*", "", lines))
})

toMs <- c(ns = 1e-6, us = 1e-3, ms = 1, s = 1e3)
modelNames <- c("whittleMatern", "cauchy", "powerExp", "bessel", "caugen")

# Median real time in ms of every benchmark of one Google Benchmark file, by
# run name ("BM_x/args"), sorted by name and then by numeric arguments.
readBench <- function(file) {
  if (!file.exists(file)) return(setNames(numeric(0), character(0)))
  b <- jsonlite::fromJSON(file)$benchmarks
  if (is.null(b$aggregate_name)) b$aggregate_name <- NA_character_
  medians <- !is.na(b$aggregate_name) & b$aggregate_name == "median"
  # A single repetition has no aggregates: its one run is the median.
  b <- if (any(medians)) b[medians, ] else b[b$run_type == "iteration", ]
  times <- setNames(b$real_time * toMs[b$time_unit], sub("/real_time$", "", b$run_name))
  stem <- gsub("[0-9]+", "", names(times))
  numbers <- t(vapply(regmatches(names(times), gregexpr("[0-9]+", names(times))),
                      function(a) c(as.numeric(a), 0, 0, 0)[1:3], numeric(3)))
  times[order(stem, numbers[, 1], numbers[, 2], numbers[, 3])]
}
families <- sub("-openblas\\.json$", "", list.files(dir, "-openblas\\.json$"))
bench <- lapply(setNames(families, families),
                function(f) readBench(file.path(dir, paste0(f, "-openblas.json"))))
krigingRef <- readBench(file.path(dir, "kriging-reference.json"))
readCsv <- function(name) {
  f <- file.path(dir, name)
  if (file.exists(f)) read.csv(f, stringsAsFactors = FALSE) else NULL
}
compareOpen <- readCsv("compare-openblas.csv")
compareRef <- readCsv("compare-reference.csv")
value <- function(b, name) if (name %in% names(b)) b[[name]] else NA_real_

# Every bench/workflow.R row, with the peak resident memory (MiB) and the
# wall time of its process from /usr/bin/time -v (h:mm:ss or m:ss.cc).
clockSeconds <- function(text) {
  parts <- as.numeric(strsplit(text, ":", fixed = TRUE)[[1]])
  sum(parts * 60^(rev(seq_along(parts)) - 1))
}
timeField <- function(lines, label) sub(".*: ", "", grep(label, lines, value = TRUE, fixed = TRUE))
workflowDir <- file.path(dir, "workflow")
wf <- local({
  files <- list.files(workflowDir, "\\.csv$", full.names = TRUE)
  rows <- lapply(files, function(f) {
    r <- read.csv(f, stringsAsFactors = FALSE)
    lines <- if (file.exists(sub("\\.csv$", ".time", f))) readLines(sub("\\.csv$", ".time", f))
    rss <- timeField(lines, "Maximum resident set size (kbytes)")
    wall <- timeField(lines, "Elapsed (wall clock) time")
    r$peakMiB <- if (length(rss)) as.numeric(rss[1]) / 1024 else NA_real_
    r$wallSeconds <- if (length(wall)) clockSeconds(wall[1]) else NA_real_
    r
  })
  columns <- unique(unlist(lapply(rows, names)))
  if (length(rows)) do.call(rbind, lapply(rows, function(r) {
    r[setdiff(columns, names(r))] <- NA
    r[columns]
  }))
})
if (!is.null(wf)) for (column in c("reltol", "fitEvaluationSeconds"))
  if (is.null(wf[[column]])) wf[[column]] <- NA_real_
# Processes that ended before writing their row: a .time file alone.
ended <- local({
  times <- list.files(workflowDir, "\\.time$")
  times <- times[!file.exists(file.path(workflowDir, sub("\\.time$", ".csv", times)))]
  do.call(rbind, lapply(times, function(f) {
    lines <- readLines(file.path(workflowDir, f))
    parts <- strsplit(sub("\\.time$", "", f), "-", fixed = TRUE)[[1]]
    wall <- timeField(lines, "Elapsed (wall clock) time")
    data.frame(case = parts[1], blas = if (parts[2] == "openblas") "OpenBLAS" else "reference",
               nTargets = as.numeric(parts[3]),
               how = if (grepl("terminated by signal", lines[1]))
                 sub(".*terminated by ", "ended by ", lines[1]) else "ended with an error",
               wall = if (length(wall)) wall[1] else "?", stringsAsFactors = FALSE)
  }))
})

# ---- the machine -------------------------------------------------------------------

if (length(machine)) {
  reruns <- unlist(machine[names(machine) == "rerun"])
  tables$machine <- c(
    sprintf("- Run: %s, commit %s%s", machine$date, machine$commit,
            if (length(reruns)) paste0("; steps run again later: ", paste(reruns, collapse = "; "))
            else ""),
    sprintf("- CPU: %s, %s logical CPUs (%s thread(s) per core); %s", machine$cpu, machine$cpus,
            machine[["threads per core"]], gsub(";", ", ", machine$caches)),
    sprintf("- Memory: %s; %s", machine$memory, machine$kernel),
    sprintf("- Compiler: %s; %s", machine$compiler, machine$R),
    sprintf("- BLAS: OpenBLAS `%s` and the reference BLAS `%s`", machine$openblas,
            machine[["reference blas"]]),
    sprintf("- Load average (1, 5, 15 min) before the run: %s; after: %s",
            machine[["load before"]], machine[["load after"]] %||% "–"))
}

# ---- the library's routines against their floors ------------------------------------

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
routineOf <- function(name) sub("^(BM_transform/|BM_)", "", sub("/[0-9]+$", "", name))
modelOrder <- function(pairs) order(match(routineOf(pairs$name), modelNames), lastArg(pairs$name))

floorBound <- 1.15
corr <- floorPairs(bench$correlation %||% numeric(0))
corr <- corr[modelOrder(corr), ]
margins <- floorPairs(bench$margins %||% numeric(0))
# A loop that makes every call a routine makes per element, exp included.
marginsAll <- floorPairs(bench$margins %||% numeric(0), "AllCalls")

addTable("correlation", c("model", "distances", "model (ms)", "floor (ms)", "model / floor"),
         lapply(seq_len(nrow(corr)), function(i)
           c(routineOf(corr$name[i]), format(lastArg(corr$name[i]), scientific = TRUE),
             fmtMs(corr$routine[i]), fmtMs(corr$floor[i]), fmtRatio(corr$ratio[i]))))
addTable("margins", c("routine", "elements", "routine (ms)", "floor (ms)", "routine / floor",
                      "all calls (ms)", "routine / all calls"),
         lapply(seq_len(nrow(margins)), function(i) {
           all <- marginsAll[marginsAll$name == margins$name[i], ]
           c(routineOf(margins$name[i]), format(lastArg(margins$name[i]), scientific = TRUE),
             fmtMs(margins$routine[i]), fmtMs(margins$floor[i]), fmtRatio(margins$ratio[i]),
             if (nrow(all)) fmtMs(all$floor) else "–", if (nrow(all)) fmtRatio(all$ratio) else "–")
         }))

geometry <- bench$geometry %||% numeric(0)
geometryKeys <- grep("^BM_[A-Za-z]+/[0-9]+$", names(geometry), value = TRUE)
addTable("geometry", c("routine", "nSites", "time (ms)", "against nSites / 2"),
         lapply(geometryKeys, function(k) {
           n <- lastArg(k)
           c(routineOf(k), n, fmtMs(geometry[[k]]),
             fmtRatio(geometry[[k]] / value(geometry, sub("/[0-9]+$", sprintf("/%d", n / 2), k))))
         }))

# skriging and its parts for one model code and size; the floor is model + dsymm.
kriging <- bench$kriging %||% numeric(0)
krigingParts <- function(b, code, m, n) {
  key <- sprintf("model:%d/sites:%d/targets:%d", code, m, n)
  part <- function(p) value(b, sprintf("BM_skriging%s/%s", p, key))
  x <- c(skriging = part(""), distances = part("Distances"), model = part("Model"),
         dsymm = part("Dsymm"), scratch = part("Scratch"), dgemm = part("Dgemm"))
  c(x, floor = x[["model"]] + x[["dsymm"]])
}
krigingRows <- function(b) {
  keys <- grep("^BM_skriging/", names(b), value = TRUE)
  cfg <- do.call(rbind, lapply(regmatches(keys, regexec("model:([0-9]+)/sites:([0-9]+)/targets:([0-9]+)",
                                                        keys)), function(s) as.integer(s[2:4])))
  if (is.null(cfg)) return(list())
  cfg <- cfg[order(cfg[, 1], cfg[, 2], cfg[, 3]), , drop = FALSE]
  lapply(seq_len(nrow(cfg)), function(i) {
    p <- krigingParts(b, cfg[i, 1], cfg[i, 2], cfg[i, 3])
    share <- function(x) fmtPct(p[[x]] / p[["skriging"]])
    c(modelNames[cfg[i, 1]], sprintf("%d x %d", cfg[i, 2], cfg[i, 3]), fmtMs(p[["skriging"]]),
      fmtMs(p[["distances"]]), fmtMs(p[["model"]]), fmtMs(p[["dsymm"]]), fmtMs(p[["scratch"]]),
      fmtMs(p[["skriging"]] - p[["distances"]] - p[["model"]] - p[["dsymm"]] - p[["scratch"]]),
      fmtRatio(p[["skriging"]] / p[["floor"]]),
      paste(share("distances"), share("model"), share("dsymm"), sep = " / "), fmtMs(p[["dgemm"]]))
  })
}
krigingHeader <- c("model", "sites x locations", "skriging (ms)", "distances", "model", "dsymm",
                   "scratch faults", "rest", "skriging / (model + dsymm)",
                   "share: distances / model / dsymm", "dgemm")
addTable("kriging-openblas", krigingHeader, krigingRows(kriging))
addTable("kriging-reference", krigingHeader, krigingRows(krigingRef))

compareRows <- function(cmp) lapply(seq_len(NROW(cmp)), function(i) {
  r <- cmp[i, ]
  c(r$case, r$size, fmtMs(r$library_ms), fmtMs(r$r_ms), fmtRatio(r$r_over_library),
    paste0("`", r$alternative, "`"), sprintf("%.1e", r$max_rel_diff))
})
compareHeader <- c("routine", "size", "library (ms)", "R (ms)", "R / library", "R code",
                   "max rel. diff")
addTable("compare-openblas", compareHeader, compareRows(compareOpen))
addTable("compare-reference", compareHeader, compareRows(compareRef))
compareRow <- function(cmp, section, case, size) {
  r <- if (is.null(cmp)) NULL else cmp[cmp$section == section & cmp$case == case & cmp$size == size, ]
  if (NROW(r)) r[1, ]
}

for (f in setdiff(names(bench), c("correlation", "margins", "geometry", "kriging")))
  addTable(paste0("bench-", f), c("benchmark", "time (ms)"),
           lapply(names(bench[[f]]), function(k) c(k, fmtMs(bench[[f]][[k]]))))

# ---- the native targets ------------------------------------------------------------------

distRow <- compareRow(compareOpen, "distance", "distance", "nSites 2000")
if (!is.null(distRow))
  judge("`distance` at least 3x as fast as `stats::dist`, nSites 2000, 2 dimensions",
        distRow$r_over_library, ">=", 3,
        sprintf("%sx from R (%s ms against %s ms); the routine alone %s ms",
                fmtRatio(distRow$r_over_library), fmtMs(distRow$library_ms), fmtMs(distRow$r_ms),
                fmtMs(value(geometry, "BM_distance/2000"))))
scalingBound <- 4.5
for (routine in c("distance", "fbm")) {
  keys <- grep(sprintf("^BM_%s/[0-9]+$", routine), names(geometry), value = TRUE)
  if (length(keys) < 2) next
  keys <- keys[order(lastArg(keys))]
  ratio <- geometry[keys][-1] / geometry[keys][-length(keys)]
  judge(sprintf("`%s` scales as nSites^2: doubling nSites costs at most %sx", routine, scalingBound),
        max(ratio), "<=", scalingBound,
        paste(sprintf("%d: %sx", lastArg(keys[-1]), fmtRatio(ratio)), collapse = ", "))
}
atMillion <- rbind(corr[lastArg(corr$name) == 1e6, ], margins[lastArg(margins$name) == 1e6, ])
for (i in seq_len(nrow(atMillion))) {
  r <- atMillion[i, ]
  judge(sprintf("`%s` within %sx its floor at 10^6", routineOf(r$name), floorBound),
        r$ratio, "<=", floorBound,
        sprintf("%sx (%s ms against %s ms)", fmtRatio(r$ratio), fmtMs(r$routine), fmtMs(r$floor)))
}
for (blas in c("OpenBLAS", "reference BLAS")) {
  r <- compareRow(if (blas == "OpenBLAS") compareOpen else compareRef, "skriging",
                  "whittleMatern", "1000 x 10000")
  if (!is.null(r))
    judge(sprintf("`skriging`, Whittle–Matérn, 1000 x 10000, faster than plain R (%s)", blas),
          r$r_over_library, ">", 1,
          sprintf("R takes %sx as long (%s ms against %s ms)", fmtRatio(r$r_over_library),
                  fmtMs(r$r_ms), fmtMs(r$library_ms)))
}
skrigingBound <- 1.1
for (blas in c("OpenBLAS", "reference BLAS")) {
  p <- krigingParts(if (blas == "OpenBLAS") kriging else krigingRef, 1, 1000, 10000)
  if (!is.na(p[["skriging"]]))
    judge(sprintf("`skriging`, Whittle–Matérn, 1000 x 10000, within %sx model + dsymm (%s)",
                  skrigingBound, blas), p[["skriging"]] / p[["floor"]], "<=", skrigingBound,
          sprintf("%sx (%s ms against %s + %s ms)", fmtRatio(p[["skriging"]] / p[["floor"]]),
                  fmtMs(p[["skriging"]]), fmtMs(p[["model"]]), fmtMs(p[["dsymm"]])))
}
p <- krigingParts(kriging, 1, 2000, 2000)
if (!is.na(p[["skriging"]]))
  judge("OpenBLAS, 2000 x 2000: the dsymm call takes most of skriging's time (Whittle–Matérn)",
        p[["dsymm"]] / p[["skriging"]], ">", 0.5,
        sprintf("dsymm %s of %s ms (%s); the model %s ms (%s)", fmtMs(p[["dsymm"]]),
                fmtMs(p[["skriging"]]), fmtPct(p[["dsymm"]] / p[["skriging"]]),
                fmtMs(p[["model"]]), fmtPct(p[["model"]] / p[["skriging"]])))

# ---- the R workflow (bench/workflow.R) ------------------------------------------------------

wfBlas <- c("reference", "OpenBLAS")
# The row of one measurement, NULL when it did not run or did not succeed.
wfRow <- function(what, blas, n, smooth = 1.5, model = "whittleMatern", reltol = NA) {
  if (is.null(wf)) return(NULL)
  sameTol <- if (is.na(reltol)) is.na(wf$reltol) else !is.na(wf$reltol) & wf$reltol == reltol
  r <- wf[which(wf$case == what & wf$blas == blas & wf$nTargets == n & wf$model == model &
                  abs(wf$smooth - smooth) < 1e-9 & wf$status == "ok" & sameTol), ]
  if (nrow(r)) r[1, ]
}
wfSizes <- if (is.null(wf)) numeric(0) else sort(unique(wf$nTargets[wf$case == "predict"]))
wfSmall <- if (length(wfSizes)) min(wfSizes) else NA
sitesLabel <- if (is.null(wf)) "1000" else as.character(wf$nSites[1])
# The floor a BLAS's predictions are set against: its own solves, and the
# lower of the two BLAS's model times at that size (the model makes no BLAS
# call worth the name, so both floor runs time the same work, and the lower
# is the one the machine's other load disturbed less).
floorOf <- function(blas, n) {
  f <- wfRow("floor", blas, n)
  if (is.null(f)) return(NULL)
  f$ownModelSeconds <- f$modelSeconds
  f$modelSeconds <- min(unlist(lapply(wfBlas, function(b) wfRow("floor", b, n)$modelSeconds)))
  f$seconds <- f$modelSeconds + f$solveSeconds
  f
}

predictBound <- c(variances = 1.15, alone = 1.1)
gstatBound <- c(reference = 1.3, OpenBLAS = 3)
for (n in wfSizes) for (b in wfBlas) {
  f <- floorOf(b, n)
  if (!is.null(f)) for (what in c("predict", "predictNugget", "predictOnly")) {
    p <- wfRow(what, b, n)
    if (is.null(p)) next
    variance <- what != "predictOnly"
    bound <- predictBound[[if (variance) "variances" else "alone"]]
    against <- if (variance) f$seconds else f$modelSeconds
    label <- switch(what, predict = "`krigingPredict` with variances",
                    predictNugget = "`krigingPredict` with variances and a nugget",
                    predictOnly = "predictions without variances")
    judge(sprintf("%s, %s x %s, within %sx %s, %s", label, sitesLabel, sizeLabel(n), bound,
                  if (variance) "(model + one triangular solve per chunk)" else "the model alone",
                  blasLabel(b)), p$seconds / against, "<=", bound,
          if (variance) sprintf("%sx (%s s against %s + %s s)", fmtRatio(p$seconds / against),
                                fmtS(p$seconds), fmtS(f$modelSeconds), fmtS(f$solveSeconds))
          else sprintf("%sx (%s s against %s s)", fmtRatio(p$seconds / against), fmtS(p$seconds),
                       fmtS(f$modelSeconds)))
  }
  p <- wfRow("predict", b, n)
  g <- wfRow("gstat", b, n)
  # gstat's work per location does not depend on their number: at the
  # larger size its time is its smaller size's, scaled.
  scaled <- is.null(g) && !is.na(wfSmall) && n > wfSmall && !is.null(wfRow("gstat", b, wfSmall))
  if (scaled) {
    g <- wfRow("gstat", b, wfSmall)
    g$seconds <- g$seconds * n / wfSmall
  }
  if (!is.null(p) && !is.null(g))
    judge(sprintf("`krigingPredict` with variances at least %sx as fast as gstat's simple kriging, %s x %s, %s",
                  gstatBound[[b]], sitesLabel, sizeLabel(n), blasLabel(b)),
          g$seconds / p$seconds, ">=", gstatBound[[b]],
          sprintf("%sx (gstat %s s%s against %s s)", fmtRatio(g$seconds / p$seconds), fmtS(g$seconds),
                  if (scaled) sprintf(", %g x its time at %s", n / wfSmall, sizeLabel(wfSmall)) else "",
                  fmtS(p$seconds)))
}
for (b in wfBlas) {
  p <- wfRow("predict", b, 1e6)
  if (!is.null(p))
    judge(sprintf("peak memory of `krigingPredict` at %s x 10^6 under 1 GB, %s", sitesLabel,
                  blasLabel(b)), p$peakMiB * 2^20, "<", 1e9,
          sprintf("%.0f MiB (the whole Rscript process)", p$peakMiB))
}
# Measurements that did not finish, with what their smaller size suggests.
for (key in unique(paste(ended$blas, ended$nTargets))) {
  e <- ended[paste(ended$blas, ended$nTargets) == key, ]
  p <- wfRow("predict", e$blas[1], wfSmall)
  f <- floorOf(e$blas[1], wfSmall)
  n <- e$nTargets[1]
  judge(sprintf("the cases of %s x %s with %s", sitesLabel, sizeLabel(n),
                if (e$blas[1] == "OpenBLAS") "OpenBLAS" else "the reference BLAS"), NA, "<", 0,
        paste0("not measured: the processes of ",
               paste(sprintf("%s (%s after %s)", e$case, e$how, e$wall), collapse = ", "),
               ", did not finish",
               if (!is.null(p) && !is.null(f))
                 sprintf("; at %s krigingPredict took %s s, %sx its floor, and every part grows with the number of locations (%g x: about %s s)",
                         sizeLabel(wfSmall), fmtS(p$seconds), fmtRatio(p$seconds / f$seconds),
                         n / wfSmall, fmtS(p$seconds * n / wfSmall))))
}
# Workers of a multisession plan, judged on the largest count measured.
ms <- if (is.null(wf)) NULL else wf[which(wf$case == "multisession" & wf$status == "ok"), ]
if (NROW(ms)) {
  ms <- ms[order(ms$workers), ]
  top <- nrow(ms)
  sequential <- wfRow("predict", ms$blas[top], ms$nTargets[top])
  if (!is.null(sequential)) {
    speedup <- sequential$seconds / ms$seconds
    judge("`plan(multisession, workers = 8)` at least 5x faster than sequential",
          if (ms$workers[top] >= 8) speedup[top] else NA, ">=", 5,
          sprintf("%s, against %s s sequential (%s x %s, %s; %s)",
                  paste(sprintf("%d workers %sx (%s s)", ms$workers, fmtRatio(speedup),
                                fmtS(ms$seconds)), collapse = ", "),
                  fmtS(sequential$seconds), sitesLabel, sizeLabel(ms$nTargets[top]),
                  blasLabel(ms$blas[top]), ms$note[top]))
  }
}
# Fits by maximum likelihood at smooth 1.3, against fields::spatialProcess.
optimumBound <- c(logLik = 1e-3, parameters = 0.01)
fitSpeedBound <- 2
likelihoodBound <- 1.2
for (b in wfBlas) {
  fk <- wfRow("fit", b, 0, smooth = 1.3)
  ff <- wfRow("fitFields", b, 0, smooth = 1.3)
  if (!is.null(fk) && !is.null(ff)) {
    relPar <- abs(c(sill = fk$estSill, range = fk$estRange, nugget = fk$estNugget) /
                    c(ff$estSill, ff$estRange, ff$estNugget) - 1)
    llDiff <- fk$logLik - ff$logLik
    judge(sprintf("`krigingFit`, %s sites, smooth 1.3, the optimum of `fields::spatialProcess` (log-likelihood within %s, parameters within %g %%), %s",
                  sitesLabel, sub("e-0*", "e-", format(optimumBound[["logLik"]], scientific = TRUE)),
                  100 * optimumBound[["parameters"]],
                  blasLabel(b)),
          max(abs(llDiff) / optimumBound[["logLik"]], max(relPar) / optimumBound[["parameters"]]),
          "<=", 1,
          sprintf("log-likelihood %+.4f from spatialProcess's, parameters within %.2g %% (%s)",
                  llDiff, 100 * max(relPar),
                  paste(sprintf("%s %.2g %%", names(relPar), 100 * relPar), collapse = ", ")))
    judge(sprintf("`krigingFit`, %s sites, smooth 1.3, at least %sx as fast as `fields::spatialProcess`, %s",
                  sitesLabel, fitSpeedBound, blasLabel(b)),
          ff$seconds / fk$seconds, ">=", fitSpeedBound,
          sprintf("%sx (%s s against %s s)", fmtRatio(ff$seconds / fk$seconds), fmtS(fk$seconds),
                  fmtS(ff$seconds)))
  }
  l <- wfRow("likelihood", b, 0, smooth = 1.3)
  if (!is.null(l)) {
    own <- if (is.na(l$fitEvaluationSeconds)) l$seconds else l$fitEvaluationSeconds
    floorLik <- l$modelSeconds + l$solveSeconds
    judge(sprintf("one likelihood evaluation of `krigingFit`, %s sites, smooth 1.3, within %sx (the model on the upper triangle + chol), %s",
                  sitesLabel, likelihoodBound, blasLabel(b)), own / floorLik, "<=", likelihoodBound,
          sprintf("%sx (%s s against %s + %s s)", fmtRatio(own / floorLik), fmtS(own),
                  fmtS(l$modelSeconds), fmtS(l$solveSeconds)))
  }
}

# ---- the R workflow's tables -------------------------------------------------------------

if (!is.null(wf)) {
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
  addTable("predictions", c("krigingPredict", "BLAS", "locations", "smooth", "call (s)",
                            "process (s)", "peak (MiB)", "over floor"), rows)

  rows <- list()
  for (n in wfSizes) for (b in wfBlas) {
    f <- wfRow("floor", b, n)
    if (!is.null(f))
      rows[[length(rows) + 1]] <- c(
        blasLabel(b), sizeLabel(n), fmtS(f$modelSeconds),
        sprintf("%.0f", 1e9 * f$modelSeconds / (f$nSites * f$nTargets)),
        if (is.na(f$besselNs)) "–" else sprintf("%.0f", f$besselNs), fmtS(f$solveSeconds),
        fmtS(f$modelSeconds + f$solveSeconds), fmtS(f$assemblySeconds), fmtS(f$sitesSeconds))
  }
  addTable("floor", c("BLAS", "locations", "model (s)", "ns per covariance",
                      "R's besselK alone (ns)", "solves (s)", "floor (s)", "rbind (s)",
                      "sites' factor (s)"), rows)

  # One chunk piece by piece: the parts are "name=seconds" pairs in its note.
  partNames <- c("calls", "bySites", "byLocations", "solve", "prediction", "variance",
                 "chunkNoVariance", "chunk")
  rows <- list()
  for (b in wfBlas) for (m in c("whittleMatern", "powerExp")) {
    r <- if (is.null(wf)) NULL else
      wf[which(wf$case == "chunkParts" & wf$blas == b & wf$model == m & wf$status == "ok"), ]
    if (!NROW(r)) next
    pairs <- regmatches(r$note[1], gregexpr("[A-Za-z]+=[0-9.]+", r$note[1]))[[1]]
    parts <- setNames(as.numeric(sub(".*=", "", pairs)), sub("=.*", "", pairs))
    rows[[length(rows) + 1]] <- c(blasLabel(b), m, r$chunkWidth[1],
                                  fmtMs(1e3 * parts[partNames]))
  }
  addTable("chunk", c("BLAS", "model", "locations", "calls", "by sites", "by locations",
                      "solve", "prediction", "variance", "one chunk, no variances",
                      "one chunk"), rows)

  peerLabel <- c(predict = "krigingPredict", gstat = "gstat::krige",
                 fields = "fields::mKrig + predictSE", plainR = "plain R")
  rows <- list()
  for (n in wfSizes) for (b in wfBlas) for (s in c(1.5, 1.3)) {
    p <- wfRow("predict", b, n, smooth = s)
    for (what in names(peerLabel)) {
      r <- wfRow(what, b, n, smooth = s)
      if (is.null(r)) next
      rows[[length(rows) + 1]] <- c(
        peerLabel[[what]], blasLabel(b), sizeLabel(n), sprintf("%.1f", s), fmtS(r$seconds),
        sprintf("%.0f", r$peakMiB), if (is.null(p)) "–" else fmtRatio(r$seconds / p$seconds),
        if (is.na(r$predictionDiff)) "–" else sprintf("%.1e", r$predictionDiff),
        if (is.na(r$varianceDiff)) "–" else sprintf("%.1e", r$varianceDiff))
    }
  }
  addTable("peers", c("who", "BLAS", "locations", "smooth", "call (s)", "peak (MiB)",
                      "over krigingPredict", "predictions", "variances"), rows)

  rows <- list()
  fitKinds <- list(list("fit", NA, "krigingFit"), list("fit", 1e-7, "krigingFit, reltol 1e-7"),
                   list("fitFields", NA, "spatialProcess"))
  for (b in wfBlas) for (s in c(1.3, 1.5)) for (k in fitKinds) {
    r <- wfRow(k[[1]], b, 0, smooth = s, reltol = k[[2]])
    if (!is.null(r))
      rows[[length(rows) + 1]] <- c(
        k[[3]], blasLabel(b), sprintf("%.1f", s), fmtS(r$seconds),
        if (is.na(r$evaluations)) "–" else sprintf("%.0f", r$evaluations),
        sprintf("%.4g", c(r$estSill, r$estRange, r$estNugget, r$estMean)),
        sprintf("%.5f", r$logLik))
  }
  addTable("fits", c("who", "BLAS", "smooth", "seconds", "evaluations", "sill", "range",
                     "nugget", "mean", "log-likelihood"), rows)

  rows <- list()
  for (b in wfBlas) for (s in c(1.3, 1.5)) {
    l <- wfRow("likelihood", b, 0, smooth = s)
    if (is.null(l)) next
    own <- if (is.na(l$fitEvaluationSeconds)) l$seconds else l$fitEvaluationSeconds
    rows[[length(rows) + 1]] <- c(blasLabel(b), sprintf("%.1f", s), fmtMs(1e3 * own),
                                  fmtMs(1e3 * l$modelSeconds), fmtMs(1e3 * l$solveSeconds),
                                  fmtRatio(own / (l$modelSeconds + l$solveSeconds)),
                                  fmtMs(1e3 * l$restSeconds))
  }
  addTable("likelihood", c("BLAS", "smooth", "krigingFit's evaluation", "model, one call",
                           "chol", "over floor", "rest"), rows)
}

# ---- the results of further R scripts ------------------------------------------------------

measureColumns <- c("name", "value", "unit", "target")
for (f in list.files(dir, "\\.csv$", full.names = TRUE)) {
  m <- read.csv(f, stringsAsFactors = FALSE, colClasses = "character")
  if (!all(measureColumns %in% names(m))) next
  script <- sub("\\.csv$", "", basename(f))
  if (is.null(m$detail)) m$detail <- ""
  m$detail[is.na(m$detail)] <- ""
  m$target[is.na(m$target)] <- ""
  rows <- lapply(seq_len(nrow(m)), function(i) {
    x <- as.numeric(m$value[i])
    shown <- paste(format(signif(x, 3), scientific = abs(x) < 1e-3 && x != 0), m$unit[i])
    bound <- regmatches(m$target[i], regexec("^\\s*(<=|>=|<|>)\\s*(\\S+)\\s*$", m$target[i]))[[1]]
    if (nzchar(m$target[i]) && length(bound) != 3)
      stop(basename(f), ": target '", m$target[i], "' is not '<= x', '>= x', '< x' or '> x'")
    verdict <- "–"
    if (length(bound) == 3) {
      judge(sprintf("%s %s %s (`bench/%s.R`)", m$name[i], bound[2], bound[3], script), x,
            bound[2], as.numeric(bound[3]),
            paste0(shown, if (nzchar(m$detail[i])) paste0(" (", m$detail[i], ")")))
      verdict <- targets[[length(targets)]][3]
    }
    c(m$name[i], shown, if (nzchar(m$target[i])) m$target[i] else "–", verdict,
      if (nzchar(m$detail[i])) m$detail[i] else "–")
  })
  addTable(script, c("measurement", "value", "target", "verdict", "against"), rows)
}

if (length(targets)) tables$targets <- list(header = c("target", "measured", "verdict"),
                                            rows = targets)

# ---- the document -------------------------------------------------------------------------

markdownRows <- function(rows) vapply(rows, function(r) paste0("| ", paste(r, collapse = " | "), " |"), "")
render <- function(t) {
  if (is.character(t)) return(t)
  c(markdownRows(list(t$header)), paste0("|", paste(rep("---", length(t$header)), collapse = "|"), "|"),
    markdownRows(t$rows))
}
# After a run of some steps (machine.txt says "rerun"), the targets measured
# again replace their rows and the others keep theirs; a whole run replaces
# the table.
mergeTargets <- function(old, new) {
  key <- function(line) sub("^\\| (.*?) \\|.*$", "\\1", line, perl = TRUE)
  oldRows <- old[grepl("^\\| ", old)][-1]
  newRows <- render(new)[-(1:2)]
  merged <- oldRows
  replace <- match(key(newRows), key(oldRows))
  merged[replace[!is.na(replace)]] <- newRows[!is.na(replace)]
  c(render(new)[1:2], merged, newRows[is.na(replace)])
}

partialRun <- any(names(machine) == "rerun")
doc <- readLines(docFile)
opens <- grep("^<!-- table: .* -->$", doc)
closes <- grep("^<!-- end -->$", doc)
if (length(opens) != length(closes) || any(closes <= opens) ||
    any(head(closes, -1) >= opens[-1]))
  stop(docFile, ": every '<!-- table: NAME -->' needs its own '<!-- end -->'")
regionNames <- sub("^<!-- table: (.*) -->$", "\\1", doc[opens])
out <- character(0)
from <- 1
for (k in seq_along(opens)) {
  out <- c(out, doc[from:opens[k]])
  inside <- if (closes[k] > opens[k] + 1) doc[(opens[k] + 1):(closes[k] - 1)] else character(0)
  t <- tables[[regionNames[k]]]
  out <- c(out, if (is.null(t)) inside else if (regionNames[k] == "targets" && partialRun)
    mergeTargets(inside, t) else render(t))
  from <- closes[k]
}
out <- c(out, doc[from:length(doc)])
# A region this file never fills (a misspelt name, say) would keep stale
# numbers without a word.
builtIn <- c("machine", "targets", "correlation", "margins", "geometry", "kriging-openblas",
             "kriging-reference", "compare-openblas", "compare-reference", "predictions", "floor",
             "chunk", "peers", "fits", "likelihood")
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1]))
scripts <- sub("\\.R$", "", list.files(here, "\\.R$"))
for (name in setdiff(regionNames, c(builtIn, scripts, names(tables))))
  if (!startsWith(name, "bench-"))
    message("tables.R: no table is named '", name, "'; its region is left as it was")
for (name in setdiff(names(tables), regionNames)) {
  message("tables.R: no region for table '", name, "'; appended at the end of ", docFile)
  out <- c(out, "", paste0("## ", name), "", paste0("<!-- table: ", name, " -->"),
           render(tables[[name]]), "<!-- end -->")
}
writeLines(out, docFile)
cat("filled", length(intersect(names(tables), regionNames)), "tables of", docFile, "\n")
