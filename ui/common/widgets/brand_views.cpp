#include "common/widgets/brand_views.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>

#include "utils/text_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

namespace kestrine::ui::utils {

namespace {

// 200 x 200 PNG.
const char* const kHardDrivePng =
    "iVBORw0KGgoAAAANSUhEUgAAAMgAAADICAMAAACahl6sAAAABGdBTUEAALGPC/xhBQAAACBjSFJNAAB6JgAAgIQAAPoAAACA6AAA"
    "dTAAAOpgAAA6mAAAF3CculE8AAAALVBMVEX///9fa3podIN5hZSHk6KNmahmcoFrd4ZebnpSlX1DxoI924NbeHs93ITQ1t5FiCTX"
    "AAAAAXRSTlMAQObYZgAAAAFiS0dEAIgFHUgAAAAHdElNRQfqDBIBMSi2wSUuAAABa0lEQVR42u3a4U7CMBiGUWQIbID3f7lq0ImY"
    "EFea9F1zzv8m35N1NFnZbAAAAAAAAAAAAAAAoHMvKfqoeK6l9dyVUlrPXCul9cC1SlqPW62k9bS1QloPW63kZtl22L22thu2ZSE/"
    "i/btK75a9iUl85JD6/lvHJ4I2bce/pf94pA5PWVfXe0WP5L5PW89+p1tacjQevI7Q2lI1s662VtLQ1oP/oeQNELSCEkjJI2QNELS"
    "CEkjJI2QNELSCEkjJI2QNKUh3Xz77eZrfDf3I2F7q/zGKvUOcXlI6K1uQUjmPXtJSOI/HwpDEglJIySNkDRC0qwp5DhOp2k8rj7k"
    "fLp8Op2rh7zV9vh5XDs+So7rDhkv38Z1h0xzyLTukNMccll3SDdPpJt3pNKvVsBB8vAc+XdHQMjDk31VIY/8PyS7ZEFHPyHJJYs6"
    "+gnJLVnYEVuyuCMzpSQjMKU0I6vlqQoAAAAAAAAAAAAAADr2DlPFtBuxyx6PAAAAJXRFWHRkYXRlOmNyZWF0ZQAyMDI2LTEyLTE4"
    "VDAxOjQ5OjQwKzAwOjAwjhva/gAAACV0RVh0ZGF0ZTptb2RpZnkAMjAyNi0xMi0xOFQwMTo0OTo0MCswMDowMP9GYkIAAAAASUVO"
    "RK5CYII=";

QPixmap picture(const QByteArray& bytes, const QString& name, int size) {
  if (name.endsWith(QLatin1String(".svg"))) {
    QSvgRenderer svg(bytes);
    if (!svg.isValid()) return {};
    QPixmap out(size, size);
    out.fill(Qt::transparent);
    QPainter p(&out);
    svg.render(&p);
    return out;
  }
  QPixmap out;
  if (!out.loadFromData(bytes)) return {};
  return out.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QPixmap assetPicture(const AssetLoader& assets, const QString& name, int size) {
  const auto bytes = assets(name);
  return bytes ? picture(*bytes, name, size) : QPixmap();
}

}  // namespace

AssetLoader resourceAssets() {
  return [](const QString& name) -> std::optional<QByteArray> {
    QFile file(QStringLiteral(":/") + name);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
  };
}

// ---- logo -----------------------------------------------------------------------------------

LogoView::LogoView(AssetLoader assets, QWidget* parent) : QLabel(parent), assets_(std::move(assets)) {
  setTextFormat(Qt::PlainText);
  setContentsMargins(12, 12, 12, 0);
  setAlignment(Qt::AlignCenter);
  followPalette();
}

void LogoView::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) followPalette();
}

void LogoView::followPalette() { setDark(palette().color(QPalette::Window).lightness() < 128); }

std::optional<QByteArray> LogoView::probe(bool dark) {
  if (auto it = found_.find(dark); it != found_.end()) return *it;
  ++probes_;
  std::optional<QByteArray> result;
  for (const char* name : {dark ? "assets/logo_dark.png" : "assets/logo_light.png", "assets/logo.png"}) {
    result = assets_(QString::fromLatin1(name));
    if (result) break;
  }
  found_.insert(dark, result);
  return result;
}

void LogoView::setDark(bool dark) {
  const auto bytes = probe(dark);
  QPixmap logo;
  if (!bytes || !logo.loadFromData(*bytes)) {
    clear();  // no logo, or one that does not draw: nothing shown, no room taken
    if (parentWidget()) hide();
    return;
  }
  setPixmap(logo.scaled(300, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  if (parentWidget()) show();
}

// ---- icons ----------------------------------------------------------------------------------

QPixmap loadIcon(int size, const AssetLoader& assets) {
  QPixmap icon = assetPicture(assets, QStringLiteral("assets/icon.png"), size);
  if (icon.isNull()) icon = assetPicture(assets, QStringLiteral("assets/icon.svg"), size);
  return icon;
}

QPixmap getPlatformImage(const QString& platform, int size, const AssetLoader& assets) {
  if (platform.isEmpty()) {
    QPixmap empty(size, size);
    empty.fill(Qt::transparent);
    return empty;
  }
  QString name = QStringLiteral("assets/win.svg");
  if (platform == QLatin1String("Mac OS")) name = QStringLiteral("assets/mac.svg");
  if (platform == QLatin1String("Linux")) name = QStringLiteral("assets/linux.svg");
  if (platform == QLatin1String("Android")) name = QStringLiteral("assets/android.svg");
  return assetPicture(assets, name, size);
}

const QImage& iconHardDrive() {
  static const QImage image = QImage::fromData(QByteArray::fromBase64(QByteArray(kHardDrivePng)), "PNG");
  return image;
}

// ---- rows -----------------------------------------------------------------------------------

QWidget* loadPowered(PlatformFFI& ffi, std::function<void(const QUrl&)> openUrl) {
  if (ffi.bind().mainGetBuildinOption(QStringLiteral("hide-powered-by-me")) == QLatin1String("Y")) return nullptr;
  auto* link = new QPushButton(translate(ffi, QStringLiteral("powered_by_me")));
  link->setObjectName(QStringLiteral("poweredBy"));
  link->setFlat(true);
  link->setCursor(Qt::PointingHandCursor);
  link->setStyleSheet(QStringLiteral("QPushButton { font-size: 9px; text-decoration: underline; border: none; "
                                     "margin-top: 6px; background: transparent; }"));
  auto* opacity = new QGraphicsOpacityEffect(link);
  opacity->setOpacity(0.5);
  link->setGraphicsEffect(opacity);
  QObject::connect(link, &QPushButton::clicked, link, [openUrl = std::move(openUrl)] {
    if (openUrl) openUrl(QUrl(QString::fromLatin1(kProductWebsite)));
  });
  return link;
}

QWidget* netWorkErrorWidget(PlatformFFI& ffi, const UserStatus& user) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setAlignment(Qt::AlignCenter);
  auto* tip = new QLabel(translate(ffi, QStringLiteral("network_error_tip")), box);
  tip->setTextFormat(Qt::PlainText);
  tip->setObjectName(QStringLiteral("networkErrorTip"));
  tip->setAlignment(Qt::AlignCenter);
  tip->setWordWrap(true);
  column->addWidget(tip);
  auto* retry = new QPushButton(translate(ffi, QStringLiteral("Retry")), box);
  retry->setObjectName(QStringLiteral("networkErrorRetry"));
  QObject::connect(retry, &QPushButton::clicked, box, [refresh = user.refreshCurrentUser] {
    if (refresh) refresh();
  });
  column->addWidget(retry, 0, Qt::AlignCenter);
  auto* error = new QLabel(box);
  error->setTextFormat(Qt::PlainText);
  error->setObjectName(QStringLiteral("networkErrorText"));
  error->setStyleSheet(QStringLiteral("color: red; font-size: 11px;"));
  error->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error->setAlignment(Qt::AlignCenter);
  column->addWidget(error);
  const auto refresh = [tip, error, serverError = QPointer<ObservableFlag>(user.serverError),
                        text = QPointer<ObservableText>(user.errorText)] {
    tip->setVisible(!(serverError && serverError->value()));
    error->setText(text ? text->value() : QString());
  };
  if (user.serverError) QObject::connect(user.serverError, &ObservableFlag::changed, box, refresh);
  if (user.errorText) QObject::connect(user.errorText, &ObservableText::changed, box, refresh);
  refresh();
  return box;
}

void onCopyFingerprint(PlatformFFI& ffi, const QString& fingerprint, const std::function<void(const QString&)>& toast) {
  if (fingerprint.isEmpty()) {
    toast(translate(ffi, QStringLiteral("no fingerprints")));
    return;
  }
  QApplication::clipboard()->setText(fingerprint);
  toast(fingerprint + QLatin1Char('\n') + translate(ffi, QStringLiteral("Copied")));
}

}  // namespace kestrine::ui::utils
