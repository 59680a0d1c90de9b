# Every target does its own set-up on a fresh Debian 12 machine.
#   make demo   render the built-in test card through the effect (the main job)
#   make test   build both platforms and run every test
JOBS ?= $(shell nproc)
DEMO_OUT ?= build/demo/vantorelle-demo.png

.PHONY: deps build build-linux build-windows test test-linux test-windows test-asan test-tsan demo bench clean

deps:
	@tools/install-deps.sh

build-linux: deps
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux -j $(JOBS)

build-windows: deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

build: build-windows build-linux

test-windows: build-windows
	ctest --preset windows -j $(JOBS)

# The Linux tests compare against frames the Windows tests wrote, so they run second.
test-linux: build-linux
	ctest --preset linux -j $(JOBS)

test: build
	@$(MAKE) --no-print-directory test-windows
	@$(MAKE) --no-print-directory test-linux

# Sanitizer builds of the Linux tests.
test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j $(JOBS)

demo: build-linux
	@mkdir -p $(dir $(DEMO_OUT))
	@build/linux/bin/vantorelle render -o $(DEMO_OUT) --amount1 40 --amount2 -30
	@echo "$(abspath $(DEMO_OUT))"

bench: deps
	@cmake --preset linux -DVANT_BUILD_BENCH=ON >/dev/null
	@cmake --build --preset linux -j $(JOBS)
	@for b in build/linux/bin/bench_*; do echo "== $$b"; $$b; done

clean:
	rm -rf build
