// Small views that several pages show: the error banner, the preset-password warning, unread
// badges, avatars, and raw pixel buffers turned into images.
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

// Hidden while the count (0 without one) is below 1; else a red circle with the count.
class UnreadBadge : public QLabel {
  Q_OBJECT
 public:
  UnreadBadge(ObservableCount* count, int size = 16, int fontSize = 10, QWidget* parent = nullptr);

 private:
  void refresh();
  QPointer<ObservableCount> count_;
  int size_;
};

// An icon with a badge (size 12, font 8) at its top-right corner.
QWidget* unreadTopRight(ObservableCount* count, QWidget* icon);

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

enum class PixelFormat { bgra8888, rgba8888 };

// width x height pixels of four bytes; none (and one log line) when the buffer is too short or a
// size is not positive. The frames use bgra8888, the cursors rgba8888.
std::optional<QImage> decodeImageFromPixels(const QByteArray& pixels, int width, int height, PixelFormat format);

}  // namespace kestrine::ui::utils
