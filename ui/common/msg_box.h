// Message boxes: the buttons, icon and colour that follow from a type text, and their body text.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "utils/launch.h"
#include "common/overlay_dialogs.h"
#include "generated_bridge/session_id.h"

namespace kestrine::ui {

namespace bridge_ns = ::kestrine::bridge;

// The buttons of a message box, left to right.
enum class MsgBoxButton { JumpLink, Reconnect, Close, Cancel, OK, Continue, Disconnect };

struct MsgBoxLayout {
  std::vector<MsgBoxButton> buttons;
  bool submitOnEnter = false;  // onSubmit is given (an OK button)
  bool cancelOnEscape = false;
};

// The button row for the type, title and what the caller passes.
MsgBoxLayout msgBoxLayout(const QString& type, const QString& title, const QString& link, bool hasReconnect);

enum class MsgBoxIcon { none, error, hourglass, success, admin, info };
MsgBoxIcon msgboxIconKind(const QString& type);
QColor msgboxIconColor(const QString& type);
// The icon (50 pixels, 16 to its right), or an empty placeholder.
QWidget* msgboxIcon(const QString& type);

// The body text prepared for translation ("Failed...: ..." part by part; a first word "..._tip"
// apart from the rest).
QString msgboxText(const DialogTranslator& translate, const QString& text);
// Where a link in a body text leads: the match without a trailing run of . , ; ! ?
QString linkTarget(const QString& match);
// Selectable text whose web addresses are links (blue, underlined) opened by `openUrl`.
QLabel* createDialogContent(const QString& text, std::function<void(const QUrl&)> openUrl);
// Icon and a column of the translated title (size 21) and the body.
QWidget* msgboxContent(const OverlayDialogManager& dialogs, const QString& type, const QString& title,
                       const QString& text, std::function<void(const QUrl&)> openUrl);

// The session's message box. Closes every dialog of the manager first. `reconnect` receives
// (manager, session, false) and is offered as a countdown "Reconnect" on a "Connection Error" box.
void msgBox(bridge_ns::SessionId sessionId, const QString& type, const QString& title, const QString& text,
            const QString& link, OverlayDialogManager& dialogs, const MsgBoxEnv& env,
            std::function<void()> onSubmit = {},
            std::function<void(OverlayDialogManager&, bridge_ns::SessionId, bool)> reconnect = {},
            std::optional<int> reconnectTimeout = std::nullopt, std::optional<int> submitTimeout = std::nullopt);

// A dialog with a translated title, the content and buttons; Escape closes it.
QCoro::Task<QVariant> msgBoxCommon(OverlayDialogManager& dialogs, const QString& title, QWidget* content,
                                   std::vector<QWidget*> buttons);

}  // namespace kestrine::ui
