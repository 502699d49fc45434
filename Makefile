# make run    install what is missing, build, start Lumetra (headless server without a display)
# make test   install what is missing, build, run every test
# make bench  build and run the benchmarks
# make fuzz   build the fuzzing harnesses with clang and run each for FUZZ_TIME seconds
# make fresh-check  make test and make run on a new minimal Debian 12 root (slow; root only)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_TIME ?= 60

.PHONY: all deps test-deps bench-deps fuzz build run test unit ui lint bench clean fresh-check

all: build

deps:
	@scripts/install-deps.sh run

test-deps:
	@scripts/install-deps.sh test

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -x $(BUILD)/lumetra-desktop ]; then \
	  exec $(BUILD)/lumetra-desktop; \
	else \
	  exec $(BUILD)/lumetra --serve; \
	fi

test: test-deps
	$(MAKE) build
	scripts/check-deps.sh $(BUILD)
	cd $(BUILD) && ctest --output-on-failure -j 2
	$(MAKE) ui

ui:
	@if [ -d tests/ui ] && ls tests/ui/*.test.mjs >/dev/null 2>&1; then \
	  npm ci --no-audit --no-fund --silent && npm run --silent lint && \
	  LUMETRA_BINARY=$(abspath $(BUILD))/lumetra node --test --test-concurrency=1 tests/ui/; \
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

fuzz:
	@scripts/install-deps.sh fuzz
	cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DLUMETRA_FUZZ=ON -DLUMETRA_TESTS=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	@for f in $(BUILD)-fuzz/tests/fuzz/fuzz_*; do \
	  name=$${f##*/fuzz_}; mkdir -p $(BUILD)-fuzz/corpus/$$name; echo "== $$name"; \
	  $$f -max_total_time=$(FUZZ_TIME) -print_final_stats=1 $(BUILD)-fuzz/corpus/$$name tests/fuzz/corpus/$$name \
	    || exit 1; \
	done

fresh-check:
	scripts/fresh-check.sh

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-fuzz
