// One chip per validation rule, in list order, wrapped over as many lines as the width needs:
// green while its rule is met, pink while not.
#pragma once

#include <QColor>
#include <QLabel>
#include <QList>
#include <QWidget>

#include "common/widgets/custom_password/validation_rules.h"

namespace kestrine::ui::custom_password {

struct ChipColors {
  QColor text, background;
};
ChipColors chipColors(bool met);

class RuleChips : public QWidget {
 public:
  // The rules are borrowed: the dialog keeps its list for as long as the chips are shown.
  explicit RuleChips(const ValidationRules& rules, QWidget* parent = nullptr);

  // Re-checks every rule against the value and recolours the chips.
  void check(const QString& value);
  const QList<QLabel*>& chips() const { return chips_; }
  bool isMet(int index) const { return met_.value(index); }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Places the chips for the width; the height used.
  int layoutChips(int width, bool place) const;

  const ValidationRules& rules_;
  QList<QLabel*> chips_;
  QList<bool> met_;
};

}  // namespace kestrine::ui::custom_password
