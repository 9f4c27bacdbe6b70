#pragma once
// A connector's error as the stream functions report it: the kind follows the error code (a
// passed deadline is TimedOut), the text stays the connector's, proxy texts included.
#include "qvb_common/io_error.h"
#include "qvb_common/tcp/net_error.h"

namespace qvb_common::stream {

IoError io_error_from(const tcp::NetError& error);
// The asynchronous runtime's time-out error.
IoError timed_out_error();

}  // namespace qvb_common::stream
