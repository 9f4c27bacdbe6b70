#include "desktop/pages/desktop_setting_page/shortcuts_configure_row.h"

#include <QPainter>
#include <QStyleOption>

#include "common/theme.h"
#include "common/widgets/dialog/dialog_icons.h"
#include "desktop/pages/desktop_keyboard_shortcuts_page.h"

namespace kestrine::ui::dialog {

namespace {
constexpr int kArrowSize = 14;
}

ShortcutsConfigureRow::ShortcutsConfigureRow(PlatformFFI& ffi, std::function<QString(const QString&)> tr,
                                             PushPage push, QWidget* parent)
    : QAbstractButton(parent), ffi_(ffi), tr_(std::move(tr)), push_(std::move(push)) {
  setObjectName(QStringLiteral("shortcutsConfigureRow"));
  setText(tr_ ? tr_(QStringLiteral("Configure shortcuts...")) : QStringLiteral("Configure shortcuts..."));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (push_) push_(new desktop::DesktopKeyboardShortcutsPage(ffi_, tr_));
  });
}

QSize ShortcutsConfigureRow::sizeHint() const {
  return {fontMetrics().horizontalAdvance(text()) + kArrowSize + 24, std::max(fontMetrics().height(), kArrowSize) + 16};
}

void ShortcutsConfigureRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (underMouse() || isDown()) p.fillRect(rect(), palette().color(QPalette::Midlight));
  const QRect inner = rect().adjusted(8, 0, -8, 0);
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(inner.adjusted(0, 0, -kArrowSize - 8, 0), Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(text(), Qt::ElideRight, inner.width() - kArrowSize - 8));
  const QPixmap arrow = svgColor(icons::arrowForward, QSize(kArrowSize, kArrowSize), palette().color(QPalette::WindowText));
  p.drawPixmap(inner.right() - kArrowSize, (height() - kArrowSize) / 2, arrow);
}

}  // namespace kestrine::ui::dialog
