#include "qvb_common/io_error.h"

#include <cerrno>

namespace qvb_common {

std::string_view to_string(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::Other: return "other";
    case IoErrorKind::InvalidData: return "invalid data";
    case IoErrorKind::InvalidInput: return "invalid input";
    case IoErrorKind::WriteZero: return "write zero";
    case IoErrorKind::TimedOut: return "timed out";
    case IoErrorKind::UnexpectedEof: return "unexpected end of file";
    case IoErrorKind::WouldBlock: return "would block";
    case IoErrorKind::Interrupted: return "interrupted";
    case IoErrorKind::NotFound: return "not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::ConnectionRefused: return "connection refused";
    case IoErrorKind::ConnectionReset: return "connection reset";
    case IoErrorKind::ConnectionAborted: return "connection aborted";
    case IoErrorKind::NotConnected: return "not connected";
    case IoErrorKind::BrokenPipe: return "broken pipe";
    case IoErrorKind::AddrInUse: return "address in use";
    case IoErrorKind::AddrNotAvailable: return "address not available";
  }
  return "other";
}

namespace {

IoErrorKind kind_of_errno(int value) {
  switch (value) {
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case ECONNREFUSED: return IoErrorKind::ConnectionRefused;
    case ECONNRESET: return IoErrorKind::ConnectionReset;
    case ECONNABORTED: return IoErrorKind::ConnectionAborted;
    case ENOTCONN: return IoErrorKind::NotConnected;
    case EPIPE: return IoErrorKind::BrokenPipe;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return IoErrorKind::AddrNotAvailable;
    default: return IoErrorKind::Other;
  }
}

}  // namespace

IoError IoError::from_system(std::error_code code) {
  // Error codes of other categories (a library's own) compare to errno values through
  // their default_error_condition when they map to one.
  const auto condition = code.default_error_condition();
  const auto kind = condition.category() == std::generic_category()
                        ? kind_of_errno(condition.value())
                        : IoErrorKind::Other;
  return IoError{kind, code.message(), code};
}

}  // namespace qvb_common
