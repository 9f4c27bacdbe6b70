#!/usr/bin/env bats
# The linker's caller check over a small program of its own, one source per layer: it names each
# function and class no path from the roots reaches, chains included, and nothing the program runs.

LAYERS="ui/common ui/desktop ui/utils ui/models ui/generated_bridge host/app"

# One layer's source: reached code, a function and a class nothing reaches, and a chain whose
# first link nothing reaches, so its second is named only by dead code.
layer_source() {
  local tag=$1
  cat <<EOF
#include "shared.h"
namespace app_${tag} {
struct Used {
  Used();
  virtual ~Used();
  virtual int value() const;
  int unusedMember();
};
Used::Used() {}
Used::~Used() {}
int Used::value() const { return 1; }
int Used::unusedMember() { return 2; }
int reached() { Used u; return u.value() + [] { return 1; }(); }

int plantedFunction() { return 3; }

class PlantedClass {
 public:
  PlantedClass();
  virtual ~PlantedClass();
  virtual int paint();
  int size() const;
};
PlantedClass::PlantedClass() {}
PlantedClass::~PlantedClass() {}
int PlantedClass::paint() { return size(); }
int PlantedClass::size() const { return 4; }

int chainEnd() { return 5; }
namespace {
int chainMiddle() { return chainEnd(); }
}  // namespace
int chainStart() { return chainMiddle() + [] { return 6; }(); }

#ifdef KESTRINE_TEST_HOOKS
int resetForTests() { return 7; }
#endif
}  // namespace app_${tag}
int reached_${tag}() { return app_${tag}::reached(); }
EOF
}

setup() {
  CHECK="$BATS_TEST_DIRNAME/../check_callers.py"
  ROOT="$BATS_TEST_TMPDIR/tree"
  OUT="$BATS_TEST_TMPDIR/out"
  mkdir -p "$ROOT/gen" "$OUT"
  : > "$ROOT/shared.h"
  local decls="" calls=""
  for layer in $LAYERS; do
    tag=${layer//\//_}
    mkdir -p "$ROOT/$layer"
    layer_source "$tag" > "$ROOT/$layer/code.cpp"
    decls="$decls int reached_$tag();"
    calls="$calls total += reached_$tag();"
  done
  # A widget's reader for tests, and code outside the layers (generated, say) that nothing reaches.
  cat > "$ROOT/ui/common/reader.cpp" <<'EOF'
namespace app_reader {
struct Label { Label(); int shownText() const; int clickForTests(); };
Label::Label() {}
int Label::shownText() const { return 1; }
int Label::clickForTests() { return 2; }
}
int reader() { app_reader::Label l; return 0; }
EOF
  printf 'int generatedEntry() { return 1; }\n' > "$ROOT/gen/entry.cpp"
  # The root the build names beside main; it reaches its own callee.
  printf 'namespace app_root { int callee() { return 2; } }\nextern "C" int root_entry() { return app_root::callee(); }\n' \
    > "$ROOT/host/app/root.cpp"
  printf 'int reader();%s\nint main() { int total = reader();%s return total; }\n' "$decls" "$calls" > "$ROOT/host/app/main.cpp"
  : > "$OUT/inputs"
  for src in $(cd "$ROOT" && find . -name '*.cpp' | sort); do
    obj="$OUT/$(echo "$src" | tr / _).o"
    g++ -std=c++20 -O0 -g1 -ffunction-sections -fdata-sections -DKESTRINE_TEST_HOOKS=1 -I"$ROOT" -c "$ROOT/$src" -o "$obj"
    echo "$obj" >> "$OUT/inputs"
  done
  # The host's objects go in as a static library, as a build may hand them over.
  ar rcs "$OUT/libhost.a" $(grep '_host_app_' "$OUT/inputs")
  grep -v '_host_app_' "$OUT/inputs" > "$OUT/inputs.lib"
  echo "$OUT/libhost.a" >> "$OUT/inputs.lib"
  g++ -o "$OUT/program" $(grep -v '_host_app_' "$OUT/inputs") -Wl,--whole-archive "$OUT/libhost.a" -Wl,--no-whole-archive \
    -Wl,--gc-sections -Wl,--undefined=root_entry
  ARGS=(--program "$OUT/program" --inputs "$OUT/inputs.lib" --root "$ROOT" --test-only-macro KESTRINE_TEST_HOOKS
        --reader-layer ui/common --reader-layer ui/desktop)
  for layer in $LAYERS; do ARGS+=(--layer "$layer"); done
}

@test "each layer's planted function, planted class and dead chain are named, and nothing reached" {
  run python3 "$CHECK" "${ARGS[@]}"
  [ "$status" -eq 1 ]
  for layer in $LAYERS; do
    tag=${layer//\//_}
    [[ "$output" == *"$layer/code.cpp:15: function app_$tag::plantedFunction"* ]]
    [[ "$output" == *"$layer/code.cpp:24: class app_$tag::PlantedClass"* ]]
    [[ "$output" == *"$layer/code.cpp:29: function app_$tag::chainEnd"* ]]
    [[ "$output" == *"$layer/code.cpp:31: function app_$tag::(anonymous namespace)::chainMiddle"* ]]
    [[ "$output" == *"$layer/code.cpp:33: function app_$tag::chainStart"* ]]
    [[ "$output" == *"$layer/code.cpp:12: function app_$tag::Used::unusedMember"* ]]
  done
  # The class is named once, not member by member; the chain's lambda stands for its function.
  [[ "$output" != *"PlantedClass::"* ]]
  [[ "$output" != *"lambda"* ]]
  # Reached code, the root's callee, test-only code, a widget's reader and code outside the layers.
  [[ "$output" != *"reached"* ]]
  [[ "$output" != *"Used::value"* ]]
  [[ "$output" != *"Used::Used"* ]]
  [[ "$output" != *"callee"* ]]
  [[ "$output" != *"resetForTests"* ]]
  [[ "$output" != *"shownText"* ]]
  [[ "$output" != *"generatedEntry"* ]]
  # A non-const member a test drives the widget with is no reader.
  [[ "$output" == *"ui/common/reader.cpp:5: function app_reader::Label::clickForTests"* ]]
  [[ "$output" == *"37 function(s) or class(es)"* ]]
}

@test "a program whose unreached code is all excepted passes; a stale exception fails" {
  {
    echo "# the planted code of every layer"
    echo "== kept for a reason of its own"
    for layer in $LAYERS; do
      tag=${layer//\//_}
      echo "app_$tag::plantedFunction"
      echo "PlantedClass"
      echo "app_$tag::chainStart"
      echo "app_$tag::chainEnd"
      echo "app_$tag::(anonymous namespace)::chainMiddle"
      echo "unusedMember"
    done
    echo "clickForTests"
  } | awk '!seen[$0]++' > "$OUT/allowed"
  run python3 "$CHECK" "${ARGS[@]}" --allowed "$OUT/allowed"
  [ "$status" -eq 0 ]
  [ -z "$output" ]

  echo "app_ui_models::nothingOfThisName" >> "$OUT/allowed"
  run python3 "$CHECK" "${ARGS[@]}" --allowed "$OUT/allowed"
  [ "$status" -eq 1 ]
  [[ "$output" == *"the exception 'app_ui_models::nothingOfThisName' matches nothing unreached any more"* ]]
}

@test "a function called from main is reached once the call is there" {
  printf 'namespace app_ui_utils { int plantedFunction(); }\nint useIt() { return app_ui_utils::plantedFunction(); }\n' \
    > "$ROOT/host/app/extra.cpp"
  g++ -std=c++20 -O0 -g1 -ffunction-sections -c "$ROOT/host/app/extra.cpp" -o "$OUT/extra.o"
  printf 'int reader(); int useIt();\nint main() { return reader() + useIt(); }\n' > "$ROOT/host/app/main2.cpp"
  g++ -std=c++20 -O0 -g1 -ffunction-sections -c "$ROOT/host/app/main2.cpp" -o "$OUT/main2.o"
  grep -v -e '_host_app_main' -e 'libhost' "$OUT/inputs" > "$OUT/inputs2"
  printf '%s\n' "$OUT/extra.o" "$OUT/main2.o" >> "$OUT/inputs2"
  g++ -o "$OUT/program2" $(cat "$OUT/inputs2") -Wl,--gc-sections -Wl,--undefined=root_entry
  run python3 "$CHECK" --program "$OUT/program2" --inputs "$OUT/inputs2" --root "$ROOT" --layer ui/utils
  [ "$status" -eq 1 ]
  [[ "$output" != *"ui/utils/code.cpp:15: function app_ui_utils::plantedFunction"* ]]
  [[ "$output" == *"ui/utils/code.cpp:24: class app_ui_utils::PlantedClass"* ]]
}
