#!/usr/bin/env bash
# Installs what is missing, builds the test configuration (Debug, ASan + UBSan) and runs every test,
# then builds the optimized configuration (RelWithDebInfo) and runs every test again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# KESTRINE_PRUNE_BUILDS=1 (set by CI) removes each build tree once its tests passed, so a
# small disk holds one tree at a time; a developer's trees stay for incremental builds.
prune() { if [ "${KESTRINE_PRUNE_BUILDS:-0}" = 1 ]; then rm -rf "$1"; fi; }

BUILD_DIR=${KESTRINE_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DKESTRINE_SANITIZE=ON \
  -DKESTRINE_BUILD_TESTS=ON \
  -DKESTRINE_BUILD_BENCH=OFF \
  -DKESTRINE_BUILD_FUZZ=ON \
  -DKESTRINE_LINE_TABLES_ONLY=ON \
  -DKESTRINE_UNITY_BUILD=ON \
  -DKESTRINE_WARNINGS_AS_ERRORS=ON
cmake --build "$BUILD_DIR" -j "$(nproc)"

# The launcher's browser tests drive Debian's chromium through playwright-core (locked; never a browser download).
if [ -f launcher/tests/browser/package-lock.json ]; then
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix launcher/tests/browser --no-audit --no-fund --silent
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 300
prune "$BUILD_DIR"

# The optimized build (what scripts/run.sh ships, without sanitizers) runs the whole suite too:
# timing, inlining and uninitialized memory differ there, and faults hide from the Debug build.
# Built after the Debug tree, so each build has every core to itself. Benchmarks measure only
# here: the sanitized tree does not build them.
REL_DIR=${KESTRINE_REL_BUILD_DIR:-build/rel}
cmake -S . -B "$REL_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKESTRINE_BUILD_TESTS=ON \
  -DKESTRINE_BUILD_BENCH=ON \
  -DKESTRINE_BUILD_FUZZ=ON \
  -DKESTRINE_LINE_TABLES_ONLY=ON \
  -DKESTRINE_UNITY_BUILD=ON
cmake --build "$REL_DIR" -j "$(nproc)"
ctest --test-dir "$REL_DIR" --output-on-failure -j "$(nproc)" --timeout 300
prune "$REL_DIR"

# Privacy mode switches on one thread while the main thread handles display changes: run those
# tests once more under ThreadSanitizer, when that build works on this machine.
TSAN_DIR=${KESTRINE_TSAN_BUILD_DIR:-build/tsan}
if cmake -S . -B "$TSAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRINE_TSAN=ON -DKESTRINE_BUILD_TESTS=ON \
     -DKESTRINE_BUILD_LAUNCHER=OFF -DKESTRINE_BUILD_UI=OFF -DKESTRINE_BUILD_BENCH=OFF -DKESTRINE_BUILD_FUZZ=OFF \
     -DKESTRINE_UNITY_BUILD=ON >/dev/null &&
   cmake --build "$TSAN_DIR" -j "$(nproc)" --target kestrine_tsan_tests; then
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1} "$TSAN_DIR/src/kestrine_tsan_tests" \
    --gtest_filter='MainQueue*:BlackoutLayer*:*BlackoutStartFailure*:X11BlackoutPlatform*:MacPrivacyMode*:PrivacyModes*:PrivacyStack*'
else
  echo "test.sh: the ThreadSanitizer build failed; privacy mode was not checked under it" >&2
fi
prune "$TSAN_DIR"

# The fuzz targets must keep building with clang's libFuzzer, as scripts/fuzz.sh builds them:
# build only them (unoptimized, which is enough to show they build and run) and run each over its
# checked-in corpus. No new inputs here: fuzzing finds faults at random, which is no test result.
KESTRINE_FUZZ_QUICK=1 bash scripts/fuzz.sh 0
prune "${KESTRINE_FUZZ_BUILD_DIR:-build/fuzz-quick}"
prune "${KESTRINE_FUZZ_UI_BUILD_DIR:-build/fuzz-ui-check}"
