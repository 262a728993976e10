# The project's front door: `make demo` runs an end-to-end login here, `make test` runs every test.
PRESETS := native asan win32
JOBS ?= $(shell nproc)

.PHONY: setup build test demo fuzz dist test-dist clean $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

setup:
	@scripts/setup.sh

build: $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS)): build-%: setup
	@cmake --preset $* >/dev/null
	@cmake --build --preset $* -j $(JOBS)

$(addprefix test-,$(PRESETS)): test-%: build-%
	@ctest --preset $* -j $(JOBS)

test: setup
	@$(MAKE) --no-print-directory test-native test-asan test-win32 test-dist

demo: build-native
	@scripts/demo.sh build/native

# Every fuzz target for FUZZ_SECONDS each (default 600), FUZZ_JOBS at a time (default 6).
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 6
fuzz: build-asan
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) tests/fuzz/run_fuzzers.sh build/asan

# Release archives and SHA256SUMS in dist/ (scripts/dist.sh), from the native and win32 builds.
dist: build-native build-win32
	@scripts/dist.sh dist

# The archives packed twice (byte-identical), unpacked apart from the build and logged in from.
test-dist: build-native build-win32
	@scripts/dist.sh build/dist-test --twice >/dev/null
	@tests/sdk/archive_test.sh build/dist-test .

clean:
	rm -rf build dist
