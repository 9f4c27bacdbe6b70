// The pretend peer's disk and this machine's folders. The peer's whole disk is one real folder
// (KESTRINE_STANDIN_PEER_ROOT, else a temporary folder filled with a few files once): its "/" is that
// folder, and nothing outside it is ever read: "..", paths that leave it and links that lead out of
// it are refused. Local reads list this machine as it is. All file work runs on the core's worker.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "standin_state.h"

namespace kestrine::standin {

namespace {

constexpr int kFolder = 1;
constexpr int kFolderLink = 2;
constexpr int kFile = 4;
constexpr int kFileLink = 5;

std::string text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::optional<std::string> realPath(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(buf);
}

bool within(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          (root == "/" || path[root.size()] == '/'));
}

void writeFile(const std::string& path, const std::string& content) { std::ofstream(path) << content; }

// The folder a default peer shows: a home with documents, a hidden file and an empty folder.
std::string makeDefaultRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestrine-peer-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return {};
  const std::string root(name.data());
  for (const char* dir : {"/docs", "/docs/empty", "/pictures"}) ::mkdir((root + dir).c_str(), 0700);
  writeFile(root + "/notes.txt", "Files of the pretend peer.\n");
  writeFile(root + "/.profile", "# hidden\n");
  writeFile(root + "/docs/report.txt", "report\n");
  writeFile(root + "/pictures/photo.png", std::string(4096, '\0'));
  return root;
}

// The default folder, made on first use and removed when the process ends.
struct DefaultRoot {
  std::mutex mutex;
  std::string path;
  ~DefaultRoot() {
    if (path.empty()) return;
    ::nftw(path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
           FTW_DEPTH | FTW_PHYS);
  }
};

// The peer's root, resolved; read for every call so a test may point it at a folder of its own.
std::optional<std::string> peerRoot() {
  static DefaultRoot fallback;
  const char* env = std::getenv("KESTRINE_STANDIN_PEER_ROOT");
  std::string root;
  if (env != nullptr && *env != '\0') {
    root = env;
  } else {
    std::lock_guard lock(fallback.mutex);
    if (fallback.path.empty()) fallback.path = makeDefaultRoot();
    root = fallback.path;
  }
  return root.empty() ? std::nullopt : realPath(root);
}

struct Refusal {
  std::string message;
};

// The real folder or file of a peer path, or why it is refused. The empty path is the home ("/").
std::variant<std::string, Refusal> peerPath(const std::string& path) {
  const auto root = peerRoot();
  if (!root) return Refusal{"The remote disk is not available"};
  const std::string p = path.empty() ? "/" : path;
  if (p.front() != '/' || p.find('\0') != std::string::npos) return Refusal{"Invalid path: " + p};
  size_t start = 1;
  while (start <= p.size()) {
    const size_t end = std::min(p.find('/', start), p.size());
    if (p.compare(start, end - start, "..") == 0 && end - start == 2) return Refusal{"Invalid path: " + p};
    start = end + 1;
  }
  const auto real = realPath(*root + p);
  if (!real) return Refusal{"No such file or folder: " + p};
  if (!within(*real, *root)) return Refusal{"Access denied: " + p};
  return *real;
}

// The path the peer shows for one of its real paths.
std::string shownPath(const std::string& real) {
  const auto root = peerRoot();
  if (!root || real.size() <= root->size()) return "/";
  return real.substr(root->size());
}

// One entry; a link counts by what it leads to, and one leading outside `confine` shows as a plain
// link, never as what it points at.
std::optional<Json> entryOf(const std::string& dir, const std::string& name, const std::optional<std::string>& confine) {
  const std::string full = dir == "/" ? "/" + name : dir + "/" + name;
  struct stat ls {};
  if (::lstat(full.c_str(), &ls) != 0) return std::nullopt;
  int type = S_ISDIR(ls.st_mode) ? kFolder : kFile;
  int64_t size = S_ISDIR(ls.st_mode) ? 0 : static_cast<int64_t>(ls.st_size);
  int64_t modified = static_cast<int64_t>(ls.st_mtime);
  if (S_ISLNK(ls.st_mode)) {
    type = kFileLink;
    size = 0;
    const auto target = realPath(full);
    struct stat ts {};
    if (target && (!confine || within(*target, *confine)) && ::stat(target->c_str(), &ts) == 0) {
      type = S_ISDIR(ts.st_mode) ? kFolderLink : kFileLink;
      size = S_ISDIR(ts.st_mode) ? 0 : static_cast<int64_t>(ts.st_size);
      modified = static_cast<int64_t>(ts.st_mtime);
    }
  }
  return Json{{"entry_type", type}, {"modified_time", modified}, {"name", name}, {"size", size}};
}

// A directory's own order depends on the file system; a listing comes in one order.
void sortByName(Json& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const Json& a, const Json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
}

std::variant<Json, Refusal> listFolder(const std::string& real, bool showHidden,
                                       const std::optional<std::string>& confine) {
  DIR* d = ::opendir(real.c_str());
  if (d == nullptr) return Refusal{"Not a readable folder"};
  Json entries = Json::array();
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!showHidden && name.front() == '.') continue;
    if (auto entry = entryOf(real, name, confine)) entries.push_back(std::move(*entry));
  }
  ::closedir(d);
  sortByName(entries);
  return entries;
}

// Every file below `real`, named relative to it; links are listed, never followed.
void listFilesBelow(const std::string& real, const std::string& prefix, Json& out) {
  DIR* d = ::opendir(real.c_str());
  if (d == nullptr) return;
  std::vector<std::string> folders;
  const size_t first = out.size();
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = real + "/" + name;
    struct stat ls {};
    if (::lstat(full.c_str(), &ls) != 0) continue;
    if (S_ISDIR(ls.st_mode)) {
      folders.push_back(name);
    } else {
      out.push_back({{"entry_type", S_ISLNK(ls.st_mode) ? kFileLink : kFile},
                     {"modified_time", static_cast<int64_t>(ls.st_mtime)},
                     {"name", prefix + name},
                     {"size", S_ISLNK(ls.st_mode) ? 0 : static_cast<int64_t>(ls.st_size)}});
    }
  }
  ::closedir(d);
  std::sort(folders.begin(), folders.end());
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const Json& a, const Json& b) { return a["name"].get<std::string>() < b["name"].get<std::string>(); });
  for (const auto& f : folders) listFilesBelow(real + "/" + f, prefix + f + "/", out);
}

// The empty folders below `real` (links not followed), each as a listing of its shown path.
void emptyFoldersBelow(const std::string& real, const std::string& shown, bool showHidden, Json& out) {
  DIR* d = ::opendir(real.c_str());
  if (d == nullptr) return;
  std::vector<std::string> folders;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!showHidden && name.front() == '.') continue;
    struct stat ls {};
    if (::lstat((real + "/" + name).c_str(), &ls) == 0 && S_ISDIR(ls.st_mode)) folders.push_back(name);
  }
  ::closedir(d);
  std::sort(folders.begin(), folders.end());
  for (const auto& f : folders) {
    const std::string sub = real + "/" + f;
    const std::string subShown = (shown == "/" ? "" : shown) + "/" + f;
    DIR* s = ::opendir(sub.c_str());
    bool empty = true;
    if (s != nullptr) {
      while (const dirent* e = ::readdir(s)) {
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
          empty = false;
          break;
        }
      }
      ::closedir(s);
    }
    if (empty) out.push_back({{"id", 0}, {"path", subShown}, {"entries", Json::array()}});
    emptyFoldersBelow(sub, subShown, showHidden, out);
  }
}

Json jobError(int64_t id, const std::string& err) {
  return {{"name", "job_error"}, {"id", std::to_string(id)}, {"err", err}, {"file_num", "0"}};
}

// A local path as this machine has it: absolute, resolved.
std::variant<std::string, Refusal> localPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return Refusal{"Invalid path: " + path};
  const auto real = realPath(path);
  if (!real) return Refusal{"No such file or folder: " + path};
  return *real;
}

}  // namespace

std::variant<std::string, std::string> resolveExistingForJob(bool peer, const std::string& path) {
  const auto real = peer ? peerPath(path) : localPath(path);
  if (const auto* no = std::get_if<Refusal>(&real)) return std::variant<std::string, std::string>(std::in_place_index<1>, no->message);
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::get<std::string>(real));
}

void addFileHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto emit = [&core](const std::string& sessionId, const Json& event) {
    core.queueSessionEvent(sessionId, text(event));
  };

  h["main_get_home_dir"] = [](const Request&) {
    Answer a;
    a.work = [] {
      const char* home = std::getenv("HOME");
      return Answer{Json(std::string(home != nullptr ? home : ""))};
    };
    return a;
  };

  h["session_read_local_dir_sync"] = [](const Request& r) {
    Answer a;
    a.work = [path = r.text("path"), hidden = r.args.value("showHidden", false)] {
      const auto real = localPath(path);
      if (const auto* no = std::get_if<Refusal>(&real)) return Answer::error("ReadDir", no->message);
      const auto entries = listFolder(std::get<std::string>(real), hidden, std::nullopt);
      if (const auto* no = std::get_if<Refusal>(&entries)) return Answer::error("ReadDir", no->message + ": " + path);
      return Answer{Json(text({{"id", 0}, {"path", path}, {"entries", std::get<Json>(entries)}}))};
    };
    return a;
  };

  // The peer's answers come as session events, queued after the call's own reply, as a peer's
  // answer can only follow the request; a refusal is the peer's job error for the read.
  h["session_read_remote_dir"] = [emit](const Request& r) {
    Answer a;
    a.then = [emit, sid = r.text("sessionId"), path = r.text("path"), hidden = r.args.value("includeHidden", false)] {
      const auto real = peerPath(path);
      if (const auto* no = std::get_if<Refusal>(&real)) return emit(sid, jobError(0, no->message));
      const auto entries = listFolder(std::get<std::string>(real), hidden, peerRoot());
      if (const auto* no = std::get_if<Refusal>(&entries)) return emit(sid, jobError(0, no->message));
      const std::string shown = path.empty() ? shownPath(std::get<std::string>(real)) : path;
      emit(sid, {{"name", "file_dir"},
                 {"is_local", "false"},
                 {"value", text({{"id", 0}, {"path", shown}, {"entries", std::get<Json>(entries)}})}});
    };
    return a;
  };

  h["session_read_dir_to_remove_recursive"] = [emit](const Request& r) {
    Answer a;
    a.then = [emit, sid = r.text("sessionId"), id = r.number("actId"), path = r.text("path"),
              remote = r.args.value("isRemote", false)] {
      const auto real = remote ? peerPath(path) : localPath(path);
      if (const auto* no = std::get_if<Refusal>(&real)) return emit(sid, jobError(id, no->message));
      Json entries = Json::array();
      listFilesBelow(std::get<std::string>(real), "", entries);
      emit(sid, {{"name", "file_dir"},
                 {"is_local", remote ? "false" : "true"},
                 {"value", text({{"id", id}, {"path", path}, {"entries", entries}})}});
    };
    return a;
  };

  h["session_read_remote_empty_dirs_recursive_sync"] = [emit](const Request& r) {
    Answer a;
    a.then = [emit, sid = r.text("sessionId"), path = r.text("path"), hidden = r.args.value("includeHidden", false)] {
      const auto real = peerPath(path);
      Json dirs = Json::array();
      if (const auto* folder = std::get_if<std::string>(&real)) emptyFoldersBelow(*folder, path, hidden, dirs);
      emit(sid, {{"name", "empty_dirs"}, {"is_local", "false"}, {"value", text({{"path", path}, {"empty_dirs", dirs}})}});
    };
    return a;
  };

  h["session_read_local_empty_dirs_recursive_sync"] = [](const Request& r) {
    Answer a;
    a.work = [path = r.text("path"), hidden = r.args.value("includeHidden", false)] {
      const auto real = localPath(path);
      if (const auto* no = std::get_if<Refusal>(&real)) return Answer::error("ReadDir", no->message);
      Json dirs = Json::array();
      emptyFoldersBelow(std::get<std::string>(real), path, hidden, dirs);
      return Answer{Json(text(dirs))};
    };
    return a;
  };

  addTransferHandlers(core, h);
}

}  // namespace kestrine::standin
