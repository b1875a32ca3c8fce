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
emit("## Machine")
blank()
emit("- CPU: ", machine$cpu, ", ", machine$cpus, " logical CPUs (", machine[["threads per core"]],
     " thread(s) per core); ", gsub(";", ", ", machine$caches))
emit("- Memory: ", machine$memory, "; ", machine$kernel)
emit("- Compiler: ", machine$compiler, "; ", machine$R)
emit("- BLAS: OpenBLAS `", machine$openblas, "` (its own thread count, one per CPU, in the ",
     "Google Benchmarks and in `bench/compare.R`; one thread per worker in the parallel recipe) ",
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
emit("```")

dir.create(dirname(outFile), showWarnings = FALSE, recursive = TRUE)
writeLines(md, outFile)
cat("wrote", outFile, "\n")
