# Thin wrapper over CMake: `make run` and `make test` set up what is missing,
# configure and build. `make`, `make run` and `make install` need (and
# install) only what the viewer takes; `make test`, `make bench` and
# `make deb` add the test and packaging tools, `make web` the web tools.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all setup setup-test configure configure-test build build-test run test bench install deb clean web serve web-test

all: build

setup:
	@sh scripts/setup.sh viewer

setup-test:
	@sh scripts/setup.sh test

# A new build holds the viewer alone; the test targets turn the tests and
# benchmarks on, and a build that has them keeps them.
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DKOLVIX_TESTS=OFF -DKOLVIX_BENCH=OFF $(CMAKE_FLAGS)

configure: setup $(BUILD)/CMakeCache.txt

configure-test: setup-test $(BUILD)/CMakeCache.txt
	cmake -S . -B $(BUILD) -DKOLVIX_TESTS=ON -DKOLVIX_BENCH=ON >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-test: configure-test
	cmake --build $(BUILD) -j $(JOBS)

# A window on a desktop, the terminal otherwise; with neither (a pipe, CI),
# a headless tour of the samples whose snapshots are kept in $(BUILD)/run/.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] || { [ -t 0 ] && [ -t 1 ]; }; then \
	  $(BUILD)/kolvix --gif89a $(BUILD)/samples/; \
	else \
	  mkdir -p $(BUILD)/run && rm -f $(BUILD)/run/shot-*; \
	  $(BUILD)/kolvix --gif89a --display=headless --snapshot=$(BUILD)/run/shot \
	    --keys=enter,q,right,enter,q,right,right,enter,q,right,right,right,enter,q,esc $(BUILD)/samples/ && \
	  echo "No display or terminal: the chooser and each sample were written to $(BUILD)/run/shot-*.png"; \
	fi

# The suite, then how many tests skipped themselves and why (no peer
# corpus in a clone of the project alone).
test: build-test
	@status=0; (cd $(BUILD) && ctest --output-on-failure -j $(JOBS)) || status=$$?; \
	  sh scripts/test-skips.sh $(BUILD); exit $$status

bench: build-test
	sh scripts/bench.sh $(BUILD)
	sh scripts/bench-process.sh $(BUILD)
	sh scripts/bench-render.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/kolvix_VERSION_ARCH.deb, built for /usr in
# $(BUILD)/deb-build.
deb: setup-test
	sh scripts/make-deb.sh $(BUILD) $(JOBS)

# The web page in $(BUILD)/web/: the program compiled with Debian's
# emscripten (its JavaScript tools need Debian's node modules), the page,
# and the samples and icons the native build draws.
WEB_BUILD = $(BUILD)/web-build
EMSCRIPTEN_ENV = NODE_PATH=/usr/share/nodejs$${NODE_PATH:+:$$NODE_PATH}
WEB_PORT ?= 8013

web: configure
	@sh scripts/setup-web.sh build
	cmake --build $(BUILD) --target kolvix_samples kolvix_icons -j $(JOBS)
	$(EMSCRIPTEN_ENV) emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release \
	  -DKOLVIX_WEB_DIR=$(abspath $(BUILD))/web -DKOLVIX_WEB_SAMPLES=$(abspath $(BUILD))/samples \
	  -DKOLVIX_WEB_ICONS=$(abspath $(BUILD))/icons >/dev/null
	$(EMSCRIPTEN_ENV) cmake --build $(WEB_BUILD) -j $(JOBS)

serve: web
	@echo "KOLVIX at http://127.0.0.1:$(WEB_PORT)/ (Ctrl-C stops the server)"
	python3 -m http.server --bind 127.0.0.1 --directory $(BUILD)/web $(WEB_PORT)

# The page in headless chromium against native headless snapshots.
web-test: web build
	@sh scripts/setup-web.sh test
	cd tests/web && { [ -d node_modules ] || npm ci --no-audit --no-fund --silent || \
	  echo "web-test: npm ci failed (no registry?); the browser test reports itself skipped" >&2; }
	node tests/web/page_test.js $(BUILD)

clean:
	rm -rf $(BUILD)
