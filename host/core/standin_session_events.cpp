// The pretend session's answers to terminal and voice calls: canned session events on the
// session's stream, and terminal input echoed back. Nothing touches a real file or shell; file jobs
// are standin_transfers.cpp's.
#include "standin_state.h"

namespace kestrine::standin {

namespace {

std::string text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void addSessionEventHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto emit = [&core](const Request& r, Json event) { core.queueSessionEvent(r.text("sessionId"), text(event)); };
  auto none = [] { return Answer{Json()}; };

  h["session_open_terminal"] = [emit, none](const Request& r) {
    emit(r, {{"name", "terminal_response"}, {"type", "opened"}, {"terminal_id", r.number("terminalId")}});
    return none();
  };
  h["session_send_terminal_input"] = [emit, none](const Request& r) {
    emit(r, {{"name", "terminal_response"}, {"type", "data"}, {"terminal_id", r.number("terminalId")},
             {"data", r.text("data")}});
    return none();
  };
  h["session_close_terminal"] = [emit, none](const Request& r) {
    emit(r, {{"name", "terminal_response"}, {"type", "closed"}, {"terminal_id", r.number("terminalId")}});
    return none();
  };

  h["session_take_screenshot"] = [emit, none](const Request& r) {
    emit(r, {{"name", "screenshot"}, {"msg", ""}});
    return none();
  };

  h["session_request_voice_call"] = [emit, none](const Request& r) {
    emit(r, {{"name", "on_voice_call_waiting"}});
    emit(r, {{"name", "on_voice_call_started"}});
    return none();
  };
  h["session_close_voice_call"] = [emit, none](const Request& r) {
    emit(r, {{"name", "on_voice_call_closed"}, {"reason", ""}});
    return none();
  };
}

}  // namespace kestrine::standin
