#include "common/widgets/custom_password/password_strength_indicator.h"

#include <QHBoxLayout>

#include <zxcvbn.h>

#include <algorithm>

namespace kestrine::ui::custom_password {

namespace {
const QColor kGrey(0xE0, 0xE0, 0xE0), kYellow(0xFF, 0xC1, 0x07), kBlue(0x21, 0x96, 0xF3), kGreen(0x4C, 0xAF, 0x50);
constexpr double kFullScoreBits = 60.0;
}  // namespace

double zxcvbnScore(const QString& password) {
  if (password.isEmpty()) return 0.0;
  QByteArray utf8 = password.toUtf8();
  const double bits = ZxcvbnMatch(utf8.constData(), nullptr, nullptr);
  utf8.fill('\0');  // the copy holds the password
  return std::clamp(bits / kFullScoreBits, 0.0, 1.0);
}

StrengthBand strengthBand(const QString& password, const PasswordScorer& score, double weakBelow, double strongFrom) {
  if (password.isEmpty()) return StrengthBand::empty;
  const double s = score ? score(password) : 0.0;
  if (s < weakBelow) return StrengthBand::weak;
  if (s < strongFrom) return StrengthBand::medium;
  return StrengthBand::strong;
}

StrengthLook strengthLook(StrengthBand band) {
  switch (band) {
    case StrengthBand::empty:
      return {{kGrey, kGrey, kGrey}, {}};
    case StrengthBand::weak:
      return {{kYellow, kGrey, kGrey}, QStringLiteral("Weak")};
    case StrengthBand::medium:
      return {{kBlue, kBlue, kGrey}, QStringLiteral("Medium")};
    case StrengthBand::strong:
      return {{kGreen, kGreen, kGreen}, QStringLiteral("Strong")};
  }
  return {};
}

PasswordStrengthIndicator::PasswordStrengthIndicator(utils::ObservableText& password, Translator tr,
                                                     PasswordScorer score, double weakBelow, double strongFrom,
                                                     QWidget* parent)
    : QWidget(parent),
      password_(&password),
      tr_(std::move(tr)),
      score_(std::move(score)),
      weakBelow_(weakBelow),
      strongFrom_(strongFrom) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  for (int i = 0; i < 3; ++i) {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("strengthBar"));
    bar->setFixedHeight(8);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(bar, 1);
    bars_ << bar;
  }
  label_ = new QLabel(this);
  label_->setTextFormat(Qt::PlainText);
  label_->setObjectName(QStringLiteral("strengthLabel"));
  row->addWidget(label_);
  connect(&password, &utils::ObservableText::changed, this, [this] { refresh(); });
  refresh();
}

void PasswordStrengthIndicator::refresh() {
  band_ = strengthBand(password_ ? password_->value() : QString(), score_, weakBelow_, strongFrom_);
  const StrengthLook look = strengthLook(band_);
  for (qsizetype i = 0; i < bars_.size(); ++i) {
    bars_[i]->setStyleSheet(
        QStringLiteral("QWidget#strengthBar { background: %1; border-radius: 2px; }").arg(look.bars[i].name()));
  }
  // No label, and no gap before it, while the password is empty.
  label_->setVisible(!look.labelKey.isEmpty());
  label_->setText(look.labelKey.isEmpty() ? QString() : (tr_ ? tr_(look.labelKey) : look.labelKey));
  label_->setContentsMargins(look.labelKey.isEmpty() ? 0 : 8, 0, 0, 0);
}

}  // namespace kestrine::ui::custom_password
