# The two commands of the README, and the jobs beside them.
#   make demo    build the library and krige R's volcano grid with it
#   make test    build and run every test (what CI runs)
#   make unit    the developer loop: build, then every test of the build
#                but the R package check, in seconds
#   make bench   benchmarks, their tables in docs/PERFORMANCE.md
#   make fuzz    run every fuzz target for a bounded time
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
MEMCHECK_BUILD ?= build-memcheck
TSAN_BUILD ?= build-tsan
# Seconds per fuzz target: `make fuzz` explores, `make test` only checks.
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 15
JOBS ?= $(shell nproc)
CMAKE_GENERATOR ?= Ninja

.PHONY: all setup build demo test unit test-unit test-sanitize bench fuzz clean \
        fuzz-build test-fuzz test-memcheck test-tsan

all: build

setup:
	@sh scripts/setup.sh

# The library and its tests only: Google Benchmark is needed by `make bench`
# alone, which switches the benchmarks on in the same build folder.
build: setup
	cmake -S . -B $(BUILD) -G $(CMAKE_GENERATOR) -DKB_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	Rscript --vanilla demo/volcano.R $(BUILD)/kestrelbanner.so $(BUILD)

test: test-unit test-sanitize test-fuzz test-memcheck test-tsan

# Every test of the build but the one labelled slow, the R package check,
# which takes minutes.
unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE slow

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The library and the unit tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, stopping at the first report. R's own
# allocations live for the whole process, so leak checking is left to
# valgrind; the R-process tests need an instrumented R and are not rerun.
test-sanitize: setup
	cmake -S . -B $(ASAN_BUILD) -G $(CMAKE_GENERATOR) -DKB_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -R '^unit_'

# libFuzzer targets (fuzz/), built with clang under both sanitizers.
fuzz-build: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G $(CMAKE_GENERATOR) -DKB_FUZZ=ON \
	  -DKB_SANITIZE=ON -DKB_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all

fuzz: fuzz-build
	sh scripts/run-fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

# A short run of every fuzz target, over the committed seeds and beyond.
test-fuzz: fuzz-build
	sh scripts/run-fuzz.sh $(FUZZ_BUILD) $(TEST_FUZZ_SECONDS) $(JOBS)

# The unit tests under valgrind's memcheck: invalid accesses, uses of
# uninitialised values and definite leaks fail the run. R's own reports are
# suppressed by tests/valgrind/r.supp. The concurrency test is left out:
# valgrind runs one thread at a time, so it would only repeat the other
# tests, slowly.
test-memcheck: setup
	cmake -S . -B $(MEMCHECK_BUILD) -G $(CMAKE_GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(MEMCHECK_BUILD) -j $(JOBS)
	sh scripts/run-memcheck.sh $(MEMCHECK_BUILD) $(JOBS)

# The benchmarks with OpenBLAS and the reference BLAS, the comparisons with
# plain R, gstat and fields, and the R workflow (bench/run.sh); bench/tables.R
# then fills the tables of docs/PERFORMANCE.md. Raw results stay in
# $(BENCH_RESULTS).
BENCH_RESULTS ?= $(BUILD)/bench-results
bench:
	@sh scripts/setup.sh bench
	cmake -S . -B $(BUILD) -G $(CMAKE_GENERATOR) -DKB_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	sh bench/run.sh $(BUILD) $(BENCH_RESULTS)
	Rscript --vanilla bench/tables.R $(BENCH_RESULTS) docs/PERFORMANCE.md

# The concurrency test under ThreadSanitizer, which reports a data race in
# the library (a shared workspace, a cached value) on the first run, where
# the test's bit comparison sees one only when the threads collide. R and
# the BLAS are not instrumented, so their insides are not checked; OpenBLAS
# runs single-threaded here, since its spinning workers are ten times
# slower under the tool and it would see nothing of them. Then the extremes
# layer's threaded code: the pairwise likelihood with its gradient, the
# simulator's fields and the selected inverse's tiles, on 1 to 16 threads,
# each compared bit for bit with one thread (the layer's other tests are
# single-threaded and left out, for the time).
TSAN_EXTREMES_TESTS ?= MaxStableThreads.*:MaxStableGradient.*:MaxStableSimulate.*:SelectedInverse.*
test-tsan: setup
	cmake -S . -B $(TSAN_BUILD) -G $(CMAKE_GENERATOR) -DKB_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target unit_concurrency unit_extremes
	TSAN_OPTIONS=halt_on_error=1 OPENBLAS_NUM_THREADS=1 $(TSAN_BUILD)/tests/unit_concurrency
	TSAN_OPTIONS=halt_on_error=1 OPENBLAS_NUM_THREADS=1 $(TSAN_BUILD)/tests/unit_extremes \
	  --gtest_filter='$(TSAN_EXTREMES_TESTS)'

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(MEMCHECK_BUILD) $(TSAN_BUILD)
