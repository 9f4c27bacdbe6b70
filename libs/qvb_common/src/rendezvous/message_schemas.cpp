// Field tables of the rendezvous family. Rows stand in write order: oneof members come after
// every other field of their message, so that order is not always the order of numbers.
#include <array>
#include <cassert>
#include <memory>

#include "qvb_common/rendezvous/rendezvous_message.h"

namespace qvb_common::rendezvous {

namespace {

using F = FieldType;

template <class T>
std::unique_ptr<ProtoMessage> make_typed() {
  return std::make_unique<T>();
}

constexpr FieldSchema str(std::uint32_t n) { return {n, F::String}; }
constexpr FieldSchema bytes(std::uint32_t n) { return {n, F::Bytes}; }
constexpr FieldSchema i32(std::uint32_t n) { return {n, F::Int32}; }
constexpr FieldSchema u32(std::uint32_t n) { return {n, F::UInt32}; }
constexpr FieldSchema i64(std::uint32_t n) { return {n, F::Int64}; }
constexpr FieldSchema boolean(std::uint32_t n) { return {n, F::Bool}; }
constexpr FieldSchema repeated(FieldSchema f) {
  f.repeated = true;
  return f;
}
constexpr FieldSchema oneof(FieldSchema f) {
  f.oneof = true;
  return f;
}
constexpr FieldSchema message(std::uint32_t n, const MessageSchema& m) { return {n, F::Message, false, false, &m}; }

extern const MessageSchema kHttpHeader;
extern const MessageSchema kSingleInt64;
extern const MessageSchema kSingleString;
extern const MessageSchema kSub14;

constexpr std::array kHttpHeaderFields{str(1), str(2)};
constexpr std::array kSingleInt64Fields{i64(1)};
constexpr std::array kSingleStringFields{str(1)};

constexpr std::array kSub6{str(1), i32(2)};
constexpr std::array kSub7{boolean(2)};
constexpr std::array kSub8{str(1), i32(2), str(3),     i32(4),   str(5),  str(6),
                           i32(7), boolean(8), i32(9), bytes(10), str(11), str(12)};
constexpr std::array kSub9{bytes(1),  str(2),   i32(3), i32(4), boolean(5), i32(6), bytes(7),
                           message(8, kSingleInt64), message(9, kSingleString), str(10)};
constexpr std::array kSub10{bytes(1), str(2), str(3), i32(4), str(5), i32(6), bytes(7), str(8)};
constexpr std::array kSub11Fields{bytes(1), bytes(2), i32(3),   str(4),    str(7),
                                  i32(8),   boolean(9), i32(10), bytes(11), str(12),
                                  oneof(i32(5)), oneof(boolean(6))};
constexpr std::array kSub12{bytes(1), str(2), bytes(3), message(4, kSingleInt64), message(5, kSingleString)};
constexpr std::array kSub13{bytes(1), bytes(2), str(3), str(4), str(5), bytes(6)};
constexpr std::array kSub14Fields{i32(1), repeated(str(2))};
constexpr std::array kSub15{str(1), bytes(2), bytes(3), str(4), boolean(5)};
constexpr std::array kSub16{i32(1), i32(2)};
constexpr std::array kSub17{str(1)};
constexpr std::array kSub18{str(1), str(2), bytes(3), str(4), boolean(5), str(6), i32(7), str(8),
                            message(9, kSingleInt64), message(10, kSingleString), str(11)};
constexpr std::array kSub19{bytes(1), str(2),    str(3), str(6),   str(7),       i32(9),
                            bytes(10), i32(11), str(12), oneof(str(4)), oneof(bytes(5))};
constexpr std::array kNatTestRequest{i32(1)};
constexpr std::array kNatTestResponse{i32(1), message(2, kSub14)};
constexpr std::array kSub22{str(1), str(2), str(3), str(4), str(5), str(6), str(7)};
constexpr std::array kSub23{str(1), repeated(str(2))};
constexpr std::array kSub24{bytes(1)};
constexpr std::array kKeyExchange{repeated(bytes(1)), u32(2), bytes(3)};
constexpr std::array kSub26{str(1)};
constexpr std::array kHttpProxyRequest{str(1), str(2), repeated(message(3, kHttpHeader)), bytes(4)};
constexpr std::array kHttpProxyResponse{i32(1), repeated(message(2, kHttpHeader)), bytes(3), str(4)};
constexpr std::array kSub29{str(1), bytes(2), str(3), str(4)};

const MessageSchema kHttpHeader{"HttpHeader", 0, kHttpHeaderFields, &make_typed<HttpHeader>};
const MessageSchema kSingleInt64{"SingleInt64", 0, kSingleInt64Fields, &make_typed<SingleInt64>};
const MessageSchema kSingleString{"SingleString", 0, kSingleStringFields, &make_typed<SingleString>};
const MessageSchema kSub14{"RendezvousSub14", 14, kSub14Fields, &make_typed<RendezvousSub14>};

const std::array<MessageSchema, kLastMemberField - kFirstMemberField + 1> kMembers{{
    {"RendezvousSub6", 6, kSub6, &make_typed<RendezvousSub6>},
    {"RendezvousSub7", 7, kSub7, &make_typed<RendezvousSub7>},
    {"RendezvousSub8", 8, kSub8, &make_typed<RendezvousSub8>},
    {"RendezvousSub9", 9, kSub9, &make_typed<RendezvousSub9>},
    {"RendezvousSub10", 10, kSub10, &make_typed<RendezvousSub10>},
    {"RendezvousSub11", 11, kSub11Fields, &make_typed<RendezvousSub11>},
    {"RendezvousSub12", 12, kSub12, &make_typed<RendezvousSub12>},
    {"RendezvousSub13", 13, kSub13, &make_typed<RendezvousSub13>},
    {},  // 14: kSub14, shared with NatTestResponse
    {"RendezvousSub15", 15, kSub15, &make_typed<RendezvousSub15>},
    {"RendezvousSub16", 16, kSub16, &make_typed<RendezvousSub16>},
    {"RendezvousSub17", 17, kSub17, &make_typed<RendezvousSub17>},
    {"RendezvousSub18", 18, kSub18, &make_typed<RendezvousSub18>},
    {"RendezvousSub19", 19, kSub19, &make_typed<RendezvousSub19>},
    {"NatTestRequest", 20, kNatTestRequest, &make_typed<NatTestRequest>},
    {"NatTestResponse", 21, kNatTestResponse, &make_typed<NatTestResponse>},
    {"RendezvousSub22", 22, kSub22, &make_typed<RendezvousSub22>},
    {"RendezvousSub23", 23, kSub23, &make_typed<RendezvousSub23>},
    {"RendezvousSub24", 24, kSub24, &make_typed<RendezvousSub24>},
    {"KeyExchange", 25, kKeyExchange, &make_typed<KeyExchange>},
    {"RendezvousSub26", 26, kSub26, &make_typed<RendezvousSub26>},
    {"HttpProxyRequest", 27, kHttpProxyRequest, &make_typed<HttpProxyRequest>},
    {"HttpProxyResponse", 28, kHttpProxyResponse, &make_typed<HttpProxyResponse>},
    {"RendezvousSub29", 29, kSub29, &make_typed<RendezvousSub29>},
}};

}  // namespace

const MessageSchema& member_schema(std::uint32_t field) {
  assert(field >= kFirstMemberField && field <= kLastMemberField);
  if (field == 14) return kSub14;
  return kMembers[field - kFirstMemberField];
}

const MessageSchema& HttpHeader::schema() { return kHttpHeader; }
const MessageSchema& SingleInt64::schema() { return kSingleInt64; }
const MessageSchema& SingleString::schema() { return kSingleString; }

}  // namespace qvb_common::rendezvous
