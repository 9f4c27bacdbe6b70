#!/usr/bin/env bats
# The layer check over a small tree of its own: it names each wrong include and passes a clean tree.

setup() {
  CHECK="$BATS_TEST_DIRNAME/../check_ui_layers.py"
  UI="$BATS_TEST_TMPDIR/ui"
  QT="$BATS_TEST_TMPDIR/QtWidgets"
  mkdir -p "$UI/generated_bridge" "$UI/models/model" "$UI/models/tests" "$UI/utils/terminal_emulator" \
           "$UI/common/widgets" "$UI/desktop/pages" "$UI/desktop/widgets" "$QT"
  touch "$QT/QWidget" "$QT/QLabel" "$QT/qwidget.h"
  # Every layer including its own and the ones below it, and the files directly in ui/.
  printf '#include "kestrine_impl.h"\n#include <QObject>\n' > "$UI/generated_bridge/bridge.cpp"
  touch "$UI/generated_bridge/kestrine_impl.h"
  printf '#include "generated_bridge/kestrine_impl.h"\n#include "utils/terminal_emulator/vterm_terminal.h"\n' > "$UI/utils/helper.cpp"
  printf '#include "models/model/ffi.h"\n#include "utils/ui_clock.h"\n#include <QObject>\n' > "$UI/models/model/clean.cpp"
  printf '#include "utils/terminal_emulator/terminal_controller.h"\n' > "$UI/models/terminal.h"
  printf '#include "models/model/ffi.h"\n#include "common/theme.h"\n#include <QLabel>\n' > "$UI/common/widgets/field.cpp"
  printf '#include "common/theme.h"\n#include "models/model/ffi.h"\n' > "$UI/ui_instance.h"
  printf '#include "ui_instance.h"\n#include "common/widgets/field.h"\n#include <QWidget>\n' > "$UI/desktop/pages/page.cpp"
  printf '#include "desktop/pages/page.h"\n#include "ui_instance.h"\n#include "root_views.h"\n' > "$UI/main.cpp"
  # Tests drive the models through the real views.
  printf '#include "common/overlay_dialogs.h"\n#include "desktop/pages/page.h"\n#include <QLabel>\n' > "$UI/models/tests/view_test.cpp"
}

@test "a clean tree passes" {
  run python3 "$CHECK" --ui "$UI" --qt-widgets "$QT"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
}

@test "each include of a higher layer is named with its file and line" {
  printf '#include <QString>\n#include "common/overlay_dialogs.h"\n' > "$UI/models/model/dialogs.cpp"
  printf '#include "desktop/widgets/remote_image.h"\n' > "$UI/utils/views.h"
  printf '#include "models/native_model.h"\n' > "$UI/utils/terminal_emulator/core.cpp"
  printf '#include "utils/ui_clock.h"\n' > "$UI/generated_bridge/clock.cpp"
  printf '#include "desktop/widgets/popup_menu.h"\n' > "$UI/common/widgets/menu.h"
  printf '#include "ui_instance.h"\n' > "$UI/common/widgets/theme_user.cpp"
  printf '#include "desktop/pages/page.h"\n' > "$UI/ui_instance.cpp"
  printf '#include "root_views.h"\n' > "$UI/desktop/widgets/frame.cpp"
  printf '#include "common/terminal_emulator/terminal_view.h"\n' > "$UI/models/view.h"
  run python3 "$CHECK" --ui "$UI" --qt-widgets "$QT"
  [ "$status" -eq 1 ]
  [[ "$output" == *"ui/models/model/dialogs.cpp:2: #include \"common/overlay_dialogs.h\""* ]]
  [[ "$output" == *"ui/utils/views.h:1: #include \"desktop/widgets/remote_image.h\""* ]]
  [[ "$output" == *"ui/utils/terminal_emulator/core.cpp:1: #include \"models/native_model.h\" (a header of models, above utils)"* ]]
  [[ "$output" == *"ui/generated_bridge/clock.cpp:1:"* ]]
  [[ "$output" == *"ui/common/widgets/menu.h:1: #include \"desktop/widgets/popup_menu.h\" (a header of desktop, above common)"* ]]
  [[ "$output" == *"ui/common/widgets/theme_user.cpp:1:"* ]]
  [[ "$output" == *"ui/ui_instance.cpp:1:"* ]]
  [[ "$output" == *"ui/desktop/widgets/frame.cpp:1:"* ]]
  [[ "$output" == *"ui/models/view.h:1:"* ]]
  [[ "$output" == *"9 include(s)"* ]]
}

@test "the layers below the widgets include no header of Qt's widget module" {
  printf '#include   <QLabel>\n#include <QtWidgets/QPushButton>\n' > "$UI/models/label.cpp"
  printf '#include <QWidget>\n' > "$UI/utils/window.cpp"
  printf '#include <QLabel>\n' > "$UI/generated_bridge/window.cpp"
  run python3 "$CHECK" --ui "$UI" --qt-widgets "$QT"
  [ "$status" -eq 1 ]
  [[ "$output" == *"ui/models/label.cpp:1: #include   <QLabel>"* ]]
  [[ "$output" == *"ui/models/label.cpp:2: #include <QtWidgets/QPushButton>"* ]]
  [[ "$output" == *"ui/utils/window.cpp:1: #include <QWidget> (a header of Qt's widget module)"* ]]
  [[ "$output" == *"ui/generated_bridge/window.cpp:1:"* ]]
  [[ "$output" == *"4 include(s)"* ]]
}

@test "without Qt's widget headers the check refuses to pass" {
  run python3 "$CHECK" --ui "$UI" --qt-widgets "$BATS_TEST_TMPDIR/none"
  [ "$status" -eq 2 ]
}
