# The README's two commands: `make run` and `make test`. Everything else is for developers.
BUILD      ?= build
FUZZ_BUILD ?= build-fuzz
ASAN_BUILD ?= build-asan
WIN_BUILD  ?= build-windows
JOBS       ?= $(shell nproc)
WERROR     ?= $(if $(CI),ON,OFF)
FUZZ_SECONDS ?= 20
# The code-signing certificate and its private key (PEM files) for the Windows build; none: unsigned.
SIGN_CERT  ?=
SIGN_KEY   ?=
BINARY     := $(BUILD)/src/velko-desktop

.PHONY: setup configure build run test unit e2e windows test-windows test-asan fuzz-smoke fuzz bench package clean

setup:
	@scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DVELKO_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# With a display: the application itself. Without one: the application inside the test sandbox,
# against the stand-in back office, and a screenshot of what it shows.
run: build
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
	  exec $(BINARY); \
	else \
	  echo "No display: starting Velko in the test sandbox against the stand-in back office."; \
	  /usr/bin/python3 tests/e2e/harness.py run --screenshot $(BUILD)/run-screenshot.png --after 10 -- $(abspath $(BINARY)) \
	  && echo "Screenshot: $(abspath $(BUILD))/run-screenshot.png"; \
	fi

# Every suite, each run even when another fails (scripts/test.sh): the fuzz targets briefly, the
# Linux build's tests, the Windows build's tests under Wine (skipped, with the reason, without the
# .NET SDK); then one line per suite and where the artefacts of failures are.
test: setup
	@BUILD=$(BUILD) FUZZ_BUILD=$(FUZZ_BUILD) WIN_BUILD=$(WIN_BUILD) MAKE="$(MAKE)" scripts/test.sh

# The Windows build, cross-compiled with mingw-w64 into $(WIN_BUILD): the backend, its tests and
# the installer (docs/windows.md), signed when SIGN_CERT and SIGN_KEY name a certificate and its
# key. The web view SDK comes from NuGet, checked against the committed checksum.
windows: setup
	@sdk=$$(scripts/fetch-webview2-sdk.sh $(WIN_BUILD)/nuget) && \
	  cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	    -DVELKO_WERROR=$(WERROR) -DWEBVIEW2_SDK=$$sdk \
	    -DVELKO_SIGN_CERT=$(abspath $(SIGN_CERT)) -DVELKO_SIGN_KEY=$(abspath $(SIGN_KEY)) >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS)

# The Windows tests alone, under Wine (the prefix is made once, in $(WIN_BUILD)/wine-prefix).
test-windows: windows
	@cd $(WIN_BUILD) && ctest --output-on-failure --timeout 900 -j 1

unit: build
	@cd $(BUILD) && ctest --output-on-failure -E '^(e2e|url_differential)$$'

e2e: build
	@cd $(BUILD) && ctest --output-on-failure -R '^e2e$$'

# The unit, backend and end-to-end suites built with ASan and UBSan (our code only: WebKit's own
# processes run as they are). Any report fails the run. LeakSanitizer checks the unit and backend
# test programs at their exit and after each long soak of page calls; the application itself ends
# with _Exit, past LeakSanitizer's exit check, so the end-to-end run looks for memory errors and
# undefined behaviour only.
ASAN_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 LSAN_OPTIONS=report_objects=1
test-asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELKO_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && $(ASAN_ENV) ctest --output-on-failure --timeout 1500 -j 1 -E '^package$$'

# The fuzz targets, built with clang and sanitizers, each run briefly (longer: `make fuzz`). Every
# target runs even when one fails; the inputs that crash or run slowly go to
# $(FUZZ_BUILD)/artifacts/<target>/, never into the working folder.
fuzz-smoke: setup
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVELKO_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	@total=0; failed=0; \
	for target in $(FUZZ_BUILD)/fuzz/*_fuzz; do \
	  name=$$(basename $$target); total=$$((total + 1)); \
	  echo "fuzz: $$name for $(FUZZ_SECONDS)s"; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name $(FUZZ_BUILD)/artifacts/$$name; \
	  $$target -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$name/ $(FUZZ_BUILD)/corpus/$$name 2>$(FUZZ_BUILD)/$$name.log \
	    || { tail -50 $(FUZZ_BUILD)/$$name.log; failed=$$((failed + 1)); }; \
	done; \
	echo "fuzz-smoke: $$total targets, $$failed failed$$([ $$failed = 0 ] || echo "; inputs in $(FUZZ_BUILD)/artifacts/")"; \
	[ $$failed = 0 ]

fuzz:
	@$(MAKE) --no-print-directory fuzz-smoke FUZZ_SECONDS=$${FUZZ_SECONDS:-600}

bench: build
	@scripts/bench.sh $(BUILD)

# The Debian package, $(BUILD)/velko-desktop_<version>_amd64.deb (`make test` builds and checks one too).
package: build
	@cd $(BUILD) && cpack -G DEB

clean:
	@rm -rf $(BUILD) $(FUZZ_BUILD) $(ASAN_BUILD) $(WIN_BUILD)
