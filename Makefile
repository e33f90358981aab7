# SPDX-License-Identifier: GPL-3.0-or-later
# Two commands do all the set-up on a fresh Debian 12 machine (as root or with sudo):
#   make run    install what is missing, build, start the portal simulator and the client
#   make test   install what is missing, build and run every test through CTest
#   make test-asan   the same in a second build under AddressSanitizer and UBSan (build-asan)
#   make fuzz   build the parsers' fuzz targets with clang and run each for FUZZ_SECONDS
#   make package   build, then the Debian package build/quorlinhub_<version>_<arch>.deb
# And, as the user who will use it (no root needed once built):
#   make install-user   put the client in ~/.local/share/quorlinhub with a menu entry and icon

BUILD_DIR  ?= build
BUILD_TYPE ?= RelWithDebInfo
APP_DIR    := $(BUILD_DIR)/app
SCREENSHOT ?= $(BUILD_DIR)/quorlinhub-screenshot.png
WERROR     := $(if $(CI),ON,OFF)
ASAN_DIR   ?= build-asan
FUZZ_DIR   ?= build-fuzz
FUZZ_SECONDS ?= 60

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

# Everything the build, the tests, the demo, the package and the benchmarks need from Debian. The
# notification daemons are there so that the suite shows its test buses start nothing of the
# machine's own, as on a desktop that has them.
PACKAGES := cmake ninja-build g++ make pkg-config \
	qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-webengine-dev qt6-webengine-dev-tools \
	qt6-qpa-plugins libgl-dev libfontconfig-dev libgtest-dev libgmock-dev libbenchmark-dev \
	xvfb xauth xdotool x11-utils x11-xserver-utils openbox trayer dbus-daemon libxcb1-dev imagemagick desktop-file-utils \
	fonts-arphic-uming fonts-wqy-zenhei \
	qtkeychain-qt6-dev libsecret-1-0 gnome-keyring libsecret-tools libglib2.0-dev \
	curl wget hyperfine time python3 python3-xlib \
	clang libclang-rt-14-dev libgl1-mesa-dri \
	wine wine64 wine32:i386 nsis gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 procps \
	nginx openssl bindfs \
	sway grim swaybg waybar xwayland qt6-wayland libwayland-dev \
	dunst mako-notifier \
	dpkg-dev lintian appstream file \
	at-spi2-core python3-pyatspi

.PHONY: run test test-asan fuzz build deps configure bench clean install-user package

# Most Windows installers and games are 32-bit: wine runs them only with its i386 half.
deps:
	@dpkg --print-foreign-architectures | grep -qx i386 || $(SUDO) dpkg --add-architecture i386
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

# The whole suite again, built with AddressSanitizer and UBSan: the first error of either
# ends the test that met it, and leaks are errors too. Suppressions name only faults inside
# Qt and system libraries; each says why.
# - No new/delete size check: Qt WebEngine's Chromium deletes some of its objects through a
#   base of another size when a page closes, all inside libQt6WebEngineCore.
# - Mesa's software GL driver stays loaded to the end: Mesa unloads it when Qt closes the
#   display, and the one-time set-up it made then looks leaked from a library that is gone,
#   which no suppression can name.
# - No interception of __tls_get_addr: up to GCC 13 the runtime takes a thread's dynamic TLS
#   block that happens to start 16 bytes into a page for an old glibc's and reads the two words
#   before it as the block's bounds; the leak check's tracer then crashes as the program ends
#   ("Tracer caught signal 11"), about once a run of the suite. The blocks stay reachable, and
#   scanned, through the thread's own TLS.
ASAN_RUN_OPTIONS := halt_on_error=1:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=0:$\
	new_delete_type_mismatch=0:verify_asan_link_order=0:intercept_tls_get_addr=0
# Looked up when the recipe runs, once `deps` has installed it.
MESA_SOFTWARE_DRIVER = $(wildcard /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so)

test-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUORLINHUB_WERROR=$(WERROR) \
		-DQUORLINHUB_SANITIZE=ON -DQUORLINHUB_BENCHMARKS=OFF
	cmake --build $(ASAN_DIR)
	LD_PRELOAD=$(MESA_SOFTWARE_DRIVER) ASAN_OPTIONS=$(ASAN_RUN_OPTIONS) LSAN_OPTIONS=suppressions=$(CURDIR)/cmake/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	QTWEBENGINE_DISABLE_SANDBOX=1 xvfb-run -a -s "-screen 0 1280x1024x24" \
		ctest --test-dir $(ASAN_DIR) --output-on-failure --timeout 600 -j2

# libFuzzer targets of the parsers, built with clang in a folder of their own, each run
# for FUZZ_SECONDS from its seed corpus under fuzz/corpus/.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQUORLINHUB_FUZZ=ON -DQUORLINHUB_BENCHMARKS=OFF
	cmake --build $(FUZZ_DIR) --target fuzz_targets
	fuzz/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

run: build
	QTWEBENGINE_DISABLE_SANDBOX=1 scripts/run-demo.sh "$(APP_DIR)" "$(SCREENSHOT)"

install-user: build
	scripts/install-user.sh "$(APP_DIR)"

# The package for installing system-wide; its checks (lintian, AppStream, the menu entry, an
# install, a run by an ordinary user and a purge) are the suite's test_package.
package: build
	cd $(BUILD_DIR) && cpack -G DEB

# Each benchmark prints its figures beside the reference it names.
bench: build
	for b in portal/bench_portal catalogue/bench_catalogue ui/bench_skin platform/bench_hive_document; do \
		QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bench/$$b || exit 1; done
	cmake --build $(BUILD_DIR) --target bench_http
	cmake --build $(BUILD_DIR) --target bench_https
	cmake --build $(BUILD_DIR) --target bench_download
	cmake --build $(BUILD_DIR) --target bench_hive
	cmake --build $(BUILD_DIR) --target bench_startup
	/usr/bin/python3 bench/stress/stress_client.py $(APP_DIR) \
		--rebuild-bench $(BUILD_DIR)/bench/catalogue/bench_catalogue

clean:
	rm -rf $(BUILD_DIR)
