#include "common/widgets/dialog/combo_box.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPointer>
#include <QStylePainter>

#include "common/theme.h"
#include "common/widgets/wheel_guard.h"

namespace kestrine::ui::dialog {

ComboBoxSelection::ComboBoxSelection(QStringList keys, QStringList values, const QString& initialKey)
    : keys_(std::move(keys)), values_(std::move(values)) {
  const qsizetype at = keys_.indexOf(initialKey);
  selected_ = at >= 0 && at < values_.size();
  shown_ = selected_ ? values_[at] : values_.value(0);
}

int ComboBoxSelection::shownIndex() const { return static_cast<int>(std::max<qsizetype>(0, values_.indexOf(shown_))); }

std::optional<QString> ComboBoxSelection::pick(int index) {
  if (index < 0 || index >= values_.size()) return std::nullopt;
  const QString& value = values_[index];
  if (selected_ && value == shown_) return std::nullopt;
  shown_ = value;
  selected_ = true;
  const qsizetype first = values_.indexOf(value);
  return first < keys_.size() ? std::optional<QString>(keys_[first]) : std::nullopt;
}

namespace {

class ComboBoxPopupPalette final : public QObject {
 public:
  ComboBoxPopupPalette(QComboBox* combo, QWidget* popup) : QObject(popup), combo_(combo) {
    popup->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && combo_) static_cast<QWidget*>(watched)->setPalette(combo_->palette());
    return false;
  }

 private:
  QPointer<QComboBox> combo_;
};

}  // namespace

void followThemeInPopup(QComboBox* combo) {
  QWidget* popup = combo->view()->window();
  if (popup != combo->window()) new ComboBoxPopupPalette(combo, popup);
}

ComboBox::ComboBox(Options options, MyTheme* theme, QWidget* parent)
    : QComboBox(parent),
      selection_(options.keys, options.values, options.initialKey),
      onChanged_(std::move(options.onChanged)) {
  setObjectName(QStringLiteral("settingsComboBox"));
  addItems(options.values);
  setCurrentIndex(selection_.shownIndex());
  setFixedHeight(kComboBoxHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Fills the width and cuts long values with an ellipsis instead of growing.
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(8);
  view()->setTextElideMode(Qt::ElideRight);
  setEnabled(options.enabled);
  guardWheel(this);
  if (!options.enabled) {
    const QColor grey = theme ? theme->disabledTextColor(false).value_or(QColor(Qt::gray))
                              : QColor(0x9E, 0x9E, 0x9E);
    setStyleSheet(QStringLiteral("QComboBox:disabled { color: %1; border: 1px solid %1; border-radius: 4px; padding: 0 8px; }")
                      .arg(grey.name(QColor::HexArgb)));
  }
  connect(this, &QComboBox::activated, this, [this](int index) { pickIndex(index); });
  followThemeInPopup(this);
}

void ComboBox::pickIndex(int index) {
  const std::optional<QString> key = selection_.pick(index);
  if (currentIndex() != index) setCurrentIndex(index);
  if (key && onChanged_) onChanged_(*key);
}

void ComboBox::showPopup() {
  if (isEnabled()) QComboBox::showPopup();
}

void ComboBox::initFieldOption(QStyleOptionComboBox* option) const { initStyleOption(option); }

QString ComboBox::displayedText() const {
  QStyleOptionComboBox option;
  initFieldOption(&option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // The label is drawn one pixel in from each side of the field.
  return fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(0, field.width() - 2));
}

// The toolkit draws the shown value cut at the field's edge; this draws it with an ellipsis.
void ComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initFieldOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  option.currentText = displayedText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

}  // namespace kestrine::ui::dialog
