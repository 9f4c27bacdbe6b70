// The page on which the user binds key combinations to session actions, and the dialog that records
// one combination. Every change is stored at once and the core told to reload it.
#pragma once

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QToolButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "models/model/shortcut_config.h"

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::desktop {

using Translate = std::function<QString(const QString&)>;

// The dialog's answer: the new binding, and the other action that held the same combination.
struct RecordingResult {
  model::ShortcutBinding binding;
  std::optional<QString> clearActionId;
};

// What the dialog has seen: the modifiers of the last key-down, its key when it has a name, and
// the label of a key that cannot be bound.
struct RecordingState {
  QSet<QString> held;
  std::optional<QString> key;
  std::optional<QString> refused;
  bool hasRequiredPrefix() const { return key.has_value() && !held.isEmpty(); }
};

enum class RecordingStatus { refused, needsModifier, conflict, valid, waiting };

// The state after a key-down: replaced as a whole. `modifierOrLock`: the key is a modifier or lock
// key, which never counts as refused. An empty label reads "this key".
RecordingState recordKeyDown(uint32_t usbHid, bool modifierOrLock, const QString& label, const QSet<QString>& held);
// The first other action stored with the same key and modifier set; none without a key and a modifier.
std::optional<QString> conflictActionId(const QList<model::ShortcutBinding>& stored, const QString& actionId,
                                        const RecordingState& state);
RecordingStatus recordingStatus(const RecordingState& state, const std::optional<QString>& conflict);

class RecordingDialog : public QDialog {
  Q_OBJECT
 public:
  RecordingDialog(QString actionId, const QString& label, QList<model::ShortcutBinding> stored,
                  std::function<QString(const QString&)> labelFor, Translate translate, QWidget* parent = nullptr);

  const RecordingState& state() const { return state_; }
  std::optional<QString> conflict() const { return conflictActionId(stored_, actionId_, state_); }
  const std::optional<RecordingResult>& result() const { return result_; }
  void onKeyEvent(QKeyEvent* e);

  QLabel* title() const { return title_; }
  QLabel* combo() const { return combo_; }
  QLabel* statusIcon() const { return statusIcon_; }
  QLabel* statusText() const { return statusText_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }

 protected:
  bool event(QEvent* e) override;

 private:
  void refresh();
  void onSave();

  QString actionId_;
  QList<model::ShortcutBinding> stored_;
  std::function<QString(const QString&)> labelFor_;
  Translate tr_;
  RecordingState state_;
  std::optional<RecordingResult> result_;
  QLabel *title_, *combo_, *statusIcon_, *statusText_;
  QPushButton *cancel_, *save_;
};

// Shows the dialog modally; none when it was cancelled.
QCoro::Task<std::optional<RecordingResult>> showRecordingDialog(QWidget* context, QString actionId, QString label,
                                                                QList<model::ShortcutBinding> stored,
                                                                std::function<QString(const QString&)> labelFor,
                                                                Translate translate);

class KeyboardShortcutsPageBody : public QWidget {
  Q_OBJECT
 public:
  struct Row {
    QLabel* label = nullptr;
    QLabel* binding = nullptr;
    QToolButton* edit = nullptr;
    QToolButton* clear = nullptr;  // null without a binding
  };
  using RecordingPrompt = std::function<QCoro::Task<std::optional<RecordingResult>>(
      QString actionId, QString label, QList<model::ShortcutBinding> stored)>;
  using Confirm = std::function<QCoro::Task<bool>()>;

  KeyboardShortcutsPageBody(PlatformFFI& ffi, Translate translate, QWidget* parent = nullptr);

  // Replaceable for tests: the recording dialog and the reset confirmation.
  RecordingPrompt recordingPrompt;
  Confirm confirmReset;

  QString readJson();
  QCoro::Task<void> writeJson(QString text);
  QCoro::Task<void> setBinding(QString actionId, std::optional<model::ShortcutBinding> binding,
                               std::optional<QString> clearActionId = std::nullopt);
  QCoro::Task<void> onEdit(model::KeyboardShortcutActionEntry entry);
  QCoro::Task<void> onClear(model::KeyboardShortcutActionEntry entry);
  QCoro::Task<void> resetToDefaults();
  QCoro::Task<void> resetToDefaultsWithConfirm();
  QString labelFor(const QString& actionId) const;
  void rebuild();

  const QMap<QString, Row>& rows() const { return rows_; }
  QLabel* description() const { return description_; }

 protected:
  void changeEvent(QEvent* e) override;

 private:
  PlatformFFI& ffi_;
  Translate tr_;
  QLabel* description_ = nullptr;
  QMap<QString, Row> rows_;
};

class DesktopKeyboardShortcutsPage : public QWidget {
  Q_OBJECT
 public:
  DesktopKeyboardShortcutsPage(PlatformFFI& ffi, Translate translate = {}, QWidget* parent = nullptr);
  KeyboardShortcutsPageBody* body() const { return body_; }
  QToolButton* resetButton() const { return reset_; }

 private:
  KeyboardShortcutsPageBody* body_;
  QToolButton* reset_;
};

}  // namespace kestrine::ui::desktop
