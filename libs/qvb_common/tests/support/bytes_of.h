#pragma once
// Test support: byte buffers and byte views made from a test's literal bytes or text.
#include <cstdint>
#include <span>
#include <string_view>

#include "qvb_common/bytes.h"

namespace qvb_test {

inline std::span<const std::uint8_t> byte_span(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A buffer holding a copy of the bytes, with no room to spare.
inline qvb_common::BytesMut bytes_mut_of(std::span<const std::uint8_t> bytes) {
  qvb_common::BytesMut out(bytes.size());
  out.append(bytes);
  return out;
}

inline qvb_common::BytesMut bytes_mut_of(std::string_view text) { return bytes_mut_of(byte_span(text)); }

}  // namespace qvb_test
