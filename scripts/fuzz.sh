#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer under ASan + UBSan and runs each for a while.
# Usage: scripts/fuzz.sh [seconds-per-target] [target-name ...]
# 0 seconds runs each target over its checked-in corpus only.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

SECONDS_PER_TARGET=${1:-60}
shift || true
BUILD_DIR=${KESTRINE_FUZZ_BUILD_DIR:-build/fuzz}
# Fuzzing wants optimized code with debug information. KESTRINE_FUZZ_QUICK=1 (the tests' corpus
# pass, which only shows that every target builds with clang and runs) builds unoptimized without
# debug information instead, which compiles two to three times faster. Each kind has a tree of its own.
# Both define NDEBUG, so the checks compiled in are the same as in the fuzzing build.
if [ "${KESTRINE_FUZZ_QUICK:-0}" = 1 ]; then
  BUILD_TYPE=None
  BUILD_FLAGS=-DNDEBUG
  BUILD_DIR=${KESTRINE_FUZZ_BUILD_DIR:-build/fuzz-quick}
else
  BUILD_TYPE=RelWithDebInfo
  BUILD_FLAGS=
fi
# No fuzz target uses the Qt UI; the launcher's targets need its core.
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DCMAKE_C_FLAGS="$BUILD_FLAGS" -DCMAKE_CXX_FLAGS="$BUILD_FLAGS" \
  -DKESTRINE_SANITIZE=ON -DKESTRINE_LIBFUZZER=ON \
  -DKESTRINE_BUILD_TESTS=OFF -DKESTRINE_BUILD_BENCH=OFF -DKESTRINE_BUILD_FUZZ=ON -DKESTRINE_BUILD_UI=OFF
cmake --build "$BUILD_DIR" -j "$(nproc)" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  mkdir -p "fuzz/corpus/$t"
  echo "fuzz: $t for ${SECONDS_PER_TARGET}s"
  # New inputs go to a scratch folder; the checked-in corpus only grows by hand.
  if [ "$SECONDS_PER_TARGET" = 0 ]; then
    # Only the checked-in corpus, no new inputs: the same result on every run.
    "$BUILD_DIR/fuzz/$t" -runs=0 "fuzz/corpus/$t"
  else
    "$BUILD_DIR/fuzz/$t" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 "$work" "fuzz/corpus/$t"
  fi
  rm -rf "$work"
done
