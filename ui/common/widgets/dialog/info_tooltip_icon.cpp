#include "common/widgets/dialog/info_tooltip_icon.h"

#include <QMouseEvent>
#include <QToolTip>

#include "common/theme.h"
#include "common/widgets/dialog/dialog_icons.h"

namespace kestrine::ui::dialog {

InfoTooltipIcon::InfoTooltipIcon(const QString& tipKey, const std::function<QString(const QString&)>& tr,
                                 MyTheme* theme, QWidget* parent)
    : QLabel(parent), tip_(tr ? tr(tipKey) : tipKey) {
  setTextFormat(Qt::PlainText);
  setObjectName(QStringLiteral("infoTooltipIcon"));
  // The theme's hint colour: its text at the toolkit's hint opacity.
  QColor hint = theme ? theme->toolkit().text : ToolkitTheme::light().text;
  hint.setAlphaF(0.6);
  setPixmap(svgColor(icons::helpOutline, QSize(16, 16), hint));
  setCursor(Qt::PointingHandCursor);
  wait_.setSingleShot(true);
  wait_.setInterval(kTipWaitMs);
  connect(&wait_, &QTimer::timeout, this, [this] { showTip(); });
}

QPoint InfoTooltipIcon::tipPosition() const {
  // Qt moves a tip that does not fit above back onto the screen.
  return mapToGlobal(QPoint(0, -height() - 8));
}

void InfoTooltipIcon::showTip() { QToolTip::showText(tipPosition(), tip_, this, rect(), kTipShowMs); }

void InfoTooltipIcon::enterEvent(QEnterEvent* event) {
  QLabel::enterEvent(event);
  wait_.start();
}

void InfoTooltipIcon::leaveEvent(QEvent* event) {
  QLabel::leaveEvent(event);
  wait_.stop();
}

void InfoTooltipIcon::mousePressEvent(QMouseEvent* event) { event->accept(); }

// On the release: a tip shown on the press would be closed by the release that follows it.
void InfoTooltipIcon::mouseReleaseEvent(QMouseEvent* event) {
  wait_.stop();
  if (rect().contains(event->position().toPoint())) showTip();
  event->accept();
}

}  // namespace kestrine::ui::dialog
