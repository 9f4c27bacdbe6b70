// Reading native objects, decoding results, and the small value types of the bridge.
#include <gtest/gtest.h>

#include <QSet>

#include "bridge_test_support.h"
#include "generated_bridge/bridge_errors.h"
#include "generated_bridge/cobject_reader.h"
#include "generated_bridge/result_decoders.h"
#include "generated_bridge/session_id.h"

namespace kestrine::bridge {
namespace {

using testing::CObjectArena;

std::vector<uint8_t> le(std::initializer_list<int64_t> values, int width) {
  std::vector<uint8_t> out;
  for (int64_t v : values)
    for (int b = 0; b < width; ++b) out.push_back(static_cast<uint8_t>((static_cast<uint64_t>(v) >> (8 * b)) & 0xff));
  return out;
}

template <typename T>
std::vector<uint8_t> raw(std::initializer_list<T> values) {
  std::vector<uint8_t> out(values.size() * sizeof(T));
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

TEST(ObjectReader, ReadsEveryKind) {
  CObjectArena a;
  DrelmCObject* weirdTrue = a.boolean(true);
  reinterpret_cast<uint8_t*>(&weirdTrue->value.as_bool)[0] = 2;  // any non-zero byte is true
  struct Case {
    const char* name;
    DrelmCObject* object;
    CoreValue::Kind kind;
    QString text;
  };
  const Case cases[] = {
      {"null", a.null(), CoreValue::Kind::Null, "null"},
      {"false", a.boolean(false), CoreValue::Kind::Bool, "false"},
      {"non-zero byte", weirdTrue, CoreValue::Kind::Bool, "true"},
      {"int32", a.i32(-7), CoreValue::Kind::Int, "-7"},
      {"int64", a.i64(int64_t{1} << 40), CoreValue::Kind::Int, "1099511627776"},
      {"double", a.f64(1.5), CoreValue::Kind::Double, "1.5"},
      {"text", a.text("h\xc3\xa9llo"), CoreValue::Kind::Text, QString::fromUtf8("h\xc3\xa9llo")},
      {"empty array", a.array({}), CoreValue::Kind::Array, "[]"},
      {"nested array", a.array({a.i32(1), a.array({a.text("x"), a.null()})}), CoreValue::Kind::Array, "[1, [x, null]]"},
      {"byte data", a.typed(DrelmTypedData_kByteData, {1, 255}, 2), CoreValue::Kind::TypedList, "[1, 255]"},
      {"int8", a.typed(DrelmTypedData_kInt8, {0xff, 5}, 2), CoreValue::Kind::TypedList, "[-1, 5]"},
      {"uint8", a.bytes({0, 200}), CoreValue::Kind::TypedList, "[0, 200]"},
      {"int16", a.typed(DrelmTypedData_kInt16, le({-2, 300}, 2), 2), CoreValue::Kind::TypedList, "[-2, 300]"},
      {"uint16", a.typed(DrelmTypedData_kUint16, le({65535}, 2), 1), CoreValue::Kind::TypedList, "[65535]"},
      {"int32 list", a.typed(DrelmTypedData_kInt32, le({-5, 70000}, 4), 2), CoreValue::Kind::TypedList, "[-5, 70000]"},
      {"uint32 list", a.typed(DrelmTypedData_kUint32, le({4000000000}, 4), 1), CoreValue::Kind::TypedList,
       "[4000000000]"},
      {"int64 list", a.typed(DrelmTypedData_kInt64, le({-1}, 8), 1), CoreValue::Kind::TypedList, "[-1]"},
      {"uint64 list", a.typed(DrelmTypedData_kUint64, le({1 << 20}, 8), 1), CoreValue::Kind::TypedList, "[1048576]"},
      {"float32 list", a.typed(DrelmTypedData_kFloat32, raw<float>({0.5f}), 1), CoreValue::Kind::TypedList, "[0.5]"},
      {"float64 list", a.typed(DrelmTypedData_kFloat64, raw<double>({2.25}), 1), CoreValue::Kind::TypedList, "[2.25]"},
      {"empty typed", a.typed(DrelmTypedData_kInt32, {}, 0), CoreValue::Kind::TypedList, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CoreValue v = readCObject(c.object, ExternalData::Adopt);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_EQ(v.toString(), c.text);
  }
}

TEST(ObjectReader, RejectsUnknownKindsAndElementTypes) {
  CObjectArena a;
  struct Case {
    DrelmCObject* object;
    const char* error;
  };
  const Case cases[] = {
      {a.ofKind(9), "Can't read invalid data type 9"},
      {a.ofKind(-1), "Can't read invalid data type -1"},
      {a.typed(3, {1}, 1), "Can't read invalid typed data type 3"},
      {a.typed(12, {1}, 1), "Can't read invalid typed data type 12"},
      {a.external(12, nullptr, 0, nullptr, nullptr), "Can't read invalid typed data type 12"},
      // A bad element fails the whole array.
      {a.array({a.i32(1), a.ofKind(42)}), "Can't read invalid data type 42"},
      {a.typed(DrelmTypedData_kInt32, {}, -1), "Can't read invalid length -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    try {
      readCObject(c.object, ExternalData::Adopt);
      ADD_FAILURE() << "no error";
    } catch (const ReplyFormatError& e) {
      EXPECT_EQ(e.text(), QString::fromUtf8(c.error));
    }
  }
}

// A core bug that nests arrays without end, or points an array at itself, must fail the read
// instead of running the UI out of stack.
TEST(ObjectReader, BoundsTheNestingOfArrays) {
  CObjectArena a;
  auto nested = [&](int levels) {
    DrelmCObject* o = a.i32(7);
    for (int i = 0; i < levels; ++i) o = a.array({o});
    return o;
  };
  const CoreValue deepest = readCObject(nested(kMaxCObjectDepth), ExternalData::Adopt);
  const CoreValue* inner = &deepest;
  for (int i = 0; i < kMaxCObjectDepth; ++i) {
    ASSERT_TRUE(inner->isArray());
    inner = &inner->toArray().at(0);
  }
  EXPECT_EQ(inner->toInt(), 7);

  DrelmCObject* cyclic = a.array({a.i32(1), nullptr});
  cyclic->value.as_array.values[1] = cyclic;
  const std::string tooDeep = "Can't read an object nested deeper than " + std::to_string(kMaxCObjectDepth);
  for (DrelmCObject* o : {nested(kMaxCObjectDepth + 1), cyclic}) {
    try {
      readCObject(o, ExternalData::Adopt);
      ADD_FAILURE() << "no error";
    } catch (const ReplyFormatError& e) {
      EXPECT_EQ(e.text(), QString::fromStdString(tooDeep));
    }
  }
}

// Arrays may share elements, so a few objects can stand for a tree of millions; lengths and sizes
// past the limits fail before anything is reserved or copied.
TEST(ObjectReader, BoundsWhatOneReadCopies) {
  CObjectArena a;
  DrelmCObject* shared = a.text("x");
  for (int i = 0; i < 20; ++i) shared = a.array({shared, shared});  // 2^21 values in 41 objects
  DrelmCObject* longArray = a.array({a.i32(1)});
  longArray->value.as_array.length = kMaxCObjectValues + 1;
  DrelmCObject* bigList = a.typed(DrelmTypedData_kUint8, {1}, kMaxCObjectBytes + 1);
  for (DrelmCObject* o : {shared, longArray, bigList}) {
    try {
      readCObject(o, ExternalData::Adopt);
      ADD_FAILURE() << "no error";
    } catch (const ReplyFormatError& e) {
      EXPECT_EQ(e.text(), QStringLiteral("Can't read an object larger than the reader's limits"));
    }
  }
  // Well within the limits, shared elements read as copies.
  DrelmCObject* small = a.text("x");
  for (int i = 0; i < 10; ++i) small = a.array({small, small});
  const CoreValue v = readCObject(small, ExternalData::Adopt);
  EXPECT_EQ(v.toArray().size(), 2u);
  EXPECT_EQ(v.toArray()[1].toArray()[0].toArray().size(), 2u);
}

struct ReleaseLog {
  int calls = 0;
  int64_t count = -1;
};

void recordRelease(int64_t count, void* peer) {
  auto* log = static_cast<ReleaseLog*>(peer);
  ++log->calls;
  log->count = count;
}

TEST(ObjectReader, ExternalDataIsWrappedInPlaceAndReleasedOnceWhenDropped) {
  CObjectArena a;
  alignas(4) uint8_t storage[8] = {1, 0, 0, 0, 2, 0, 0, 0};
  ReleaseLog log;
  {
    const CoreValue v = readCObject(a.external(DrelmTypedData_kInt32, storage, 2, &log, recordRelease),
                                    ExternalData::Adopt);
    const CoreValue copy = v;  // copies share the one buffer
    EXPECT_EQ(v.toTypedList().bytes().data(), storage);
    EXPECT_EQ(v.toTypedList().at<int32_t>(1), 2);
    EXPECT_EQ(log.calls, 0);
  }
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.count, 2);

  // Borrowed (a message for a port that turned out closed) stays the core's.
  ReleaseLog borrowed;
  { readCObject(a.external(DrelmTypedData_kUint8, storage, 8, &borrowed, recordRelease), ExternalData::Borrow); }
  EXPECT_EQ(borrowed.calls, 0);
}

TEST(ResultDecoders, AcceptTheirKindsAndRejectOthers) {
  CObjectArena a;
  auto v = [](DrelmCObject* o) { return readCObject(o, ExternalData::Adopt); };
  EXPECT_EQ(decodeString(v(a.text("x"))), "x");
  EXPECT_EQ(decodeOptString(v(a.null())), std::nullopt);
  EXPECT_EQ(decodeBool(v(a.boolean(true))), true);
  EXPECT_EQ(decodeOptBool(v(a.null())), std::nullopt);
  EXPECT_EQ(decodeI32(v(a.i64(-3))), -3);  // either integer kind
  EXPECT_EQ(decodeOptI32(v(a.i32(4))), 4);
  EXPECT_EQ(decodeI64(v(a.i32(9))), 9);
  EXPECT_EQ(decodeUsize(v(a.i64(int64_t{1} << 33))), uint64_t{1} << 33);
  EXPECT_EQ(decodeF64(v(a.f64(0.25))), 0.25);
  EXPECT_EQ(decodeStringList(v(a.array({a.text("a"), a.text("")}))), (QStringList{"a", ""}));
  EXPECT_EQ(decodeStringList(v(a.array({}))), QStringList{});
  const auto ints = decodeOptInt32List(v(a.typed(DrelmTypedData_kInt32, le({7, -8}, 4), 2)));
  ASSERT_TRUE(ints.has_value());
  EXPECT_EQ(ints->size(), 2);
  EXPECT_EQ(ints->at<int32_t>(1), -8);
  EXPECT_EQ(decodeOptInt32List(v(a.null())), std::nullopt);

  struct Bad {
    const char* name;
    std::function<void()> decode;
  };
  const Bad bad[] = {
      {"String from int", [&] { decodeString(v(a.i32(1))); }},
      {"String from null", [&] { decodeString(v(a.null())); }},
      {"bool from int", [&] { decodeBool(v(a.i32(1))); }},
      {"i32 from double", [&] { decodeI32(v(a.f64(1))); }},
      {"i32 out of range", [&] { decodeI32(v(a.i64(int64_t{1} << 31))); }},
      {"usize negative", [&] { decodeUsize(v(a.i64(-1))); }},
      {"f64 from int", [&] { decodeF64(v(a.i32(1))); }},
      {"StringList with an int", [&] { decodeStringList(v(a.array({a.text("a"), a.i32(1)}))); }},
      {"StringList from text", [&] { decodeStringList(v(a.text("a"))); }},
      {"Int32List of bytes", [&] { decodeOptInt32List(v(a.bytes({1}))); }},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_THROW(b.decode(), ReplyFormatError);
  }
}

// The error of a wrong answer shows a small value whole and only the start of a large one.
TEST(ResultDecoders, ErrorsShowTheStartOfALargeAnswer) {
  CObjectArena a;
  auto error = [](const CoreValue& value) {
    try {
      decodeString(value);
    } catch (const ReplyFormatError& e) {
      return e.text();
    }
    return QStringLiteral("no error");
  };
  EXPECT_EQ(error(readCObject(a.array({a.i32(1), a.array({a.text("x"), a.null()})}), ExternalData::Adopt)),
            QStringLiteral("Expected String, got List: [1, [x, null]]"));
  std::vector<DrelmCObject*> many(100000, a.i32(7));
  const QString manyText = error(readCObject(a.array(many), ExternalData::Adopt));
  EXPECT_TRUE(manyText.startsWith(QStringLiteral("Expected String, got List: [7, 7, 7, "))) << manyText.toStdString();
  EXPECT_TRUE(manyText.endsWith(QStringLiteral("..."))) << manyText.toStdString();
  EXPECT_LT(manyText.size(), 300);
  const QString bytesText = error(readCObject(a.bytes(std::vector<uint8_t>(1 << 20, 9)), ExternalData::Adopt));
  EXPECT_TRUE(bytesText.startsWith(QStringLiteral("Expected String, got TypedData: [9, 9, "))) << bytesText.toStdString();
  EXPECT_LT(bytesText.size(), 300);
}

TEST(ResultDecoders, CursorShapeNeedsExactlyFiveElements) {
  CObjectArena a;
  auto v = [](DrelmCObject* o) { return readCObject(o, ExternalData::Adopt); };
  const auto shape = decodeOptCursorShape(v(a.array({a.i32(1), a.i32(2), a.i32(3), a.i32(4), a.bytes({9, 8})})));
  ASSERT_TRUE(shape.has_value());
  EXPECT_EQ(shape->hotx, 1);
  EXPECT_EQ(shape->hoty, 2);
  EXPECT_EQ(shape->width, 3);
  EXPECT_EQ(shape->height, 4);
  EXPECT_EQ(CoreValue(shape->colors).toString(), "[9, 8]");
  EXPECT_EQ(decodeOptCursorShape(v(a.null())), std::nullopt);

  for (int length : {4, 6}) {
    std::vector<DrelmCObject*> items;
    for (int i = 0; i < length; ++i) items.push_back(a.i32(i));
    try {
      decodeOptCursorShape(v(a.array(items)));
      ADD_FAILURE() << "no error for " << length;
    } catch (const ReplyFormatError& e) {
      EXPECT_EQ(e.text(), QStringLiteral("unexpected arr length: expect 5 but see ") + QString::number(length));
    }
  }
}

TEST(EventToUI, DecodesEveryKindAndRejectsUnknownTags) {
  CObjectArena a;
  auto v = [](DrelmCObject* o) { return readCObject(o, ExternalData::Adopt); };
  const EventToUI event = decodeEventToUI(v(a.array({a.i32(0), a.text("{\"name\":\"x\"}")})));
  const EventToUI rgba = decodeEventToUI(v(a.array({a.i32(1), a.i64(2)})));
  const EventToUI texture = decodeEventToUI(v(a.array({a.i32(2), a.i32(1), a.boolean(true)})));
  const EventToUI cursor = decodeEventToUI(
      v(a.array({a.i32(3), a.text("c1"), a.i32(1), a.i32(2), a.i32(3), a.i32(4), a.bytes({255, 0})})));
  ASSERT_NE(event.event(), nullptr);
  EXPECT_EQ(event.event()->field0, R"({"name":"x"})");
  ASSERT_NE(rgba.rgba(), nullptr);
  EXPECT_EQ(rgba.rgba()->field0, 2u);
  ASSERT_NE(texture.texture(), nullptr);
  EXPECT_EQ(texture.texture()->field0, 1u);
  EXPECT_TRUE(texture.texture()->field1);
  const EventToUI::Cursor* c = cursor.cursor();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id, "c1");
  EXPECT_EQ((std::vector<int32_t>{c->hotx, c->hoty, c->width, c->height}), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(CoreValue(c->colors).toString(), "[255, 0]");
  for (const EventToUI* other : {&event, &rgba, &texture}) EXPECT_EQ(other->cursor(), nullptr);

  try {
    decodeEventToUI(v(a.array({a.i32(4), a.text("x")})));
    ADD_FAILURE() << "no error";
  } catch (const ReplyFormatError& e) {
    EXPECT_EQ(e.text(), "unreachable");
  }
  EXPECT_THROW(decodeEventToUI(v(a.array({a.i32(2), a.i32(1)}))), ReplyFormatError);  // texture without its flag
  EXPECT_THROW(decodeEventToUI(v(a.array({a.i32(1), a.text("0")}))), ReplyFormatError);
}

TEST(SessionIdTest, IsLowerCaseCanonicalTextAndSixteenBytes) {
  const auto id = SessionId::fromText("0123ABCD-4567-489A-8BCD-EF0123456789");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->text(), "0123abcd-4567-489a-8bcd-ef0123456789");
  EXPECT_EQ(id->bytes().toHex(), "0123abcd4567489a8bcdef0123456789");

  for (const char* bad : {"", "not-a-uuid", "{0123abcd-4567-489a-8bcd-ef0123456789}", "0123abcd4567489a8bcdef0123456789",
                          "0123abcd-4567-489a-8bcd-ef012345678g"}) {
    EXPECT_FALSE(SessionId::fromText(bad).has_value()) << bad;
  }
  const SessionId fresh = SessionId::generate();
  EXPECT_EQ(fresh.text().size(), 36);
  EXPECT_EQ(fresh.text(), fresh.text().toLower());
  EXPECT_EQ(SessionId::fromText(fresh.text()), fresh);
}

TEST(CoreCallErrorTest, TextListsCodeMessageAndDetails) {
  EXPECT_EQ(CoreCallError("C", "M").text(), "C, M, null");
  EXPECT_EQ(CoreCallError("C", "M", CoreValue("D")).text(), "C, M, D");
  EXPECT_FALSE(CoreCallError("C", "M").details().has_value());
}

}  // namespace
}  // namespace kestrine::bridge
