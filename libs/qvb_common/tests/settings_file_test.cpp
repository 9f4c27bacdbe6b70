#include "qvb_common/config/settings_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "config/settings_file_internal.h"
#include "qvb_common/config/user_database.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace qvb_common::config;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A small record with one field of each reading rule: a lenient text, a strict integer and a
// map written as a table.
struct TestRecord {
  std::string name = "default";
  std::map<std::string, std::string> options;
  std::int64_t count = 0;

  bool operator==(const TestRecord&) const = default;

  static std::span<const std::string_view> field_order() {
    static constexpr std::array<std::string_view, 3> order{"name", "options", "count"};
    return order;
  }

  static std::optional<TestRecord> from_toml(const toml::table& t) {
    TestRecord r;
    if (auto* s = t["name"].as_string()) r.name = s->get();
    if (auto* c = t.get("count")) {
      if (!c->is_integer()) return std::nullopt;
      r.count = c->as_integer()->get();
    }
    if (auto* o = t["options"].as_table()) {
      for (auto&& [k, v] : *o)
        if (v.is_string()) r.options[std::string(k.str())] = v.as_string()->get();
    }
    return r;
  }

  toml::table to_toml() const {
    toml::table options_table;
    for (auto& [k, v] : options) options_table.insert(k, v);
    return toml::table{{"name", name}, {"options", std::move(options_table)}, {"count", count}};
  }
};
static_assert(SettingsRecord<TestRecord>);

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class SettingsFileTest : public qvb_test::TempHomeTest {
 protected:
  fs::path settings_dir() const { return home() / "Library/Preferences/com.morvale.Kestrine"; }
  fs::path test_file() const { return settings_dir() / "Kestrine_test.toml"; }
};

// ---------------------------------------------------------------------------------------------
// Reading

struct ReadCase {
  const char* label;
  std::optional<std::string> content;  // nullopt: no file at all
  std::optional<TestRecord> expected;  // nullopt: the read fails
  SettingsFileErrorKind error_kind = SettingsFileErrorKind::BadData;
  bool load_logs = false;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

TestRecord record(std::string name, std::int64_t count = 0,
                  std::map<std::string, std::string> options = {}) {
  return TestRecord{std::move(name), std::move(options), count};
}

class SettingsFileReadTest : public SettingsFileTest,
                             public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsFileReadTest, FileContentGivesRecordOrError) {
  const auto& c = GetParam();
  if (c.content) write_text(test_file(), *c.content);

  auto read = read_settings_file<TestRecord>(test_file());
  if (c.expected) {
    ASSERT_TRUE(read) << c.label << ": " << read.error().text();
    EXPECT_EQ(*read, *c.expected) << c.label;
  } else {
    ASSERT_FALSE(read) << c.label;
    EXPECT_EQ(read.error().kind, c.error_kind) << c.label;
  }

  logs.clear();
  auto loaded = load_settings_file<TestRecord>(test_file());
  EXPECT_EQ(loaded, c.expected.value_or(TestRecord{})) << c.label;
  if (c.load_logs) {
    ASSERT_EQ(logs.lines().size(), 1u) << c.label;
    EXPECT_EQ(logs.lines()[0], "qvb_common::config|error|Failed to load config '" +
                                   test_file().string() + "': " + read.error().text());
  } else {
    EXPECT_TRUE(logs.lines().empty()) << c.label;
  }
  // A load never creates anything.
  if (!c.content) {
    EXPECT_FALSE(fs::exists(home() / "Library"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Contents, SettingsFileReadTest,
    ::testing::Values(
        ReadCase{"missing", std::nullopt, std::nullopt, SettingsFileErrorKind::OpenForRead, false},
        ReadCase{"empty", "", TestRecord{}},
        ReadCase{"all fields", "name = 'a'\ncount = 3\n[options]\nx = 'Y'\n",
                 record("a", 3, {{"x", "Y"}})},
        ReadCase{"unknown key skipped", "name = 'a'\nextra = [1, 2]\n[other]\nk = 1\n",
                 record("a")},
        ReadCase{"byte-order mark", "\xEF\xBB\xBFname = 'a'\n", record("a")},
        ReadCase{"lenient field of wrong type", "name = 5\ncount = 2\n", record("default", 2)},
        ReadCase{"strict field of wrong type", "count = 'x'\n", std::nullopt,
                 SettingsFileErrorKind::BadData, true},
        ReadCase{"not UTF-8", "name = 'caf\xE9'\n", std::nullopt, SettingsFileErrorKind::Read,
                 true},
        ReadCase{"overlong UTF-8", "name = '\xC0\xAF'\n", std::nullopt,
                 SettingsFileErrorKind::Read, true},
        ReadCase{"not TOML", "name = \n", std::nullopt, SettingsFileErrorKind::BadData, true},
        ReadCase{"duplicate key", "name = 'a'\nname = 'b'\n", std::nullopt,
                 SettingsFileErrorKind::BadData, true},
        ReadCase{"duplicate table", "[options]\na = 'x'\n[options]\nb = 'y'\n", std::nullopt,
                 SettingsFileErrorKind::BadData, true},
        // Valid TOML, but the parser must not meet a non-ASCII character where it skips blanks.
        ReadCase{"non-ASCII first after a line-ending backslash",
                 "name = \"\"\"a\\\n  \xC3\xA9\"\"\"\n", std::nullopt, SettingsFileErrorKind::BadData,
                 true}),
    [](const auto& info) {
      std::string name = info.param.label;
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(SettingsFileTest, MissingFileIsNotFoundAndOtherOpenFailuresAreNot) {
  auto missing = read_settings_file<TestRecord>(test_file());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().text(), "Failed to load configuration file");

  // A folder in the way of the parent is not "not found": the load reports it.
  write_text(home() / "Library", "a file where a folder belongs");
  auto blocked = read_settings_file<TestRecord>(test_file());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, SettingsFileErrorKind::OpenForRead);
  EXPECT_FALSE(blocked.error().is_not_found());
}

TEST_F(SettingsFileTest, DirectoryAtFilePathIsReadFailure) {
  fs::create_directories(test_file());
  auto read = read_settings_file<TestRecord>(test_file());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, SettingsFileErrorKind::Read);
  EXPECT_EQ(read.error().text(), "Failed to read configuration file");
}

TEST_F(SettingsFileTest, InvalidUtf8CarriesIllegalByteSequence) {
  write_text(test_file(), "name = '\xFF'\n");
  auto read = read_settings_file<TestRecord>(test_file());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().system_error, std::errc::illegal_byte_sequence);
}

TEST(SettingsParseTest, ParseStepAloneGivesBadData) {
  EXPECT_EQ(*parse_settings_text<TestRecord>("\xEF\xBB\xBF" "count = 7\n"), record("default", 7));
  auto bad = parse_settings_text<TestRecord>("[[[");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, SettingsFileErrorKind::BadData);
}

// The TOML parser aborts on some non-ASCII characters where it looks for blanks, so such text must
// never reach it; non-ASCII text inside strings, comments and quoted names still reads.
TEST(SettingsParseTest, NonAsciiWhereTheParserLooksForBlanksIsBadData) {
  using namespace std::string_literals;
  struct Case {
    const char* label;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"in a basic string", "name = \"caf\xC3\xA9\"\n", true},
      {"in a literal string and a comment", "name = '\xEF\xBA\xBF' # \xC3\xA9\n", true},
      {"in multi-line strings", "a = \"\"\"\xC3\xA9\\\n  x\"\"\"\nb = '''\n\xC3\xA9'''\n", true},
      {"in a quoted table name", "[\"\xC3\xA9\"]\nk = 1\n", true},
      {"after an escaped quote", "name = \"\\\"\xC3\xA9\"\n", true},
      {"after a byte order mark", "\xEF\xBB\xBF" "name = '\xC3\xA9'\n", true},
      {"the fuzz finding: a table header holding U+FEBF and NULs",
       "[[op\t\xEF\xBA\xBF\x19\0\0\0\0\0\0\0s]$ion1\n"s, false},
      {"a bare key", "name = 'a'\n\xC3\xA9 = 1\n", false},
      {"right after a value", "count = 1\xE3\x87\xA0\n", false},
      {"outside strings after a byte order mark", "\xEF\xBB\xBF\xC3\xA9 = 1\n", false},
      {"right after a backslash in a multi-line string", "a = \"\"\"x\\\xC3\xA9\"\"\"\n", false},
      {"first after a line-ending backslash", "a = \"\"\"x\\  \n\n  \xEF\xBA\xBF\"\"\"\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto table = detail::parse_settings_table(c.text);
    if (c.accepted) {
      EXPECT_TRUE(table) << table.error().text();
    } else {
      ASSERT_FALSE(table);
      EXPECT_EQ(table.error().kind, SettingsFileErrorKind::BadData);
    }
  }
}

TEST(SettingsFileErrorTest, EachKindHasItsFixedText) {
  const std::pair<SettingsFileErrorKind, const char*> cases[] = {
      {SettingsFileErrorKind::BadData, "Bad TOML data"},
      {SettingsFileErrorKind::CreateDirectory, "Failed to create directory"},
      {SettingsFileErrorKind::OpenForRead, "Failed to load configuration file"},
      {SettingsFileErrorKind::Serialize, "Failed to serialize configuration data into TOML"},
      {SettingsFileErrorKind::Write, "Failed to write configuration file"},
      {SettingsFileErrorKind::Read, "Failed to read configuration file"},
      {SettingsFileErrorKind::OpenForWrite, "Failed to open configuration file"},
      {SettingsFileErrorKind::SetPermissions, "Failed to set configuration file permissions"},
  };
  for (auto [kind, text] : cases) EXPECT_EQ((SettingsFileError{kind, {}, {}}.text()), text);
  EXPECT_EQ((SettingsFileError{SettingsFileErrorKind::BadDirectory, {}, "/"}.text()),
            "Bad configuration directory: / is a root or prefix");
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(SettingsSerializeTest, RecordLayout) {
  TestRecord r{"it's", {{"b", "x"}, {"a", "Y"}}, 3};
  auto text = detail::serialize_settings_table(r.to_toml(), TestRecord::field_order());
  ASSERT_TRUE(text);
  // Plain keys in field order first, then the tables; the text needs a basic string.
  EXPECT_EQ(*text,
            "name = \"it's\"\n"
            "count = 3\n"
            "\n"
            "[options]\n"
            "a = 'Y'\n"
            "b = 'x'\n");
}

TEST(SettingsSerializeTest, ValuesOfEveryKindRoundTrip) {
  auto parsed = toml::parse(R"(
plain = 'C:\path'
quote = "it's"
control = "a\nb\u0001"
"spaced key" = 1
single = [7]
empty = []
bytes = [1, 2, 255]
nested = [[1, 2], [3]]
mixed = [{ a = 1, b = [1, 2] }, {}]
when = 1979-05-27T07:32:00Z
day = 1979-05-27
real = 0.5
flag = true
[grants]
x = 'y'
[grants.deeper]
z = 2
)");
  static constexpr std::array<std::string_view, 2> order{"bytes", "grants"};
  auto text = detail::serialize_settings_table(parsed, order);
  ASSERT_TRUE(text);
  auto reread = toml::parse(*text);
  EXPECT_EQ(reread, parsed) << *text;

  EXPECT_THAT(*text, ::testing::StartsWith("bytes = [\n    1,\n    2,\n    255,\n]\n"));
  EXPECT_THAT(*text, HasSubstr("nested = [\n    [\n        1,\n        2,\n    ],\n    [3],\n]\n"));
  EXPECT_THAT(*text, HasSubstr("single = [7]\n"));
  EXPECT_THAT(*text, HasSubstr("plain = 'C:\\path'\n"));
  EXPECT_THAT(*text, HasSubstr("control = \"a\\nb\\u0001\"\n"));
  EXPECT_THAT(*text, HasSubstr("'spaced key' = 1\n"));
  EXPECT_THAT(*text, HasSubstr("mixed = [\n    { a = 1, b = [1, 2] },\n    {},\n]\n"));
  EXPECT_THAT(*text, HasSubstr("\n[grants]\nx = 'y'\n\n[grants.deeper]\nz = 2\n"));
  // Tables come after every plain key.
  EXPECT_GT(text->find("[grants]"), text->find("flag = true"));
}

TEST(SettingsSerializeTest, TextThatIsNotUtf8CannotBeSerialized) {
  TestRecord r{"bad \xFF", {}, 0};
  auto text = detail::serialize_settings_table(r.to_toml(), TestRecord::field_order());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, SettingsFileErrorKind::Serialize);
}

TEST_F(SettingsFileTest, StoreWritesPrivateFileInPrivateFolderAndLeavesNoTemporaryFile) {
  TestRecord r{"stored", {{"k", "v"}}, 9};
  store_settings_file(test_file(), r, "_test");

  EXPECT_TRUE(logs.lines().empty());
  EXPECT_EQ(*read_settings_file<TestRecord>(test_file()), r);
  EXPECT_EQ(mode_of(test_file()), 0600);
  EXPECT_EQ(mode_of(settings_dir()), 0700);
  EXPECT_THAT(names_in(settings_dir()), ::testing::ElementsAre("Kestrine_test.toml"));
}

TEST_F(SettingsFileTest, StoreReplacesOldFileAndItsLooseMode) {
  write_text(test_file(), "name = 'old'\nextra = 1\n");
  ASSERT_EQ(::chmod(test_file().c_str(), 0644), 0);
  ASSERT_EQ(::chmod(settings_dir().c_str(), 0755), 0);
  struct stat before {};
  ASSERT_EQ(::stat(test_file().c_str(), &before), 0);

  auto r = load_settings_file<TestRecord>(test_file());
  r.count = 1;
  store_settings_file(test_file(), r, "_test");

  struct stat after {};
  ASSERT_EQ(::stat(test_file().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "the file is replaced, not rewritten in place";
  EXPECT_EQ(mode_of(test_file()), 0600);
  // An existing folder keeps the mode its owner gave it.
  EXPECT_EQ(mode_of(settings_dir()), 0755);
  auto text = read_text(test_file());
  EXPECT_THAT(text, HasSubstr("name = 'old'"));
  EXPECT_THAT(text, HasSubstr("count = 1"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("extra")));
  EXPECT_THAT(names_in(settings_dir()), ::testing::ElementsAre("Kestrine_test.toml"));
}

TEST_F(SettingsFileTest, FailedRenameLogsAndLeavesNoTemporaryFile) {
  // A folder at the target: the rename over it fails.
  fs::create_directories(test_file());
  write_text(test_file() / "inside", "kept");
  store_settings_file(test_file(), TestRecord{}, "2");

  EXPECT_EQ(logs.lines(), std::vector<std::string>{
                              "qvb_common::config|error|Failed to store 2 config: Failed to write "
                              "configuration file"});
  EXPECT_EQ(read_text(test_file() / "inside"), "kept");
  EXPECT_THAT(names_in(settings_dir()), ::testing::ElementsAre("Kestrine_test.toml"));
}

TEST_F(SettingsFileTest, FailedSerializeLeavesOldFileWhole) {
  const std::string old = "name = 'old'\ncount = 4\n";
  write_text(test_file(), old);
  store_settings_file(test_file(), TestRecord{"bad \xFF", {}, 5}, "_test");

  EXPECT_EQ(logs.lines(),
            std::vector<std::string>{"qvb_common::config|error|Failed to store _test config: "
                                     "Failed to serialize configuration data into TOML"});
  EXPECT_EQ(read_text(test_file()), old);
  EXPECT_THAT(names_in(settings_dir()), ::testing::ElementsAre("Kestrine_test.toml"));
}

TEST_F(SettingsFileTest, FileWhereFolderBelongsFailsCreateDirectory) {
  write_text(home() / "Library" / "Preferences", "not a folder");
  store_settings_file(test_file(), TestRecord{}, "");
  // The empty suffix leaves two spaces between the words.
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"qvb_common::config|error|Failed to store  "
                                                   "config: Failed to create directory"});
}

TEST_F(SettingsFileTest, RootTargetIsBadDirectory) {
  auto stored = detail::store_settings_table("/", TestRecord{}.to_toml(), TestRecord::field_order());
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text(), "Bad configuration directory: / is a root or prefix");
}

TEST_F(SettingsFileTest, ConcurrentStoresLeaveOneWholeFile) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([this, i] {
      for (int k = 0; k < 5; ++k)
        store_settings_file(test_file(), TestRecord{"writer" + std::to_string(i), {}, k}, "_test");
    });
  for (auto& t : threads) t.join();

  EXPECT_TRUE(logs.lines().empty());
  auto r = read_settings_file<TestRecord>(test_file());
  ASSERT_TRUE(r);
  EXPECT_THAT(r->name, MatchesRegex("writer[0-7]"));
  EXPECT_EQ(r->count, 4);
  EXPECT_THAT(names_in(settings_dir()), ::testing::ElementsAre("Kestrine_test.toml"));
}

TEST(SettingsTemporaryPathTest, NameCarriesProcessThreadAndClock) {
  fs::path target = "/x/Kestrine2.toml";
  auto temp = detail::temporary_settings_path(target, 1);
  EXPECT_EQ(temp.parent_path(), "/x");
  std::string expected = "Kestrine2\\." + std::to_string(::getpid()) + "_ThreadId\\([0-9]+\\)_[0-9]{19}";
  EXPECT_THAT(temp.filename().string(), MatchesRegex(expected));

  fs::path other;
  std::thread([&] { other = detail::temporary_settings_path(target, 1); }).join();
  auto thread_part = [](const fs::path& p) {
    auto s = p.filename().string();
    return s.substr(s.find("ThreadId"), s.find(')') - s.find("ThreadId"));
  };
  EXPECT_NE(thread_part(temp), thread_part(other));
}

// A process id that named nothing alive by the time it is returned.
pid_t finished_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Files beside the target: which of them a store's sweep must remove as left by an interrupted
// store, and which it must keep.
struct LeftoverCase {
  std::string name;
  bool removed;
};

std::vector<LeftoverCase> leftovers(std::string_view stem) {
  const std::string dead = std::to_string(finished_process());
  const std::string self = std::to_string(::getpid());
  const std::string alive = std::to_string(::getppid());
  const std::string s(stem);
  return {
      {s + "." + dead + "_ThreadId(3)_1700000000000000000", true},
      {s + "." + self + "_ThreadId(1)_1700000000000000000", true},  // an earlier run with our id
      {s + "." + self + "_ThreadId(1)_9000000000000000000", false},  // ours, in flight
      {s + "." + alive + "_ThreadId(2)_1700000000000000000", false},  // a living writer's
      {"Kestrine_other." + dead + "_ThreadId(3)_1700000000000000000", false},  // another file's
      {s + "." + dead + "_ThreadId(3)_17x", false},
      {s + ".toml.bak", false},
  };
}

void write_leftovers(const fs::path& dir, const std::vector<LeftoverCase>& cases) {
  for (const auto& c : cases) write_text(dir / c.name, "half = 'writ");
}

void expect_swept(const fs::path& dir, const std::vector<LeftoverCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.name;
}

TEST_F(SettingsFileTest, StoreRemovesTemporaryFilesLeftByInterruptedStores) {
  const auto cases = leftovers("Kestrine_test");
  write_leftovers(settings_dir(), cases);
  store_settings_file(test_file(), TestRecord{"after", {}, 1}, "_test");
  expect_swept(settings_dir(), cases);
  EXPECT_EQ(read_settings_file<TestRecord>(test_file())->name, "after");
  EXPECT_EQ(logs.count("left by an interrupted store"), 2);
}

TEST_F(SettingsFileTest, StartRemovesTemporaryFilesLeftByInterruptedStores) {
  write_text(test_file(), "name = 'kept'\n");
  const auto cases = leftovers("Kestrine_test");
  write_leftovers(settings_dir(), cases);
  EXPECT_EQ(load_settings_file<TestRecord>(test_file()).name, "kept");
  expect_swept(settings_dir(), cases);
}

TEST(SettingsTemporaryPathTest, OwnerReadsBackFromTheName) {
  const fs::path target = "/x/Kestrine2.toml";
  auto owner = detail::temporary_owner(detail::temporary_settings_path(target, 1).filename().string(),
                                       "Kestrine2");
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, ::getpid());
  EXPECT_GT(owner->stamp, 0);
  for (const char* other : {"Kestrine2.toml", "Kestrine2.-5_ThreadId(1)_7", "Kestrine2.5_ThreadId()_7",
                            "Kestrine2.5_ThreadId(1)_", "Kestrine.5_ThreadId(1)_7",
                            "Kestrine2.5_ThreadId(1)_7 "})
    EXPECT_FALSE(detail::temporary_owner(other, "Kestrine2")) << other;
}

// ---------------------------------------------------------------------------------------------
// Names and paths

TEST_F(SettingsFileTest, DefaultPathsUnderPreferences) {
  EXPECT_EQ(app_name(), "Kestrine");
  EXPECT_EQ(org_name(), "com.morvale");
  EXPECT_EQ(config_dir(), settings_dir());
  EXPECT_EQ(config_file_path(""), settings_dir() / "Kestrine.toml");
  EXPECT_EQ(config_file_path("2"), settings_dir() / "Kestrine2.toml");
  EXPECT_EQ(config_file_path("_local"), settings_dir() / "Kestrine_local.toml");
  EXPECT_EQ(config_file_path("_hwcodec"), settings_dir() / "Kestrine_hwcodec.toml");
  EXPECT_EQ(config_dir("a/b"), settings_dir() / "a/b");
  EXPECT_EQ(config_dir("/elsewhere"), fs::path("/elsewhere"));
}

TEST_F(SettingsFileTest, AppNameWithSpaceOrDot) {
  ASSERT_TRUE(set_app_name("My App"));
  auto folder = home() / "Library/Preferences/com.morvale.My-App";
  EXPECT_EQ(config_dir(), folder);
  EXPECT_EQ(config_file_path("2"), folder / "My App2.toml");

  ASSERT_TRUE(set_app_name("Acme.Desk"));
  folder = home() / "Library/Preferences/com.morvale.Acme.Desk";
  EXPECT_EQ(config_file_path(""), folder / "Acme.Desk.toml");
  EXPECT_EQ(config_file_path("_local"), folder / "Acme.Desk_local.toml");

  // The temporary name keeps the whole stem too.
  auto temp = detail::temporary_settings_path(config_file_path("2"), 1);
  EXPECT_THAT(temp.filename().string(), ::testing::StartsWith("Acme.Desk2."));
  store_settings_file(config_file_path("2"), TestRecord{}, "2");
  EXPECT_THAT(names_in(folder), ::testing::ElementsAre("Acme.Desk2.toml"));
}

TEST_F(SettingsFileTest, RefusedAppNamesKeepTheCurrentName) {
  const std::string refused[] = {"",       "/",          "..",         ".",
                                 "a/b",    "../escape",  "a\nb",       std::string("a\0b", 3),
                                 "tab\t",  "del\x7f"};
  for (const auto& name : refused) {
    logs.clear();
    EXPECT_FALSE(set_app_name(name)) << name;
    EXPECT_EQ(app_name(), "Kestrine");
    EXPECT_EQ(logs.count("Refusing application name"), 1) << name;
  }
  EXPECT_THAT(logs.lines().back(), HasSubstr("'del\\x7f'"));
  EXPECT_TRUE(set_app_name("..."));
  EXPECT_EQ(config_file_path("2").parent_path(), home() / "Library/Preferences/com.morvale....");
}

TEST_F(SettingsFileTest, HomeFallsBackToUserDatabase) {
  setenv("HOME", "", 1);
  set_user_lookup_for_testing([](uid_t) { return UserEntry{"someone", "/srv/someone"}; });
  EXPECT_EQ(home_dir(), fs::path("/srv/someone"));
  EXPECT_EQ(config_dir(), fs::path("/srv/someone/Library/Preferences/com.morvale.Kestrine"));
}

TEST_F(SettingsFileTest, RealUserDatabaseKnowsThisUser) {
  auto entry = lookup_user(::getuid());
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->home.empty());
}

TEST_F(SettingsFileTest, NonUtf8HomeStaysUnderApplicationSupport) {
  setenv("HOME", "/tmp/h\xFF", 1);
  EXPECT_EQ(config_dir(), fs::path("/tmp/h\xFF/Library/Application Support/com.morvale.Kestrine"));
}

TEST_F(SettingsFileTest, NoHomeFolderGivesEmptyPathsSilentDefaultsAndFailedStores) {
  unsetenv("HOME");
  set_user_lookup_for_testing([](uid_t) { return std::nullopt; });

  EXPECT_EQ(home_dir(), fs::path());
  EXPECT_EQ(config_dir(), fs::path());
  EXPECT_EQ(config_dir("x"), fs::path());
  EXPECT_EQ(config_file_path("2"), fs::path());

  EXPECT_EQ(load_settings_file<TestRecord>(config_file_path("2")), TestRecord{});
  EXPECT_TRUE(logs.lines().empty());

  store_settings_file(config_file_path("2"), TestRecord{}, "2");
  EXPECT_EQ(logs.lines(), std::vector<std::string>{
                              "qvb_common::config|error|Failed to store 2 config: Bad "
                              "configuration directory:  is a root or prefix"});
}

}  // namespace
