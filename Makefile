# The project's front door: `make demo` runs an end-to-end login here, `make test` runs every test.
PRESETS := native asan win32
JOBS ?= $(shell nproc)

.PHONY: setup build test demo bench clean $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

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

# Benchmarks and end-to-end measurements beside their floors: one table, JSON in build/bench/.
bench: build-native
	@scripts/bench.sh build/native

clean:
	rm -rf build
