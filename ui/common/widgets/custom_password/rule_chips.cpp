#include "common/widgets/custom_password/rule_chips.h"

#include <algorithm>

namespace kestrine::ui::custom_password {

namespace {
constexpr int kSpacing = 6;
}

ChipColors chipColors(bool met) {
  return met ? ChipColors{QColor(0x0A, 0x94, 0x71), QColor(0xD0, 0xF7, 0xED)}
             : ChipColors{QColor(0xC6, 0x56, 0x9D), QColor(0xF7, 0xCD, 0xE8)};
}

RuleChips::RuleChips(const ValidationRules& rules, QWidget* parent) : QWidget(parent), rules_(rules) {
  for (const auto& rule : rules_) {
    auto* chip = new QLabel(rule->name(), this);
    chip->setTextFormat(Qt::PlainText);
    chip->setObjectName(QStringLiteral("ruleChip"));
    chips_ << chip;
    met_ << false;
  }
  check(QString());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void RuleChips::check(const QString& value) {
  for (qsizetype i = 0; i < chips_.size(); ++i) {
    met_[i] = rules_[static_cast<size_t>(i)]->validate(value);
    const ChipColors c = chipColors(met_[i]);
    chips_[i]->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: 3px 10px; }")
                                 .arg(c.text.name(), c.background.name()));
    chips_[i]->adjustSize();
  }
  layoutChips(width(), true);
}

int RuleChips::layoutChips(int width, bool place) const {
  int x = 0, y = 0, line = 0;
  for (QLabel* chip : chips_) {
    const QSize s = chip->sizeHint();
    if (x > 0 && x + s.width() > width) {
      x = 0;
      y += line + kSpacing;
      line = 0;
    }
    if (place) chip->setGeometry(x, y, s.width(), s.height());
    x += s.width() + kSpacing;
    line = std::max(line, s.height());
  }
  return y + line;
}

int RuleChips::heightForWidth(int width) const { return layoutChips(width, false); }

QSize RuleChips::sizeHint() const {
  int w = 0;
  for (QLabel* chip : chips_) w += chip->sizeHint().width() + kSpacing;
  return {std::max(0, w - kSpacing), layoutChips(std::max(0, w - kSpacing), false)};
}

QSize RuleChips::minimumSizeHint() const {
  int w = 0;
  for (QLabel* chip : chips_) w = std::max(w, chip->sizeHint().width());
  return {w, layoutChips(w, false)};
}

void RuleChips::resizeEvent(QResizeEvent*) { layoutChips(width(), true); }

}  // namespace kestrine::ui::custom_password
