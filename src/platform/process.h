#pragma once
// Processes of this machine as /proc shows them: the executable behind a pid, the start time
// that tells a reused pid apart, and the process list with command lines and owners.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "qvb_common/result.h"

namespace libkestrine::platform {

// The path of the executable a process runs, as the system names it (at most 4096 bytes, not
// canonicalised; a deleted file keeps its old path with " (deleted)" appended).
qvb_common::Result<std::string, std::error_code> process_executable(std::int32_t pid);
// The path this process was started from.
qvb_common::Result<std::string, std::error_code> current_executable();

// Clock ticks since boot at which the process started; nothing when it does not exist.
std::optional<std::uint64_t> process_start_time(std::int32_t pid);

struct ProcessEntry {
  std::int32_t pid = 0;
  std::vector<std::string> args;   // the command line, argument 0 first
  std::optional<std::string> exe;  // absent when the system does not tell (another user's process)
  std::optional<std::uint32_t> uid;  // effective uid
};

// One process, or nothing when it does not exist.
std::optional<ProcessEntry> process_entry(std::int32_t pid);
// Every process visible now; ones that end while being read are left out.
std::vector<ProcessEntry> process_list();

// All an open file gives until its end, or nothing when a read fails: a /proc file of a process
// that ended after the open fails so (ESRCH), and stream reads would throw there.
std::optional<std::string> read_open_file(int fd);

// The texts of /proc/<pid>/stat, status and cmdline, read apart from the files.
// Field 22 of the stat line (clock ticks since boot at which the process started).
std::optional<std::uint64_t> parse_proc_stat_start_time(std::string_view stat);
// The effective uid: the second number of the "Uid:" line.
std::optional<std::uint32_t> parse_proc_status_uid(std::string_view status);
// The arguments, each ended by a zero byte (the last one may lack it).
std::vector<std::string> split_proc_cmdline(std::string_view cmdline);

}  // namespace libkestrine::platform
