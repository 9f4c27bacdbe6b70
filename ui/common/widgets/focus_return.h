// Where the keyboard goes when a layer over a window (a dialog's mask, a menu) closes: hiding the
// widget that holds the focus leaves Qt to pick the next one of the window's chain, which is
// rarely the one the user typed into before.
#pragma once

#include <QPointer>
#include <QWidget>

namespace kestrine::ui {

// Whether the keyboard of the layer's window (active or not) is on `layer` or inside it, or on
// nothing at all.
inline bool focusIsOnLayer(const QWidget* layer) {
  if (!layer) return false;
  const QWidget* focused = layer->window()->focusWidget();
  return focused == nullptr || focused == layer || layer->isAncestorOf(focused);
}

// Whether `widget` can take the keyboard back: still there, shown and enabled.
inline bool canTakeFocusBack(const QWidget* widget) {
  return widget && widget->isVisible() && widget->isEnabled() && !widget->window()->isHidden();
}

}  // namespace kestrine::ui
