// Qt's mouse events over the remote image as the input model's pointer events.
#pragma once

#include <QMouseEvent>

namespace kestrine::ui::model {

class InputModel;

int buttonMask(Qt::MouseButtons buttons);

// Hands one mouse event to the model; returns whether it was a mouse press, release or move.
// Qt reports a press or release of a further button as such; the model sees it, as any pointer
// whose held buttons change, as a move with the new buttons.
bool dispatchMouseEvent(InputModel& model, const QMouseEvent& e);

}  // namespace kestrine::ui::model
