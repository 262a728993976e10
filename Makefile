# The project's front door: `make demo` runs an end-to-end login here, `make test` runs every test.
PRESETS := native asan win32
JOBS ?= $(shell nproc)

.PHONY: setup build test demo fuzz clean $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

setup:
	@scripts/setup.sh

build: $(addprefix build-,$(PRESETS))

$(addprefix build-,$(PRESETS)): build-%: setup
	@cmake --preset $* >/dev/null
	@cmake --build --preset $* -j $(JOBS)

$(addprefix test-,$(PRESETS)): test-%: build-%
	@ctest --preset $* -j $(JOBS)

test: setup
	@$(MAKE) --no-print-directory test-native test-asan test-win32

demo: build-native
	@scripts/demo.sh build/native

# Every fuzz target for FUZZ_SECONDS each (default 600), FUZZ_JOBS at a time (default 6).
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 6
fuzz: setup
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS) --target nvx_fuzzers
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) tests/fuzz/run_fuzzers.sh build/asan

clean:
	rm -rf build
