#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qvb_common/bytes.h"
#include "qvb_common/bytes_codec.h"
#include "support/bytes_of.h"

namespace {

using qvb_common::BytesCodec;
using qvb_common::BytesMut;
using qvb_common::IoErrorKind;
using Bytes = std::vector<std::uint8_t>;

Bytes payload_of(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + n);
  return b;
}

Bytes encode(const Bytes& payload) {
  BytesCodec codec;
  BytesMut out;
  auto r = qvb_common::frame_encode(codec, payload, out);
  EXPECT_TRUE(r.has_value());
  return out.to_vector();
}

// Decodes every complete frame currently in `in`.
std::vector<Bytes> drain(BytesCodec& codec, BytesMut& in) {
  std::vector<Bytes> frames;
  for (;;) {
    auto frame = qvb_common::frame_decode(codec, in);
    EXPECT_TRUE(frame.has_value()) << frame.error().text;
    if (!frame || !*frame) return frames;
    frames.push_back((*frame)->to_vector());
  }
}

struct HeaderCase {
  std::size_t length;
  Bytes header;
};

class FrameHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(FrameHeaderTest, SmallestHeaderForLength) {
  const auto& c = GetParam();
  auto header = qvb_common::encode_frame_header(c.length);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(Bytes(header->view().begin(), header->view().end()), c.header) << c.length;
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, FrameHeaderTest,
    ::testing::Values(HeaderCase{0, {0x00}}, HeaderCase{5, {0x14}}, HeaderCase{63, {0xfc}},
                      HeaderCase{64, {0x01, 0x01}}, HeaderCase{300, {0xb1, 0x04}},
                      HeaderCase{16383, {0xfd, 0xff}}, HeaderCase{16384, {0x02, 0x00, 0x01}},
                      HeaderCase{4194303, {0xfe, 0xff, 0xff}},
                      HeaderCase{4194304, {0x03, 0x00, 0x00, 0x01}},
                      HeaderCase{1073741823, {0xff, 0xff, 0xff, 0xff}}));

TEST(FrameEncode, AppendsHeaderThenPayloadAndRoundTrips) {
  for (std::size_t n : {0u, 5u, 63u, 64u, 300u, 16384u, 4194304u}) {
    const Bytes payload = payload_of(n);
    BytesCodec codec;
    BytesMut wire = qvb_test::bytes_mut_of(std::string_view("xy"));  // earlier output stays
    ASSERT_TRUE(qvb_common::frame_encode(codec, payload, wire).has_value());
    const auto header = *qvb_common::encode_frame_header(n);
    ASSERT_EQ(wire.size(), 2 + header.size + n);
    EXPECT_EQ(wire.as_text().substr(0, 2), "xy");
    EXPECT_EQ(Bytes(wire.data() + 2, wire.data() + 2 + header.size),
              Bytes(header.view().begin(), header.view().end()));

    wire.advance(2);
    BytesCodec decoder;
    auto frames = drain(decoder, wire);
    ASSERT_EQ(frames.size(), 1u) << n;
    EXPECT_EQ(frames[0], payload) << n;
    EXPECT_TRUE(wire.empty());
  }
}

TEST(FrameEncode, OverflowAtTwoToTheThirtyWritesNothing) {
  EXPECT_EQ(qvb_common::encode_frame_header(std::size_t{1} << 30).error().text, "Overflow");

  // A real payload of 2^30 bytes that may not even be read: the length alone must decide.
  const std::size_t size = std::size_t{1} << 30;
  void* region = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  BytesCodec codec;
  BytesMut out = qvb_test::bytes_mut_of(std::string_view("kept"));
  auto r = qvb_common::frame_encode(codec, {static_cast<const std::uint8_t*>(region), size}, out);
  munmap(region, size);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Overflow");
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
  EXPECT_EQ(out.as_text(), "kept");
}

TEST(FrameDecode, AcceptsNonMinimalHeaders) {
  struct Case {
    Bytes wire;
    Bytes payload;
  };
  const std::vector<Case> cases = {
      {{0x03, 0x00, 0x00, 0x00}, {}},
      {{0x01, 0x00}, {}},
      {{0x02, 0x00, 0x00}, {}},
      {{0x07, 0x00, 0x00, 0x00, 0xab}, {0xab}},
      {{0x15, 0x00, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    BytesCodec codec;
    BytesMut in = qvb_test::bytes_mut_of(c.wire);
    auto frames = drain(codec, in);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], c.payload);
    EXPECT_TRUE(in.empty());
  }
}

TEST(FrameDecode, PayloadIsSplitOffTheInputWithoutCopying) {
  Bytes wire = encode(payload_of(300));
  BytesCodec codec;
  BytesMut in = qvb_test::bytes_mut_of(wire);
  const std::uint8_t* payload_in_buffer = in.data() + 2;
  auto frame = qvb_common::frame_decode(codec, in);
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  EXPECT_EQ((*frame)->data(), payload_in_buffer);
  EXPECT_EQ((*frame)->to_vector(), payload_of(300));
}

// Frames of every header size, back to back, with an empty one between.
Bytes sample_stream(std::vector<Bytes>& payloads, bool with_large) {
  payloads = {payload_of(5), payload_of(0), payload_of(63), payload_of(64), payload_of(300)};
  if (with_large) payloads.push_back(payload_of(16384));
  Bytes wire;
  for (const auto& p : payloads) {
    Bytes f = encode(p);
    wire.insert(wire.end(), f.begin(), f.end());
  }
  // A non-minimal header on the last frame.
  const Bytes odd = {0x0b, 0x00, 0x00, 0x00, 0x61, 0x62};
  wire.insert(wire.end(), odd.begin(), odd.end());
  payloads.push_back({0x61, 0x62});
  return wire;
}

TEST(FrameDecode, EverySplitPointGivesTheSameFrames) {
  std::vector<Bytes> expected;
  const Bytes wire = sample_stream(expected, false);
  for (std::size_t split = 0; split <= wire.size(); ++split) {
    BytesCodec codec;
    BytesMut in(16);
    in.append(std::span(wire.data(), split));
    auto frames = drain(codec, in);
    in.append(std::span(wire.data() + split, wire.size() - split));
    auto rest = drain(codec, in);
    frames.insert(frames.end(), rest.begin(), rest.end());
    ASSERT_EQ(frames, expected) << "split at " << split;
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(codec.state, BytesCodec::State::Head);
  }
}

TEST(FrameDecode, OneByteAtATimeGivesTheSameFrames) {
  std::vector<Bytes> expected;
  const Bytes wire = sample_stream(expected, true);
  BytesCodec codec;
  BytesMut in;
  std::vector<Bytes> frames;
  for (std::uint8_t b : wire) {
    in.append(std::span(&b, 1));
    auto got = drain(codec, in);
    frames.insert(frames.end(), got.begin(), got.end());
  }
  EXPECT_EQ(frames, expected);
}

TEST(FrameDecode, MaximumPacketLengthIsInclusive) {
  BytesCodec codec;
  codec.max_packet_length = 10;
  BytesMut ok = qvb_test::bytes_mut_of(encode(payload_of(10)));
  EXPECT_EQ(drain(codec, ok).size(), 1u);

  const Bytes eleven = encode(payload_of(11));
  BytesMut in = qvb_test::bytes_mut_of(eleven);
  auto r = qvb_common::frame_decode(codec, in);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "Too big packet");
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(in.to_vector(), eleven);  // nothing consumed
  EXPECT_EQ(codec.state, BytesCodec::State::Head);
}

TEST(FrameDecode, LargestLengthGrowsTheBufferInBoundedSteps) {
  BytesCodec codec;
  BytesMut in(8 * 1024);
  const Bytes header = {0xff, 0xff, 0xff, 0xff};
  in.append(header);
  in.append(payload_of(100));
  auto r = qvb_common::frame_decode(codec, in);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(codec.state, BytesCodec::State::Data);
  EXPECT_EQ(codec.data_length, qvb_common::kMaxFrameLength);
  // Room for the next 256 KiB, not for the gigabyte announced.
  EXPECT_GE(in.spare_capacity(), qvb_common::kDecodeReserveStep - 100);
  EXPECT_LE(in.capacity(), 100 + qvb_common::kDecodeReserveStep + 8 * 1024);
  EXPECT_EQ(in.size(), 100u);
}

TEST(FrameDecode, ShortPayloadReservesOnlyWhatIsMissing) {
  BytesCodec codec;
  BytesMut in(64);
  const auto header = *qvb_common::encode_frame_header(1000);
  in.append(header.view());
  ASSERT_TRUE(qvb_common::frame_decode(codec, in).has_value());
  EXPECT_GE(in.spare_capacity(), 1000u);
  EXPECT_LT(in.capacity(), 4096u);
}

struct EofCase {
  const char* name;
  Bytes wire;
  std::vector<Bytes> frames;  // handed out before the end
  bool remaining_error;
};

class FrameDecodeEofTest : public ::testing::TestWithParam<EofCase> {};

TEST_P(FrameDecodeEofTest, EndOfInput) {
  const auto& c = GetParam();
  BytesCodec codec;
  BytesMut in = qvb_test::bytes_mut_of(c.wire);
  // The reader decodes what it has before it sees the end.
  auto frames = drain(codec, in);
  for (;;) {
    auto r = qvb_common::frame_decode_eof(codec, in);
    if (!r) {
      EXPECT_TRUE(c.remaining_error) << c.name;
      EXPECT_EQ(r.error().text, "bytes remaining on stream");
      EXPECT_EQ(r.error().kind, IoErrorKind::Other);
      break;
    }
    if (!*r) {
      EXPECT_FALSE(c.remaining_error) << c.name;
      break;
    }
    frames.push_back((*r)->to_vector());
  }
  EXPECT_EQ(frames, c.frames) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameDecodeEofTest,
    ::testing::Values(EofCase{"empty", {}, {}, false},
                      EofCase{"after a whole frame", {0x08, 1, 2}, {{1, 2}}, false},
                      EofCase{"half a header", {0x08, 1, 2, 0x01}, {{1, 2}}, true},
                      EofCase{"part of a payload", {0x0c, 1, 2}, {}, true},
                      // The header was consumed, so nothing is left over.
                      EofCase{"header of a non-empty frame only", {0xb1, 0x04}, {}, false}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ' || ch == '-') ch = '_';
      return name;
    });

TEST(FrameDecodeEof, HandsOutFramesStillBufferedBeforeEnding) {
  // Two frames arrive in the same read as the end of the stream.
  Bytes wire = encode({1});
  Bytes second = encode({2, 3});
  wire.insert(wire.end(), second.begin(), second.end());
  BytesCodec codec;
  BytesMut in = qvb_test::bytes_mut_of(wire);
  auto a = qvb_common::frame_decode_eof(codec, in);
  auto b = qvb_common::frame_decode_eof(codec, in);
  auto end = qvb_common::frame_decode_eof(codec, in);
  ASSERT_TRUE(a && *a && b && *b && end);
  EXPECT_EQ((*a)->to_vector(), Bytes{1});
  EXPECT_EQ((*b)->to_vector(), (Bytes{2, 3}));
  EXPECT_FALSE(end->has_value());
}

TEST(RawCodec, PassesBytesThroughUnframed) {
  BytesCodec codec;
  codec.raw = true;
  BytesMut out;
  ASSERT_TRUE(qvb_common::frame_encode(codec, Bytes{1, 2, 3}, out).has_value());
  EXPECT_EQ(out.to_vector(), (Bytes{1, 2, 3}));

  BytesMut in;
  auto none = qvb_common::frame_decode(codec, in);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  in.append(Bytes{0xff, 0xff, 0xff, 0xff, 9});  // would be "Too big packet" framed
  codec.max_packet_length = 1;
  auto all = qvb_common::frame_decode(codec, in);
  ASSERT_TRUE(all.has_value() && all->has_value());
  EXPECT_EQ((*all)->to_vector(), (Bytes{0xff, 0xff, 0xff, 0xff, 9}));
  EXPECT_TRUE(in.empty());
  EXPECT_EQ(codec.state, BytesCodec::State::Head);
}

}  // namespace
