// In-session shortcuts matched by the UI itself, for keys the core never sees (a view-only session,
// and legacy keys before they are sent by name). A key that fires keeps firing nothing: its repeats
// and release are swallowed, and the peer's view of the held keys is kept consistent around it.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kestrine::ui::input {

struct KeyEvent;
struct RawKeyEvent;

// The USB HID usages of the eight modifier keys.
inline constexpr uint32_t kUsageControlLeft = 0x700E0, kUsageShiftLeft = 0x700E1, kUsageAltLeft = 0x700E2,
                          kUsageMetaLeft = 0x700E3, kUsageControlRight = 0x700E4, kUsageShiftRight = 0x700E5,
                          kUsageAltRight = 0x700E6, kUsageMetaRight = 0x700E7;
bool isModifierUsage(uint32_t usbHid);

// A result that several waiters may wait for, started once.
class PendingResult : public QObject {
  Q_OBJECT
 public:
  bool done() const { return done_; }
  void finish();
  static QCoro::Task<void> wait(std::shared_ptr<PendingResult> pending);
  // Starts the work now; its failure only ends the wait.
  static std::shared_ptr<PendingResult> start(std::function<QCoro::Task<void>()> work);

 signals:
  void finished();

 private:
  bool done_ = false;
};

class LocalOvrinShortcutDispatcher;

// The key state that all dispatchers of one window share.
class LocalShortcutKeys : public QObject {
  Q_OBJECT
 public:
  struct KeyUpAction {
    QPointer<LocalOvrinShortcutDispatcher> dispatcher;
    QString action;
  };
  struct ClipboardRelease {
    QPointer<LocalOvrinShortcutDispatcher> dispatcher;
    std::shared_ptr<PendingResult> release;
  };
  QSet<uint32_t> firedKeys;
  std::map<uint32_t, KeyUpAction> keyUpActions;
  std::map<uint32_t, ClipboardRelease> clipboardModifierReleases;
  // Physical keys held in the window now, as its key events report them.
  QSet<uint32_t> pressed;
};

class LocalOvrinShortcutDispatcher : public QObject {
  Q_OBJECT
 public:
  using Matcher = std::function<std::optional<QString>()>;
  using Release = std::function<QCoro::Task<void>()>;

  LocalOvrinShortcutDispatcher(std::function<void(const QString&)> onAction, LocalShortcutKeys& keys);

  bool tryDispatch(const KeyEvent& e, const Matcher& match = {}, bool viewOnly = false);
  bool tryDispatchRaw(const RawKeyEvent& e, const Matcher& match = {}, const Release& releaseModifiers = {},
                      bool viewOnly = false);
  // Remembers how to release a non-modifier key sent to the peer by name, until its release.
  void recordForwardedKey(uint32_t usbHid, bool down, Release release);
  QList<uint32_t> takeModifiersToRestore(const KeyEvent& e, const QSet<uint32_t>& pressed);
  QList<uint32_t> takeRawModifiersToRestore(const RawKeyEvent& e, const QSet<uint32_t>& pressed);
  // After a shortcut fired in view-only mode: the modifiers still held must reach the peer again.
  bool resumeModifiersAfterViewOnly(uint32_t usbHid, const QSet<uint32_t>& pressed);
  void clear();

  // Completes when the action ran (or was dropped); never fails.
  QCoro::Task<void> trigger(std::optional<QString> action, Release before = {});

  bool resumeAfterViewOnly() const { return resumeAfterViewOnly_; }
  qsizetype forwardedKeyCount() const { return static_cast<qsizetype>(forwardedKeyReleases_.size()); }

 private:
  bool dispatch(uint32_t key, bool down, const Matcher& match, const Release& releaseModifiers, bool up, bool viewOnly);
  QList<uint32_t> takeModifiers(uint32_t key, bool down, const QSet<uint32_t>& pressed);
  static QCoro::Task<void> run(QPointer<LocalOvrinShortcutDispatcher> self, std::optional<QString> action,
                               Release before);

  std::function<void(const QString&)> onAction_;
  LocalShortcutKeys& keys_;
  QList<uint32_t> modifiersToRestore_;  // insertion order, no repeats
  std::map<uint32_t, Release> forwardedKeyReleases_;
  bool resumeAfterViewOnly_ = false;
  int generation_ = 0;
};

}  // namespace kestrine::ui::input
