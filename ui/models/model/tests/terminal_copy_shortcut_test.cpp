// The terminal view's key hook: the fallback's answer or the view's own handling, and the paste
// fallback's table of keys.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTest>

#include "utils/terminal_emulator/terminal_controller.h"
#include "common/terminal_emulator/terminal_view.h"
#include "fake_terminal_emulator.h"
#include "models/terminal_copy_shortcut.h"

namespace kestrine::ui::model::testing {
namespace {

struct KeyCase {
  const char* name;
  QEvent::Type type;
  int key;
  Qt::KeyboardModifiers modifiers;
  bool autoRepeat;
};

TEST(TerminalCopyShortcut, HookAnswersWhatTheFallbackAnswers) {
  FakeTerminalEmulator emulator;
  terminal::TerminalController controller;
  struct Row {
    const char* name;
    std::optional<TerminalFallbackKeyHandler> fallback;  // nullopt: no fallback at all
    bool taken;
  };
  int asked = 0;
  const Row rows[] = {
      {"no fallback", std::nullopt, false},
      {"fallback claims", TerminalFallbackKeyHandler([&](QKeyEvent*) -> std::optional<bool> { ++asked; return true; }), true},
      {"fallback leaves", TerminalFallbackKeyHandler([&](QKeyEvent*) -> std::optional<bool> { ++asked; return false; }), false},
      {"fallback gives no answer", TerminalFallbackKeyHandler([&](QKeyEvent*) -> std::optional<bool> { ++asked; return std::nullopt; }), false},
  };
  const KeyCase keys[] = {{"Meta+C", QEvent::KeyPress, Qt::Key_C, Qt::MetaModifier, false},
                          {"Meta+V", QEvent::KeyPress, Qt::Key_V, Qt::MetaModifier, false},
                          {"a", QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, false}};
  for (const Row& row : rows) {
    const auto hook = row.fallback ? terminalCopyHandler(emulator, controller, *row.fallback)
                                   : terminalCopyHandler(emulator, controller);
    asked = 0;
    for (const KeyCase& k : keys) {
      QKeyEvent event(k.type, k.key, k.modifiers);
      EXPECT_EQ(hook(&event), row.taken) << row.name << " " << k.name;
    }
    EXPECT_EQ(asked, row.fallback ? 3 : 0) << row.name;
  }
}

TEST(TerminalCopyShortcut, PasteFallbackTakesCommandVAlone) {
  struct Row {
    KeyCase key;
    bool enabled;
    bool shown;
    QString clipboard;
    std::optional<bool> answer;
    bool pasted;
  };
  const QString text = QStringLiteral("ls -la");
  const Row rows[] = {
      {{"Meta+V", QEvent::KeyPress, Qt::Key_V, Qt::MetaModifier, false}, true, true, text, true, true},
      {{"Meta+V repeated", QEvent::KeyPress, Qt::Key_V, Qt::MetaModifier, true}, true, true, text, true, true},
      {{"Meta+V released", QEvent::KeyRelease, Qt::Key_V, Qt::MetaModifier, false}, true, true, text, std::nullopt, false},
      {{"Meta+V disabled", QEvent::KeyPress, Qt::Key_V, Qt::MetaModifier, false}, false, true, text, std::nullopt, false},
      {{"Control+V goes to the program", QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, false}, true, true, text, std::nullopt, false},
      {{"Meta+Shift+V", QEvent::KeyPress, Qt::Key_V, Qt::MetaModifier | Qt::ShiftModifier, false}, true, true, text, std::nullopt, false},
      {{"Meta+Alt+V", QEvent::KeyPress, Qt::Key_V, Qt::MetaModifier | Qt::AltModifier, false}, true, true, text, std::nullopt, false},
      {{"Meta+Control+V", QEvent::KeyPress, Qt::Key_V, Qt::MetaModifier | Qt::ControlModifier, false}, true, true, text, std::nullopt, false},
      {{"Meta+C", QEvent::KeyPress, Qt::Key_C, Qt::MetaModifier, false}, true, true, text, std::nullopt, false},
      {{"V alone", QEvent::KeyPress, Qt::Key_V, Qt::NoModifier, false}, true, true, text, std::nullopt, false},
      // Claimed, but nothing to send or nowhere to send it.
      {{"Meta+V, empty clipboard", QEvent::KeyPress, Qt::Key_V, Qt::MetaModifier, false}, true, true, QString(), true, false},
      {{"Meta+V, page hidden", QEvent::KeyPress, Qt::Key_V, Qt::MetaModifier, false}, true, false, text, true, false},
  };
  for (const Row& row : rows) {
    terminal::TerminalController controller;
    controller.setSelection(terminal::CellAnchor(), terminal::CellAnchor());
    QStringList pasted;
    const auto fallback = terminalPasteKeyHandler(
        controller, [&] { return row.enabled; }, [&] { return row.shown; },
        [&](const QString& t) { pasted << t; }, [&] { return row.clipboard; });
    QKeyEvent event(row.key.type, row.key.key, row.key.modifiers, QString(), row.key.autoRepeat);
    EXPECT_EQ(fallback(&event), row.answer) << row.key.name;
    EXPECT_EQ(pasted, row.pasted ? QStringList{text} : QStringList()) << row.key.name;
    EXPECT_EQ(controller.hasSelection(), !row.pasted) << row.key.name << ": the selection goes only with a paste";
  }
}

// The hook in a real view: without a fallback the view still types, copies and pastes; with the
// paste fallback the view's own paste does not run a second time.
TEST(TerminalCopyShortcut, ViewKeepsItsOwnKeysUnlessTheFallbackClaims) {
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

  sent.clear();
  QStringList pasted;
  view.setKeyHandler(terminalCopyHandler(
      emulator, controller,
      terminalPasteKeyHandler(controller, [] { return true; }, [] { return true; },
                              [&](const QString& t) { pasted << t; })));
  QTest::keyClick(&view, Qt::Key_V, Qt::MetaModifier);
  EXPECT_EQ(pasted, QStringList{QStringLiteral("echo hi")}) << "the system clipboard's text";
  EXPECT_TRUE(sent.isEmpty()) << "the claimed key goes no further";
}

}  // namespace
}  // namespace kestrine::ui::model::testing
