#pragma once

#include <string>

namespace launcher {

// The page's one global bridge object, `window.launcherBridge`, with `invoke(name, args)` returning a
// Promise that resolves with the command's JSON result or rejects with the plain error text. The page
// script only ever uses this; transports differ only in `sender`, a JavaScript function expression
// that takes the call's JSON text and returns a Promise of the answer's JSON text.
std::string bridge_script(const std::string& sender);

// Web view transport: a WebKit script message handler named "launcher" that replies with JSON text.
std::string webview_bridge_script();

}  // namespace launcher
