#include "common/widgets/shared_views.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include "utils/text_helpers.h"
#include "common/theme.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

namespace kestrine::ui::utils {

namespace {

const QByteArray kInfoSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000" d="M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 15h-2v-6h2zm0-8h-2V7h2z"/></svg>)";
const QByteArray kCloseSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000" d="M19 6.41 17.59 5 12 10.59 6.41 5 5 6.41 10.59 12 5 17.59 6.41 19 12 13.41 17.59 19 19 17.59 13.41 12z"/></svg>)";

}  // namespace

// ---- error banner ---------------------------------------------------------------------------

ErrorBanner::ErrorBanner(PlatformFFI& ffi, MyTheme& theme, ObservableText& error, ObservableFlag& loading,
                         std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), ffi_(ffi), theme_(theme), error_(error), loading_(loading) {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 14);
  outer->addStretch();
  row_ = new QWidget(this);
  row_->setObjectName(QStringLiteral("errorBanner"));
  row_->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(row_);
  row->setContentsMargins(10, 6, 6, 6);
  auto* icon = new QLabel(row_);
  icon->setTextFormat(Qt::PlainText);
  icon->setPixmap(svgColor(kInfoSvg, QSize(20, 20), kErrorIconColor));
  row->addWidget(icon);
  text_ = new QLabel(row_);
  text_->setTextFormat(Qt::PlainText);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(text_, 1);
  auto* close = new QToolButton(row_);
  close->setIcon(QIcon(svgColor(kCloseSvg, QSize(18, 18), std::nullopt)));
  close->setAutoRaise(true);
  close->setObjectName(QStringLiteral("errorBannerClose"));
  connect(close, &QToolButton::clicked, this, [onClose = std::move(onClose)] {
    if (onClose) onClose();
  });
  close_ = close;
  row->addWidget(close);
  outer->addWidget(row_);
  outer->addStretch();
  connect(&error_, &ObservableText::changed, this, &ErrorBanner::refresh);
  connect(&loading_, &ObservableFlag::changed, this, &ErrorBanner::refresh);
  refresh();
}

void ErrorBanner::refresh() {
  const bool shown = !loading_.value() && !error_.value().isEmpty();
  setVisible(shown);
  if (!shown) return;
  const QString text = translate(ffi_, error_.value());
  text_->setText(text);
  text_->setToolTip(plainToolTip(text));
  // The window's theme gives every widget its background; inside the banner only the banner's shows.
  row_->setStyleSheet(QStringLiteral("#errorBanner { background: %1; border-radius: 4px; } "
                                     "#errorBanner QLabel, #errorBanner QToolButton { background: transparent; border: none; }")
                          .arg(theme_.color().errorBannerColor.name(QColor::HexArgb)));
}

// ---- preset password ------------------------------------------------------------------------

PresetPasswordWarning::PresetPasswordWarning(PlatformFFI& ffi, QWidget* parent) : QWidget(parent), ffi_(ffi) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* progress = new QProgressBar(this);
  progress->setRange(0, 0);
  progress->setObjectName(QStringLiteral("presetWaiting"));
  layout->addWidget(progress);
  QPointer<PresetPasswordWarning> self(this);
  [](QPointer<PresetPasswordWarning> self, PlatformFFI& ffi) -> QCoro::Task<> {
    try {
      auto ask = ffi.bind().isPresetPassword();
      const bool preset = co_await std::move(ask);
      if (!self) co_return;
      // Shown unless the built-in configuration explicitly removes it.
      const bool removed =
          ffi.bind().mainGetBuildinOption(QStringLiteral("remove-preset-password-warning")) == QLatin1String("Y");
      self->show(preset && !removed ? State::shown : State::hidden);
    } catch (const std::exception& e) {
      if (self) self->show(State::error, QString::fromUtf8(e.what()));
    }
  }(self, ffi_);
}

void PresetPasswordWarning::show(State state, const QString& error) {
  state_ = state;
  error_ = error;
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  if (state == State::error) {
    auto* label = new QLabel(QStringLiteral("Error: ") + error, this);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QStringLiteral("presetError"));
    label->setWordWrap(true);
    layout->addWidget(label);
  } else if (state == State::shown) {
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("presetWarning"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#presetWarning { background: #FFEB3B; } #presetWarning QLabel { background: transparent; }"));
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(12, 10, 12, 10);
    auto* title = new QLabel(translate(ffi_, QStringLiteral("Security Alert")), box);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("color: red; font-weight: bold; font-size: 18px;"));
    auto* text = new QLabel(translate(ffi_, QStringLiteral("preset_password_warning")), box);
    text->setTextFormat(Qt::PlainText);
    text->setStyleSheet(QStringLiteral("color: red;"));
    text->setWordWrap(true);
    inner->addWidget(title);
    inner->addWidget(text);
    layout->addWidget(box);
  }
  setVisible(state != State::hidden);
  emit settled();
}

// ---- avatars --------------------------------------------------------------------------------

AvatarView::AvatarView(const QString& avatar, int size, std::optional<int> borderRadius, QWidget* fallback,
                       QWidget* parent)
    : QWidget(parent), size_(size), radius_(borderRadius.value_or(size / 2)), fallback_(fallback) {
  setFixedSize(size, size);
  if (fallback_) {
    fallback_->setParent(this);
    fallback_->setGeometry(rect());
    fallback_->hide();
  }
  const QString text = avatar.trimmed();
  if (text.startsWith(QLatin1String("data:image/"))) {
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0) {
      useFallback();
      return;
    }
    const auto bytes =
        QByteArray::fromBase64Encoding(text.mid(comma + 1).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QImage image;
    if (bytes && image.loadFromData(*bytes)) {
      useImage(image);
    } else {
      useFallback();
    }
    return;
  }
  if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))) {
    network_ = new QNetworkAccessManager(this);
    QNetworkReply* reply = network_->get(QNetworkRequest(QUrl(text)));
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
      reply->deleteLater();
      QImage image;
      if (reply->error() != QNetworkReply::NoError || !image.loadFromData(reply->readAll())) return useFallback();
      useImage(image);
    });
    return;
  }
  useFallback();
}

void AvatarView::useFallback() {
  image_ = QImage();
  if (fallback_) fallback_->show();
  update();
  emit loaded();
}

void AvatarView::useImage(const QImage& image) {
  // Cropped to cover the square.
  image_ = image.scaled(size_, size_, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
  image_ = image_.copy((image_.width() - size_) / 2, (image_.height() - size_) / 2, size_, size_);
  if (fallback_) fallback_->hide();
  update();
  emit loaded();
}

void AvatarView::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath clip;
  clip.addRoundedRect(rect(), radius_, radius_);
  p.setClipPath(clip);
  p.drawImage(rect(), image_);
}

}  // namespace kestrine::ui::utils
