// The terminal view's key hook leaves the keys to the view.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "utils/terminal_emulator/terminal_controller.h"
#include "common/terminal_emulator/terminal_view.h"
#include "fake_terminal_emulator.h"
#include "models/terminal_copy_shortcut.h"

namespace kestrine::ui::model::testing {
namespace {

// The hook in a real view, as the terminal page sets it: the view still pastes.
TEST(TerminalCopyShortcut, ViewKeepsItsOwnPaste) {
  FakeTerminalEmulator emulator;
  QStringList sent;
  emulator.setOutputCallback([&](const QString& t) { sent << t; });
  terminal::TerminalController controller;
  terminal::TerminalView view(emulator, controller);
  view.resize(400, 200);
  QGuiApplication::clipboard()->setText(QStringLiteral("echo hi"));

  view.setKeyHandler(terminalCopyHandler(emulator, controller));
  QTest::keyClick(&view, Qt::Key_V, Qt::MetaModifier);
  EXPECT_EQ(sent, QStringList{QStringLiteral("echo hi")}) << "the view's own paste";
}

}  // namespace
}  // namespace kestrine::ui::model::testing
