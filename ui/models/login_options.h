// The single-sign-on providers a server offers in its /api/login-options list, read with Qt Core
// alone.
#pragma once

#include <QJsonArray>

namespace kestrine::ui {

// The choice of providers in a /api/login-options list (texts only; anything else raises).
QJsonArray oidcOptionsFromList(const QJsonArray& list);

}  // namespace kestrine::ui
