// The General tab's "Configure shortcuts..." row: a tap anywhere on it pushes the keyboard-shortcut
// page onto the navigator that holds the settings page.
#pragma once

#include <QAbstractButton>

#include <functional>

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::dialog {

class ShortcutsConfigureRow : public QAbstractButton {
 public:
  // Puts a new full page over the settings page; the navigator owns the page from then on.
  using PushPage = std::function<void(QWidget* page)>;
  ShortcutsConfigureRow(PlatformFFI& ffi, std::function<QString(const QString&)> tr, PushPage push,
                        QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PlatformFFI& ffi_;
  std::function<QString(const QString&)> tr_;
  PushPage push_;
};

}  // namespace kestrine::ui::dialog
