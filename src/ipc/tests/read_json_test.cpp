#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "ipc/read_json.h"
#include "ipc/send_frame.h"
#include "ipc/tests/catalogue_samples.h"
#include "ipc/write_json.h"
#include "qvb_common/bytes_codec.h"
#include "qvb_common/json/toml_json.h"
#include "support/peak_memory.h"
#include "support/test_env.h"

namespace libkestrine::ipc {
namespace {

using namespace samples;

// {"t":"X","c":C} -> {"c":C,"t":"X"}; {"t":"X"} stays.
std::string content_first(const std::string& text) {
  const size_t c = text.find(",\"c\":");
  if (c == std::string::npos) return text;
  const std::string tag = text.substr(1, c - 1);
  const std::string content = text.substr(c + 5, text.size() - c - 6);
  return "{\"c\":" + content + "," + tag + "}";
}

// {"t":"X","c":C} -> ["X",C]; unit kinds carry null in this form.
std::string array_form(const std::string& text) {
  const size_t name_end = text.find('"', 6);
  const std::string name = text.substr(6, name_end - 6);
  const size_t c = text.find(",\"c\":");
  const std::string content = c == std::string::npos ? "null" : text.substr(c + 5, text.size() - c - 6);
  return "[\"" + name + "\"," + content + "]";
}

std::string reread(const std::string& text) {
  auto d = read_data_message(text);
  if (!d) return "error: " + d.error().display();
  return data_to_json(*d);
}

TEST(ReadDataMessageTest, EveryKindReadsBackInEveryLayout) {
  for (const auto& g : golden_table()) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(reread(g.text), g.text);
    EXPECT_EQ(reread(content_first(g.text)), g.text) << content_first(g.text);
    EXPECT_EQ(reread(array_form(g.text)), g.text) << array_form(g.text);
  }
}

TEST(ReadDataMessageTest, NestedVariantsReadBackInEveryLayout) {
  const std::vector<Data> messages = {
      kind::FS{fs::NewWrite{"p", 1, 2, {{"a.txt", 10}, {"b", 0}}, true, 99, 3}},
      kind::FS{fs::WriteBlock{1, 2, Bytes{0, 255}, true}},
      kind::FS{fs::CheckDigest{1, 2, 3, 4, true, false}},
      kind::FS{fs::SendConfirm{Bytes{1, 2, 3}}},
      kind::FS{fs::SendConfirmForRead{1, 2, true, 7, 3}},
      kind::FS{fs::Rename{1, "a", "b"}},
      kind::Keyboard{keyboard::Sequence{"abc"}},
      kind::Keyboard{keyboard::KeyClick{KeyLayout{U'é'}}},
      kind::Keyboard{keyboard::KeyUp{KeyRaw{65535}}},
      kind::Mouse{mouse::Click{MouseButton::ScrollRight}},
      kind::Mouse{mouse::ScrollY{-3}},
      kind::Mouse{mouse::Refresh{}},
      kind::DataPortableService{portable_service::ConnCount{}},
      kind::DataPortableService{portable_service::ConnCount{5}},
      kind::DataPortableService{portable_service::Mouse{{Bytes{1}, -1, "x", 4u, true, false}}},
      kind::DataPortableService{portable_service::Pointer{{Bytes{1, 2}, 7}}},
      kind::DataPortableService{portable_service::Key{Bytes{9}}},
      kind::DataPortableService{portable_service::CmShowElevation{true}},
      kind::Whiteboard{{"w", custom_event::Cursor{make_cursor(1.5f, -2.f, 0xff00ff00u, 1, "t")}}},
      kind::TrustedDeviceManagement{trusted_device_command::Remove{{id_with_last(1), id_with_last(255)}}},
      kind::TrustedDeviceResponse{Outcome<TrustedDeviceReply>(trusted_device_reply::Devices{"[]"})},
      kind::TrustedDeviceResponse{Outcome<TrustedDeviceReply>(tl::unexpected(std::string("no")))},
      kind::SwitchSidesUuid{{"a", "b", SwitchSidesUuidUse::Consume, true}},
      kind::Socks{std::nullopt},
  };
  for (const auto& m : messages) {
    const std::string text = data_to_json(m);
    SCOPED_TRACE(text);
    EXPECT_EQ(reread(text), text);
    EXPECT_EQ(reread(content_first(text)), text);
    EXPECT_EQ(reread(array_form(text)), text);
  }
}

TEST(ReadDataMessageTest, NonFiniteCursorIsReplacedBeforeWriting) {
  const Cursor c = make_cursor(NAN, INFINITY, 1, 2, "x");
  EXPECT_EQ(c.x, 0.0f);
  EXPECT_EQ(c.y, 0.0f);
  const std::string text = data_to_json(kind::Whiteboard{{"w", custom_event::Cursor{c}}});
  EXPECT_EQ(reread(text), text);
  // A raw non-finite coordinate is written as 0 too, with a warning, so the message reads back.
  qvb_test::LogCapture logs;
  const std::string raw = data_to_json(kind::Whiteboard{{"w", custom_event::Cursor{{NAN, 2.5f, 0, 0, ""}}}});
  EXPECT_EQ(raw, R"({"t":"Whiteboard","c":["w",{"t":"Cursor","c":{"t":"Cursor","x":0.0,"y":2.5,"argb":0,"btns":0,"text":""}}]})");
  EXPECT_EQ(reread(raw), raw);
  EXPECT_EQ(logs.count("non-finite cursor coordinate x"), 1);
}

// Values the settings file or the readers give that the JSON form cannot carry as they are: what
// is written reads back to the same text, only the uncarried value is gone, and a warning says so.
TEST(ReadDataMessageTest, ConfigValuesThatJsonCannotCarryAreLeftOutAlone) {
  struct Case {
    const char* grants;   // trusted_devices_v2 as the settings file holds it
    const char* written;  // the member as written; nullptr: left out
    int warnings;
  };
  const Case cases[] = {
      {R"({ a = 1, "$__toml_private_datetime" = "x" })", R"({"a":1,"$__toml_private_datetime":"x"})", 0},
      {R"({ t = { b = [2], "$__toml_private_datetime" = { z = 1 } } })", R"({"t":{"b":[2],"$__toml_private_datetime":{"z":1}}})", 0},
      {R"({ "$__toml_private_datetime" = 5 })", "{}", 1},
      {R"({ a = nan, b = 1 })", R"({"b":1})", 1},
      {R"({ a = [-inf, 2, inf] })", R"({"a":[2]})", 2},
      {R"({ t = { n = -nan } })", R"({"t":{}})", 1},
      {"inf", nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grants);
    auto file = toml::parse(std::string("trusted_devices_v2 = ") + c.grants);
    Config2 record;
    record.serial = 3;
    record.trusted_devices_v2 = TomlValue::from_node(*file.get("trusted_devices_v2"));
    qvb_test::LogCapture logs;
    const std::string written = data_to_json(kind::SyncConfig{ConfigPair{Config{}, record}});
    if (c.written)
      EXPECT_NE(written.find(std::string(R"("trusted_devices_v2":)") + c.written + ","), std::string::npos) << written;
    else
      EXPECT_EQ(written.find("trusted_devices_v2"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("serial":3,)"), std::string::npos) << written;
    EXPECT_EQ(reread(written), written);
    EXPECT_EQ(logs.count("JSON cannot carry it") + logs.count("Left out the table key"), c.warnings);
  }
  // A datetime key beside others, as the readers take it, writes back to what reads the same.
  const std::string beside = R"({"t":"SyncConfig","c":[{},{"trusted_devices_v2":{"a":1,"$__toml_private_datetime":"x"}}]})";
  const std::string written = reread(beside);
  EXPECT_NE(written.find(R"("trusted_devices_v2":{"a":1,"$__toml_private_datetime":"x"})"), std::string::npos) << written;
  EXPECT_EQ(reread(written), written);
}

// Content that comes before its tag is held until the tag says how to read it; what it may take
// is bounded, so a long content answers an error instead of taking memory without end.
TEST(ReadDataMessageTest, ContentCapturedBeforeItsTagStaysWithinItsBudget) {
  std::string text = R"({"c":[)";
  for (int i = 0; i < (2 << 20); ++i) text += "0,";
  text += R"(0],"t":"ChatMessage"})";
  auto run = qvb_test::run_measuring_peak_memory([&]() -> std::uint8_t {
    auto d = read_data_message(text);
    if (d) return 1;
    return d.error().display().find(qvb_common::json::kCaptureTooLarge) != std::string::npos ? 0 : 2;
  });
  ASSERT_TRUE(run);
  EXPECT_EQ(run->result, 0) << "1: read whole, 2: another error";
  // Four megabytes of text; without the budget the capture takes about 370 MB.
  EXPECT_LT(run->rise_bytes, std::int64_t{160} << 20);

  // A content within the budget still reads after its tag.
  EXPECT_EQ(reread(R"({"c":{"text":"hi"},"t":"ChatMessage"})"), R"({"t":"ChatMessage","c":{"text":"hi"}})");
}

// Two processes: the child sends the whole catalogue over a socket pair as frames; the parent
// decodes every frame and compares it with what it would have written itself.
TEST(ReadDataMessageTest, TwoProcessesExchangeTheCatalogueOverASocketPair) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const auto table = golden_table();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    std::vector<uint8_t> pending;
    int status = 0;
    for (const auto& g : table) {
      if (!send_data(fds[1], pending, g.message)) status = 1;
    }
    close(fds[1]);
    _exit(status);
  }
  close(fds[1]);
  qvb_common::BytesCodec codec;
  qvb_common::BytesMut buffer;
  size_t received = 0;
  uint8_t chunk[4096];
  while (true) {
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(std::span<const uint8_t>(chunk, static_cast<size_t>(n)));
    while (true) {
      auto frame = qvb_common::frame_decode(codec, buffer);
      ASSERT_TRUE(frame.has_value());
      if (!frame->has_value()) break;
      const auto& payload = frame->value();
      const std::string text(reinterpret_cast<const char*>(payload.data()), payload.size());
      ASSERT_LT(received, table.size());
      auto message = read_data_message(text);
      ASSERT_TRUE(message.has_value()) << text;
      EXPECT_EQ(message->index(), table[received].message.index());
      EXPECT_EQ(data_to_json(*message), table[received].text);
      ++received;
    }
  }
  close(fds[0]);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(received, table.size());
}

}  // namespace
}  // namespace libkestrine::ipc
