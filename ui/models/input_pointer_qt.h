// Qt's mouse events over the remote image as the input model's pointer events.
#pragma once

#include <QMouseEvent>
#include <QWheelEvent>

#include "models/input_pointer.h"

namespace kestrine::ui::model {

class InputModel;

int buttonMask(Qt::MouseButtons buttons);

// Hands one mouse event to the model; returns whether it was a mouse press, release or move.
// Qt reports a press or release of a further button as such; the model sees it, as any pointer
// whose held buttons change, as a move with the new buttons.
bool dispatchMouseEvent(InputModel& model, const QMouseEvent& e);

// Hands a wheel event's whole notches to the model; a turn of less than a notch waits in `notches`.
void dispatchWheelEvent(InputModel& model, const QWheelEvent& e, input::WheelNotches& notches);

}  // namespace kestrine::ui::model
