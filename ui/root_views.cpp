#include "root_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <QLineEdit>

#include "common/formatter/id_formatter.h"

namespace kestrine::ui {

namespace {
QLabel* styled(const QString& text, const char* style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setProperty("textStyle", QString::fromLatin1(style));
  return l;
}
}  // namespace

HomeFrame::HomeFrame(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("home"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* side = new QFrame(this);
  side->setObjectName(QStringLiteral("homeSide"));
  side->setFixedWidth(240);
  side->setStyleSheet(QStringLiteral("#homeSide { border-right: 1px solid palette(mid); }"));
  auto* col = new QVBoxLayout(side);
  col->setContentsMargins(20, 24, 20, 24);
  col->setSpacing(6);
  col->addWidget(styled(tr("Your Desktop"), "titleLarge", side));
  col->addWidget(styled(tr("Your desktop can be accessed with this ID and password."), "bodySmall", side));
  static_cast<QLabel*>(col->itemAt(1)->widget())->setWordWrap(true);
  col->addSpacing(16);
  col->addWidget(styled(tr("ID"), "bodySmall", side));
  id_ = styled(QStringLiteral("…"), "titleLarge", side);
  id_->setObjectName(QStringLiteral("ownId"));
  id_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  col->addWidget(id_);
  col->addSpacing(12);
  col->addWidget(styled(tr("One-time Password"), "bodySmall", side));
  password_ = styled(QStringLiteral("…"), "titleLarge", side);
  password_->setObjectName(QStringLiteral("oneTimePassword"));
  password_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  col->addWidget(password_);
  col->addStretch(1);
  row->addWidget(side);

  auto* main = new QWidget(this);
  auto* mcol = new QVBoxLayout(main);
  mcol->setContentsMargins(24, 24, 24, 24);
  mcol->addWidget(styled(tr("Control Remote Desktop"), "titleLarge", main));
  mcol->addStretch(1);
  row->addWidget(main, 1);
  setMinimumSize(720, 480);
}

void HomeFrame::setId(const QString& id) { id_->setText(formatID(id)); }
void HomeFrame::setPassword(const QString& password) { password_->setText(password); }

QWidget* makeFrame(const QString& heading, const QString& detail) {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(24, 24, 24, 24);
  col->addWidget(styled(heading, "titleLarge", w));
  auto* d = styled(detail, "body", w);
  d->setWordWrap(true);
  col->addWidget(d);
  col->addStretch(1);
  return w;
}

}  // namespace kestrine::ui
