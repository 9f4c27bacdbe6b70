// The pretend session's answers to screenshot and voice calls: canned session events on the
// session's stream. Folder reads are standin_files.cpp's, file jobs standin_transfers.cpp's,
// terminals standin_terminal.cpp's.
#include "standin_state.h"

namespace kestrine::standin {

namespace {

std::string text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void addSessionEventHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto emit = [&core](const Request& r, Json event) { core.queueSessionEvent(r.text("sessionId"), text(event)); };
  auto none = [] { return Answer{Json()}; };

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
