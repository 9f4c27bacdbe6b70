#!/usr/bin/env bats
# The caller check over a small tree of its own: it names each function of the UI's libraries that
# the program does not call, and passes when every one has a caller.

setup() {
  CHECK="$BATS_TEST_DIRNAME/../check_ui_callers.py"
  ROOT="$BATS_TEST_TMPDIR/tree"
  mkdir -p "$ROOT/ui/models/global" "$ROOT/ui/models/flows" "$ROOT/ui/models/tests" "$ROOT/ui/desktop/pages" "$ROOT/host/app"
  cat > "$ROOT/ui/models/global/values.h" <<'EOF'
#pragma once
#include <QString>
namespace kestrine::models {
// The peer's name.
QString peerName(const QString& text);
struct Peer {
  QString id;
  bool online() const;
};
inline constexpr int kLimit = 3;
template <typename T>
T clampTo(T v, T lo, T hi);
int count(const QString& text,
          int from = 0);
}  // namespace kestrine::models
EOF
  cat > "$ROOT/ui/models/global/values.cpp" <<'EOF'
#include "models/global/values.h"
namespace kestrine::models {
namespace {
int helper() { return 1; }
}  // namespace
QString peerName(const QString& text) { return text + "x{"; }
bool Peer::online() const { return helper() == 1; }
int count(const QString& text, int from) { return text.size() - from; }
}  // namespace kestrine::models
EOF
  cat > "$ROOT/ui/models/flows/flows.h" <<'EOF'
#pragma once
#include "models/global/values.h"
namespace kestrine::models {
int flowCount(const QString& text);
}  // namespace kestrine::models
EOF
  printf '#include "models/flows/flows.h"\nnamespace kestrine::models {\nint flowCount(const QString& t) { return count(t); }\n}\n' > "$ROOT/ui/models/flows/flows.cpp"
  # The program calls peerName through a header that includes the library's, and clampTo directly.
  printf '#include "models/flows/flows.h"\nvoid show() { peerName("a"); clampTo(1, 0, 2); }\n' > "$ROOT/ui/desktop/pages/page.cpp"
  printf '#include "models/flows/flows.h"\nint main() { return flowCount("x"); }\n' > "$ROOT/host/app/main.cpp"
}

@test "a tree whose functions all have callers passes" {
  run python3 "$CHECK" --root "$ROOT"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
}

@test "a function only tests, comments or files that cannot see it name is uncalled" {
  printf '#include "models/global/values.h"\nvoid t() { clampTo(1, 0, 2); count("x"); }\n' > "$ROOT/ui/models/tests/values_test.cpp"
  # A file that does not include the header names its own function of the same name.
  printf 'int peerName(int x) { return x; }\nint y = peerName(2);\n' > "$ROOT/ui/desktop/pages/other.cpp"
  printf '#include "models/flows/flows.h"\n// peerName("b") was called here once.\nvoid show() { clampTo(1, 0, 2); }\n' > "$ROOT/ui/desktop/pages/page.cpp"
  printf '#include "models/flows/flows.h"\nint main() { return 0; }\n' > "$ROOT/host/app/main.cpp"
  run python3 "$CHECK" --root "$ROOT"
  [ "$status" -eq 1 ]
  [[ "$output" == *"ui/models/global/values.h: peerName"* ]]
  [[ "$output" == *"ui/models/flows/flows.h: flowCount"* ]]
  [[ "$output" != *"clampTo"* ]]
  [[ "$output" != *": count"* ]]
  [[ "$output" != *"online"* ]]
  [[ "$output" == *"2 function(s)"* ]]
}

@test "a new function without a caller fails the check" {
  printf '#pragma once\nnamespace kestrine::session {\nvoid sendNothing();\n}\n' > "$ROOT/ui/models/flows/unused.h"
  run python3 "$CHECK" --root "$ROOT"
  [ "$status" -eq 1 ]
  [[ "$output" == "ui/models/flows/unused.h: sendNothing"* ]]
}
