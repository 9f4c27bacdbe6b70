// Pointer helpers: QTest sends a widget's click to that widget itself; these send it to the
// innermost widget under the point, where a real click lands.
#pragma once

#include <QTest>
#include <QWidget>

namespace kestrine::ui::desktop::testing {

inline QWidget* widgetAt(QWidget* w, QPoint& pos) {
  while (QWidget* child = w->childAt(pos)) {
    pos = child->mapFrom(w, pos);
    w = child;
  }
  return w;
}

inline void clickAt(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  QWidget* target = widgetAt(w, pos);
  QTest::mouseClick(target, button, {}, pos);
}

inline void pressAt(QWidget* w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
  QWidget* target = widgetAt(w, pos);
  QTest::mousePress(target, button, {}, pos);
}

}  // namespace kestrine::ui::desktop::testing
