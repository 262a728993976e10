# The project's front door: `make demo` runs an end-to-end login here, `make test` runs every test.
PRESETS := native asan win32
JOBS ?= $(shell nproc)

.PHONY: setup build test demo fuzz tsan bench dist test-dist format-check clean $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

setup:
	@scripts/setup.sh

build: $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS)): build-%: setup
	@cmake --preset $* >/dev/null
	@cmake --build --preset $* -j $(JOBS)

# One preset's build and tests, with the summary line of make test (and, for win32, its Wine session).
$(addprefix test-,$(PRESETS)): test-%: setup
	@scripts/test.sh $(JOBS) $*

# Every preset's tests, then one summary line over all of them: "N passed, M failed".
test: setup
	@scripts/test.sh $(JOBS) $(PRESETS)

# The tour builds only what it runs, with one progress line; the build's own output goes to a file.
DEMO_TARGETS := nvx nvx-load nvx-plugin-check nvx-sim nvx-pki nvx_refca
DEMO_WIN32_TARGETS := nvx nvx_refca
DEMO_BUILD_LOG := build/demo-build.log
demo: setup
	@mkdir -p build; start=$$(date +%s); \
	printf 'demo: building nvx, nvx-load, nvx-plugin-check, nvx-sim, nvx-pki and the reference plug-in (native preset; build log: %s) ... ' \
	  "$(DEMO_BUILD_LOG)"; \
	if { cmake --preset native && cmake --build --preset native -j $(JOBS) --target $(DEMO_TARGETS); } \
	     >$(DEMO_BUILD_LOG) 2>&1; then \
	  echo "done in $$(( $$(date +%s) - start )) s"; \
	else \
	  echo "failed; the end of $(DEMO_BUILD_LOG):"; tail -n 30 $(DEMO_BUILD_LOG); exit 1; \
	fi
	@start=$$(date +%s); \
	printf 'demo: building nvx.exe, qvNorvessa.dll and NVX_refca.dll for the Win32 leg (win32 preset) ... '; \
	if { cmake --preset win32 && cmake --build --preset win32 -j $(JOBS) --target $(DEMO_WIN32_TARGETS); } \
	     >>$(DEMO_BUILD_LOG) 2>&1; then \
	  echo "done in $$(( $$(date +%s) - start )) s"; \
	else \
	  echo "failed; the end of $(DEMO_BUILD_LOG):"; tail -n 30 $(DEMO_BUILD_LOG); exit 1; \
	fi
	@scripts/demo.sh build/native build/win32

# Every fuzz target for FUZZ_SECONDS each (default 600), FUZZ_JOBS at a time (default 6).
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 6
fuzz: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS) --target nvx_fuzzers
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) tests/fuzz/run_fuzzers.sh build/asan

# The simulator under ThreadSanitizer (not part of make test): its tests and a short load of every
# scenario, clean from start to stop (peers/server/tests/tsan_run.sh).
TSAN_TARGETS := nvx-sim nvx-sim-load nvx-sim-echo nvx_sim_tests
tsan: setup
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@peers/server/tests/tsan_run.sh build/tsan

# Release archives and SHA256SUMS in dist/ (scripts/dist.sh), from the native and win32 builds.
dist: build-native build-win32
	@scripts/dist.sh dist

# The archives packed twice (byte-identical), unpacked apart from the build and logged in from, and the
# Linux ones packed again from a second clone in another folder (byte-identical).
test-dist: build-native build-win32
	@scripts/dist.sh build/dist-test --twice >/dev/null
	@tests/sdk/archive_test.sh build/dist-test .
	@tests/sdk/reproducible_test.sh build/dist-test . $(JOBS)

# Benchmarks and end-to-end measurements beside their floors: one table, JSON in build/bench/.
# QUICK=1: one short round for a first look; CORES=N: pinned to cores 0..N-1 (JSON in build/bench-cores-N/).
bench: build-native
	@CORES=$(CORES) scripts/bench.sh build/native $(if $(QUICK),--quick)

# The C and C++ lines this branch changes (against its merge base with main) follow .clang-format.
format-check:
	@scripts/format_check.sh

clean:
	rm -rf build dist
