// Small observable values that views watch.
#pragma once

#include <QObject>
#include <QString>

namespace kestrine::ui::utils {

class ObservableText : public QObject {
  Q_OBJECT
 public:
  explicit ObservableText(QString value = {}, QObject* parent = nullptr) : QObject(parent), value_(std::move(value)) {}
  const QString& value() const { return value_; }
  void set(const QString& value) {
    if (value == value_) return;
    value_ = value;
    emit changed();
  }
 signals:
  void changed();

 private:
  QString value_;
};

class ObservableFlag : public QObject {
  Q_OBJECT
 public:
  explicit ObservableFlag(bool value = false, QObject* parent = nullptr) : QObject(parent), value_(value) {}
  bool value() const { return value_; }
  void set(bool value) {
    if (value == value_) return;
    value_ = value;
    emit changed();
  }
 signals:
  void changed();

 private:
  bool value_;
};

class ObservableCount : public QObject {
  Q_OBJECT
 public:
  explicit ObservableCount(int value = 0, QObject* parent = nullptr) : QObject(parent), value_(value) {}
  int value() const { return value_; }
  void set(int value) {
    if (value == value_) return;
    value_ = value;
    emit changed();
  }
 signals:
  void changed();

 private:
  int value_;
};

}  // namespace kestrine::ui::utils
