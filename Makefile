# The two commands of the README: `make run` and `make test`.
# `make test` checks the layers, then runs three chains of stages at once:
#   - every test but the display tests in the AddressSanitizer + UBSan build;
#   - the concurrency tests again in a ThreadSanitizer build of their programs alone;
#   - the desktop flows, then the page tests (labels `desktop` and `ui`), in a build
#     without sanitizers of what they need (target arborix_desktop_tests), each under a
#     session bus and a virtual X display with a window manager.
# Most of the display tests' time is spent waiting on browsers and windows, and the
# builds share one compiler cache, so the chains overlap rather than queue. The ASan
# chain is the longest, so the TSan build runs at a lower priority and fills the time
# the others leave; every build keeps line tables only (-g1), enough for the reports.
# The desktop flows run one at a time, each waiting on its windows, and take five to ten
# times longer beside the page tests' browsers than on a quiet machine, whatever their
# priorities (the browsers' page-table work slows every process of the machine): so the
# flows run first, beside the ASan tests only (at a lower priority, nice 5), and the
# page tests, which only need their share of the processors, after them.
# Every test holds on a loaded machine (scripts/stress-display-tests shows it for the
# display tests) and none is run twice: a failure is a failure.
# Each stage prints its time at its end, and the run ends with every stage's time.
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

# Where the stages' times go (scripts/stage).
export STAGE_TIMES := $(CURDIR)/build/stage-times.txt
STAGE := ./scripts/stage

test: setup
	@rm -f $(STAGE_TIMES)
	@$(STAGE) layers ./scripts/check-layers
	@status=0; $(MAKE) --no-print-directory -k -j3 --output-sync=line test-asan-chain test-tsan-chain test-display-chain \
		|| status=$$?; $(STAGE) --summary; exit $$status

# The chains of `make test`; each may also be run alone.
.PHONY: test-asan-chain test-tsan-chain test-display-chain
test-asan-chain:
	@$(STAGE) asan-build sh -c 'cmake -S . -B $(TEST_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DARBORIX_SANITIZE=ON \
		&& cmake --build $(TEST_DIR) -j $(JOBS)'
	@$(STAGE) asan-tests nice -n 5 sh -c "cd $(TEST_DIR) && ctest -LE '$(DISPLAY_LABELS)' --output-on-failure --timeout 900 -j $(JOBS)"

test-tsan-chain:
	@$(STAGE) tsan-build nice -n 10 sh -c 'cmake -S . -B $(TSAN_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DARBORIX_TSAN=ON \
		&& cmake --build $(TSAN_DIR) -j $(JOBS) --target arborix_concurrency_tests'
	@$(STAGE) tsan-tests sh -c 'cd $(TSAN_DIR) && ctest -L concurrency --output-on-failure --timeout 900 -j $(JOBS)'

test-display-chain:
	@$(STAGE) plain-build sh -c 'cmake -S . -B $(PLAIN_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
		&& cmake --build $(PLAIN_DIR) -j $(JOBS) --target arborix_desktop_tests'
	@status=0; \
	$(STAGE) desktop-tests sh -c "cd $(PLAIN_DIR) && dbus-run-session -- xvfb-run -a -s '$(XVFB_SCREEN)' \
		../../scripts/with-window-manager ctest -L '^desktop$$' --output-on-failure --timeout 900 -j $(JOBS)" || status=$$?; \
	$(STAGE) page-tests sh -c "cd $(PLAIN_DIR) && dbus-run-session -- xvfb-run -a -s '$(XVFB_SCREEN)' \
		../../scripts/with-window-manager ctest -L '^ui$$' --output-on-failure --timeout 900 -j $(JOBS)" || status=$$?; \
	exit $$status

# The benchmarks also install their peers (the [bench] group); run and test never do.
bench:
	@./scripts/setup bench
	cmake -S . -B $(BENCH_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DARBORIX_TESTS=OFF -DARBORIX_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	./scripts/run-benchmarks $(BENCH_DIR)/benchmarks
	for script in bench/ui/*.mjs; do echo "== $$script"; node "$$script" || exit 1; done
	echo "== bench/desktop/shell/shell.mjs"; dbus-run-session -- xvfb-run -a -s '$(XVFB_SCREEN)' \
		./scripts/with-window-manager node bench/desktop/shell/shell.mjs
	echo "== bench/desktop/examples/opening.mjs"; dbus-run-session -- xvfb-run -a -s '$(XVFB_SCREEN)' \
		./scripts/with-window-manager node bench/desktop/examples/opening.mjs

# The long fuzz and fault-injection pass of the headless commands (the four
# runs and validate-model): 2,000 inputs per command from the built-in
# workspaces (one with an OBJ mesh in its scene) and the quick examples,
# mutated workspaces, data files and meshes, settings at the limits of their
# ranges, and half of them of one family of input kinds (number spellings,
# encodings, long names and lines, deep nesting, many equations, submodel
# structures, large and odd meshes, hostile paths), one seed, so a pass is named by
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
