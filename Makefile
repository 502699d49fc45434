# make run    install what is missing, build, start Lumetra (headless server without a display)
# make test   install what is missing, build, run every test
# make bench  build and run the benchmarks
# make fresh-check  make test and make run on a new minimal Debian 12 root (slow; root only)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps test-deps bench-deps build run test unit ui lint bench clean fresh-check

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

fresh-check:
	scripts/fresh-check.sh

clean:
	rm -rf $(BUILD) $(BUILD)-bench
