/*
 * Resolves the account-server address from two text fields through the core and shows a tip when
 * that address is plain http to another machine. Any edit of either field, and any change of the
 * hold-back state, leads to rebuild(), which works the label out afresh.
 */
#include "common/widgets/api_server_warning.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrl>

#include "models/global/global_values.h"
#include "utils/native_model.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcApiServerWarning, "kestrine.ui.api_server_warning")

models::Decoded<QString> resolveApiServer(PlatformFFI& ffi, const QString& api, const QString& custom) {
  // A JSON array keeps the two values apart whatever quotes or commas the user types, and the
  // compact form adds no line breaks to the command.
  const QByteArray fields = QJsonDocument(QJsonArray{api, custom}).toJson(QJsonDocument::Compact);
  const QString answer = ffi.bind().mainGetCommonSync(QStringLiteral("resolve-api-server:") + QString::fromUtf8(fields));
  return models::decodeResolvedApiServer(answer);
}

bool shouldWarnApiServer(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  // Text without a scheme, such as a bare host name, parses as a path with an empty host and gives
  // no warning.
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  if (parsed.scheme() != QLatin1String("http")) return false;
  // QUrl returns the scheme and host in lower case and an IPv6 host without brackets, so plain
  // comparisons are enough here.
  const QString host = parsed.host();
  return host != QLatin1String("localhost") && host != QLatin1String("127.0.0.1") && host != QLatin1String("::1");
}

ApiServerWarning::ApiServerWarning(QLineEdit* apiController, QLineEdit* idServerController, QString connectionTip,
                                   QString emptyTip, Resolve resolve, QWidget* parent)
    : QWidget(parent),
      api_(apiController),
      idServer_(idServerController),
      connectionTip_(std::move(connectionTip)),
      emptyTip_(std::move(emptyTip)),
      resolve_(std::move(resolve)),
      label_(new QLabel(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  label_->setStyleSheet(QStringLiteral("color: orange;"));
  layout->addWidget(label_, 1);
  for (QLineEdit* field : {apiController, idServerController}) {
    if (field) connect(field, &QLineEdit::textChanged, this, &ApiServerWarning::rebuild);
  }
  // The fields may already hold text, for which no textChanged will come.
  rebuild();
}

// isHidden() reads the label's own flag, so the answer is right even before the surrounding dialog
// is on screen; isVisible() would be false there.
QString ApiServerWarning::shownText() const { return label_->isHidden() ? QString() : label_->text(); }

void ApiServerWarning::holdBack(bool held) {
  if (held == heldBack_) return;
  heldBack_ = held;
  rebuild();
}

void ApiServerWarning::rebuild() {
  const QString api = api_ ? api_->text().trimmed() : QString();
  const QString custom = idServer_ ? idServer_->text().trimmed() : QString();
  QString tip;
  const auto url = resolve_ ? resolve_(api, custom) : models::Decoded<QString>(QString());
  // A failed resolve is logged and leaves the tip empty, which hides the label.
  if (!url) {
    qCCritical(lcApiServerWarning).noquote() << "while resolving the API server warning: " + url.error();
  } else if (shouldWarnApiServer(*url)) {
    // With the API field empty the address was resolved without it, so the tip has a wording of
    // its own.
    tip = api.isEmpty() ? emptyTip_ : connectionTip_;
  }
  if (heldBack_) tip.clear();
  label_->setText(tip);
  label_->setVisible(!tip.isEmpty());
}

}  // namespace kestrine::ui
