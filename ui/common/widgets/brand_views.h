// The product's pictures and small shared rows: logo, icon, platform icons, the hard-drive
// picture, the powered-by line, the network-error placeholder, radio rows, the draggable title
// bar, future-driven views and copying a fingerprint.
#pragma once

#include <QByteArray>
#include <QLabel>
#include <QLoggingCategory>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "utils/observable.h"

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::utils {

// An asset's bytes ("assets/logo.png", …), or none when it is missing.
using AssetLoader = std::function<std::optional<QByteArray>(const QString& name)>;
// Reads the Qt resource ":/" + name.
AssetLoader resourceAssets();

inline constexpr const char* kProductWebsite = "https://kestrine.com";

// The logo for the current brightness, probed once per brightness for the life of the view. It
// follows the brightness of its palette (the window's theme) by itself; hidden without a logo.
class LogoView : public QLabel {
  Q_OBJECT
 public:
  explicit LogoView(AssetLoader assets = resourceAssets(), QWidget* parent = nullptr);
  void setDark(bool dark);
  int probes() const { return probes_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void followPalette();

  std::optional<QByteArray> probe(bool dark);

  AssetLoader assets_;
  QMap<bool, std::optional<QByteArray>> found_;
  int probes_ = 0;
};

QPixmap loadIcon(int size, const AssetLoader& assets = resourceAssets());
// "Mac OS", "Linux", "Android", else Windows; the empty text gives an empty picture of that size.
QPixmap getPlatformImage(const QString& platform, int size = 50, const AssetLoader& assets = resourceAssets());
// The built-in 200 x 200 hard-drive picture, decoded once.
const QImage& iconHardDrive();

// Nothing (null) when the built-in option "hide-powered-by-me" is "Y".
QWidget* loadPowered(PlatformFFI& ffi, std::function<void(const QUrl&)> openUrl);

struct UserStatus {
  ObservableFlag* serverError = nullptr;
  ObservableText* errorText = nullptr;
  std::function<void()> refreshCurrentUser;
};
QWidget* netWorkErrorWidget(PlatformFFI& ffi, const UserStatus& user);

// Copies a non-empty fingerprint and tells the user; an empty one only says so.
void onCopyFingerprint(PlatformFFI& ffi, const QString& fingerprint, const std::function<void(const QString&)>& toast);

}  // namespace kestrine::ui::utils
