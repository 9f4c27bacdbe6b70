#!/usr/bin/env bats
# The linker's caller check as the service's and the launcher's trees apply it: a function planted
# in src/, in a library under libs/ or in launcher/src/ that no path of the program reaches is
# named, and a reached one, test-only code and an exception with its reason are not.

LAYERS="src/ipc libs/qvb_common/src launcher/src"

layer_source() {
  local tag=$1
  cat <<EOF
namespace planted_${tag} {
int reached() { return 1; }
int plantedFunction() { return 2; }
#ifdef KESTRINE_TEST_HOOKS
int resetForTests() { return 3; }
#endif
}  // namespace planted_${tag}
int reached_${tag}() { return planted_${tag}::reached(); }
EOF
}

setup() {
  CHECK="$BATS_TEST_DIRNAME/../check_callers.py"
  ROOT="$BATS_TEST_TMPDIR/tree"
  OUT="$BATS_TEST_TMPDIR/out"
  mkdir -p "$OUT"
  local decls="" calls=""
  for layer in $LAYERS; do
    tag=${layer//\//_}
    mkdir -p "$ROOT/$layer"
    layer_source "$tag" > "$ROOT/$layer/code.cpp"
    decls="$decls int reached_$tag();"
    calls="$calls total += reached_$tag();"
  done
  mkdir -p "$ROOT/src/platform"
  printf '%s\nint main() { int total = 0;%s return total; }\n' "$decls" "$calls" > "$ROOT/src/platform/main.cpp"
  : > "$OUT/inputs"
  for src in $(cd "$ROOT" && find . -name '*.cpp' | sort); do
    obj="$OUT/$(echo "$src" | tr / _).o"
    g++ -std=c++20 -O0 -g1 -ffunction-sections -fdata-sections -DKESTRINE_TEST_HOOKS=1 -c "$ROOT/$src" -o "$obj"
    echo "$obj" >> "$OUT/inputs"
  done
  # The libraries go in as static archives, as the build hands them over.
  ar rcs "$OUT/libqvb.a" $(grep '_libs_' "$OUT/inputs")
  grep -v '_libs_' "$OUT/inputs" > "$OUT/inputs.lib"
  echo "$OUT/libqvb.a" >> "$OUT/inputs.lib"
  g++ -o "$OUT/program" $(grep -v '_libs_' "$OUT/inputs") -Wl,--whole-archive "$OUT/libqvb.a" -Wl,--no-whole-archive \
    -Wl,--gc-sections
  ARGS=(--program "$OUT/program" --inputs "$OUT/inputs.lib" --root "$ROOT" --test-only-macro KESTRINE_TEST_HOOKS
        --layer src --layer libs/qvb_common --layer launcher/src)
}

@test "a function planted in each tree is named; reached and test-only code is not" {
  run python3 "$CHECK" "${ARGS[@]}"
  [ "$status" -eq 1 ]
  for layer in $LAYERS; do
    tag=${layer//\//_}
    [[ "$output" == *"$layer/code.cpp:3: function planted_$tag::plantedFunction"* ]]
  done
  [[ "$output" != *"reached"* ]]
  [[ "$output" != *"resetForTests"* ]]
  [[ "$output" == *"3 function(s) or class(es)"* ]]
}

@test "the planted functions pass as exceptions with their reason; a stale one fails" {
  {
    echo "== a Part defines it and says that no part of this system calls it"
    for layer in $LAYERS; do echo "planted_${layer//\//_}::plantedFunction"; done
  } > "$OUT/allowed"
  run python3 "$CHECK" "${ARGS[@]}" --allowed "$OUT/allowed"
  [ "$status" -eq 0 ]
  [ -z "$output" ]

  echo "planted_src_ipc::gone" >> "$OUT/allowed"
  run python3 "$CHECK" "${ARGS[@]}" --allowed "$OUT/allowed"
  [ "$status" -eq 1 ]
  [[ "$output" == *"the exception 'planted_src_ipc::gone' matches nothing unreached any more"* ]]
}
