# The two commands of the README, and the longer jobs beside them.
#   make demo    build the library and krige R's volcano grid with it
#   make test    build and run every test (what CI runs)
#   make bench   benchmarks, written up in docs/PERFORMANCE.md
#   make fuzz    run every fuzz target for a bounded time
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_GENERATOR ?= Ninja

.PHONY: all setup build demo test test-unit test-sanitize bench fuzz clean

all: build

setup:
	@sh scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G $(CMAKE_GENERATOR) -DKB_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	Rscript --vanilla demo/volcano.R $(BUILD)/kestrelbanner.so $(BUILD)

test: test-unit test-sanitize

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

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
