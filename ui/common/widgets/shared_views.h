// Small views that several pages show: the error banner, the preset-password warning and avatars.
#pragma once

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "utils/observable.h"

class QNetworkAccessManager;

namespace kestrine::ui {
class MyTheme;
class PlatformFFI;
}  // namespace kestrine::ui

namespace kestrine::ui::utils {

inline const QColor kErrorIconColor{0xF9, 0x51, 0x51};

// While not loading and the error is not empty: the translated error on the theme's banner
// colour, selectable, with a close button.
class ErrorBanner : public QWidget {
  Q_OBJECT
 public:
  ErrorBanner(PlatformFFI& ffi, MyTheme& theme, ObservableText& error, ObservableFlag& loading,
              std::function<void()> onClose, QWidget* parent = nullptr);
  QLabel* textLabel() const { return text_; }
  QWidget* closeButton() const { return close_; }

 private:
  void refresh();

  PlatformFFI& ffi_;
  MyTheme& theme_;
  ObservableText& error_;
  ObservableFlag& loading_;
  QWidget* row_;
  QLabel* text_;
  QWidget* close_;
};

// The warning shown while the machine still uses the preset password. Hidden only when the
// built-in option "remove-preset-password-warning" is "Y".
class PresetPasswordWarning : public QWidget {
  Q_OBJECT
 public:
  enum class State { waiting, error, shown, hidden };
  PresetPasswordWarning(PlatformFFI& ffi, QWidget* parent = nullptr);
  State state() const { return state_; }
  QString errorText() const { return error_; }

 signals:
  void settled();

 private:
  void show(State state, const QString& error = {});

  PlatformFFI& ffi_;
  State state_ = State::waiting;
  QString error_;
};

// The avatar text's picture: a "data:image/…" base64 text or an http(s) address, else the fallback.
class AvatarView : public QWidget {
  Q_OBJECT
 public:
  AvatarView(const QString& avatar, int size, std::optional<int> borderRadius = std::nullopt,
             QWidget* fallback = nullptr, QWidget* parent = nullptr);
  bool showsImage() const { return !image_.isNull(); }
  bool showsFallback() const { return fallback_ && fallback_->isVisible(); }

 signals:
  void loaded();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void useFallback();
  void useImage(const QImage& image);

  int size_;
  int radius_;
  QWidget* fallback_;
  QImage image_;
  QNetworkAccessManager* network_ = nullptr;
};

}  // namespace kestrine::ui::utils
