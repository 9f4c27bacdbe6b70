#pragma once

#include <string>

namespace launcher {

// The page's one global bridge object, `window.launcherBridge`, with `invoke(name, args)` returning a
// Promise that resolves with the command's JSON result or rejects with the plain error text. The page
// script only ever uses this; the two transports below differ in how a call reaches the dispatcher.

// Web view transport: a WebKit script message handler named "launcher" that replies with JSON text.
std::string webview_bridge_script();
// Loopback test host transport: POST /__bridge/invoke on the page's own origin.
std::string http_bridge_script();

}  // namespace launcher
