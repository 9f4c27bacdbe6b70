// The pretend session's answers to file jobs and voice calls: canned session events on the
// session's stream. Folder reads are standin_files.cpp's, terminals standin_terminal.cpp's.
#include "standin_state.h"

namespace kestrine::standin {

namespace {

std::string text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

void addSessionEventHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto emit = [&core](const Request& r, Json event) { core.queueSessionEvent(r.text("sessionId"), text(event)); };
  auto none = [] { return Answer{Json()}; };

  auto jobDone = [emit, none](const char* fileNumArg) {
    return [emit, none, fileNumArg](const Request& r) {
      const int64_t fileNum = fileNumArg != nullptr ? r.number(fileNumArg) : 0;
      emit(r, {{"name", "job_done"}, {"id", std::to_string(r.number("actId"))}, {"file_num", std::to_string(fileNum)},
               {"speed", "0"}});
      return none();
    };
  };
  h["session_send_files"] = jobDone("fileNum");
  h["session_remove_file"] = jobDone("fileNum");
  h["session_create_dir"] = jobDone(nullptr);
  h["session_rename_file"] = jobDone(nullptr);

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
