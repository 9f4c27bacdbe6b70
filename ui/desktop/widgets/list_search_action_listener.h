// Type-ahead search for lists: typed letters build a search text that resets after 1.5 s of
// silence; typing the same single letter again walks on to the next match.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace kestrine::ui::utils {
class UiClock;
}

namespace kestrine::ui::desktop {

enum class ListSearchAction { search = 0, next = 1 };

class TimeoutStringBuffer {
 public:
  static constexpr qint64 kTimeoutMs = 1500;
  explicit TimeoutStringBuffer(utils::UiClock& clock);
  // One typed character.
  ListSearchAction input(const QString& character);
  const QString& text() const { return text_; }

 private:
  utils::UiClock& clock_;
  QString text_;
  qint64 lastInput_;
};

// Listens to the keys reaching `focusNode` (taking the focus when first shown) and hands every
// printable character to the buffer: onNext or onSearch then gets the buffer's text.
class ListSearchActionListener : public QWidget {
  Q_OBJECT
 public:
  ListSearchActionListener(QWidget* focusNode, TimeoutStringBuffer& buffer, QWidget* child,
                           std::function<void(const QString&)> onSearch, std::function<void(const QString&)> onNext,
                           QWidget* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QPointer<QWidget> focusNode_;
  TimeoutStringBuffer& buffer_;
  std::function<void(const QString&)> onSearch_, onNext_;
  bool focused_ = false;
};

}  // namespace kestrine::ui::desktop
