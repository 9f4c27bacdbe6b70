/*
 * Checks the launcher's saved state from JSON text up to the file on disk. parse_state is strict
 * and gives nothing for a damaged text, load_state turns that into a default State, and save_state
 * writes the text of state_json back. The file tests run in a temporary folder through a Layout
 * rooted there, and they also cover file mode, failed writes and a layout without a home folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "file_io.h"
#include "state.h"
#include "test_support.h"

namespace launcher {
namespace {

using launcher_test::TempDirTest;

TEST(ParseState, AcceptsWhatTheFileMayHold) {
  struct Case {
    const char* text;
    // The braces fill State in the order username, token, bound, setup, installed_by_us. Members
    // left out of the text come back as false or 0, and 4294967295 is the largest setup value
    // accepted, being the top of 32 unsigned bits.
    State expected;
  } cases[] = {
      {R"({"username":"amy","token":"t1"})", {"amy", "t1", false, 0, false}},
      {R"( { "installed_by_us" : true, "setup" : 4294967295, "bound" : true, "token" : "", "username" : "" } )",
       {"", "", true, 4294967295u, true}},
      {R"({"username":"a\u00e9","token":"x","other":[1,{"a":2}],"setup":3})", {"aé", "x", false, 3, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto state = parse_state(c.text);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(*state, c.expected);
  }
}

TEST(ParseState, DamagedFilesGiveNothing) {
  // Each text is meant to break one rule, so a failure points at that rule. Setup must be written
  // as a whole number: 3.0 is refused although its value is whole, and 4294967296 is one past the
  // 32-bit range. The byte FF can never occur in UTF-8.
  for (const char* text : {
           R"({"username":"amy"})",                                   // token missing
           R"({"token":"t"})",                                        // username missing
           R"({"username":"amy","token":5})",                         // wrong type
           R"({"username":"amy","token":"t","setup":-1})",
           R"({"username":"amy","token":"t","setup":1.5})",
           R"({"username":"amy","token":"t","setup":3.0})",
           R"({"username":"amy","token":"t","setup":4294967296})",
           R"({"username":"amy","token":"t","bound":"true"})",
           R"({"username":"amy","token":"t","installed_by_us":1})",
           R"({"username":"amy","token":"a","token":"b"})",           // duplicate member
           R"({"username":"amy","token":"t","x":{"k":1,"k":2}})",     // duplicate deeper down
           R"({"username":"amy","token":"t"} x)",                     // trailing text
           R"(["amy","t"])", "", "not json", "{\"username\":\"\xff\",\"token\":\"t\"}",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_state(text).has_value());
  }
}

TEST(ParseState, DeeplyNestedFileGivesNothingAtOnce) {
  // The repeated-member check walks every open object's path, so a deep file would take hours.
  std::string deep = R"({"username":"amy","token":"t","x":)";
  for (int i = 0; i < 100000; ++i) deep += R"({"k":)";
  // The closing braces match the 100000 opened ones plus the outer object, so the text is
  // well-formed JSON without repeated members. Only its depth can be the cause of the refusal.
  deep += "1" + std::string(100000, '}') + "}";
  EXPECT_FALSE(parse_state(deep).has_value());
}

TEST(StateJson, IsCompactInFieldOrder) {
  EXPECT_EQ(state_json(State{"", "", false, 3, true}),
            R"({"username":"","token":"","bound":false,"setup":3,"installed_by_us":true})");
  // The quote inside the name must come out escaped, otherwise the text would end the string early
  // and not parse again.
  EXPECT_EQ(state_json(State{"a\"b", "t", true, 0, false}),
            R"({"username":"a\"b","token":"t","bound":true,"setup":0,"installed_by_us":false})");
}

class StateFileTest : public TempDirTest {
 protected:
  // The result of state_path() is dereferenced unchecked, so this helper suits only a layout that
  // has a state path.
  std::filesystem::path state_file() const { return *layout().state_path(); }
  // A new Layout is built on each call; what links the calls of one test is the folder root_, not
  // the object.
  Layout layout() const { return Layout::rooted_at(root_); }
};

TEST_F(StateFileTest, MissingOrDamagedFileLoadsTheDefault) {
  EXPECT_EQ(load_state(layout()), State{});
  write(state_file(), R"({"username":"amy","token":"a","token":"b"})");
  EXPECT_EQ(load_state(layout()), State{});
  // A damaged file is left as it was.
  EXPECT_EQ(read(state_file()), R"({"username":"amy","token":"a","token":"b"})");
}

TEST_F(StateFileTest, SaveCreatesTheFolderAndDropsUnknownMembers) {
  write(state_file(), R"({"username":"amy","token":"t","extra":1})");
  State state = load_state(layout());
  EXPECT_EQ(state.username, "amy");
  // The state is already in memory, so removing the folder forces save_state to create it again.
  std::filesystem::remove_all(state_file().parent_path());
  ASSERT_TRUE(save_state(layout(), state).has_value());
  // The unknown member is gone, and the three members absent from the first file are now written
  // out with their default values.
  EXPECT_EQ(read(state_file()), R"({"username":"amy","token":"t","bound":false,"setup":0,"installed_by_us":false})");
  EXPECT_EQ(load_state(layout()), state);
}

TEST_F(StateFileTest, SavedFileIsOwnerOnlyWhateverTheUmaskOrTheOldMode) {
  write(state_file(), R"({"username":"amy","token":"t"})");
  // The old file is readable by others, so a save that kept the existing mode would end at 0644
  // and fail below.
  std::filesystem::permissions(state_file(), std::filesystem::perms(0644));
  // With a mask of 0 the system removes no permission bits, so 0600 has to come from the save
  // itself. The mask belongs to the whole process, which is why it is put back before the first
  // ASSERT could leave the test.
  const mode_t old_mask = umask(0);
  auto saved = save_state(layout(), State{"amy", "secret-token", true, 3, false});
  umask(old_mask);
  ASSERT_TRUE(saved.has_value());
  struct stat info {};
  ASSERT_EQ(stat(state_file().c_str(), &info), 0);
  // The mask 0777 drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StateFileTest, FailedReplaceLeavesTheTargetAndNoTemporaryBehind) {
  const std::string old = R"({"username":"amy","token":"t"})";
  write(state_file(), old);
  // The rename cannot replace a folder: the write fails after the temporary file exists.
  const auto blocker = state_file().parent_path() / "blocked";
  std::filesystem::create_directories(blocker / "inside");
  // This goes straight to the writing function, because save_state chooses its own target and
  // could not be pointed at the folder.
  auto direct = write_file_atomically(blocker, "new content");
  EXPECT_FALSE(direct.has_value());
  EXPECT_EQ(read(state_file()), old);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(state_file().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  // An exact list catches a leftover temporary file under whatever name it was given.
  EXPECT_EQ(names, (std::vector<std::string>{"blocked", "state.json"}));
}

TEST_F(StateFileTest, NoHomeFolderReadsDefaultAndReportsTheLostWrite) {
  const Layout homeless = Layout::rooted_without_home(root_);
  // Loading has no way to report an error and falls back to the default, whereas saving must say
  // that nothing was kept.
  EXPECT_EQ(load_state(homeless), State{});
  EXPECT_FALSE(save_state(homeless, State{"amy", "t", false, 0, false}).has_value());
}

TEST_F(StateFileTest, UnwritableFolderIsReported) {
  // A file where the launcher's folder should be: the folder cannot be made and the save fails.
  write(state_file().parent_path(), "not a folder");
  EXPECT_FALSE(save_state(layout(), State{"amy", "t", false, 0, false}).has_value());
  // The state path now runs through a plain file, and loading treats that like a missing state
  // file.
  EXPECT_EQ(load_state(layout()), State{});
}

}  // namespace
}  // namespace launcher
