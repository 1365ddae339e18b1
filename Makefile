# Thin wrapper over CMake: `make run` and `make test` set up what is missing,
# configure and build.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test bench install deb clean web serve web-test

all: build

setup:
	@sh scripts/setup.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

configure: setup $(BUILD)/CMakeCache.txt

build: configure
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

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	sh scripts/bench.sh $(BUILD)
	sh scripts/bench-process.sh $(BUILD)
	sh scripts/bench-render.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package $(BUILD)/kolvix_VERSION_ARCH.deb, built for /usr in
# $(BUILD)/deb-build.
deb: setup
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
