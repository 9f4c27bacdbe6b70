#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qvb_common/rendezvous/rendezvous_message.h"
#include "support/peak_memory.h"

namespace {

using namespace qvb_common::rendezvous;

std::vector<std::uint8_t> hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits.push_back(c);
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<std::uint8_t> write(const RendezvousMessage& m) {
  auto bytes = rendezvous_message_write_to_bytes(m);
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return {};
  EXPECT_EQ(bytes->size(), bytes->capacity()) << "one allocation of exactly the encoded size";
  return bytes->to_vector();
}

RendezvousMessage parse_ok(const std::vector<std::uint8_t>& bytes) {
  auto m = rendezvous_message_parse(bytes);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
  return m ? std::move(*m) : RendezvousMessage{};
}

// Held as they were parsed: the encoding of the unrecognised fields.
std::vector<std::uint8_t> rendezvous_message_unknown_bytes(const UnknownFields& unknown) {
  const std::string_view bytes = unknown.encoded();
  return {bytes.begin(), bytes.end()};
}

RendezvousMessage nat_request(std::int32_t serial) {
  NatTestRequest r;
  r.set_serial(serial);
  return RendezvousMessage(std::move(r));
}

struct Golden {
  const char* name;
  std::function<RendezvousMessage()> build;
  const char* bytes;
};

const std::vector<Golden>& golden_cases() {
  static const std::vector<Golden> cases = {
      {"empty envelope", [] { return RendezvousMessage{}; }, ""},
      {"nat request serial 0", [] { return nat_request(0); }, "A2 01 00"},
      {"nat request serial 5", [] { return nat_request(5); }, "A2 01 02 08 05"},
      {"nat request serial -1", [] { return nat_request(-1); }, "A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01"},
      {"sub7 flag false", [] { return RendezvousMessage(RendezvousSub7{}); }, "3A 00"},
      {"sub7 flag true",
       [] {
         RendezvousSub7 s;
         s.set_scalar(2, 1);
         return RendezvousMessage(std::move(s));
       },
       "3A 02 10 01"},
      {"http proxy response 200",
       [] {
         HttpProxyResponse r;
         r.set_status(200);
         return RendezvousMessage(std::move(r));
       },
       "E2 01 03 08 C8 01"},
      {"key exchange keeps an empty key element",
       [] {
         KeyExchange k;
         k.add_keys(std::vector<std::uint8_t>{0x61});
         k.add_keys({});
         k.set_version(1);
         return RendezvousMessage(std::move(k));
       },
       "CA 01 07 0A 01 61 0A 00 10 01"},
      {"sub11 oneof int32 zero",
       [] {
         RendezvousSub11 s;
         s.set_scalar(5, 0);
         return RendezvousMessage(std::move(s));
       },
       "5A 02 28 00"},
      {"sub11 oneof bool false",
       [] {
         RendezvousSub11 s;
         s.set_scalar(6, 0);
         return RendezvousMessage(std::move(s));
       },
       "5A 02 30 00"},
      {"sub11 oneof member after field 12",
       [] {
         RendezvousSub11 s;
         s.set_text(12, "a");
         s.set_scalar(5, 1);
         return RendezvousMessage(std::move(s));
       },
       "5A 05 62 01 61 28 01"},
      {"sub19 oneof member after field 12",
       [] {
         RendezvousSub19 s;
         s.set_text(12, "a");
         s.set_text(4, "b");
         return RendezvousMessage(std::move(s));
       },
       "9A 01 06 62 01 61 22 01 62"},
      {"sub14 repeated with empty element",
       [] {
         RendezvousSub14 s;
         s.set_scalar(1, 0);
         s.add_text(2, "");
         s.add_text(2, "x");
         return RendezvousMessage(std::move(s));
       },
       "72 05 12 00 12 01 78"},
      // The service builds no nested message of its own: these two come from a parse.
      {"nat response keeps an empty nested sub14", [] { return parse_ok(hex("AA 01 04 12 00 08 03")); },
       "AA 01 04 08 03 12 00"},
      {"http proxy request with headers",
       [] {
         HttpProxyRequest r;
         r.set_method("POST");
         r.set_url("/x");
         r.add_headers(HttpHeader("A", "b"));
         r.add_headers(HttpHeader{});
         r.set_body("{}");
         return RendezvousMessage(std::move(r));
       },
       "DA 01 18 0A 04 50 4F 53 54 12 02 2F 78 1A 06 0A 01 41 12 01 62 1A 00 22 02 7B 7D"},
      {"sub9 nested messages in table order",
       [] { return parse_ok(hex("4A 17 52 01 7A 4A 03 0A 01 79 42 0B 08 FE FF FF FF FF FF FF FF FF 01 18 07")); },
       "4A 17 18 07 42 0B 08 FE FF FF FF FF FF FF FF FF 01 4A 03 0A 01 79 52 01 7A"},
  };
  return cases;
}

TEST(RendezvousMessageWrite, GoldenBytes) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write(c.build()), hex(c.bytes));
  }
}

// Every field of the golden bytes is one the parse recognises, and the message writes back the
// same bytes.
TEST(RendezvousMessageParse, GoldenBytesParseBackToTheSameMessage) {
  for (const auto& c : golden_cases()) {
    SCOPED_TRACE(c.name);
    const auto bytes = hex(c.bytes);
    auto m = parse_ok(bytes);
    EXPECT_TRUE(m.unknown_fields().empty());
    if (m.member() != nullptr) {
      EXPECT_TRUE(m.member()->unknown_fields().empty());
    }
    EXPECT_EQ(m.which(), c.build().which());
    EXPECT_EQ(write(m), bytes);
  }
}

// An empty member of each of the 24 types, by its envelope field.
template <std::uint32_t... Offset>
std::vector<RendezvousMessage> rendezvous_message_every_member(std::integer_sequence<std::uint32_t, Offset...>) {
  std::vector<RendezvousMessage> out;
  (out.push_back(RendezvousMessage(RendezvousSub<kFirstMemberField + Offset>{})), ...);
  return out;
}

TEST(RendezvousMessageWrite, MemberTagTakesOneByteUpToField15AndTwoAfter) {
  constexpr std::uint32_t kMembers = kLastMemberField - kFirstMemberField + 1;
  const auto members = rendezvous_message_every_member(std::make_integer_sequence<std::uint32_t, kMembers>{});
  ASSERT_EQ(members.size(), 24u);
  for (std::uint32_t field = kFirstMemberField; field <= kLastMemberField; ++field) {
    const RendezvousMessage& m = members[field - kFirstMemberField];
    std::vector<std::uint8_t> expected;
    if (field <= 15)
      expected = {static_cast<std::uint8_t>(field * 8 + 2), 0x00};
    else
      expected = {static_cast<std::uint8_t>(0x82 + (field - 16) * 8), 0x01, 0x00};
    EXPECT_EQ(write(m), expected) << "field " << field;
    EXPECT_EQ(m.which(), field);
  }
}

TEST(RendezvousMessageParse, LastOfTwoMembersWins) {
  auto m = parse_ok(hex("A2 01 02 08 05 CA 01 02 10 01"));
  ASSERT_EQ(m.which(), 25u);
  EXPECT_EQ(m.get<KeyExchange>()->version(), 1u);
  EXPECT_EQ(m.get<NatTestRequest>(), nullptr);
}

TEST(RendezvousMessageParse, UnrecognisedFieldsAreKeptAndWrittenBack) {
  struct Case {
    const char* name;
    const char* bytes;
  } cases[] = {
      {"envelope field 6 as varint", "30 05"},
      {"fields 1 and 30 of every wire type", "08 96 01 11 01 02 03 04 05 06 07 08 F2 01 02 61 62 F5 01 01 02 03 04"},
      {"sub11 field 5 as bytes is not the oneof", "5A 02 2A 00"},
      {"unknown inside nested message", "AA 01 06 12 04 18 01 20 02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = hex(c.bytes);
    auto m = parse_ok(bytes);
    EXPECT_EQ(write(m), bytes);
  }
  auto m = parse_ok(hex("30 05"));
  EXPECT_EQ(m.which(), 0u);
  EXPECT_EQ(m.unknown_fields().size(), 1u);
  EXPECT_EQ(rendezvous_message_unknown_bytes(m.unknown_fields()), hex("30 05"));

  auto sub11 = parse_ok(hex("5A 02 2A 00"));
  EXPECT_EQ(sub11.get<RendezvousSub11>()->oneof_case(), 0u);
  EXPECT_EQ(sub11.get<RendezvousSub11>()->unknown_fields().size(), 1u);
  EXPECT_EQ(rendezvous_message_unknown_bytes(sub11.get<RendezvousSub11>()->unknown_fields()), hex("2A 00"));
}

TEST(RendezvousMessageParse, OneofSwitchesToTheLastMemberRead) {
  auto m = parse_ok(hex("9A 01 06 22 01 62 2A 01 63"));
  const auto* s = m.get<RendezvousSub19>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->oneof_case(), 5u);
  EXPECT_EQ(s->text(5), "c");
  EXPECT_EQ(s->text(4), "");
  EXPECT_EQ(write(m), hex("9A 01 03 2A 01 63"));
}

TEST(RendezvousMessageParse, SecondNestedMessageReplacesTheFirst) {
  auto m = parse_ok(hex("4A 06 42 02 08 01 42 00"));
  ASSERT_NE(m.get<RendezvousSub9>(), nullptr);
  // Merged, the value 1 of the first would stay.
  EXPECT_EQ(write(m), hex("4A 02 42 00"));
}

TEST(RendezvousMessageParse, BytesTakeAnyOctetAndInt32TakesTenByteNegatives) {
  auto m = parse_ok(hex("C2 01 03 0A 01 FF"));
  EXPECT_EQ(m.get<RendezvousSub24>()->text(1), "\xFF");
  EXPECT_EQ(parse_ok(hex("A2 01 0B 08 FF FF FF FF FF FF FF FF FF 01")).get<NatTestRequest>()->serial(), -1);
}

TEST(RendezvousMessageParse, MemberCutShortBetweenFieldsEndsWithTheInput) {
  auto m = parse_ok(hex("A2 01 05 08 05"));
  EXPECT_EQ(m.get<NatTestRequest>()->serial(), 5);
}

TEST(RendezvousMessageParse, GroupsAreSkippedWithinTheRecursionLimit) {
  auto m = parse_ok(hex("0B 08 01 13 14 0C 30 05"));
  EXPECT_EQ(m.unknown_fields().size(), 1u);
  EXPECT_EQ(rendezvous_message_unknown_bytes(m.unknown_fields()), hex("30 05"));
  EXPECT_TRUE(rendezvous_message_parse(std::vector<std::uint8_t>(100, 0x0B)).has_value());
  auto deep = rendezvous_message_parse(std::vector<std::uint8_t>(101, 0x0B));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), kOverRecursionLimit);
}

TEST(RendezvousMessageParse, DecodeErrors) {
  struct Case {
    const char* name;
    const char* bytes;
    std::string error;
  } cases[] = {
      {"input ends inside a tag", "A2", std::string(kUnexpectedEof)},
      {"input ends inside a member's value", "A2 01 05 08", std::string(kUnexpectedEof)},
      {"bytes longer than the input", "E2 01 03 1A 05 61", std::string(kUnexpectedEof)},
      {"string longer than its message", "E2 01 02 22 05 61 62 63 64 65", std::string(kUnexpectedEof)},
      {"fixed64 cut short", "09 01 02", std::string(kUnexpectedEof)},
      {"end group outside a group", "0C", std::string(kUnexpectedWireType)},
      {"field number 0", "00 01", std::string(kIncorrectTag)},
      {"wire type 6", "0E", std::string(kIncorrectTag)},
      {"wire type 7 inside a member", "A2 01 01 0F", std::string(kIncorrectTag)},
      {"varint of eleven bytes", "08 FF FF FF FF FF FF FF FF FF FF 01", std::string(kIncorrectVarint)},
      {"tenth varint byte above 1", "08 FF FF FF FF FF FF FF FF FF 02", std::string(kIncorrectVarint)},
      {"tag above 32 bits before more input", "FF FF FF FF 10 00", std::string(kIncorrectVarint)},
      {"tag above 32 bits at the end", "FF FF FF FF 10", std::string(kValueTooLargeForU32) + "4563402751"},
      {"uint32 above 32 bits at the end", "CA 01 06 10 80 80 80 80 10",
       std::string(kValueTooLargeForU32) + "4294967296"},
      {"uint32 above 32 bits before more input", "CA 01 06 10 80 80 80 80 10 30 05",
       std::string(kIncorrectVarint)},
      {"string length above 32 bits", "E2 01 07 22 80 80 80 80 10 00", std::string(kIncorrectVarint)},
      {"invalid UTF-8 in a string", "E2 01 03 22 01 FF", std::string(kInvalidUtf8)},
      {"truncated sequence in a string", "AA 01 06 12 04 12 02 ED A0", std::string(kInvalidUtf8)},
      {"encoded surrogate in a string", "AA 01 07 12 05 12 03 ED A0 80", std::string(kInvalidUtf8)},
      {"member length overflows", "A2 01 FF FF FF FF FF FF FF FF FF 01", std::string(kLimitOverflow)},
      {"nested message past its member", "4A 03 42 05 08 01 00 00", std::string(kNewLimitTooLarge)},
      {"int32 of 2^31", "A2 01 06 08 80 80 80 80 08", std::string(kValueTooLargeForI32) + "2147483648"},
      {"int32 of -2^31-1", "A2 01 0B 08 FF FF FF FF F7 FF FF FF FF 01",
       std::string(kValueTooLargeForI32) + "-2147483649"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = rendezvous_message_parse(hex(c.bytes));
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error(), c.error);
  }
}

// Repeated elements and unrecognised fields are held packed; each reads back by index and in
// order, past the every-32nd-element marks, and a non-canonical element is written canonically.
TEST(RendezvousMessageParse, PackedElementsReadBackByIndex) {
  HttpProxyResponse built;
  KeyExchange keys;
  for (int i = 0; i < 70; ++i) {
    built.add_headers(HttpHeader("h" + std::to_string(i), std::string(static_cast<std::size_t>(i) * 3, 'v')));
    keys.add_keys(std::vector<std::uint8_t>(static_cast<std::size_t>(i) * 5, static_cast<std::uint8_t>(i)));
  }
  auto response = parse_ok(write(RendezvousMessage(std::move(built))));
  const auto* h = response.get<HttpProxyResponse>();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->headers_size(), 70u);
  auto key_message = parse_ok(write(RendezvousMessage(std::move(keys))));
  const auto& parsed_keys = key_message.get<KeyExchange>()->keys();
  ASSERT_EQ(parsed_keys.size(), 70u);
  std::size_t walked = 0;
  for (std::string_view key : parsed_keys) {
    EXPECT_EQ(key, std::string(walked * 5, static_cast<char>(walked)));
    ++walked;
  }
  EXPECT_EQ(walked, 70u);
  for (std::size_t i : {0u, 31u, 32u, 33u, 63u, 64u, 69u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(h->headers(i).name(), "h" + std::to_string(i));
    EXPECT_EQ(h->headers(i).value(), std::string(i * 3, 'v'));
    EXPECT_EQ(parsed_keys[i], std::string(i * 5, static_cast<char>(i)));
  }
  EXPECT_THROW(h->headers(70), std::out_of_range);

  // A header naming itself twice with a padded varint keeps the last name, its unknown field
  // after its known ones, the varint in its shortest form.
  auto odd = parse_ok(hex("E2 01 0B 12 09 18 80 00 0A 01 41 0A 01 42"));
  EXPECT_EQ(odd.get<HttpProxyResponse>()->headers(0).name(), "B");
  EXPECT_EQ(write(odd), hex("E2 01 07 12 05 0A 01 42 18 00"));

  // Unrecognised fields of every wire type are held in arrival order, each in its shortest form.
  auto unknown = parse_ok(hex("08 96 01 11 01 02 03 04 05 06 07 08 F2 01 02 61 62 F5 01 01 02 03 04 10 80 80 00"));
  EXPECT_EQ(unknown.unknown_fields().size(), 5u);
  EXPECT_EQ(rendezvous_message_unknown_bytes(unknown.unknown_fields()),
            hex("08 96 01 11 01 02 03 04 05 06 07 08 F2 01 02 61 62 F5 01 01 02 03 04 10 00"));
}

TEST(RendezvousMessage, MemberAccess) {
  KeyExchange k;
  k.add_keys(std::vector<std::uint8_t>{1, 2});
  RendezvousMessage m(std::move(k));
  EXPECT_EQ(m.which(), 25u);
  m.get_mut<KeyExchange>()->set_version(3);
  EXPECT_EQ(m.get<KeyExchange>()->version(), 3u);

  auto taken = m.take<KeyExchange>();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->keys().size(), 1u);
  EXPECT_EQ(m.which(), 0u);
  EXPECT_FALSE(m.take<KeyExchange>().has_value());

  m.set(NatTestRequest{});
  EXPECT_EQ(m.which(), 20u);
  EXPECT_EQ(m.get<KeyExchange>(), nullptr);
}

// An envelope member on a two-byte tag (fields 16 to 29) around `body`.
std::vector<std::uint8_t> member(std::uint32_t field, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(0x82 + (field - 16) * 8), 0x01};
  for (std::uint64_t n = body.size();; n >>= 7) {
    out.push_back(static_cast<std::uint8_t>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0)));
    if (n < 0x80) break;
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<std::uint8_t> repeat(std::initializer_list<std::uint8_t> unit, std::size_t times) {
  std::vector<std::uint8_t> out(unit);
  out.resize(unit.size() * times);
  // Doubling copies: a byte-wise loop of ten megabytes is slow in a sanitised debug build.
  for (std::size_t filled = unit.size(); filled < out.size(); filled *= 2)
    std::memcpy(out.data() + filled, out.data(), std::min(filled, out.size() - filled));
  return out;
}

// Fields of two bytes each that would cost a hundred times that as objects of their own: held
// packed, ten megabytes of them read whole within a few times their size. One case per test, so
// that the runner spreads the slow sanitised parses.
constexpr std::size_t kTinyFields = std::size_t{5} << 20;  // ten megabytes of input

struct TinyFieldsCase {
  const char* label;
  std::vector<std::uint8_t> (*input)();
  std::size_t (*count)(const RendezvousMessage&);
};

const TinyFieldsCase kTinyFieldsCases[] = {
    {"UnknownVarints", [] { return repeat({0x08, 0x00}, kTinyFields); },
     [](const RendezvousMessage& m) { return m.unknown_fields().size(); }},
    {"EmptyKeys", [] { return member(25, repeat({0x0A, 0x00}, kTinyFields)); },
     [](const RendezvousMessage& m) -> std::size_t {
       return m.get<KeyExchange>() ? m.get<KeyExchange>()->keys().size() : 0;
     }},
    {"EmptyHeaders", [] { return member(28, repeat({0x12, 0x00}, kTinyFields)); },
     [](const RendezvousMessage& m) -> std::size_t {
       return m.get<HttpProxyResponse>() ? m.get<HttpProxyResponse>()->headers_size() : 0;
     }},
};

void PrintTo(const TinyFieldsCase& c, std::ostream* out) { *out << c.label; }

class TinyFieldsInBulk : public ::testing::TestWithParam<TinyFieldsCase> {};

TEST_P(TinyFieldsInBulk, StayWithinAFewTimesTheirSize) {
  const TinyFieldsCase& c = GetParam();
  const std::vector<std::uint8_t> input = c.input();
  // What the measuring itself adds, for a message of a few bytes.
  auto baseline = qvb_test::run_measuring_peak_memory([]() -> std::uint8_t {
    return rendezvous_message_parse(hex("A2 01 02 08 05")) ? 0 : 1;
  });
  ASSERT_TRUE(baseline);
  auto run = qvb_test::run_measuring_peak_memory([&]() -> std::uint8_t {
    auto m = rendezvous_message_parse(input);
    if (!m) return 1;
    if (c.count(*m) != kTinyFields) return 2;
    auto written = rendezvous_message_write_to_bytes(*m);
    return written && written->to_vector() == input ? 0 : 3;
  });
  ASSERT_TRUE(run);
  EXPECT_EQ(run->result, 0) << "1: an error, 2: fields lost, 3: written differently";
  EXPECT_LE(run->rise_bytes - baseline->rise_bytes, static_cast<std::int64_t>(8 * input.size()))
      << input.size() << " bytes of input";
}

INSTANTIATE_TEST_SUITE_P(RendezvousMessageParse, TinyFieldsInBulk, ::testing::ValuesIn(kTinyFieldsCases),
                         [](const auto& info) { return std::string(info.param.label); });

// What a message keeps may not pass the fixed cap, however large its frame: past it the parse
// answers an error instead of holding on.
TEST(RendezvousMessageParse, MessageOverTheCapStopsAtTheMemoryBudget) {
  std::vector<std::uint8_t> chunk = {0x0A, 0x80, 0x80, 0x40};  // field 1, one megabyte
  chunk.resize(chunk.size() + (std::size_t{1} << 20), 0x61);
  std::vector<std::uint8_t> input;
  const std::size_t chunks = kDecodeBudgetCap / (std::size_t{1} << 20) + 2;
  for (std::size_t i = 0; i < chunks; ++i) input.insert(input.end(), chunk.begin(), chunk.end());
  auto run = qvb_test::run_measuring_peak_memory([&]() -> std::uint8_t {
    auto m = rendezvous_message_parse(input);
    if (m) return 1;
    return m.error() == kOverMemoryBudget ? 0 : 2;
  });
  ASSERT_TRUE(run);
  EXPECT_EQ(run->result, 0) << "1: decoded whole, 2: another error";
  EXPECT_LE(run->rise_bytes, static_cast<std::int64_t>(4 * input.size()));

  // A message that fits its budget still reads: five hundred headers are within the slack.
  std::vector<std::uint8_t> few = {0xE2, 0x01, 0xE8, 0x07};  // 1000 bytes follow
  for (int i = 0; i < 500; ++i) few.insert(few.end(), {0x12, 0x00});
  auto parsed = rendezvous_message_parse(few);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
}

}  // namespace
