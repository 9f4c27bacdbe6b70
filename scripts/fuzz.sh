#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer under ASan + UBSan and runs each for a while.
# Usage: scripts/fuzz.sh [seconds-per-target] [target-name ...]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

SECONDS_PER_TARGET=${1:-60}
shift || true
BUILD_DIR=${KESTRINE_FUZZ_BUILD_DIR:-build/fuzz}
# Fuzzing wants optimized code with debug information. KESTRINE_FUZZ_QUICK=1 (the tests' one-second
# pass, which only shows that every target builds with clang and runs) builds unoptimized without
# debug information instead, which compiles two to three times faster. Each kind has a tree of its own.
if [ "${KESTRINE_FUZZ_QUICK:-0}" = 1 ]; then
  BUILD_TYPE=None
  BUILD_DIR=${KESTRINE_FUZZ_BUILD_DIR:-build/fuzz-quick}
else
  BUILD_TYPE=RelWithDebInfo
fi
# No fuzz target uses the Qt UI; the launcher's targets need its core.
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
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
  "$BUILD_DIR/fuzz/$t" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 "$work" "fuzz/corpus/$t"
  rm -rf "$work"
done
