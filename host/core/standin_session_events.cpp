// The pretend session's answers to file and voice calls: canned session events on the session's
// stream. Nothing touches a real file.
#include "standin_state.h"

namespace kestrine::standin {

namespace {

std::string text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A fixed listing of a folder: two sub-folders' worth of entries, types below 3 being folders.
Json listing(int64_t id, const std::string& path, bool withFolders) {
  Json entries = Json::array();
  if (withFolders) entries.push_back({{"entry_type", 1}, {"modified_time", 1700000000}, {"name", "docs"}, {"size", 0}});
  entries.push_back({{"entry_type", 4}, {"modified_time", 1700000100}, {"name", "notes.txt"}, {"size", 120}});
  entries.push_back({{"entry_type", 4}, {"modified_time", 1700000200}, {"name", "photo.png"}, {"size", 4096}});
  return {{"id", id}, {"path", path}, {"entries", entries}};
}

}  // namespace

void addSessionEventHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto emit = [&core](const Request& r, Json event) { core.queueSessionEvent(r.text("sessionId"), text(event)); };
  auto none = [] { return Answer{Json()}; };

  h["session_read_remote_dir"] = [emit, none](const Request& r) {
    const std::string path = r.text("path").empty() ? "/home/demo" : r.text("path");
    emit(r, {{"name", "file_dir"}, {"is_local", "false"}, {"value", text(listing(0, path, true))}});
    return none();
  };
  h["session_read_dir_to_remove_recursive"] = [emit, none](const Request& r) {
    emit(r, {{"name", "file_dir"}, {"is_local", r.args.value("isRemote", false) ? "false" : "true"},
             {"value", text(listing(r.number("actId"), r.text("path"), false))}});
    return none();
  };
  // One empty folder, "docs", below any folder read; the local read answers the same.
  auto emptyDirs = [](const Request& r) {
    return Json::array({{{"id", 0}, {"path", r.text("path") + "/docs"}, {"entries", Json::array()}}});
  };
  h["session_read_remote_empty_dirs_recursive_sync"] = [emit, none, emptyDirs](const Request& r) {
    emit(r, {{"name", "empty_dirs"}, {"value", text({{"path", r.text("path")}, {"empty_dirs", emptyDirs(r)}})}});
    return none();
  };
  h["session_read_local_empty_dirs_recursive_sync"] = [emptyDirs](const Request& r) {
    return Answer{Json(text(emptyDirs(r)))};
  };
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
