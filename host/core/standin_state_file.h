// The stand-in core's state file: one JSON object shared by every process of the user. Writers
// take a lock, merge their changes into what is on disk and replace the file atomically, so no
// reader sees half a file and no writer turns back another's value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin_dispatch.h"

namespace kestrine::standin::state_file {

// One change to the stores: the value at the path, or the key removed when the value is empty.
struct Change {
  std::vector<std::string> path;
  Json value;
};
void apply(Json& stores, const Change& change);

// Holds the writers' lock ("<state>.lock", flock) while it lives.
class Lock {
 public:
  explicit Lock(const std::string& statePath);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  bool held() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

// What a state file may hold: deeper nesting would run the copies of the stores out of stack (the
// UI's readers stop at the same depth), and a larger file would make every store slow.
inline constexpr int kMaxDepth = 128;
inline constexpr size_t kMaxBytes = size_t{16} << 20;
// The one size rule of reading and writing: what loads can be written back, and nothing is written
// that would not load.
inline constexpr bool fits(uint64_t bytes) { return bytes <= kMaxBytes; }

enum class Status {
  Missing,   // no file yet
  Loaded,    // stores holds the file's object
  SetAside,  // the file was unreadable and was renamed to asidePath; stores is empty
  Failed,    // unreadable and could not be set aside; nothing may be written over it
};
struct Loaded {
  Status status = Status::Missing;
  Json stores = Json::object();
  std::string asidePath;
  std::string error;
};
// Call with the lock held: setting an unreadable file aside must not race a writer. Without
// `setAside` an unreadable file is left where it is and reported as Failed. A file nested deeper
// than kMaxDepth or larger than kMaxBytes counts as unreadable.
Loaded load(const std::string& path, bool setAside = true);

// Removes the temporaries ("<state>.XXXXXX") of writes that never reached their rename. Call with
// the lock held: only a writer holding it makes one, so any found then belongs to a writer that
// died. Answers how many went.
int removeStaleTemporaries(const std::string& path);

// Writes the text owner-only to a temporary name in the same folder, syncs it and renames it over
// the file. Empty on success, else the reason; a text larger than kMaxBytes is refused.
std::string write(const std::string& path, const std::string& text);

}  // namespace kestrine::standin::state_file
