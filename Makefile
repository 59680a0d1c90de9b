# Every target does its own set-up on a fresh Debian 12 machine.
#   make demo   render the built-in test card through the effect (the main job)
#   make test   build both platforms and run every test
JOBS ?= $(shell nproc)
DEMO_OUT ?= build/demo/vantorelle-demo.png

.PHONY: install deb deps deps-linux build build-linux build-windows test test-linux test-windows test-asan test-tsan fuzz demo bench compare fresh-check configure-linux update-golden clean

deps:
	@tools/install-deps.sh

deps-linux:
	@tools/install-deps.sh --linux

configure-linux: deps-linux
	@cmake --preset linux >/dev/null

build-linux: configure-linux
	@cmake --build --preset linux -j $(JOBS)

build-windows: deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

build: build-windows build-linux

test-windows: build-windows
	ctest --preset windows -j $(JOBS)

# The Linux tests compare against frames the Windows tests wrote, so they run second.
test-linux: deps build-linux
	ctest --preset linux -j $(JOBS)

test: build
	@$(MAKE) --no-print-directory test-windows
	@$(MAKE) --no-print-directory test-linux

# Renders every case of tests/e2e/golden/cases.txt with the current renderer and
# rewrites the pinned hashes and float references (tests/e2e/golden/README.md).
update-golden: build-linux
	@build/linux/bin/e2e_golden_test --update

# Everything a user runs, under PREFIX (cmake/install.cmake lists it); the
# installed tree can be moved as a whole.
PREFIX ?= /usr/local
install: build-linux
	cmake --install build/linux --prefix $(PREFIX)

# The Debian package (installs to /usr), in build/linux/package/; with the
# Windows module when build/windows has it (make build).
deb: build-linux
	@tools/install-deps.sh --only dpkg-dev file
	@cd build/linux && cpack -G DEB
	@ls build/linux/package/*.deb

# Sanitizer builds of the Linux tests.
test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/reliability/lsan.supp:print_suppressions=0 ctest --preset asan -j $(JOBS)

test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/tests/reliability/tsan.supp" ctest --preset tsan -j $(JOBS)

# libFuzzer targets built with clang, each run FUZZ_SECONDS on a copy of its
# seed corpus (fuzz/corpus/<target>).
FUZZ_SECONDS ?= 60
FUZZ_FLAGS = -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g
fuzz:
	@tools/install-deps.sh clang-14 libclang-rt-14-dev
	@cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DVANT_BUILD_TESTS=OFF -DVANT_BUILD_FUZZ=ON >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target fuzz_all
	@fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# Only the module, the renderer and the test-clip maker the README's movie lines use:
# a new user's first command stays short.
demo: configure-linux
	@cmake --build --preset linux -j $(JOBS) --target qvvantorelle vantorelle vantorelle_plugins make_test_clip
	@mkdir -p $(dir $(DEMO_OUT))
	@build/linux/bin/vantorelle render -o $(DEMO_OUT) --amount1 40 --amount2 -30
	@echo "$(abspath $(DEMO_OUT))"

bench: deps
	@cmake --preset linux -DVANT_BUILD_BENCH=ON >/dev/null
	@cmake --build --preset linux -j $(JOBS)
	@for b in build/linux/bin/bench_*; do echo "== $$b"; $$b; done

# Times our frames against the peers on the same inputs (installs and builds what it needs).
compare: deps
	@bench/compare

# The README's two commands in a brand-new Debian 12 root (root only; needs
# debootstrap, which this installs, and the machine's package source).
fresh-check:
	@tools/install-deps.sh --only debootstrap
	@tools/fresh-machine-check

clean:
	rm -rf build
