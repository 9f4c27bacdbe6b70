// The short sequences of the connection-manager window and the install page.
#pragma once

#include <QString>

#include <optional>

#include "generated_bridge/kestrine_impl.h"
#include "models/cm/cm_values.h"
#include "models/flows/flow_clock.h"

namespace kestrine::models {

using bridge::KestrineImpl;

inline constexpr qint64 kClickGuardMs = 120;
// The click guard of the connection-manager buttons: true lets the clicked action run (the
// click came more than 120 ms after the core's click time). A failed call blocks the action.
QCoro::Task<bool> cmClickGuard(KestrineImpl& impl, FlowClock& clock, int32_t connId);

// Compares the listed number of clients with the core's: the new client list text when they
// differ, nullopt when they match, the error text when a call failed (nothing is known then).
QCoro::Task<Decoded<std::optional<QString>>> cmCheckClients(KestrineImpl& impl, quint64 listed);

// Installs with the chosen boxes into `path`.
QCoro::Task<Decoded<void>> installInto(KestrineImpl& impl, InstallChoices choices, QString path);

}  // namespace kestrine::models
