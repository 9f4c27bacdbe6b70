// File jobs of the pretend session, moving real bytes. A download copies from the pretend peer's
// folder to this machine, an upload the other way; each job runs on a thread of its own, copies in
// chunks to a temporary name in the target folder and renames it over the target only when the file
// is complete (over an existing file only after the user's answer). Nothing on the peer's side is
// read or written outside its folder, no link is followed on either side, and the temporary file is
// created exclusively. KESTRINE_STANDIN_TRANSFER_RATE (bytes per second) slows copies down so that
// a test can see a job in progress.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "standin_state.h"

namespace kestrine::standin {

namespace {

using Clock = std::chrono::steady_clock;

// Invalid UTF-8, which a file name may contain, is replaced while dumping instead of making dump()
// throw.
std::string text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Accepts exactly one path component. "a.txt" and ".hidden" pass, while "..", "a/b" and a name
// with an embedded NUL fail, so a checked name appended to a folder stays directly inside that
// folder.
bool validComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The folder a new entry goes into (resolved, confined on the peer) and the entry's own name; the
// name itself is never resolved, so a link of that name is not followed.
struct Target {
  std::string folder;
  std::string name;
  // The root folder needs its own case: "/" and "x" give "/x", where plain joining would give
  // "//x".
  std::string path() const { return folder == "/" ? "/" + name : folder + "/" + name; }
};

// Splits an absolute path at its last slash and resolves only the parent, which must exist and be
// a folder. "/a/b/c.txt" gives parent "/a/b" and name "c.txt"; "/x" gives parent "/"; "/a/b/" is
// refused because nothing follows the last slash. The second alternative of the result is an error
// message, so callers test index() == 1 first.
std::variant<Target, std::string> targetOf(bool peer, const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (path.empty() || path.front() != '/' || slash == std::string::npos) return std::string("Invalid path: " + path);
  const std::string name = path.substr(slash + 1);
  if (!validComponent(name)) return std::string("Invalid path: " + path);
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  auto folder = resolveExistingForJob(peer, parent);
  if (folder.index() == 1) return std::get<1>(folder);
  struct stat st {};
  if (::stat(std::get<0>(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string("Not a folder: " + parent);
  return Target{std::get<0>(folder), name};
}

// One file to copy, as it was when the source was listed. Size and time also serve later as the
// fingerprint that decides whether a saved part still belongs to this source.
struct FileItem {
  std::string rel;  // "" for a job of one file
  int64_t size = 0;
  int64_t mtime = 0;
};

// Every regular file below `real`; links are never followed, hidden names only when asked.
void walk(const std::string& real, const std::string& prefix, bool hidden, std::vector<FileItem>& out,
          std::vector<std::string>& folders) {
  DIR* d = ::opendir(real.c_str());
  if (d == nullptr) return;
  // The names are collected and the directory closed before any recursion, so a deep tree does not
  // hold one open directory per level.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || (!hidden && name.front() == '.')) continue;
    names.push_back(name);
  }
  ::closedir(d);
  // Sorting gives an unchanged tree the same order on each walk. File numbers are indexes into
  // this list, and a continued job skips files by number, so the order has to be repeatable
  // between sessions.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat ls {};
    const std::string full = real + "/" + name;
    // lstat looks at the entry itself, so a link to a folder is skipped here rather than descended
    // into. Entries that vanished since the listing are skipped too.
    if (::lstat(full.c_str(), &ls) != 0 || S_ISLNK(ls.st_mode)) continue;
    if (S_ISDIR(ls.st_mode)) {
      // Folders are recorded separately from files so that empty ones are also created at the
      // target; a parent is listed before its children.
      folders.push_back(prefix + name);
      walk(full, prefix + name + "/", hidden, out, folders);
    } else if (S_ISREG(ls.st_mode)) {
      out.push_back({prefix + name, static_cast<int64_t>(ls.st_size), static_cast<int64_t>(ls.st_mtime)});
    }
  }
}

// Creates `rel` below `root` one folder at a time, refusing any existing component that is a link.
std::optional<std::string> makeFolders(const std::string& root, const std::string& rel) {
  std::string cur = root;
  size_t start = 0;
  while (start < rel.size()) {
    // For "a/b" the first pass takes "a" and moves start to 2; the second finds no slash, so end
    // is the length 3, takes "b" and sets start to 4, which ends the loop.
    const size_t end = std::min(rel.find('/', start), rel.size());
    const std::string comp = rel.substr(start, end - start);
    if (!validComponent(comp)) return "Invalid path: " + rel;
    cur += "/" + comp;
    struct stat ls {};
    // Another job (a sent folder's empty folders, made beside its copy) may make the same folder
    // between the look and the mkdir: a folder that exists by then is looked at again, not an error.
    bool exists = ::lstat(cur.c_str(), &ls) == 0;
    if (!exists && ::mkdir(cur.c_str(), 0755) != 0) {
      // errno is saved at once because the lstat in the next condition may overwrite it.
      const int failure = errno;
      if (failure != EEXIST || ::lstat(cur.c_str(), &ls) != 0) {
        return std::string("Cannot create folder: ") + std::strerror(failure);
      }
      exists = true;
    }
    if (exists) {
      if (S_ISLNK(ls.st_mode)) return "Target contains a link: " + cur;
      if (!S_ISDIR(ls.st_mode)) return "Not a folder: " + cur;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Compares two files in blocks of 64 KiB and stops at the first difference. A file that cannot be
// opened counts as different. The files are the same only if both run out in the same round.
bool sameContent(const std::string& a, const std::string& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  char ba[65536], bb[65536];
  while (same) {
    const size_t na = std::fread(ba, 1, sizeof ba, fa);
    const size_t nb = std::fread(bb, 1, sizeof bb, fb);
    if (na != nb || std::memcmp(ba, bb, na) != 0) same = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

// State of one transfer, shared between its own thread and the threads that cancel it, answer it
// or end its session. The fields from cancelled to remembered are guarded by m; those above m are
// filled in before the thread starts.
struct Job {
  std::string sid;
  int64_t id = 0;
  bool download = false;
  bool hidden = false;
  std::string from, to;
  std::string peerId;
  int64_t firstFile = 0;  // a continued job starts with this file
  std::mutex m;
  std::condition_variable cv;
  bool cancelled = false;
  // Kept apart from cancelled because the two treat a part file differently: a cancel deletes it,
  // the end of the session keeps it for continuing. When both are set, the part is kept.
  bool sessionEnded = false;
  // Number of the file whose overwrite question is open, or -1 when there is none. An answer for
  // another file number is ignored.
  int64_t asked = -1;
  std::optional<bool> answer;  // overwrite?
  // The answer to reuse for later conflicts in this job, set when the user asks for it to be
  // remembered.
  std::optional<bool> remembered;
  std::thread thread;
};

// Names a job across processes: its peer and its remote and local paths.
std::string jobKey(const Job& j) {
  return j.peerId + "\n" + (j.download ? j.from : j.to) + "\n" + (j.download ? j.to : j.from);
}

// Returns -1 for a missing or non-integer field. No real file size is -1, so a damaged part record
// fails the size comparison and is not continued.
int64_t integer(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : -1;
}

// The peer of each session. The jobs a closed session cut off are kept per peer in the stores
// ("cut_off_jobs"), and their part files ("transfer_parts": path -> source size, time and job), so
// the peer's next file-transfer session, in this process or a later one, is offered them back.
struct Sessions {
  std::mutex m;
  std::map<std::string, std::string> peerOf;
};
Sessions& sessions() {
  static Sessions s;
  return s;
}

// Owns the jobs and their threads. A job waits in added_ until resumed, runs from jobs_, and moves
// to finished_ when it ends or is replaced, where its thread is joined later. m_ guards these
// containers; where both are needed, m_ is taken before a job's own m.
class Jobs {
 public:
  explicit Jobs(Core& core) : core_(core) {}
  ~Jobs() {
    // The jobs are moved to a local map so that m_ is free while joining, since each ending thread
    // takes m_ in ended().
    std::map<int64_t, std::shared_ptr<Job>> all;
    {
      std::lock_guard lock(m_);
      all.swap(jobs_);
      // Finished jobs get negative keys to stay clear of the positive job ids handed out. With two
      // running jobs in the map the first finished one gets -3, the next -4.
      for (auto& j : finished_) all.emplace(-static_cast<int64_t>(all.size()) - 1, j);
      finished_.clear();
    }
    // Every job is told to stop before the first join, so they wind down together rather than one
    // after another.
    for (auto& [id, job] : all) cancel(*job);
    for (auto& [id, job] : all)
      if (job->thread.joinable()) job->thread.join();
  }

  void start(std::shared_ptr<Job> job) {
    std::lock_guard lock(m_);
    reap();
    // A job that reuses an id replaces the running one. The old job is cancelled and parked in
    // finished_, not joined here, because its thread needs m_, which is held, to finish.
    if (auto old = jobs_.find(job->id); old != jobs_.end()) {
      cancel(*old->second);
      finished_.push_back(old->second);
      jobs_.erase(old);
    }
    jobs_[job->id] = job;
    // The thread holds its own reference to the job, so the job outlives its removal from the
    // maps. Assigning the thread under m_ also means that even a job that fails at once waits in
    // ended() until job->thread is set.
    job->thread = std::thread([this, job] { run(*job); });
  }
  // A job added to continue later starts with its resume.
  void add(std::shared_ptr<Job> job) {
    std::lock_guard lock(m_);
    added_[job->id] = std::move(job);
  }
  void resume(int64_t id) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard lock(m_);
      const auto it = added_.find(id);
      if (it == added_.end()) return;
      job = it->second;
      added_.erase(it);
    }
    // Called after m_ is released, because start() takes the same non-recursive mutex.
    start(std::move(job));
  }
  // The session closes: its running jobs stop where they are, and are cut off before it goes.
  void endSession(const std::string& sid) {
    std::vector<std::shared_ptr<Job>> ending;
    {
      std::lock_guard lock(m_);
      for (auto& [id, job] : jobs_) {
        if (job->sid != sid) continue;
        std::lock_guard jl(job->m);
        job->sessionEnded = true;
        job->cv.notify_all();
        ending.push_back(job);
      }
      for (auto it = added_.begin(); it != added_.end();) it = it->second->sid == sid ? added_.erase(it) : std::next(it);
    }
    // m_ is already released here, since a stopping thread must take it in ended(). The thread id
    // check keeps a job from joining itself.
    for (auto& job : ending)
      if (job->thread.joinable() && job->thread.get_id() != std::this_thread::get_id()) {
        std::lock_guard lock(joinMutex_);
        // Checked again under joinMutex_, because reap() or another caller may have joined the
        // thread in the meantime, and joining twice is an error.
        if (job->thread.joinable()) job->thread.join();
      }
  }
  // An offered job has no thread, so its saved parts are deleted here. A running job is only
  // flagged, and its own thread removes the part file when it next looks.
  void cancelJob(int64_t id) {
    std::shared_ptr<Job> offered;
    {
      std::lock_guard lock(m_);
      if (auto it = added_.find(id); it != added_.end()) {
        offered = it->second;
        added_.erase(it);
      }
      if (auto it = jobs_.find(id); it != jobs_.end()) cancel(*it->second);
    }
    // A job offered back and cancelled (or deleted) before it went on: nobody resumes its parts.
    if (offered) dropParts(jobKey(*offered));
  }
  void answer(int64_t id, int64_t fileNum, bool overwrite, bool remember) {
    std::lock_guard lock(m_);
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    Job& job = *it->second;
    std::lock_guard jl(job.m);
    // Only the answer to the question now open counts. A late or repeated reply for an earlier
    // file must not decide the current one.
    if (job.asked != fileNum) return;
    job.answer = overwrite;
    if (remember) job.remembered = overwrite;
    job.cv.notify_all();
  }

 private:
  static void cancel(Job& job) {
    std::lock_guard lock(job.m);
    job.cancelled = true;
    job.cv.notify_all();
  }
  // Threads of ended jobs are joined on the next start (a job never joins itself).
  void reap() {
    std::lock_guard joining(joinMutex_);
    for (auto it = finished_.begin(); it != finished_.end();) {
      if (!(*it)->thread.joinable()) {
        it = finished_.erase(it);
      } else if (done_.count((*it)->id) != 0 && (*it)->thread.get_id() != std::this_thread::get_id()) {
        (*it)->thread.join();
        it = finished_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Last step on the job's thread.
  void ended(Job& job) {
    std::lock_guard lock(m_);
    done_.insert({job.id, true});
    // The pointer is compared as well as the id, because a newer job may have taken the id; the
    // old one is then already in finished_ and the new one must stay in jobs_.
    if (auto it = jobs_.find(job.id); it != jobs_.end() && it->second.get() == &job) {
      finished_.push_back(it->second);
      jobs_.erase(it);
    }
  }
  // Also true when the core no longer knows the session, so a job stops even if nobody called
  // endSession().
  bool stopped(Job& job) {
    std::lock_guard lock(job.m);
    return job.cancelled || job.sessionEnded || !core_.hasSession(job.sid);
  }
  void emit(const Job& job, Json event) { core_.queueSessionEvent(job.sid, text(event)); }
  void fail(const Job& job, int64_t fileNum, const std::string& err) {
    emit(job, {{"name", "job_error"}, {"id", std::to_string(job.id)}, {"file_num", std::to_string(fileNum)}, {"err", err}});
  }

  // nullopt: cancelled or the session ended; else overwrite (true) or skip (false).
  std::optional<bool> ask(Job& job, int64_t fileNum, const std::string& shown, bool identical) {
    {
      std::lock_guard lock(job.m);
      if (job.remembered) return job.remembered;
      // The question is registered before the event goes out; otherwise a quick reply would find
      // no matching file number and be dropped.
      job.asked = fileNum;
      job.answer.reset();
    }
    emit(job, {{"name", "override_file_confirm"},
               {"id", std::to_string(job.id)},
               {"file_num", std::to_string(fileNum)},
               {"read_path", shown},
               {"is_identical", identical ? "true" : "false"},
               {"is_upload", job.download ? "false" : "true"}});
    std::unique_lock lock(job.m);
    while (!job.answer && !job.cancelled && !job.sessionEnded) {
      // The wait wakes every 100 ms even without a notification, to notice a session that vanished
      // without setting a flag. The lock is released during that lookup so that answer() and
      // cancel() can get in.
      job.cv.wait_for(lock, std::chrono::milliseconds(100));
      if (!job.answer && !job.cancelled) {
        lock.unlock();
        const bool alive = core_.hasSession(job.sid);
        lock.lock();
        if (!alive) return std::nullopt;
      }
    }
    job.asked = -1;
    if (job.cancelled || job.sessionEnded) return std::nullopt;
    return job.answer;
  }

  void run(Job& job) {
    runJob(job);
    ended(job);
  }

  // Does the whole transfer: resolve both ends, list the source, announce the totals, create
  // folders, then copy file by file. Each failure sends one job_error and ends the job, leaving
  // files already completed in place.
  void runJob(Job& job) {
    // Source and target sit on opposite sides: a download reads from the peer and writes here, so
    // the peer flag is job.download for one and its opposite for the other.
    auto source = resolveExistingForJob(job.download, job.from);
    if (source.index() == 1) return fail(job, 0, std::get<1>(source));
    auto target = targetOf(!job.download, job.to);
    if (target.index() == 1) return fail(job, 0, std::get<1>(target));
    const std::string src = std::get<0>(source);
    const Target dst = std::get<0>(target);
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) return fail(job, 0, "No such file or folder: " + job.from);
    std::vector<FileItem> files;
    std::vector<std::string> folders;
    const bool isDir = S_ISDIR(st.st_mode);
    if (isDir) {
      walk(src, "", job.hidden, files, folders);
    } else if (S_ISREG(st.st_mode)) {
      files.push_back({"", static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
    } else {
      return fail(job, 0, "Not a file or folder: " + job.from);
    }
    int64_t total = 0;
    for (const auto& f : files) total += f.size;
    emit(job, {{"name", "update_folder_files"},
               {"info", text({{"id", job.id}, {"num_entries", files.size()}, {"total_size", total}})}});
    // All folders are made before the first file is copied, so each file's parent exists when its
    // temporary file is opened.
    if (isDir) {
      if (auto err = makeFolders(dst.folder, dst.name)) return fail(job, 0, *err);
      for (const std::string& f : folders)
        if (auto err = makeFolders(dst.path(), f)) return fail(job, 0, *err);
    }
    // Unset, negative or non-numeric values give 0, which means no limit.
    const int64_t rate = [] {
      const char* v = std::getenv("KESTRINE_STANDIN_TRANSFER_RATE");
      return v != nullptr ? std::max<int64_t>(0, std::atoll(v)) : 0;
    }();
    // Bytes accounted for so far. It includes skipped files and the part copied in an earlier
    // session, so that it climbs toward the total_size announced above.
    int64_t finished = 0;
    const auto begun = Clock::now();
    auto lastReport = begun;
    for (size_t i = 0; i < files.size(); ++i) {
      const FileItem& f = files[i];
      // With firstFile 2, files 0 and 1 are counted as done without being opened, and copying
      // starts at index 2.
      if (static_cast<int64_t>(i) < job.firstFile) {  // copied by the session that was cut off
        finished += f.size;
        continue;
      }
      const std::string from = f.rel.empty() ? src : src + "/" + f.rel;
      std::string folder = dst.folder, name = dst.name;
      if (!f.rel.empty()) {
        // For rel "a/b.txt" and target /t/d this gives folder /t/d/a and name b.txt; the temporary
        // file is then /t/d/a/.b.txt.kestrine-part.
        const size_t slash = f.rel.find_last_of('/');
        folder = dst.path() + (slash == std::string::npos ? "" : "/" + f.rel.substr(0, slash));
        name = slash == std::string::npos ? f.rel : f.rel.substr(slash + 1);
      }
      const std::string finalPath = folder + "/" + name;
      const std::string shown = f.rel.empty() ? job.to : job.to + "/" + f.rel;
      struct stat ts {};
      if (::lstat(finalPath.c_str(), &ts) == 0) {
        // Only a plain file can be replaced. A folder, link or device under the final name ends
        // the job without asking.
        if (!S_ISREG(ts.st_mode)) return fail(job, static_cast<int64_t>(i), "Target is not a plain file: " + shown);
        const auto overwrite = ask(job, static_cast<int64_t>(i), shown, sameContent(from, finalPath));
        if (!overwrite) return;  // cancelled: nothing was written
        if (!*overwrite) {
          finished += f.size;
          // Skipping the only file ends the job with the error text "skipped" instead of job_done;
          // in a job of several files the loop goes on.
          if (files.size() == 1) return fail(job, static_cast<int64_t>(i), "skipped");
          continue;
        }
      }
      // The temporary file lies in the target's own folder because rename() cannot move a file
      // across file systems.
      const std::string temp = folder + "/." + name + ".kestrine-part";
      // O_NOFOLLOW makes the open fail if the file was swapped for a link after it was listed.
      const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (in < 0) return fail(job, static_cast<int64_t>(i), std::string("Cannot read: ") + std::strerror(errno));
      int64_t offset = 0;
      int out = -1;
      {
        // Decides between continuing a part and starting afresh. A part is continued only if its
        // record matches the source's size and time. For a source of 1000000 bytes and a part of
        // 300000, copying resumes at offset 300000. The lock keeps dropParts() from deleting the
        // part in the middle of this choice.
        std::lock_guard lock(resumeMutex());
        const Json saved = core_.readStore({"transfer_parts", temp});
        struct stat ps {};
        if (saved.is_object() && integer(saved, "size") == f.size && integer(saved, "mtime") == f.mtime &&
            ::lstat(temp.c_str(), &ps) == 0 && S_ISREG(ps.st_mode)) {
          out = ::open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
          if (out >= 0) offset = std::min<int64_t>(ps.st_size, f.size);
        } else if (!saved.is_null()) {
          ::unlink(temp.c_str());
        }
        // The record is used up at once, whether or not it matched. If this copy is cut off too,
        // keepCutOff() writes a new one.
        if (!saved.is_null()) core_.writeStore({"transfer_parts", temp}, Json());
      }
      // O_EXCL refuses anything already present under the temporary name. Mode 0600 keeps the
      // incomplete file private to its owner until the final permissions are set.
      if (out < 0) out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (out < 0) {
        ::close(in);
        return fail(job, static_cast<int64_t>(i), std::string("Cannot write: ") + std::strerror(errno));
      }
      ::lseek(in, offset, SEEK_SET);
      ::lseek(out, offset, SEEK_SET);
      finished += offset;
      std::vector<char> buf(256 * 1024);
      bool ok = true;
      std::string err;
      while (true) {
        // Checked before each chunk, so a cancel takes effect after at most one read, write and
        // pacing pause.
        if (stopped(job)) {
          ::close(in);
          ::close(out);
          std::lock_guard lock(job.m);
          if (job.cancelled && !job.sessionEnded) {
            ::unlink(temp.c_str());
          } else {  // the session ended: the part stays for the peer's next session to continue
            keepCutOff(job, temp, f, static_cast<int64_t>(i));
          }
          return;
        }
        size_t want = buf.size();
        // At a limited rate a chunk is a tenth of a second's worth: rate 1000 gives 100 bytes.
        // Below 10 the division yields 0, which is raised to 1, because a read of 0 bytes would
        // look like the end of the file.
        if (rate > 0) want = std::min<size_t>(want, static_cast<size_t>(std::max<int64_t>(1, rate / 10)));
        const ssize_t n = ::read(in, buf.data(), want);
        if (n < 0) {
          ok = false;
          err = std::string("Cannot read: ") + std::strerror(errno);
          break;
        }
        if (n == 0) break;
        if (::write(out, buf.data(), static_cast<size_t>(n)) != n) {
          ok = false;
          err = std::string("Cannot write: ") + std::strerror(errno);
          break;
        }
        finished += n;
        const auto now = Clock::now();
        if (rate > 0) {
          // The moment at which this many bytes would be due. At 1000 bytes per second, 300 bytes
          // are due 300 ms after the start. The pause is capped at 100 ms so that the stop check
          // above still runs often.
          const auto due = begun + std::chrono::microseconds(finished * 1000000 / rate);
          if (due > now) std::this_thread::sleep_until(std::min(due, now + std::chrono::milliseconds(100)));
        }
        // Progress goes out at most about ten times a second, however small the chunks are.
        if (Clock::now() - lastReport >= std::chrono::milliseconds(100)) {
          lastReport = Clock::now();
          const double secs = std::chrono::duration<double>(lastReport - begun).count();
          emit(job, {{"name", "job_progress"},
                     {"id", std::to_string(job.id)},
                     {"file_num", std::to_string(i)},
                     {"speed", std::to_string(secs > 0 ? static_cast<double>(finished) / secs : 0.0)},
                     {"finished_size", std::to_string(finished)}});
        }
      }
      ::close(in);
      // Files of a folder job get 0644. A single file keeps the source's permission bits, without
      // set-user-id, set-group-id or sticky bits because of the 0777 mask.
      if (ok && ::fchmod(out, isDir ? 0644 : (st.st_mode & 0777)) != 0) {
        ok = false;
        err = std::string("Cannot write: ") + std::strerror(errno);
      }
      // A delayed write error may only show up at close, so its result is checked before the
      // rename puts the file in place.
      if (::close(out) != 0 && ok) {
        ok = false;
        err = std::string("Cannot write: ") + std::strerror(errno);
      }
      // The rename replaces the target in one step, so a reader sees either the old file or the
      // complete new one.
      if (ok && ::rename(temp.c_str(), finalPath.c_str()) != 0) {
        ok = false;
        err = std::string("Cannot write: ") + std::strerror(errno);
      }
      if (!ok) {
        ::unlink(temp.c_str());
        return fail(job, static_cast<int64_t>(i), err);
      }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - begun).count();
    emit(job, {{"name", "job_done"},
               {"id", std::to_string(job.id)},
               {"file_num", std::to_string(files.empty() ? 0 : files.size() - 1)},
               {"speed", std::to_string(secs > 0 ? static_cast<double>(finished) / secs : 0.0)}});
  }

  // Keeps a part and its job for the peer's next session. A part the file cannot record is one
  // nobody can resume: it goes, so that it neither lingers nor stops a later copy to its name.
  void keepCutOff(const Job& job, const std::string& temp, const FileItem& f, int64_t fileNum) {
    std::string refused;
    {
      // The part's record is written first, and the job is offered to the peer only if that
      // succeeded. An empty result from writeStore counts as success here.
      std::lock_guard rl(resumeMutex());
      refused = core_.writeStore({"transfer_parts", temp}, Json{{"size", f.size}, {"mtime", f.mtime}, {"job", jobKey(job)}});
    }
    if (refused.empty()) {
      refused = core_.writeStore({"cut_off_jobs", job.peerId}, Json{{"remote", job.download ? job.from : job.to},
                                                                    {"to", job.download ? job.to : job.from},
                                                                    {"show_hidden", job.hidden},
                                                                    {"file_num", fileNum},
                                                                    {"is_remote", job.download}});
      if (refused.empty()) return;
      std::lock_guard rl(resumeMutex());
      core_.writeStore({"transfer_parts", temp}, Json());  // a record of a missing part is dropped at its next use
    }
    ::unlink(temp.c_str());
    std::fprintf(stderr, "stand-in: the cut-off transfer to %s is not kept: %s\n", temp.c_str(), refused.c_str());
  }

  // One mutex for all jobs, guarding the part records together with the part files they describe.
  static std::mutex& resumeMutex() {
    static std::mutex m;
    return m;
  }
  // Deletes the part files and records that belong to one job key. It walks its own copy of the
  // records, so removing entries from the store does not disturb the loop.
  void dropParts(const std::string& key) {
    std::lock_guard lock(resumeMutex());
    const Json parts = core_.readStore({"transfer_parts"});
    if (!parts.is_object()) return;
    for (const auto& [path, part] : parts.items()) {
      if (!part.is_object() || part.value("job", Json()) != Json(key)) continue;
      struct stat ps {};
      // Only a part file this core wrote: a plain file of the part name, never a link.
      if (path.ends_with(".kestrine-part") && ::lstat(path.c_str(), &ps) == 0 && S_ISREG(ps.st_mode)) ::unlink(path.c_str());
      core_.writeStore({"transfer_parts", path}, Json());
    }
  }

  Core& core_;
  std::mutex m_;
  std::map<int64_t, std::shared_ptr<Job>> jobs_;
  std::map<int64_t, std::shared_ptr<Job>> added_;
  std::mutex joinMutex_;
  std::vector<std::shared_ptr<Job>> finished_;
  // Ids of jobs whose threads have passed ended().
  std::map<int64_t, bool> done_;
};

Jobs& jobs(Core& core) {
  // Built on the first call and bound to that call's core; the argument of later calls has no
  // effect.
  static Jobs all(core);
  return all;
}

// Removes empty folders below `real` and then `real` itself when empty; links are left alone.
bool removeEmptyFolders(const std::string& real) {
  DIR* d = ::opendir(real.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    struct stat ls {};
    const std::string full = real + "/" + name;
    // The result for a subfolder is ignored: one that could not be removed leaves this folder
    // non-empty.
    if (::lstat(full.c_str(), &ls) == 0 && S_ISDIR(ls.st_mode)) removeEmptyFolders(full);
  }
  // A folder that still holds files is a normal outcome, so ENOTEMPTY counts as success.
  return ::rmdir(real.c_str()) == 0 || errno == ENOTEMPTY;
}

}  // namespace

// Registers the file-transfer handlers. Those for session_close and session_add_sync wrap handlers
// already in the map, so the originals must be registered first; without them no wrapper is
// installed.
void addTransferHandlers(Core& core, std::unordered_map<std::string, Handler>& h) {
  auto emitTo = [&core](const std::string& sid, const Json& event) { core.queueSessionEvent(sid, text(event)); };
  auto done = [emitTo](const std::string& sid, int64_t id, int64_t fileNum) {
    emitTo(sid, {{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", std::to_string(fileNum)}, {"speed", "0"}});
  };
  auto error = [emitTo](const std::string& sid, int64_t id, int64_t fileNum, const std::string& err) {
    emitTo(sid, {{"name", "job_error"}, {"id", std::to_string(id)}, {"file_num", std::to_string(fileNum)}, {"err", err}});
  };

  h["main_get_common_sync"] = [](const Request& r) {
    // The counter is shared by all sessions and incremented before use, so the first id is 1 and
    // concurrent callers get different ones.
    static std::atomic<int64_t> next{0};
    if (r.text("key") == "transfer-job-id") return Answer{Json(std::to_string(++next))};
    return Answer{Json("")};
  };

  auto jobOf = [](const Request& r) {
    auto job = std::make_shared<Job>();
    job->sid = r.text("sessionId");
    job->id = r.number("actId");
    job->download = r.args.value("isRemote", false);
    job->hidden = r.args.value("includeHidden", false);
    job->from = r.text("path");
    job->to = r.text("to");
    // Negative file numbers are raised to 0, which means starting with the first file.
    job->firstFile = std::max<int64_t>(0, r.number("fileNum"));
    Sessions& all = sessions();
    std::lock_guard lock(all.m);
    job->peerId = all.peerOf[job->sid];
    return job;
  };
  h["session_send_files"] = [&core, jobOf](const Request& r) {
    Answer a;
    auto job = jobOf(r);
    // A newly sent job goes through all its files, whatever file number the request carries. A
    // matching saved part of one of them is still continued.
    job->firstFile = 0;
    // The job is fully built from the request here, so the deferred step holds only the job and
    // the core.
    a.then = [&core, job] { jobs(core).start(job); };
    return a;
  };
  h["session_add_job"] = [&core, jobOf](const Request& r) {
    jobs(core).add(jobOf(r));
    return Answer{Json()};
  };
  h["session_resume_job"] = [&core](const Request& r) {
    Answer a;
    a.then = [&core, id = r.number("actId")] { jobs(core).resume(id); };
    return a;
  };
  if (const auto closing = h.find("session_close"); closing != h.end()) {
    h["session_close"] = [&core, original = closing->second](const Request& r) {
      // The jobs are ended before the original handler closes the session, so their cut-off
      // records are stored while the session is still there.
      jobs(core).endSession(r.text("sessionId"));
      return original(r);
    };
  }
  // A new session: remember its peer, and offer a file-transfer session the job that the peer's
  // last session left unfinished.
  if (const auto added = h.find("session_add_sync"); added != h.end()) {
    h["session_add_sync"] = [&core, original = added->second](const Request& r) {
      Answer a = original(r);
      if (a.failed || !a.value.is_string() || !a.value.get<std::string>().empty()) return a;
      const std::string sid = r.text("sessionId");
      const std::string peer = r.text("id");
      {
        Sessions& all = sessions();
        std::lock_guard lock(all.m);
        all.peerOf[sid] = peer;
      }
      // The peer's record is read for any kind of session but handed over and cleared only for a
      // file-transfer one, so other sessions leave the offer waiting.
      const Json cut = core.readStore({"cut_off_jobs", peer});
      if (r.args.value("isFileTransfer", false) && cut.is_object()) {
        core.queueSessionEvent(sid, text({{"name", "load_last_job"}, {"value", text(cut)}}));
        core.writeStore({"cut_off_jobs", peer}, Json());
      }
      return a;
    };
  }
  h["session_cancel_job"] = [&core](const Request& r) {
    jobs(core).cancelJob(r.number("actId"));
    return Answer{Json()};
  };
  h["session_set_confirm_override_file"] = [&core](const Request& r) {
    // A request without needOverride counts as "skip", so an existing file is replaced only on an
    // explicit yes.
    jobs(core).answer(r.number("actId"), r.number("fileNum"), r.args.value("needOverride", false),
                      r.args.value("remember", false));
    return Answer{Json()};
  };

  h["session_remove_file"] = [done, error](const Request& r) {
    Answer a;
    a.then = [done, error, sid = r.text("sessionId"), id = r.number("actId"), path = r.text("path"),
              fileNum = r.number("fileNum"), peer = r.args.value("isRemote", false)] {
      // Only the parent folder is resolved, so if the path names a link, the link itself is
      // removed and not what it points to.
      auto t = targetOf(peer, path);
      if (t.index() == 1) return error(sid, id, fileNum, std::get<1>(t));
      const std::string real = std::get<0>(t).path();
      struct stat ls {};
      if (::lstat(real.c_str(), &ls) != 0 || S_ISDIR(ls.st_mode)) return error(sid, id, fileNum, "Not a file: " + path);
      if (::unlink(real.c_str()) != 0) return error(sid, id, fileNum, std::strerror(errno));
      done(sid, id, fileNum);
    };
    return a;
  };
  h["session_remove_all_empty_dirs"] = [done, error](const Request& r) {
    Answer a;
    a.then = [done, error, sid = r.text("sessionId"), id = r.number("actId"), path = r.text("path"),
              peer = r.args.value("isRemote", false)] {
      // As with file removal, the last component is not resolved, so a link to a folder is refused
      // below as not being a folder.
      auto t = targetOf(peer, path);
      if (t.index() == 1) return error(sid, id, 0, std::get<1>(t));
      const std::string real = std::get<0>(t).path();
      struct stat ls {};
      if (::lstat(real.c_str(), &ls) != 0 || !S_ISDIR(ls.st_mode)) return error(sid, id, 0, "Not a folder: " + path);
      if (!removeEmptyFolders(real)) return error(sid, id, 0, std::strerror(errno));
      done(sid, id, 0);
    };
    return a;
  };
  h["session_create_dir"] = [done, error](const Request& r) {
    Answer a;
    a.then = [done, error, sid = r.text("sessionId"), id = r.number("actId"), path = r.text("path"),
              peer = r.args.value("isRemote", false)] {
      auto t = targetOf(peer, path);
      if (t.index() == 1) return error(sid, id, 0, std::get<1>(t));
      // mkdir creates one level only; the parent must already exist, and an existing entry of that
      // name is reported as an error.
      if (::mkdir(std::get<0>(t).path().c_str(), 0755) != 0) return error(sid, id, 0, std::strerror(errno));
      done(sid, id, 0);
    };
    return a;
  };
  h["session_rename_file"] = [done, error](const Request& r) {
    Answer a;
    a.then = [done, error, sid = r.text("sessionId"), id = r.number("actId"), path = r.text("path"),
              newName = r.text("newName"), peer = r.args.value("isRemote", false)] {
      auto t = targetOf(peer, path);
      if (t.index() == 1) return error(sid, id, 0, std::get<1>(t));
      // The new name must be a single component, so a rename stays in the same folder: "b.txt" is
      // accepted, "../b.txt" is not.
      if (!validComponent(newName)) return error(sid, id, 0, "Invalid file name: " + newName);
      const Target& from = std::get<0>(t);
      const std::string to = from.folder + "/" + newName;
      struct stat ls {};
      // rename() would silently replace an existing file, so a taken name is refused first. lstat
      // also finds a dangling link there.
      if (::lstat(to.c_str(), &ls) == 0) return error(sid, id, 0, "Already exists: " + newName);
      if (::rename(from.path().c_str(), to.c_str()) != 0) return error(sid, id, 0, std::strerror(errno));
      done(sid, id, 0);
    };
    return a;
  };
}

}  // namespace kestrine::standin
