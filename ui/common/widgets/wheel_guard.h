// Drop-downs, sliders and spin boxes on a scrolling page take the wheel only once the user has
// focused them (a click or Tab); until then the wheel goes on to the page, which scrolls. A
// notch of the wheel while scrolling past a control must never change a stored value.
#pragma once

class QWidget;

namespace kestrine::ui {

// Gives `control` a focus taken by click or Tab only (never by the wheel) and passes the wheel to
// its parents while it has no focus. The guard lives as the control's child.
void guardWheel(QWidget* control);

}  // namespace kestrine::ui
