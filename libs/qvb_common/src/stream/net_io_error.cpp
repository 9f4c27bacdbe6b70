#include "qvb_common/stream/net_io_error.h"

namespace qvb_common::stream {

IoError io_error_from(const tcp::NetError& error) {
  IoError out;
  if (error.code) out = IoError::from_system(error.code);
  if (error.timed_out()) out.kind = IoErrorKind::TimedOut;
  out.text = error.text;
  return out;
}

IoError timed_out_error() { return io_error_from(tcp::NetError::timeout()); }

}  // namespace qvb_common::stream
