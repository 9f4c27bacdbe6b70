// The option check box of the settings tabs: the value it shows, whether it can change, and the
// write-then-re-read of a change.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrine::ui {
class OptionHelpers;
class PlatformFFI;
}  // namespace kestrine::ui

namespace kestrine::ui::settings {

class OptionCheckBoxModel : public QObject {
  Q_OBJECT
 public:
  struct Options {
    bool enabled = true;
    std::optional<bool> fakeValue;
    bool isServer = true;
    std::function<bool()> optGetter;
    std::function<QCoro::Task<void>(QString key, bool value)> optSetter;
    bool reverse = false;
    std::function<void(bool readBack)> update;
  };

  OptionCheckBoxModel(PlatformFFI& ffi, OptionHelpers& helpers, QString key, Options options,
                      QObject* parent = nullptr);

  const QString& key() const { return key_; }
  // What the box shows.
  bool shown() const { return options_.fakeValue.value_or(value_); }
  bool fixed() const { return fixed_; }
  // Whether a tap can change the value.
  bool interactive() const { return enabled() && !fixed_; }
  // The label's colour follows this, not the fixed test.
  bool enabled() const { return options_.enabled && !options_.fakeValue; }

  // A tap on the row: the shown value toggled. Nothing when not interactive.
  QCoro::Task<void> toggle() { return change(!value_); }
  // Writes `newValue` (as shown) and shows what reads back; a failed write rethrows and keeps the
  // value shown before.
  QCoro::Task<void> change(bool newValue);

 signals:
  void shownChanged();

 private:
  bool read() const;

  PlatformFFI& ffi_;
  OptionHelpers& helpers_;
  QString key_;
  Options options_;
  bool value_ = false;
  bool fixed_ = false;
};

}  // namespace kestrine::ui::settings
