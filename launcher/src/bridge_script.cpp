#include "bridge_script.h"

namespace launcher {

namespace {

// The answer travels as JSON text {"ok":true,"value":...} or {"ok":false,"error":"..."}.
constexpr const char* kCommon = R"JS(
(function () {
  if (window.launcherBridge) return;
  function settle(text) {
    var answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  }
  function plain(reason) {
    if (typeof reason === 'string') return reason;
    if (reason && typeof reason.message === 'string') return reason.message;
    return String(reason);
  }
  var send = __SEND__;
  Object.defineProperty(window, 'launcherBridge', {
    value: Object.freeze({
      invoke: function (name, args) {
        var body = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
        return send(body).then(settle, function (reason) { throw plain(reason); });
      }
    }),
    writable: false,
    configurable: false
  });
})();
)JS";

}  // namespace

std::string bridge_script(const std::string& sender) {
  std::string script = kCommon;
  script.replace(script.find("__SEND__"), 8, sender);
  return script;
}

std::string webview_bridge_script() {
  return bridge_script("function (body) { return window.webkit.messageHandlers.launcher.postMessage(body); }");
}

}  // namespace launcher
