#!/usr/bin/env bats
# The layer check over a small tree of its own: it names each wrong include and passes a clean tree.

setup() {
  CHECK="$BATS_TEST_DIRNAME/../check_ui_layers.py"
  UI="$BATS_TEST_TMPDIR/ui"
  QT="$BATS_TEST_TMPDIR/QtWidgets"
  mkdir -p "$UI/models/model" "$UI/models/tests" "$UI/utils" "$UI/common" "$QT"
  touch "$QT/QWidget" "$QT/QLabel" "$QT/qwidget.h"
  printf '#include "models/model/ffi.h"\n#include "utils/ui_clock.h"\n#include <QObject>\n' > "$UI/models/model/clean.cpp"
  printf '#include "common/terminal_emulator/terminal_controller.h"\n' > "$UI/models/terminal.h"
  printf '#include <QWidget>\n' > "$UI/utils/helper.cpp"
  printf '#include "common/overlay_dialogs.h"\n#include <QLabel>\n' > "$UI/models/tests/view_test.cpp"
}

@test "a clean tree passes" {
  run python3 "$CHECK" --ui "$UI" --qt-widgets "$QT"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
}

@test "each wrong include is named with its file and line" {
  printf '#include <QString>\n#include "common/overlay_dialogs.h"\n' > "$UI/models/model/dialogs.cpp"
  printf '#include "desktop/widgets/remote_image.h"\n' > "$UI/utils/views.h"
  printf '#include   <QLabel>\n#include <QtWidgets/QPushButton>\n' > "$UI/models/label.cpp"
  printf '#include "common/terminal_emulator/terminal_view.h"\n' > "$UI/models/view.h"
  run python3 "$CHECK" --ui "$UI" --qt-widgets "$QT"
  [ "$status" -eq 1 ]
  [[ "$output" == *"ui/models/model/dialogs.cpp:2: #include \"common/overlay_dialogs.h\""* ]]
  [[ "$output" == *"ui/utils/views.h:1: #include \"desktop/widgets/remote_image.h\""* ]]
  [[ "$output" == *"ui/models/label.cpp:1: #include   <QLabel>"* ]]
  [[ "$output" == *"ui/models/label.cpp:2: #include <QtWidgets/QPushButton>"* ]]
  [[ "$output" == *"ui/models/view.h:1:"* ]]
  [[ "$output" == *"5 include(s)"* ]]
}

@test "without Qt's widget headers the check refuses to pass" {
  run python3 "$CHECK" --ui "$UI" --qt-widgets "$BATS_TEST_TMPDIR/none"
  [ "$status" -eq 2 ]
}
