# Thin wrapper over CMake: `make run` and `make test` set up what is missing,
# configure and build.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all setup configure build run test bench install clean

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

clean:
	rm -rf $(BUILD)
