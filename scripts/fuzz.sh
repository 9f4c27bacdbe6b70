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
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
# uiapp_* targets drive a started UI instance, so they link all of the UI module: they build in a
# tree of their own with the UI on, and only the targets asked for. The quick pass does not link
# them (a sanitized clang build of the whole UI module would add about 35 CPU-minutes to every CI
# run, and the GCC test builds replay their corpus under ASan and UBSan already): it has clang check
# every source of the UI module, the stand-in core, the host and those targets instead, in batches
# and without generating code, so a source that only clang refuses fails the pass.
service_targets=()
ui_targets=()
for t in "${targets[@]}"; do
  case "$t" in
    uiapp_*) ui_targets+=("$t") ;;
    *) service_targets+=("$t") ;;
  esac
done

configure() {
  local dir=$1
  shift
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DCMAKE_C_FLAGS="$BUILD_FLAGS" -DCMAKE_CXX_FLAGS="$BUILD_FLAGS" \
    -DKESTRINE_SANITIZE=ON -DKESTRINE_LIBFUZZER=ON \
    -DKESTRINE_BUILD_TESTS=OFF -DKESTRINE_BUILD_BENCH=OFF -DKESTRINE_BUILD_FUZZ=ON "$@"
}
# The service's and the launcher's targets need no Qt UI.
if [ ${#service_targets[@]} -gt 0 ]; then
  # CI's quick pass builds once from nothing: in batches, as the GCC trees do.
  batches=()
  if [ "${KESTRINE_FUZZ_QUICK:-0}" = 1 ]; then batches=(-DKESTRINE_UNITY_BUILD=ON); fi
  configure "$BUILD_DIR" -DKESTRINE_BUILD_UI=OFF "${batches[@]}"
  cmake --build "$BUILD_DIR" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target fuzz_targets
fi
UI_BUILD_DIR=${KESTRINE_FUZZ_UI_BUILD_DIR:-build/fuzz-ui}
if [ ${#ui_targets[@]} -gt 0 ] && [ "${KESTRINE_FUZZ_QUICK:-0}" = 1 ]; then
  UI_BUILD_DIR=${KESTRINE_FUZZ_UI_BUILD_DIR:-build/fuzz-ui-check}
  launcher=$PWD/scripts/syntax-only-cc.sh
  configure "$UI_BUILD_DIR" -DKESTRINE_BUILD_UI=ON -DKESTRINE_BUILD_LAUNCHER=OFF -DKESTRINE_UNITY_BUILD=ON \
    -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher"
  # Every object of the UI's and the host's folders and of the uiapp_ targets; Ninja runs the code
  # generators (bridge, moc, resources) they wait for first.
  mapfile -t objects < <(ninja -C "$UI_BUILD_DIR" -t targets all |
    sed -n 's/^\(\(ui\|host\)\/[^:]*\.o\|fuzz\/CMakeFiles\/uiapp_[^:]*\.o\): [A-Z]*_COMPILER_.*/\1/p')
  echo "fuzz: clang checks the ${#objects[@]} translation units of the UI module and of ${ui_targets[*]}"
  ninja -C "$UI_BUILD_DIR" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${objects[@]}"
  ui_targets=()
elif [ ${#ui_targets[@]} -gt 0 ]; then
  configure "$UI_BUILD_DIR" -DKESTRINE_BUILD_UI=ON -DKESTRINE_BUILD_LAUNCHER=OFF
  cmake --build "$UI_BUILD_DIR" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${ui_targets[@]}"
fi

for t in "${service_targets[@]}" "${ui_targets[@]}"; do
  dir=$BUILD_DIR
  case "$t" in uiapp_*) dir=$UI_BUILD_DIR ;; esac
  work=$(mktemp -d)
  mkdir -p "fuzz/corpus/$t"
  echo "fuzz: $t for ${SECONDS_PER_TARGET}s"
  # New inputs go to a scratch folder; the checked-in corpus only grows by hand.
  if [ "$SECONDS_PER_TARGET" = 0 ]; then
    # Only the checked-in corpus, no new inputs: the same result on every run.
    "$dir/fuzz/$t" -runs=0 "fuzz/corpus/$t"
  else
    "$dir/fuzz/$t" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 "$work" "fuzz/corpus/$t"
  fi
  rm -rf "$work"
done
