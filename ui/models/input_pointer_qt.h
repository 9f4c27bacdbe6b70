// Qt's mouse events over the remote image as the input model's pointer events.
#pragma once

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include "models/input_pointer.h"

namespace kestrine::ui::model {

class InputModel;

int buttonMask(Qt::MouseButtons buttons);

// Hands one mouse event to the model; returns whether it was a mouse press, release or move.
// Qt reports a press or release of a further button as such; the model sees it, as any pointer
// whose held buttons change, as a move with the new buttons.
bool dispatchMouseEvent(InputModel& model, const QMouseEvent& e);

// A camera view sends no mouse input: a hover moves the canvas and the local cursor only, a press
// is the page's own and a release nothing. Returns whether it was a mouse press, release or move.
bool dispatchCameraMouseEvent(InputModel& model, const QMouseEvent& e);

// Hands a wheel event to the model. A mouse wheel's whole notches are wheel steps, a turn of less
// than a notch waits in `notches`. A trackpad's scroll phases are a pan gesture (begin, updates,
// end); its momentum phase is dropped, since the model runs its own fling after the end.
void dispatchWheelEvent(InputModel& model, const QWheelEvent& e, input::WheelNotches& notches);

// A trackpad pinch: begin, zoom steps and end as a gesture whose scale sums the zoom steps.
// Returns whether the event was one the model takes.
bool dispatchNativeGestureEvent(InputModel& model, const QNativeGestureEvent& e);

// The pointer entering the image, or leaving it at a window-local point: the last move puts the
// remote pointer on the display's nearest edge before the session lets the pointer go.
void dispatchImageEnter(InputModel& model);
void dispatchImageLeave(InputModel& model, QPointF windowLocal);

}  // namespace kestrine::ui::model
