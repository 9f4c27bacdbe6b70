// Whether the local keyboard is an ISO keyboard, asked once where the peer's layout depends on it
// and stored as the local keyboard layout type in the core.
#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

#include "utils/observable.h"

namespace kestrine::ui {
class OverlayDialogManager;
class SharedStateRegistry;
}
namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::desktop {

inline const QString kKbIso = QStringLiteral("ISO");
inline const QString kKbNotIso = QStringLiteral("Not ISO");

// The window's type as last read from the core; empty until read. One per UI instance, in its
// registry, so two windows never show each other's.
utils::ObservableText& kbLayoutType(SharedStateRegistry& states);

// The core's stored type, and the window's kbLayoutType() that reading it back updates.
struct KbLayoutStore {
  std::function<QString()> get;
  std::function<QCoro::Task<void>(QString)> set;
  QPointer<utils::ObservableText> shown;
};
// A session's store: the core's local type, shown in the session window's kbLayoutType().
KbLayoutStore kbLayoutStoreOf(model::FFI& ffi);

// The local platform for which a peer's keyboard layout type matters; empty on this system for every
// peer, so the chooser is never needed here.
QString getLocalPlatformForKBLayoutType(const QString& peerPlatform);
// "assets/kb_layout_iso.svg", "assets/kb_layout_not_iso.svg"; "assets/.svg" for any other type.
QString kbLayoutPicturePath(const QString& type);
// The picture of a type (an SVG drawn here); empty for a path of no picture.
QByteArray kbLayoutPicture(const QString& path);

// Writes the type, reads it back into the store's shown type and tells whether the core kept it.
QCoro::Task<bool> changeKbLayoutType(KbLayoutStore store, QString type);

using LocalPlatformFor = std::function<QString(const QString& peerPlatform)>;
// Shows the chooser when the peer's layout matters here and no type was chosen yet.
QCoro::Task<void> showKBLayoutTypeChooserIfNeeded(QString peerPlatform, OverlayDialogManager& dialogs,
                                                  KbLayoutStore store,
                                                  LocalPlatformFor localPlatformFor = getLocalPlatformForKBLayoutType);
void showKBLayoutTypeChooser(const QString& localPlatform, OverlayDialogManager& dialogs, KbLayoutStore store);

// Two choices side by side, each a picture over a radio mark; a choice moves only when the callback
// says the core kept it.
class KBLayoutTypeChooser : public QWidget {
  Q_OBJECT
 public:
  using Callback = std::function<QCoro::Task<bool>(QString)>;
  KBLayoutTypeChooser(utils::ObservableText& chosen, int width, int height, int dividerWidth, Callback callback,
                      QWidget* parent = nullptr);
  // The change action of a choice.
  QCoro::Task<void> choose(QString type);
  QString shown() const { return shown_; }

 private:
  void follow();
  QPointer<utils::ObservableText> chosen_;
  Callback callback_;
  QString shown_;
  QList<QWidget*> images_;
};

}  // namespace kestrine::ui::desktop
