# The two commands of the README: `make run` and `make test`.
# `make test` runs every test in the AddressSanitizer + UBSan build, then the
# concurrency tests again in a ThreadSanitizer build of their programs alone, then
# the desktop and page tests (labels `desktop` and `ui`) in a build without
# sanitizers of what they need (target arborix_desktop_tests), under a session
# bus and a virtual X display with a window manager. A display test that fails is run once
# more (each failure is still printed): a browser flow can lose a race on a busy machine.
# Both install what is missing (scripts/setup) before they build.

JOBS ?= $(shell nproc)
CMAKE_FLAGS := -G Ninja -Wno-dev
RELEASE_DIR := build/release
TEST_DIR := build/test
TSAN_DIR := build/tsan
PLAIN_DIR := build/plain
# ctest label expressions: the tests that need a display, a browser or the desktop.
DISPLAY_LABELS := ^(desktop|ui)$$
# The virtual screen of those tests: room for a few windows side by side.
XVFB_SCREEN := -screen 0 1600x1200x24
BENCH_DIR := build/bench

.PHONY: setup run test bench fuzz format lint clean

setup:
	@./scripts/setup

run: setup
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DARBORIX_TESTS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	./scripts/run-main $(RELEASE_DIR)

test: setup
	./scripts/check-layers
	cmake -S . -B $(TEST_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DARBORIX_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest -LE '$(DISPLAY_LABELS)' --output-on-failure --timeout 900 -j $(JOBS)
	cmake -S . -B $(TSAN_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DARBORIX_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target arborix_concurrency_tests
	cd $(TSAN_DIR) && ctest -L concurrency --output-on-failure --timeout 900 -j $(JOBS)
	cmake -S . -B $(PLAIN_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(PLAIN_DIR) -j $(JOBS) --target arborix_desktop_tests
	cd $(PLAIN_DIR) && dbus-run-session -- xvfb-run -a -s '$(XVFB_SCREEN)' ../../scripts/with-window-manager \
		ctest -L '$(DISPLAY_LABELS)' --output-on-failure --timeout 900 -j $(JOBS) --repeat until-pass:2

# The benchmarks also install their peers (the [bench] group); run and test never do.
bench:
	@./scripts/setup bench
	cmake -S . -B $(BENCH_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DARBORIX_TESTS=OFF -DARBORIX_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	./scripts/run-benchmarks $(BENCH_DIR)/benchmarks
	for script in bench/ui/*.mjs; do echo "== $$script"; node "$$script" || exit 1; done
	echo "== bench/desktop/shell/shell.mjs"; dbus-run-session -- xvfb-run -a -s '$(XVFB_SCREEN)' \
		./scripts/with-window-manager node bench/desktop/shell/shell.mjs

# The long fuzz and fault-injection pass of the headless commands: 2,000 inputs
# per command from the built-in workspaces (one with an OBJ mesh in its scene)
# and the quick examples, mutated workspaces, data files and meshes and
# settings at the limits of their ranges, one seed, so a pass is named by
# FUZZ_SEED and FUZZ_COUNT; every run is held to 60 s of processor time and
# 2 GiB of memory, and the inputs of every finding are kept under
# build/fuzz-findings. By default on the sanitizer build; with
# FUZZ_BUILD=release on an optimised build without sanitizers (many times
# faster per run, for the full pass: `make fuzz FUZZ_BUILD=release`).
# FUZZ_JOBS inputs run at once (the inputs do not depend on it).
FUZZ_SEED ?= 83
FUZZ_COUNT ?= 2000
FUZZ_JOBS ?= 3
FUZZ_BUILD ?= sanitizer
FUZZ_CORPUS := linear carbon_decay_ode carbon_decay_algebraic carbon_decay_dae
ifeq ($(FUZZ_BUILD),release)
FUZZ_DIR := build/fuzz-release
FUZZ_CONFIG := -DCMAKE_BUILD_TYPE=Release -DARBORIX_TESTS=ON
else
FUZZ_DIR := $(TEST_DIR)
FUZZ_CONFIG := -DCMAKE_BUILD_TYPE=Debug -DARBORIX_SANITIZE=ON
endif
fuzz: setup
	cmake -S . -B $(FUZZ_DIR) $(CMAKE_FLAGS) $(FUZZ_CONFIG)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target arborix_headless_fuzz
	$(FUZZ_DIR)/tests/cli/arborix_headless_fuzz --binary $(FUZZ_DIR)/cli/arborix --seed $(FUZZ_SEED) \
		--count $(FUZZ_COUNT) --jobs $(FUZZ_JOBS) --keep build/fuzz-findings \
		$(foreach example,$(FUZZ_CORPUS),--corpus examples/arborix-examples/$(example))

format:
	@./scripts/setup lint
	git ls-files '*.cpp' '*.hpp' | xargs -r clang-format -i

# Includes point down the layers (scripts/check-layers), then clang-tidy over the
# C++ files changed since the last commit (or given as FILES=...).
lint:
	./scripts/check-layers
	@./scripts/setup lint
	cmake -S . -B $(TEST_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DARBORIX_SANITIZE=ON
	./scripts/lint $(TEST_DIR) $(FILES)

clean:
	rm -rf build
