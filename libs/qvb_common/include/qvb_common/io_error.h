#pragma once
// The error of every byte-stream operation of the transport: a kind in the manner of the
// system's I/O error categories, so callers can branch on it, plus the text a user or a log
// line sees. Errors that come from the system keep their error code as well.
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "qvb_common/result.h"

namespace qvb_common {

enum class IoErrorKind : std::uint8_t {
  Other,
  InvalidData,
  InvalidInput,
  WriteZero,
  TimedOut,
  UnexpectedEof,
  WouldBlock,
  Interrupted,
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  BrokenPipe,
  AddrInUse,
  AddrNotAvailable,
};

// Lower-case name of a kind ("invalid data", "write zero", ...), for log lines.
std::string_view to_string(IoErrorKind kind);

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string text;
  std::error_code code;  // the system error behind it, if any

  // A system error: its kind follows the error code, its text is the system's message.
  static IoError from_system(std::error_code code);

  friend bool operator==(const IoError&, const IoError&) = default;
};

template <class T>
using IoResult = Result<T, IoError>;

}  // namespace qvb_common
