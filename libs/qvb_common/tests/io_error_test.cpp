#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "qvb_common/io_error.h"

namespace {

using qvb_common::IoError;
using qvb_common::IoErrorKind;

TEST(IoError, SystemErrorsKeepCodeAndGetTheirKind) {
  struct Case {
    int value;
    IoErrorKind kind;
  };
  for (const Case& c : {Case{ECONNREFUSED, IoErrorKind::ConnectionRefused},
                        Case{ECONNRESET, IoErrorKind::ConnectionReset},
                        Case{ETIMEDOUT, IoErrorKind::TimedOut},
                        Case{EPIPE, IoErrorKind::BrokenPipe},
                        Case{EMFILE, IoErrorKind::Other}}) {
    const std::error_code code(c.value, std::system_category());
    const IoError e = IoError::from_system(code);
    EXPECT_EQ(e.kind, c.kind) << c.value;
    EXPECT_EQ(e.code, code);
    EXPECT_EQ(e.text, code.message());
  }
}

}  // namespace
