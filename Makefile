# make run    install what is missing, build, start Lumetra (headless server without a display)
# make test   install what is missing, build with AddressSanitizer + UndefinedBehaviorSanitizer
#             into build-test/, run every test on that build
# make bench  build and run the benchmarks
# make fuzz   build the fuzzing harnesses with clang and run each for FUZZ_TIME seconds
# make test-sanitize  the unit and integration tests under ASan + UBSan, and each fuzzing
#                     harness for FUZZ_SMOKE seconds
# make test-tsan      the tests of shared state under ThreadSanitizer (slow; not in make test)
# make package  the archive users install (install.sh), its update package and the .deb in
#               build/package (UPDATE_SIGNING_KEY=private.pem signs the update package)
# make fresh-check  make test and make run on a new minimal Debian 12 root (slow; root only)
# make windows  lumetra.exe for 64-bit Windows with the web folder beside it, in build-windows/
#               (mingw-w64; the libraries Debian ships as source are built once, then cached)
# make test-windows  that build's tests as Windows programs under Wine, and lumetra.exe under
#                    Wine driven over HTTP
BUILD ?= build
TEST_BUILD ?= $(BUILD)-test
WINDOWS_BUILD ?= $(BUILD)-windows
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_TIME ?= 60
FUZZ_SMOKE ?= 5
# checks that only make sense once, on the normal build
SAN_SKIP = ^(dependency_check_names_a_missing_package|layers|format|windows_platform_compiles)$$

.PHONY: all deps test-deps bench-deps fuzz sanitize-build build test-build run test test-sanitize test-tsan unit ui lint bench clean fresh-check windows windows-build test-windows

all: build

deps:
	@scripts/install-deps.sh run

test-deps:
	@scripts/install-deps.sh test

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DLUMETRA_TESTS=OFF $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -x $(BUILD)/lumetra-desktop ]; then \
	  exec $(BUILD)/lumetra-desktop; \
	else \
	  exec $(BUILD)/lumetra --serve; \
	fi

# The tests run on one build with the sanitizers: every test is a sanitizer run as well, and a
# new machine compiles the program once for them (the program of make run is built apart).
$(TEST_BUILD)/build.ninja:
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DLUMETRA_SANITIZE=ON $(CMAKE_FLAGS)

test-build: test-deps $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD) -j $(JOBS)

test: test-build
	scripts/check-deps.sh $(TEST_BUILD)
	cd $(TEST_BUILD) && ctest --output-on-failure -j 2
	$(MAKE) ui BUILD=$(TEST_BUILD)

ui:
	@if [ -d tests/ui ] && ls tests/ui/*.test.mjs >/dev/null 2>&1; then \
	  npm ci --no-audit --no-fund --silent && npm run --silent lint && \
	  LUMETRA_BINARY=$(abspath $(BUILD))/lumetra ASAN_OPTIONS=detect_leaks=0 \
	    node --test --test-concurrency=1 tests/ui/; \
	fi

bench-deps:
	@scripts/install-deps.sh bench

bench: bench-deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DLUMETRA_TESTS=OFF -DLUMETRA_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	@for b in $(BUILD)-bench/bench/bench_*; do echo "== $$b"; $$b; done
	bench/state_compression.sh $(BUILD)-bench/lumetra
	bench/http_load.sh $(BUILD)-bench/lumetra
	bench/png_vs_zlib.py $(BUILD)-bench/bench/bench_overlay

# one clang build serves both: the back end with ASan + UBSan and fuzzer coverage, the tests
# and the harnesses linked against it
sanitize-build:
	@scripts/install-deps.sh fuzz
	@[ -f $(BUILD)-sanitize/build.ninja ] || \
	  cmake -S . -B $(BUILD)-sanitize -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Sanitize \
	    -DLUMETRA_FUZZ=ON
	cmake --build $(BUILD)-sanitize -j $(JOBS)

test-sanitize: sanitize-build
	cd $(BUILD)-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j 2 -E '$(SAN_SKIP)'
	scripts/fuzz-run.sh $(BUILD)-sanitize $(FUZZ_SMOKE)

fuzz: sanitize-build
	scripts/fuzz-run.sh $(BUILD)-sanitize $(FUZZ_TIME)

# the configuration store, the library writers and the scan's walk, the in-game state, the
# setup job, and the HTTP server with its concurrent and hostile clients (only they and the
# program they start are built). io_sync=2: a test and the server it drives hand work over
# through loopback sockets, which ThreadSanitizer otherwise does not count as ordering one
# thread after another.
TSAN_TARGETS ?= unit_config unit_library unit_ingame unit_downloader unit_util integration_setup integration_library integration_server
test-tsan:
	@scripts/install-deps.sh fuzz
	cmake -S . -B $(BUILD)-tsan -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Sanitize \
	  -DLUMETRA_TSAN=ON
	cmake --build $(BUILD)-tsan -j $(JOBS) --target lumetra $(TSAN_TARGETS)
	cd $(BUILD)-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:io_sync=2 \
	  ctest --output-on-failure -j 2 -R "^($$(echo $(TSAN_TARGETS) | tr ' ' '|'))$$"

fresh-check:
	scripts/fresh-check.sh

# The Windows build: one folder for the program and its tests. Light optimisation and no debug
# information keep the cross build short (the program waits on disks and sockets, not on its
# own code); the tests are built only by test-windows.
windows-build:
	@scripts/install-deps.sh windows
	JOBS=$(JOBS) scripts/windows-deps.sh $(WINDOWS_BUILD) >/dev/null
	@[ -f $(WINDOWS_BUILD)/build.ninja ] || \
	  cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
	    -DLUMETRA_WINDOWS_DEPS=$(abspath $(WINDOWS_BUILD))/deps/prefix \
	    $(CMAKE_FLAGS)

windows: windows-build
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target lumetra
	@echo "built $(WINDOWS_BUILD)/lumetra.exe and $(WINDOWS_BUILD)/web/"

test-windows: windows-build
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	cd $(WINDOWS_BUILD) && ctest --output-on-failure

.PHONY: package
package:
	@scripts/install-deps.sh package
	JOBS=$(JOBS) scripts/package.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BUILD)-bench $(BUILD)-sanitize $(BUILD)-tsan $(WINDOWS_BUILD)
