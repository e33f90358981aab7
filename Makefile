# SPDX-License-Identifier: GPL-3.0-or-later
# Two commands do all the set-up on a fresh Debian 12 machine (as root or with sudo):
#   make run    install what is missing, build, start the portal simulator and the client
#   make test   install what is missing, build and run every test through CTest
# And, as the user who will use it (no root needed once built):
#   make install-user   put the client in ~/.local/share/quorlinhub with a menu entry and icon

BUILD_DIR  ?= build
BUILD_TYPE ?= RelWithDebInfo
APP_DIR    := $(BUILD_DIR)/app
SCREENSHOT ?= $(BUILD_DIR)/quorlinhub-screenshot.png
WERROR     := $(if $(CI),ON,OFF)

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Everything the build, the tests, the demo and the benchmarks need from Debian.
PACKAGES := cmake ninja-build g++ make pkg-config \
	qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-webengine-dev qt6-webengine-dev-tools \
	qt6-qpa-plugins libgl-dev libgtest-dev libgmock-dev libbenchmark-dev \
	xvfb xauth xdotool x11-utils x11-xserver-utils openbox trayer imagemagick desktop-file-utils \
	fonts-arphic-uming fonts-wqy-zenhei \
	curl wget hyperfine time python3 python3-xlib

.PHONY: run test build deps configure bench clean install-user

deps:
	@missing=$$(for p in $(PACKAGES); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing:" $$missing; \
		$(SUDO) apt-get update -q && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

$(BUILD_DIR)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUORLINHUB_WERROR=$(WERROR)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR)

test: build
	QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a -s "-screen 0 1280x1024x24" \
		ctest --test-dir $(BUILD_DIR) --output-on-failure --timeout 300 -j2

run: build
	QTWEBENGINE_DISABLE_SANDBOX=1 scripts/run-demo.sh "$(APP_DIR)" "$(SCREENSHOT)"

install-user: build
	scripts/install-user.sh "$(APP_DIR)"

# Each benchmark prints its figures beside the reference it names.
bench: build
	for b in portal/bench_portal catalogue/bench_catalogue ui/bench_skin platform/bench_hive_document; do \
		QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bench/$$b || exit 1; done
	cmake --build $(BUILD_DIR) --target bench_http
	cmake --build $(BUILD_DIR) --target bench_download
	cmake --build $(BUILD_DIR) --target bench_hive
	cmake --build $(BUILD_DIR) --target bench_startup
	/usr/bin/python3 bench/stress/stress_client.py $(APP_DIR) \
		--rebuild-bench $(BUILD_DIR)/bench/catalogue/bench_catalogue

clean:
	rm -rf $(BUILD_DIR)
