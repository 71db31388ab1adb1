# Thin wrapper over CMake. `make run` and `make test` do all set-up on a fresh Debian machine.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja

.PHONY: setup build run test test-stress package test-sanitize test-tsan bench fuzz fuzz-smoke fuzz-seeds sim screenshots clean

setup:
	./scripts/setup

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Starts the window with a simulated module on the USB device list, so it can be tried without
# hardware; a real module plugged in is found as well.
run: build
	./$(BUILD)/devoDERodezeza --simulator

sim: build
	./$(BUILD)/novaset-sim

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# The Debian package, checked by Debian's policy checker (an error fails it).
package: build
	cmake --build $(BUILD) --target package
	lintian --fail-on error $(BUILD)/novaset-pro_*.deb

# The whole suite five times in a row while busy loops take every core, then the threaded and
# networked tests three times more each (scripts/test-stress [BUILD_DIR] [ROUNDS] [BUSY_LOOPS]).
test-stress: build
	./scripts/test-stress $(BUILD) 5

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer (CI runs it after `test`),
# the window's library and its tests included (they run on the offscreen platform); the benchmark
# programs stay out.
test-sanitize: setup
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DNOVASET_SANITIZE=ON -DNOVASET_BUILD_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

# The threaded parts (link, live, control, transports) under ThreadSanitizer. Qt's own locking
# is not instrumented; tests/tsan.supp names what is suppressed for that reason. The tests start
# novaset-sim and openssl through QProcess, whose child of the threaded test process runs the
# program at once (die_after_fork=0 lets it); a report fails the run (exit code 66).
TSAN_BUILD ?= build-tsan
test-tsan: setup
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOVASET_TSAN=ON -DNOVASET_BUILD_UI=OFF -DNOVASET_BUILD_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target test_link test_live test_control test_transports
	cd $(TSAN_BUILD) && for t in test_link test_live test_control test_transports; do \
	  QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp halt_on_error=0 second_deadlock_stack=1 die_after_fork=0" \
	    ./tests/$$t || exit 1; done

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && echo "# $$b" && "$$b"; done; true

fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DNOVASET_FUZZ=ON -DNOVASET_BUILD_UI=OFF -DBUILD_TESTING=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Every fuzz target for 20 seconds from its seed corpus (CI runs it after the test suites).
fuzz-smoke: fuzz
	./scripts/fuzz-smoke $(FUZZ_BUILD) 20

# Writes the seed corpora in fuzz/corpus/ anew from the simulator and the program's own files.
fuzz-seeds: build
	cmake --build $(BUILD) -j $(JOBS) --target fuzz-seeds
	./$(BUILD)/fuzz/fuzz-seeds fuzz/corpus

# A PNG of every page of the window, connected to the simulated module with its tables read,
# into docs/screenshots/ (under a virtual X display, so it runs on a machine without one).
screenshots: build
	xvfb-run -a -s "-screen 0 1400x900x24" ./$(BUILD)/bench/novaset-screenshots docs/screenshots

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
