#pragma once
// Events for whoever listens on a named channel: the UI registers sinks for its channels; the
// service registers none, so what it publishes reaches nobody.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace libkestrine::updater {

// Takes one event text; returns whether it was taken.
using GlobalEventSink = std::function<bool(const std::string& event)>;

// Registers the sink of a channel, replacing an earlier one; an empty sink removes it.
void set_global_event_sink(std::string channel, GlobalEventSink sink);

// Hands the event to the channel's sink and returns whether the sink took it; nothing when no
// sink is registered for the channel.
std::optional<bool> push_global_event(std::string_view channel, const std::string& event);

}  // namespace libkestrine::updater
