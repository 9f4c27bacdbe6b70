#pragma once
// The source position of a caller, for log lines that name where an ignored error was met.
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace qvb_common {

#if defined(__cpp_lib_source_location)
using CallSite = std::source_location;
#else
// clang 14 with libstdc++ has no std::source_location, but has the builtins behind it.
struct CallSite {
  static constexpr CallSite current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                    unsigned column = __builtin_COLUMN()) {
    return CallSite{file, line, column};
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }
  constexpr unsigned column() const { return column_; }
  const char* file_;
  unsigned line_;
  unsigned column_;
};
#endif

}  // namespace qvb_common
