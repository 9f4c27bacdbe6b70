// The controls at the end of the session toolbar: chat, voice call, recording and close. Each one
// hides itself when it has nothing to offer.
#pragma once

#include <QMap>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "common/widgets/toolbar/menu_entries.h"

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::desktop {

// "Text chat" opens the chat window 12 pixels below the chat button (its top-left in the coordinates
// of the page), or hides it when shown; "Voice call" asks the peer for a call.
toolbar::MenuEntries chatMenuEntries(model::FFI& ffi, const QString& peerId,
                                     std::function<std::optional<QPointF>()> chatButtonTopLeft);

// The sound inputs the call can use; the default is stored as the empty text.
struct AudioInputs {
  QStringList devices;
  QString current;
  std::function<void(const QString&)> set;
};
// The call menu: one closing radio per input (names cut at 250 pixels), a divider and "End call".
toolbar::MenuEntries voiceCallMenuEntries(model::FFI& ffi, const AudioInputs& inputs);

// Hidden with "hide-recording-button" = "Y"; hidden while idle when the peer denies recording.
bool recordButtonShown(const QString& hideRecordingButton, bool recording, const QMap<QString, bool>& permissions);

struct EndMenuHooks {
  // The end-of-session note dialog; true when the user cancelled. None: nothing to ask.
  std::function<QCoro::Task<bool>(model::FFI&)> noteCancelled;
  // The sound inputs of the call menu; none: the list is empty and the chooser shows nothing.
  std::function<AudioInputs(model::FFI&)> audioInputs;
};

class ChatMenu : public QWidget {
  Q_OBJECT
 public:
  ChatMenu(model::FFI& ffi, QString peerId, QWidget* page, QWidget* parent = nullptr);
  QWidget* button() const { return button_; }

 private:
  QWidget* button_;
};

class VoiceCallMenu : public QWidget {
  Q_OBJECT
 public:
  VoiceCallMenu(model::FFI& ffi, EndMenuHooks hooks, QWidget* parent = nullptr);
  QWidget* current() const { return current_; }

 private:
  void rebuild();
  QPointer<model::FFI> ffi_;
  EndMenuHooks hooks_;
  QWidget* current_ = nullptr;
};

class RecordMenu : public QWidget {
  Q_OBJECT
 public:
  RecordMenu(model::FFI& ffi, QWidget* parent = nullptr);
  QWidget* current() const { return current_; }

 private:
  void rebuild();
  QPointer<model::FFI> ffi_;
  QWidget* current_ = nullptr;
};

class CloseMenu : public QWidget {
  Q_OBJECT
 public:
  CloseMenu(model::FFI& ffi, QString peerId, EndMenuHooks hooks, QWidget* parent = nullptr);
  // Asks for the note, then closes the peer's tab unless the user cancelled.
  QCoro::Task<void> close();

 private:
  QPointer<model::FFI> ffi_;
  QString peerId_;
  EndMenuHooks hooks_;
};

}  // namespace kestrine::ui::desktop
