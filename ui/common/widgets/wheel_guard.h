// Drop-downs, sliders and spin boxes on a scrolling page never take the wheel: it always goes on
// to the page, which scrolls, whether the control has focus or not (a drop-down keeps its focus
// after its list was closed with Escape). A value changes only when the user picks it: an entry of
// the list, a drag or a key of a focused slider.
#pragma once

class QWidget;

namespace kestrine::ui {

// Gives `control` a focus taken by click or Tab only (never by the wheel) and passes every wheel
// event to its parents. The guard lives as the control's child.
void guardWheel(QWidget* control);

}  // namespace kestrine::ui
