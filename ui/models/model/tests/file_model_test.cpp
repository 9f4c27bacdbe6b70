// The file model of a file-transfer session: its records, path rules, sort and selection, the one
// directory reader with its waits and time-outs, both side controllers, and a whole session against
// the stand-in core's pretend peer serving a real folder.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QDirIterator>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/file_transfer_dialogs.h"
#include "models/file_fetcher.h"
#include "models/file_model.h"
#include "models/file_model_conflicts.h"
#include "models/file_model_jobs.h"
#include "models/model/ffi_model.h"
#include "models/model/peer_info.h"
#include "file_sleep_clock.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

using namespace std::chrono_literals;
using kestrine::ui::Entry;
using kestrine::ui::EntryPtr;
using kestrine::ui::FileController;
using kestrine::ui::FileDialogs;
using kestrine::ui::RemoveAnswer;
using kestrine::ui::DirectoryData;
using kestrine::ui::DirectoryOptions;
using kestrine::ui::FileDirectory;
using kestrine::ui::FileFetcher;
using kestrine::ui::FileReadError;
using kestrine::ui::PathUtil;
using kestrine::ui::SelectedItems;
using kestrine::ui::SortBy;

// Starts a task without waiting for it and hands back the place where its result will appear. The
// outcome is shared between the test and the running task, so it outlives this call, and a test
// can look at done, value and error while the task is still waiting for an answer the test has yet
// to give.
template <typename T>
std::shared_ptr<Outcome<T>> launch(QCoro::Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  collect(std::move(task), out);
  return out;
}

// The text of a failed task's exception, which has to be rethrown because an exception_ptr gives
// no other access to what(). A task that succeeded or has not ended yields an empty string, so a
// check for a text also proves that there was a failure. An exception not derived from
// std::exception passes through to the test.
template <typename T>
QString errorText(const Outcome<T>& o) {
  try {
    if (o.error) std::rethrow_exception(o.error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

// Used by both sessions of the resume test, so that the second one finds the job the first left
// behind under the same peer. The folders the core remembers for it are wiped before each session
// test.
const QString kPeerId = QStringLiteral("123456789");

// The path stays empty here; tests that need one set it, or let the listing's format() or the
// controller fill it in. Among the types used below, the sort test expects 1, 2 and 3 ahead of 4
// for the name, type and size keys.
EntryPtr entry(const QString& name, int type, int64_t size = 0, int64_t modified = 0) {
  auto e = std::make_shared<Entry>();
  e->name = name;
  e->entryType = type;
  e->size = size;
  e->modifiedTime = modified;
  return e;
}

QStringList names(const QList<EntryPtr>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e->name;
  return out;
}

// A listing as the core sends it. The path is quoted by writing it as a one-element JSON array and
// cutting off the brackets, so C:\r becomes "C:\\r" with its backslash escaped. Path and entries
// go in through one two-argument arg() call, which replaces both in a single pass, so a % sequence
// inside the path is not taken for a placeholder.
QString listingJson(int64_t id, const QString& path, const QString& entries = QStringLiteral("[]")) {
  const QString quoted = QString::fromUtf8(QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
  return QStringLiteral(R"({"id":%1,"path":%2,"entries":%3})").arg(id).arg(quoted, entries);
}

// The event that carries a listing to the model. is_local travels as the text "true" or "false",
// not as a JSON boolean, and the listing itself is a string of JSON inside the event.
QJsonObject fileDir(const QString& value, const char* isLocal) {
  return {{"name", "file_dir"}, {"value", value}, {"is_local", QString::fromLatin1(isLocal)}};
}

// ---- records and rules ------------------------------------------------------------------------

TEST(FilePaths, BothStylesJoinSplitAndClimb) {
  // An absolute second part replaces the first, as "/home/a" with "/abs" and "C:\dl" with "D:\y"
  // show. With Windows rules "/" stands for the list of drives, so joining "C:" to it gives "C:\"
  // rather than "/C:". A separator already at the end is kept as it is, so "C:/dl/" and "x" give
  // "C:/dl/x" with no backslash added.
  struct Case {
    bool windows;
    const char* a;
    const char* b;
    const char* joined;
  } joins[] = {
      {false, "/home/a", "docs", "/home/a/docs"}, {false, "/", "etc", "/etc"},
      {false, "/home/a/", "x", "/home/a/x"},      {false, "/home/a", "/abs", "/abs"},
      {false, "", "x", "x"},                      {true, "C:\\dl", "docs", "C:\\dl\\docs"},
      {true, "C:\\", "x", "C:\\x"},               {true, "C:\\dl", "D:\\y", "D:\\y"},
      {true, "/", "C:", "C:\\"},                  {true, "C:/dl/", "x", "C:/dl/x"},
      {true, "\\\\srv\\share", "f", "\\\\srv\\share\\f"},
  };
  for (const auto& c : joins) EXPECT_EQ(PathUtil::join(c.a, c.b, c.windows), c.joined) << c.a << " + " << c.b;

  // The root comes out as a part of its own: "/" or "C:\", and for a network path the server
  // together with its share. Windows rules accept both separators within one path, and a relative
  // path simply has no root part.
  EXPECT_EQ(PathUtil::split("/home/a/b", false), (QStringList{"/", "home", "a", "b"}));
  EXPECT_EQ(PathUtil::split("C:\\x/y", true), (QStringList{"C:\\", "x", "y"}));
  EXPECT_EQ(PathUtil::split("\\\\srv\\share\\d", true), (QStringList{"\\\\srv\\share", "d"}));
  EXPECT_EQ(PathUtil::split("a/b", false), (QStringList{"a", "b"}));

  // A root is its own parent, which is what stops a climb: "/", "C:\" and "\\srv\share" all return
  // themselves. A trailing separator does not count as a level, so "/a/b/" climbs to "/a" and not
  // to "/a/b".
  struct Parent {
    bool windows;
    const char* path;
    const char* parent;
  } parents[] = {
      {false, "/", "/"},         {false, "/a", "/"},          {false, "/a/b/", "/a"},
      {true, "C:\\", "C:\\"},    {true, "C:\\a", "C:\\"},     {true, "C:\\a\\b", "C:\\a"},
      {true, "/", "/"},          {true, "\\\\srv\\share", "\\\\srv\\share"},
      {true, "\\\\srv\\share\\x", "\\\\srv\\share"},
  };
  for (const auto& c : parents) EXPECT_EQ(PathUtil::dirname(c.path, c.windows), c.parent) << c.path;

  // The name is a QString, unlike the strings of the other tables, because one case holds a NUL
  // character, which would end a C string early and turn the case into the valid name "a". Colons
  // and line breaks are fine without Windows rules, while an empty name is refused under both.
  struct Name {
    bool windows;
    QString name;
    bool valid;
  } validNames[] = {
      {false, "a b.txt", true}, {false, "", false},       {false, "a/b", false}, {false, QString("a") + QChar(0), false},
      {false, "a:b", true},     {false, "line\nbreak", true}, {true, "a:b", false}, {true, "a\\b", false},
      {true, "q?", false},      {true, "", false},        {true, "ok.txt", true},
  };
  for (const auto& c : validNames) EXPECT_EQ(PathUtil::validName(c.name, c.windows), c.valid) << c.name.toStdString();

  // The part of the second path below the first is carried over to the other side and rejoined in
  // that side's style. From "/home/a/docs/empty" below "/home/a" the parts docs and empty remain,
  // which gives "C:\dl\docs\empty".
  EXPECT_EQ(PathUtil::getOtherSidePath("/home/a", "/home/a/docs/empty", false, "C:\\dl", true), "C:\\dl\\docs\\empty");
  EXPECT_EQ(PathUtil::getOtherSidePath("C:\\src", "C:\\src\\a\\b", true, "/tmp", false), "/tmp/a/b");
  // The root of a document tree is the prefix plus two further parts, so ".../x/y/sub" has the
  // root ".../x/y". With one part after the prefix there is no root, and the result is empty.
  EXPECT_EQ(kestrine::ui::androidTreeRootOf("/@kestrine/tree/x/y/sub"), QStringLiteral("/@kestrine/tree/x/y"));
  EXPECT_FALSE(kestrine::ui::androidTreeRootOf("/@kestrine/tree/x"));
}

// The seven entries mix folder-like types with files, upper with lower case, and sizes and times
// that put them in a different order for each key, so sorting by the wrong field shows up in the
// names.
TEST(FileSort, EveryKeyInBothDirections) {
  FileDirectory d;
  d.entries = {entry("b.txt", 4, 2, 50),  entry("A.log", 4, 10, 10), entry("C.TXT", 4, 5, 40),
               entry("zdir", 1, 0, 30),   entry("Adir", 2, 0, 60),   entry("D:", 3, 0, 20),
               entry("noext", 4, 7, 5)};
  // For name, type and size the folder-like entries stay in front in both directions, and
  // descending turns each group round by itself. For modified all entries are mixed. Ascending
  // puts the largest and the newest first: sizes run 10, 7, 5, 2 from A.log to b.txt, and times
  // run 60, 50, 40, 30, 20, 10, 5 from Adir to noext. By type, noext falls between log and txt, as
  // if its whole name were its extension.
  struct Case {
    SortBy by;
    bool ascending;
    QStringList order;
  } cases[] = {
      {SortBy::name, true, {"Adir", "D:", "zdir", "A.log", "b.txt", "C.TXT", "noext"}},
      {SortBy::name, false, {"zdir", "D:", "Adir", "noext", "C.TXT", "b.txt", "A.log"}},
      {SortBy::type, true, {"Adir", "D:", "zdir", "A.log", "noext", "b.txt", "C.TXT"}},
      {SortBy::size, true, {"Adir", "D:", "zdir", "A.log", "noext", "C.TXT", "b.txt"}},
      {SortBy::size, false, {"zdir", "D:", "Adir", "b.txt", "C.TXT", "noext", "A.log"}},
      {SortBy::modified, true, {"Adir", "b.txt", "C.TXT", "zdir", "D:", "A.log", "noext"}},
      {SortBy::modified, false, {"noext", "A.log", "D:", "zdir", "C.TXT", "b.txt", "Adir"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sortByText(c.by).toStdString() + (c.ascending ? " ascending" : " descending"));
    QStringList got = names(d.changeSortStyle(c.by, c.ascending));
    if (c.by == SortBy::type) {
      // Files of one extension compare equal: only their group's place is fixed.
      ASSERT_EQ(got.size(), 7);
      EXPECT_EQ(got.mid(0, 5), c.order.mid(0, 5));
      // The first five places are compared in order, the last two as a set, because b.txt and
      // C.TXT share an extension once case is ignored.
      EXPECT_EQ(QSet<QString>(got.begin() + 5, got.end()), (QSet<QString>{"b.txt", "C.TXT"}));
    } else {
      EXPECT_EQ(got, c.order);
    }
  }
  EXPECT_EQ(sortByText(SortBy::modified), "Modified");
}

// Decoding is strict about presence and type: a size given as text or an entry type of 1.5 is
// refused rather than converted. One wrong entry refuses the whole listing, and each refusal has
// to come with an error text.
TEST(FileRecords, EveryKeyIsRequiredWithItsType) {
  const QString ok = QStringLiteral(R"({"entry_type":4,"modified_time":1,"name":"a","size":2})");
  // identified means that the id and the path could be read even if the rest is unusable. The
  // reader depends on this difference: an identified but invalid answer can be matched to the read
  // that waits for it and fail it at once, while an unidentified one belongs to no read.
  struct Case {
    const char* what;
    QString json;
    bool identified;
    bool valid;
  } cases[] = {
      {"complete", listingJson(3, "/p", "[" + ok + "]"), true, true},
      {"no id", R"({"path":"/p","entries":[]})", false, false},
      {"text id", R"({"id":"1","path":"/p","entries":[]})", false, false},
      {"no path", R"({"id":0,"entries":[]})", false, false},
      {"no entries", R"({"id":0,"path":"/p"})", true, false},
      {"entries not a list", R"({"id":0,"path":"/p","entries":{}})", true, false},
      {"entry without size", listingJson(0, "/p", R"([{"entry_type":4,"modified_time":1,"name":"a"}])"), true, false},
      {"size as text", listingJson(0, "/p", R"([{"entry_type":4,"modified_time":1,"name":"a","size":"2"}])"), true, false},
      {"fractional type", listingJson(0, "/p", R"([{"entry_type":1.5,"modified_time":1,"name":"a","size":2}])"), true, false},
      {"name as number", listingJson(0, "/p", R"([{"entry_type":4,"modified_time":1,"name":7,"size":2}])"), true, false},
      {"not json", "{", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = kestrine::ui::decodeDirectory(c.json);
    EXPECT_EQ(d.identified, c.identified);
    EXPECT_EQ(d.directory.has_value(), c.valid);
    if (!c.valid) { EXPECT_FALSE(d.error.isEmpty()); }
  }
  // A decoded entry knows only its name; format() joins the listing's path in front of it with the
  // rules of the side the listing came from. Here "C:\r" and "a" give "C:\r\a", and the modified
  // time stays as it arrived.
  auto d = *kestrine::ui::decodeDirectory(listingJson(0, "C:\\r", "[" + ok + "]")).directory;
  d.format(true);
  EXPECT_EQ(d.entries[0]->path, "C:\\r\\a");
  EXPECT_EQ(d.entries[0]->modifiedTime, 1);
}

// The flag tells which side a selection belongs to, true being the local one; sendFiles of a
// controller hands over only a selection of its own side.
TEST(FileSelection, DrivesIdentityAndReconcile) {
  SelectedItems s(true);
  auto drive = entry("C:", 3);
  auto file = entry("f", 4);
  s.add(drive);
  s.add(file);
  s.add(file);
  // One item is left after adding a drive, a file and the same file again: drives are not picked
  // up by add, and adding an entry twice does not count it twice. Selecting all in a list of
  // drives leaves one item too, but that selection is not valid.
  EXPECT_EQ(s.items().size(), 1);
  s.selectAll({drive});
  EXPECT_EQ(s.items().size(), 1);
  EXPECT_FALSE(s.valid());

  // After a reload the selection is matched against the new listing by path and type. keep
  // survives, gone is no longer listed, and turns is dropped because the same path is now of type
  // 1 instead of 4. Entries are new objects after each reload, so a selection that held on to the
  // old ones would refer to a listing no longer shown.
  auto keep = entry("keep", 4);
  auto gone = entry("gone", 4);
  auto turns = entry("turns", 4);
  for (auto& e : {keep, gone, turns}) e->path = "/d/" + e->name;
  s.selectAll({turns, keep, gone});
  auto keepNew = entry("keep", 4);
  auto turnsNew = entry("turns", 1);
  keepNew->path = "/d/keep";
  turnsNew->path = "/d/turns";
  s.reconcile({turnsNew, keepNew});
  ASSERT_EQ(s.items().size(), 1);
  EXPECT_EQ(s.items()[0], keepNew);  // the new listing's object
  EXPECT_TRUE(s.valid());
}

// ---- the reader and the side controllers ------------------------------------------------------

// A bundle without a core session whose remote reads the test answers itself, on a clock it moves.
class FileReads : public SessionModelTest {
 protected:
  // The clock must be in place before the bundle is built from the environment. It stands still
  // unless a test advances it, so a read's time limit runs out exactly when the test says so,
  // however slow the machine is.
  void SetUp() override {
    SessionModelTest::SetUp();
    FfiEnv e = env();
    e.clock = &manual_;
    b_ = &bundle(std::nullopt, e);
    b_->closed = true;
    // Each scripted call succeeds with null, which means the request was taken but brings no
    // listing. The read then stays pending until the test calls answer(), reports an error or
    // moves the clock past the limit.
    script(R"({"session_read_remote_dir": {"answer": null}, "session_read_remote_empty_dirs_recursive_sync": {"answer": null},
               "session_read_dir_to_remove_recursive": {"answer": null}})");
  }
  void TearDown() override {
    manual_.advance(1h);  // every wait ends before the bundle goes
    drainEvents();
    SessionModelTest::TearDown();
  }
  // Lets every reply the core owes arrive (a wait for a peer's answer starts with its call's reply).
  static void settle() {
    processUntil([] { return bridge::ReplyPortTable::global().owedReplies() == 0; });
    drainEvents();
  }
  kestrine::ui::FileModel& model() { return b_->fileModel(); }
  FileFetcher& fetcher() { return model().fileFetcher(); }
  FileController& remote() { return model().remoteController(); }
  // The paths asked of the peer so far, in order and with repeats, taken from the recorded calls.
  // Tests compare this list or its length to prove that a read was sent, shared with another or
  // held back.
  QStringList remoteReads() {
    QStringList out;
    for (const auto& a : calls("session_read_remote_dir")) out << a.value("path").toString();
    return out;
  }
  // Delivers a listing straight into the model, as if the peer had sent it, and the tests check
  // for completion right after it returns. Id 0 is a plain listing; another id addresses the
  // deletion listing with that job number. The side is the peer's unless "true" is given.
  void answer(const QString& path, const QString& entries = QStringLiteral("[]"), int64_t id = 0,
              const char* side = "false") {
    model().receiveFileDir(fileDir(listingJson(id, path, entries), side));
  }
  ManualClock manual_;
  FFI* b_ = nullptr;
};

// An answer carries its path but not whether hidden files were asked for, so two requests for one
// path that differ in that choice could not be told apart. Reads with the same choice therefore
// share a single request, and the other choice is sent only after the first answer has come in.
TEST_F(FileReads, EqualReadsShareOneRequestAndTheOtherChoiceWaits) {
  auto a = launch(fetcher().fetchDirectory("/srv", false, false));
  auto b = launch(fetcher().fetchDirectory("/srv", false, false));
  auto hidden = launch(fetcher().fetchDirectory("/srv", false, true));
  EXPECT_EQ(remoteReads(), QStringList{"/srv"});
  answer("/srv", R"([{"entry_type":4,"modified_time":1,"name":"x","size":1}])");
  ASSERT_TRUE(a->done && b->done);
  // Both readers get the complete listing from the one answer, while the third still waits with
  // nothing on its behalf but the request that now goes out with includeHidden set.
  EXPECT_EQ(a->value->entries.size(), 1);
  EXPECT_EQ(b->value->entries.size(), 1);
  EXPECT_FALSE(hidden->done);
  const auto reads = calls("session_read_remote_dir", 2);
  ASSERT_EQ(reads.size(), 2);
  EXPECT_TRUE(reads[1].value("includeHidden").toBool());
  answer("/srv");
  ASSERT_TRUE(hidden->done);
  EXPECT_TRUE(hidden->value->entries.isEmpty());
}

// A call that the core refuses must also clear its pending entry. If it stayed behind, the next
// read of the same path would attach itself to a request that gets no answer, instead of sending a
// new one.
TEST_F(FileReads, AFailedCallFailsItsReadAndAWaitingOneEndsWithTheSession) {
  script(R"({"session_read_remote_dir": {"error": {"code": "E", "message": "offline"}}})");
  auto failed = launch(fetcher().fetchDirectory("/srv", false, false));
  ASSERT_TRUE(processUntil([&] { return failed->done; }));
  EXPECT_TRUE(errorText(*failed).contains("offline")) << errorText(*failed).toStdString();
  EXPECT_FALSE(fetcher().hasPendingRemoteRead("/srv"));
  script(R"({"session_read_remote_dir": {"answer": null}})");
  auto again = launch(fetcher().fetchDirectory("/srv", false, false));  // goes out again
  auto other = launch(fetcher().fetchDirectory("/srv", false, true));   // waits for it
  EXPECT_EQ(remoteReads(), (QStringList{"/srv", "/srv"}));
  // A new remote session ends the read that was sent and also the one queued behind it. The queued
  // one must not use the end of the first as its signal to go out, since it would then ask the new
  // session on behalf of the old.
  fetcher().beginRemoteSession();
  ASSERT_TRUE(again->done && other->done);
  EXPECT_EQ(errorText(*again), kestrine::ui::kSessionChanged);
  EXPECT_EQ(errorText(*other), kestrine::ui::kSessionChanged);
  settle();
  EXPECT_EQ(remoteReads().size(), 2);  // the waiting read never went out
}

// The answer to the empty path names the real home folder, so it matches no pending path by text.
// It can be recognised only by elimination, when the empty path is the one read outstanding.
TEST_F(FileReads, TheHomeAnswerCompletesTheEmptyPathOnlyWhenNothingElseIsPending) {
  auto home = launch(fetcher().fetchDirectory("", false, false));
  answer("/home/u");
  ASSERT_TRUE(home->done);
  EXPECT_EQ(home->value->path, "/home/u");

  // With /tmp pending as well, a listing of /home/u could not be assigned with certainty, so it
  // completes neither read. Both then run to the limit for plain listings, which is 30 s: nothing
  // at 29, both failed one second later.
  auto again = launch(fetcher().fetchDirectory("", false, false));
  auto tmp = launch(fetcher().fetchDirectory("/tmp", false, false));
  EXPECT_FALSE(fetcher().isLikelyRemoteHomeResponse("/home/u"));
  answer("/home/u");
  EXPECT_FALSE(again->done);
  EXPECT_FALSE(tmp->done);
  manual_.advance(29s);
  EXPECT_FALSE(again->done);
  manual_.advance(1s);
  ASSERT_TRUE(again->done && tmp->done);
  EXPECT_EQ(errorText(*again), kestrine::ui::kReadTimeout);
  EXPECT_FALSE(fetcher().hasPendingRemoteRead("/tmp"));
}

// Plain listings are matched by side and path, deletion listings by side and job number. The test
// crosses the two sides first, so that a match on the path or the number alone would complete the
// wrong read.
TEST_F(FileReads, AnswersCompleteOnlyTheSideAndJobTheyBelongTo) {
  auto local7 = launch(fetcher().fetchDirectoryRecursiveToRemove(7, "/home/me/old", true));
  settle();
  auto remote0 = launch(fetcher().fetchDirectory("/srv", false, false));
  const QString files = R"([{"entry_type":4,"modified_time":1,"name":"a.txt","size":1}])";
  answer("/srv", files, 0, "true");  // a local plain listing completes no remote read
  answer("/home/me/old", files, 7, "false");  // the peer cannot answer this side's deletion listing
  EXPECT_FALSE(remote0->done);
  EXPECT_FALSE(local7->done);
  // The number 7 and the local side match, so this answer counts although it names another folder.
  // The result keeps the path that was asked for, since a deletion must work on the folder the
  // user chose and not on one an answer names.
  answer("/elsewhere", files, 7, "true");
  ASSERT_TRUE(local7->done);
  ASSERT_FALSE(local7->error);
  EXPECT_EQ(local7->value->path, "/home/me/old");  // the folder asked for, not the answer's
  EXPECT_EQ(local7->value->entries.size(), 1);

  // A deletion listing that names anything outside its folder is refused whole.
  struct Bad {
    const char* name;
  } bad[] = {{"../up"}, {"/etc/passwd"}, {"a/../../b"}, {"C:\\x"}};
  // Each case gets a job number of its own, 21 to 24, so that no answer can land on a read of the
  // case before.
  int32_t job = 20;
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    auto read = launch(fetcher().fetchDirectoryRecursiveToRemove(++job, "/r/dir", false));
    settle();
    // The harmful name always sits next to a harmless one, to show that the listing is not merely
    // filtered. Backslashes are doubled before they go into the text, because C:\x has to arrive
    // as "C:\\x" in JSON to decode as meant.
    answer("/r/dir",
           QStringLiteral(R"([{"entry_type":4,"modified_time":1,"name":"ok","size":1},{"entry_type":4,"modified_time":1,"name":"%1","size":1}])")
               .arg(QString::fromUtf8(c.name).replace("\\", "\\\\")),
           job);
    ASSERT_TRUE(read->done);
    EXPECT_TRUE(errorText(*read).startsWith("Invalid entry in listing")) << errorText(*read).toStdString();
  }
  // The plain read started at the beginning has been left alone by every answer in between and
  // still takes its own.
  answer("/srv");
  EXPECT_TRUE(remote0->done);
}

// An error with id 0 concerns a plain listing but does not say which. With one read pending it
// must be that one, and it fails with the error's text; with two pending the error is assigned to
// neither, and both end by their time limit.
TEST_F(FileReads, JobErrorsFailOnlyAnUnambiguousRead) {
  auto a = launch(fetcher().fetchDirectory("/a", false, false));
  auto b = launch(fetcher().fetchDirectory("/b", false, false));
  model().handleJobError({{"name", "job_error"}, {"id", "0"}, {"err", "denied"}, {"file_num", "0"}});
  EXPECT_FALSE(a->done || b->done);
  manual_.advance(30s);
  ASSERT_TRUE(a->done && b->done);
  EXPECT_EQ(errorText(*b), kestrine::ui::kReadTimeout);

  // An error event without any text still has to end the read, with "Unknown error" in its place.
  struct Case {
    QJsonObject evt;
    const char* error;
  } cases[] = {
      {{{"name", "job_error"}, {"id", "0"}, {"err", "denied"}}, "denied"},
      {{{"name", "job_error"}, {"id", "0"}}, "Unknown error"},
  };
  for (const auto& c : cases) {
    auto one = launch(fetcher().fetchDirectory("/one", false, false));
    model().handleJobError(c.evt);
    ASSERT_TRUE(one->done);
    EXPECT_EQ(errorText(*one), c.error);
  }
  // A job's error ends its deletion listing on whichever side waits.
  auto del = launch(fetcher().fetchDirectoryRecursiveToRemove(9, "/r/x", false));
  settle();
  // Deletion listings have a job number, so the error finds its read directly and no guess is
  // needed, however many reads are pending.
  model().handleJobError({{"name", "job_error"}, {"id", "9"}, {"err", "gone"}, {"file_num", "0"}});
  ASSERT_TRUE(del->done);
  EXPECT_EQ(errorText(*del), "gone");
}

// This is the reader's side of the identified flag. Text that is not JSON names no path, so no
// read can be blamed and the pending one keeps waiting for its timer. The later answer names /a
// but has its entry type as text, so the read of /a fails at once with the name of the faulty key.
TEST_F(FileReads, UndecodableAnswersWaitForTheTimerAndInvalidOnesFail) {
  auto a = launch(fetcher().fetchDirectory("/a", false, false));
  {
    LogCapture log;
    model().receiveFileDir(fileDir("{not json", "false"));
    model().receiveFileDir({{"name", "file_dir"}, {"is_local", "false"}});  // no value: nothing
    EXPECT_TRUE(log.contains("tryCompleteJob err: "));
  }
  EXPECT_FALSE(a->done);
  // A second capture is started because the first has already seen the same message; checking the
  // old one again would prove nothing about this answer.
  LogCapture log;
  answer("/a", R"([{"entry_type":"4","modified_time":1,"name":"x","size":1}])");
  ASSERT_TRUE(a->done);
  EXPECT_TRUE(errorText(*a).contains("entry_type"));
  EXPECT_TRUE(log.contains("tryCompleteJob err: "));
}

// A local listing is the return value of its own call and does not arrive as an event, so there is
// no doubt which read it belongs to. One that lacks its id therefore fails its read immediately
// instead of waiting for a timer.
TEST_F(FileReads, ALocalListingThatDoesNotDecodeFailsTheRead) {
  script(R"({"session_read_local_dir_sync": {"answer": "{\"id\":0,\"path\":\"/l\",\"entries\":[]}"}})");
  const auto good = await(fetcher().fetchDirectory("/l", true, true));
  ASSERT_TRUE(good.value) << errorText(good).toStdString();
  EXPECT_EQ(good.value->path, "/l");
  script(R"({"session_read_local_dir_sync": {"answer": "{\"path\":\"/l\"}"}})");
  const auto bad = await(fetcher().fetchDirectory("/l", true, true));
  EXPECT_FALSE(bad.value);
  EXPECT_TRUE(bad.errorAs<FileReadError>());
}

// Three kinds of wait are open when the session changes. The plain listing and the empty-folder
// read below a document tree end at once, while an empty-folder read of an ordinary path carries
// on to its own limit of 2 s.
TEST_F(FileReads, ANewSessionEndsRemoteReadsAndDocumentTreeWaits) {
  auto dir = launch(fetcher().fetchDirectory("/a", false, false));
  auto tree = launch(fetcher().readEmptyDirs("/@kestrine/tree/a/b/c", false, false));
  auto plain = launch(fetcher().readEmptyDirs("/tmp/x", false, false));
  settle();
  // Empty-folder answers are matched by path, so a second request for a path that is already
  // waiting is refused rather than shared, and the first stays untouched.
  auto duplicate = launch(fetcher().readEmptyDirs("/tmp/x", false, false));
  ASSERT_TRUE(processUntil([&] { return duplicate->done; }));
  EXPECT_EQ(errorText(*duplicate), kestrine::ui::kDuplicateEmptyDirs);

  fetcher().beginRemoteSession();
  ASSERT_TRUE(dir->done && tree->done);
  EXPECT_EQ(errorText(*dir), kestrine::ui::kSessionChanged);
  EXPECT_EQ(errorText(*tree), kestrine::ui::kSessionChanged);
  EXPECT_FALSE(plain->done);
  manual_.advance(2s);
  ASSERT_TRUE(plain->done);
  EXPECT_EQ(errorText(*plain), kestrine::ui::kEmptyDirsTimeout);

  auto answered = launch(fetcher().readEmptyDirs("/tmp/y", false, false));
  settle();
  // An answer marked local must not complete a read that was sent to the peer, even though the
  // path is the same. The next one differs in the side and brings one folder.
  model().receiveEmptyDirs({{"name", "empty_dirs"}, {"is_local", "true"},
                            {"value", QStringLiteral(R"({"path":"/tmp/y","empty_dirs":[]})")}});
  EXPECT_FALSE(answered->done);
  model().receiveEmptyDirs({{"name", "empty_dirs"}, {"is_local", "false"},
                            {"value", QStringLiteral(R"({"path":"/tmp/y","empty_dirs":[)") + listingJson(0, "/tmp/y/e") + "]}"}});
  ASSERT_TRUE(answered->done);
  ASSERT_EQ(answered->value->size(), 1);
  EXPECT_EQ(answered->value->at(0).path, "/tmp/y/e");

  // A job number can wait for one deletion listing at a time; the second read with number 4 fails
  // as a duplicate and leaves the first in place. That one then ends after 2 s, well below the 30
  // s of a plain listing.
  auto first = launch(fetcher().fetchDirectoryRecursiveToRemove(4, "/r", false));
  auto second = launch(fetcher().fetchDirectoryRecursiveToRemove(4, "/r", false));
  ASSERT_TRUE(processUntil([&] { return second->done; }));
  EXPECT_EQ(errorText(*second), kestrine::ui::kDuplicateRemove);
  manual_.advance(2s);
  ASSERT_TRUE(first->done);
  EXPECT_EQ(errorText(*first), kestrine::ui::kReadTimeout);
}

// "." and ".." are resolved against the current folder before the read goes out, so from /a/b they
// read /a/b and /a. When the open comes from going back, the path is taken from the history and
// sent as it stands.
TEST_F(FileReads, DotAndDotDotOnlyWithoutBack) {
  remote().directory.path = "/a/b";
  struct Case {
    const char* path;
    bool isBack;
    const char* read;
  } cases[] = {{".", false, "/a/b"}, {"..", false, "/a"}, {".", true, "."}, {"..", true, ".."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.isBack ? " back" : ""));
    const qsizetype before = remoteReads().size();
    auto open = launch(remote().openDirectory(c.path, c.isBack));
    ASSERT_EQ(remoteReads().size(), before + 1);
    EXPECT_EQ(remoteReads().last(), c.read);
    answer(c.read);
    ASSERT_TRUE(open->done);
    EXPECT_TRUE(*open->value);
    // The answered open has made the path it read the current one, so the starting folder is put
    // back before the next case; otherwise ".." would be resolved from wherever the last case
    // ended.
    remote().directory.path = "/a/b";
  }
}

// Answers may arrive in another order than the opens. Each open completes successfully, but only
// the one started last may change what the side shows, or a slow folder would replace the one the
// user went to afterwards.
TEST_F(FileReads, OnlyTheLatestOpenPublishesAndAFailedOneKeepsTheListing) {
  const QString two = R"([{"entry_type":4,"modified_time":1,"name":"f","size":1},{"entry_type":1,"modified_time":1,"name":"d","size":0}])";
  auto first = launch(remote().openDirectory("/first"));
  auto second = launch(remote().openDirectory("/second"));
  LogCapture log;
  answer("/second", two);
  answer("/first", two);
  ASSERT_TRUE(first->done && second->done);
  EXPECT_TRUE(*first->value);
  EXPECT_TRUE(*second->value);
  EXPECT_EQ(remote().directory.path, "/second");
  // The answer lists f before d. The published listing is sorted, with the folder first, and its
  // entries have received their full paths.
  EXPECT_EQ(names(remote().directory.entries), (QStringList{"d", "f"}));
  EXPECT_EQ(remote().directory.entries[1]->path, "/second/f");
  EXPECT_FALSE(log.contains("Failed to openDirectory"));

  // A failed open must leave the listing and the selection as they were, so the user can carry on
  // from the folder still on screen.
  remote().selectedItems().add(remote().directory.entries[1]);
  auto failing = launch(remote().openDirectory("/missing"));
  model().handleJobError({{"name", "job_error"}, {"id", "0"}, {"err", "No such folder"}});
  ASSERT_TRUE(failing->done);
  EXPECT_FALSE(*failing->value);
  EXPECT_TRUE(log.contains("Failed to openDirectory /missing: No such folder"));
  EXPECT_EQ(remote().directory.path, "/second");
  EXPECT_EQ(remote().selectedItems().items().size(), 1);

  // A refresh keeps what is still there, as the new object.
  auto refresh = launch(remote().refresh());
  answer("/second", two);
  ASSERT_TRUE(refresh->done);
  ASSERT_EQ(remote().selectedItems().items().size(), 1);
  // Objects are compared here, not paths: after the refresh the selection has to hold the entry of
  // the new listing.
  EXPECT_EQ(remote().selectedItems().items()[0], remote().directory.entries[1]);
}

// A Windows path may come with a slash in front of the drive, and it is reduced to the drive's
// root before the read: "/C:" and "/D:\" become "C:\" and "D:\". A lone "/" is kept, since it asks
// for the list of drives.
TEST_F(FileReads, WindowsPathsDrivesAndParents) {
  remote().options.isWindows = true;
  struct Case {
    const char* open;
    const char* read;
  } cases[] = {{"/C:", "C:\\"}, {"/D:\\", "D:\\"}, {"/", "/"}};
  for (const auto& c : cases) {
    auto open = launch(remote().openDirectory(c.open));
    EXPECT_EQ(remoteReads().last(), c.read);
    answer(c.read);
    ASSERT_TRUE(open->done);
  }
  // Going up from a drive's root leads to the list of drives, although PathUtil::dirname returns
  // "C:\" for it; the controller adds that step itself.
  remote().directory.path = "C:\\";
  EXPECT_TRUE(remote().goToParentDirectory());
  EXPECT_EQ(remoteReads().last(), "/");
  // The read is answered so that it does not stay pending. The next read of "/" would otherwise
  // share this request, and no new one would be sent.
  answer("/");
  remote().options.isWindows = false;
  remote().directory.path = "/";
  EXPECT_TRUE(remote().goToParentDirectory());
  EXPECT_EQ(remoteReads().last(), "/");
  answer("/");
  const qsizetype reads = remoteReads().size();
  // A document tree cannot be left through its root, so the call returns false and sends nothing.
  // One level below, the parent is the root itself and is opened as usual.
  remote().directory.path = "/@kestrine/tree/a/b";
  EXPECT_FALSE(remote().goToParentDirectory());
  EXPECT_EQ(remoteReads().size(), reads);
  remote().directory.path = "/@kestrine/tree/a/b/c";
  EXPECT_TRUE(remote().goToParentDirectory());
  EXPECT_EQ(remoteReads().last(), "/@kestrine/tree/a/b");
  answer("/@kestrine/tree/a/b");
}

// Each open pushes the folder it leaves, beginning with the empty path of a side that has shown
// nothing yet. Going back takes entries off the end and does not push the folder it leaves,
// otherwise two steps back would swing between the same two folders.
TEST_F(FileReads, BackReturnsThroughTheHistory) {
  for (const char* p : {"/A", "/B", "/C"}) {
    auto open = launch(remote().openDirectory(p));
    answer(p);
    ASSERT_TRUE(open->done);
  }
  EXPECT_EQ(remote().history, (QStringList{"", "/A", "/B"}));
  remote().goBack();
  answer("/B");
  EXPECT_EQ(remote().directory.path, "/B");
  remote().history.append("/B");  // equal to the current path: skipped
  remote().goBack();
  EXPECT_EQ(remoteReads().last(), "/A");
  answer("/A");
  EXPECT_EQ(remote().directory.path, "/A");
  const qsizetype reads = remoteReads().size();
  remote().goBack();  // the empty first entry ends it
  EXPECT_EQ(remoteReads().size(), reads);
  EXPECT_TRUE(remote().history.isEmpty());
}

// The peer's home is learned from the answer to the empty path, under the same condition that lets
// that answer complete the read: no other plain read may be pending.
TEST_F(FileReads, TheRemoteHomeComesFromTheAnswerToTheEmptyPath) {
  auto home = launch(fetcher().fetchDirectory("", false, false));
  answer("/home/u", R"([{"entry_type":4,"modified_time":1,"name":"f","size":1}])");
  ASSERT_TRUE(home->done);
  EXPECT_EQ(remote().homePath(), "/home/u");
  EXPECT_EQ(remote().directory.path, "/home/u");  // no open had started: shown as it is
  EXPECT_EQ(remote().directory.entries[0]->path, "/home/u/f");

  remote().setHomePath(QString());
  auto h = launch(fetcher().fetchDirectory("", false, false));
  auto tmp = launch(fetcher().fetchDirectory("/tmp", false, false));
  // While /tmp is pending this listing cannot be taken for the home, so the home path stays empty.
  // Once /tmp has been answered, the very same listing is accepted.
  answer("/home/v");
  EXPECT_TRUE(remote().homePath().isEmpty());
  answer("/tmp");
  EXPECT_TRUE(tmp->done);
  answer("/home/v");
  EXPECT_TRUE(h->done);
  EXPECT_EQ(remote().homePath(), "/home/v");
}

// The two scripted option answers are used in the order of the calls, first the hidden-files
// choice and then the saved folder, which the end of the test confirms by the recorded names.
TEST_F(FileReads, TheLocalHomeOfADocumentTreeIsItsRoot) {
  script(R"({"main_get_home_dir": {"answer": "/home/me"},
             "session_get_peer_option": {"answers": ["N", "/@kestrine/tree/x/y/sub"]},
             "session_read_local_dir_sync": {"answer": "{\"id\":0,\"path\":\"/@kestrine/tree/x/y/sub\",\"entries\":[]}"}})");
  auto ready = launch(model().localController().onReady());
  ASSERT_TRUE(processUntil([&] { return manual_.sleeping() == 1; }));  // the pause before the saved folder
  manual_.advance(100ms);
  ASSERT_TRUE(processUntil([&] { return model().localController().directory.path == "/@kestrine/tree/x/y/sub"; }));
  ASSERT_TRUE(processUntil([&] { return manual_.sleeping() == 1; }));  // the settling second
  manual_.advance(1s);
  ASSERT_TRUE(processUntil([&] { return ready->done; }));
  // The home the core reports is /home/me, but for a saved folder inside a document tree the
  // tree's root takes its place, as the highest folder one can climb to there.
  EXPECT_EQ(model().localController().homePath(), "/@kestrine/tree/x/y");
  // Any stored hidden-files value, "N" too, means shown; the read asks for hidden files.
  EXPECT_TRUE(model().localController().options.showHidden);
  const auto reads = calls("session_read_local_dir_sync");
  ASSERT_EQ(reads.size(), 1);
  EXPECT_TRUE(reads[0].value("showHidden").toBool());
  EXPECT_EQ(calls("session_get_peer_option")[0].value("name").toString(), "local_show_hidden");
  EXPECT_EQ(calls("session_get_peer_option")[1].value("name").toString(), "local_dir");
}

// A close that comes while a side still starts ends the start where it is: the pause or the settling
// second ends at once, a read still waiting for the peer fails instead of running to its time
// limit, nothing more is opened, and the close is over only once the start is.
TEST_F(FileReads, ACloseEndsAStartStillWaitingAndIsOverOnlyOnceItIs) {
  // The saved folder /home/me/work is scripted although it must not be read. If the start went on
  // after the close, it would have a folder to open and the checks below would see the read.
  script(R"({"main_get_home_dir": {"answer": "/home/me"},
             "session_get_peer_option": {"answers": ["", "/home/me/work", "", ""]},
             "session_read_local_dir_sync": {"answer": "{\"id\":0,\"path\":\"/home/me/work\",\"entries\":[]}"}})");
  LogCapture log;
  FileController& local = model().localController();
  auto ready = launch(model().onReady());
  ASSERT_TRUE(processUntil([&] { return manual_.sleeping() == 1; }));  // the local side's pause
  auto close = launch(model().close());
  // Checked before any event is processed and with the clock standing still, so it is the close
  // itself that ends the pause and not the passing of time.
  EXPECT_EQ(manual_.sleeping(), 0u) << "the pause ended with the close";
  ASSERT_TRUE(processUntil([&] { return close->done; }));
  EXPECT_FALSE(close->error);
  EXPECT_TRUE(ready->done) << "the start was over before the close";
  settle();
  EXPECT_TRUE(calls("session_read_local_dir_sync").isEmpty()) << "no folder opened after the close";
  EXPECT_TRUE(remoteReads().isEmpty()) << "the remote side never started";
  EXPECT_TRUE(local.directory.path.isEmpty());
  // A start that comes after the close opens nothing either.
  auto late = launch(model().onReady());
  EXPECT_TRUE(late->done);
  EXPECT_EQ(manual_.sleeping(), 0u);

  // The remote side waiting for the peer's answer to the empty path: the read fails with the
  // close, and its start tries no second time.
  script(R"({"session_get_peer_option": {"answers": ["", ""]}})");
  // A model that has been closed starts nothing more, as the late start has just shown, so the
  // remote side needs a fresh one on the same bundle. The helpers of the fixture still point to
  // the first model, hence the calls through other.
  auto other = std::make_unique<kestrine::ui::FileModel>(QPointer<FFI>(b_));
  auto remoteReady = launch(other->remoteController().onReady());
  ASSERT_TRUE(processUntil([&] { return manual_.sleeping() == 1; }));
  manual_.advance(100ms);
  ASSERT_TRUE(processUntil([&] { return remoteReads() == QStringList{""}; }));
  // The wait for the peer begins when the reply to the call is in, so the replies are collected
  // first. Closing earlier would test an unsent wait instead of a running one.
  settle();
  ASSERT_TRUE(other->fileFetcher().hasPendingRemoteRead(""));
  EXPECT_FALSE(remoteReady->done);
  auto remoteClose = launch(other->close());
  ASSERT_TRUE(processUntil([&] { return remoteClose->done; }));
  EXPECT_TRUE(remoteReady->done);
  EXPECT_FALSE(other->fileFetcher().hasPendingRemoteRead(""));
  EXPECT_EQ(manual_.sleeping(), 0u) << "no settling second after the failed read";
  settle();
  EXPECT_EQ(remoteReads(), QStringList{""});
  // Ending a start by closing is the normal course and must not be logged as a failed open or a
  // failed start.
  EXPECT_FALSE(log.contains("Failed to openDirectory")) << log.lines().join('\n').toStdString();
  EXPECT_FALSE(log.contains("Failed to start")) << log.lines().join('\n').toStdString();
}

// ---- a whole session against the pretend peer -------------------------------------------------

class FileSession : public FileReads {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    ASSERT_TRUE(home_.isValid() && peer_.isValid() && outside_.isValid());
    oldHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    qputenv("KESTRINE_STANDIN_PEER_ROOT", peer_.path().toUtf8());
    QDir(home_.path()).mkpath("work");
    touch(home_.path() + "/.hidden");
    touch(home_.path() + "/readme.md");
    QDir(peer_.path()).mkpath("docs/empty");
    touch(peer_.path() + "/docs/a.txt");
    touch(peer_.path() + "/two\nlines");
    touch(outside_.path() + "/secret");
    // Two links with opposite expectations: out leads to a folder outside the peer's root and must
    // not be followed, inside points to docs by a relative target and may be opened like a folder.
    ASSERT_EQ(::symlink(outside_.path().toUtf8().constData(), (peer_.path() + "/out").toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("docs", (peer_.path() + "/inside").toUtf8().constData()), 0);
    for (const char* bad : {"/bad\xff", "/bad\xfe"}) {  // not valid UTF-8, and alike once shown
      std::FILE* f = std::fopen((peer_.path().toUtf8() + bad).constData(), "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
    FfiEnv e = env(DesktopType::fileTransfer);
    e.clock = &manual_;
    b_ = &bundle(std::nullopt, e);
    // The stand-in keeps a peer's folders for its later sessions, also from an earlier test of this
    // process: each session here starts from none remembered.
    for (const char* remembered : {"local_dir", "local_show_hidden", "remote_dir", "remote_show_hidden"}) {
      auto forget = b_->platform().bind().mainSetPeerOption(kPeerId, QString::fromLatin1(remembered), QString());
      const auto forgot = await(std::move(forget));
      ASSERT_TRUE(forgot.done && !forgot.error) << remembered;
    }
  }
  void TearDown() override {
    FileReads::TearDown();
    for (const char* bad : {"/bad\xff", "/bad\xfe"}) ::unlink((peer_.path().toUtf8() + bad).constData());  // Qt cannot
    // The environment belongs to the whole process, so it is put back for the tests that follow,
    // and only after the base teardown, which therefore still runs with the temporary home and
    // peer folders.
    qputenv("HOME", oldHome_);
    qunsetenv("KESTRINE_STANDIN_PEER_ROOT");
  }
  // The file gets one byte, so a transfer of it has something to move and its size is not confused
  // with the 0 shown for a link that leads out.
  static void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  // Runs the event loop until `done`, ending the flows' pauses (1 s or less) as they come, at most
  // 5 s of the clock per call; it never jumps to the end of a read's time limit (2 s or more).
  bool until(const std::function<bool()>& done) {
    // The real clock bounds how long a stuck test may run, 20 s, while the limit on the manual
    // clock bounds how far the flows may be pushed ahead. The condition is called many times and
    // once more at the end, so it must bear being repeated.
    QDeadlineTimer deadline(20000);
    const qint64 limit = manual_.now + 5000;
    while (!done() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
      // The condition is asked again after the events, so the clock does not move past the moment
      // the test was waiting for.
      if (!done()) manual_.advanceToNext(limit, 1000);
    }
    return done();
  }
  QTemporaryDir home_;
  QTemporaryDir peer_;
  QTemporaryDir outside_;
  QByteArray oldHome_;
};

// Follows one session from start to close: both sides open their folders, refused paths leave the
// listing alone, and the close stores where each side stood.
TEST_F(FileSession, BothSidesOpenNavigateAndRememberTheirFolders) {
  StartArgs args;
  args.id = kPeerId;
  args.isFileTransfer = true;
  b_->start(args);
  FileController& local = model().localController();
  ASSERT_TRUE(until([&] { return local.directory.path == home_.path() && remote().directory.path == "/"; }))
      << local.directory.path.toStdString() << " | " << remote().directory.path.toStdString() << " | "
      << callNames(newCalls()).filter(QRegularExpression("dir|option|home")).join(' ').toStdString();
  EXPECT_EQ(local.homePath(), home_.path());
  EXPECT_EQ(remote().homePath(), "/");
  // The hidden file is left out at first, and the folder comes before the file.
  EXPECT_EQ(names(local.directory.entries), (QStringList{"work", "readme.md"}));
  const QStringList peerNames = names(remote().directory.entries);
  // inside counts as a folder because its target lies within the root. The two undecodable names
  // look the same but remain two entries, so the total is docs, inside, the two bad ones, out and
  // the name with the line break, six in all.
  EXPECT_EQ(peerNames.mid(0, 4), (QStringList{"docs", "inside", "bad\uFFFD", "bad\uFFFD"})) << peerNames.join('|').toStdString();
  EXPECT_TRUE(peerNames.contains("two\nlines"));  // one entry, newline and all
  EXPECT_EQ(peerNames.size(), 6);  // the outbound link lists as a link, nothing behind it
  const EntryPtr out = remote().directory.entries[peerNames.indexOf("out")];
  EXPECT_TRUE(out->isFile());
  EXPECT_EQ(out->size, 0);

  // An action on a name shown with U+FFFD fails and reaches neither file behind it.
  auto onBad = launch(fetcher().fetchDirectoryRecursiveToRemove(5, QString::fromUtf8("/bad\uFFFD"), false));
  ASSERT_TRUE(until([&] { return onBad->done; }));
  EXPECT_TRUE(errorText(*onBad).contains("No such file or folder")) << errorText(*onBad).toStdString();
  // The names are checked as raw bytes with stat, since both turn into the same text once decoded
  // and could not be told apart through it.
  for (const char* bad : {"/bad\xff", "/bad\xfe"}) {
    struct stat st {};
    EXPECT_EQ(::stat((peer_.path().toUtf8() + bad).constData(), &st), 0);
  }

  local.toggleShowHidden();
  ASSERT_TRUE(until([&] { return names(local.directory.entries).contains(".hidden"); }));

  auto docs = launch(remote().openDirectory("/docs"));
  ASSERT_TRUE(until([&] { return docs->done; }));
  EXPECT_TRUE(*docs->value);
  EXPECT_EQ(names(remote().directory.entries), (QStringList{"empty", "a.txt"}));
  EXPECT_EQ(remote().directory.entries[1]->path, "/docs/a.txt");

  // These paths climb above the root, pass through the link that leads out, name something that
  // cannot be resolved, or are not absolute. Each open has to report failure and keep /docs on
  // screen.
  struct Refused {
    QString path;
    const char* why;
  } refused[] = {{"/docs/../..", "Invalid path"}, {"/../etc", "Invalid path"}, {"/out", "Access denied"},
                 {"/out/secret", "Access denied"}, {QString::fromUtf8("/bad\uFFFD"), "No such file or folder"},
                 {"relative", "Invalid path"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path.toStdString());
    LogCapture log;
    auto open = launch(remote().openDirectory(c.path));
    ASSERT_TRUE(until([&] { return open->done; }));
    EXPECT_FALSE(*open->value);
    EXPECT_TRUE(log.contains(c.why));
    EXPECT_EQ(remote().directory.path, "/docs");
  }
  EXPECT_TRUE(QFile::exists(outside_.path() + "/secret"));

  auto close = launch(model().close());
  ASSERT_TRUE(until([&] { return close->done; }));
  // When an option is stored more than once the map keeps the last value, which is the one a later
  // session would see. Hidden files switched off are stored as an empty text and not as "N",
  // because any stored value counts as shown when it is read back.
  QMap<QString, QString> saved;
  for (const auto& a : calls("session_peer_option")) saved[a.value("name").toString()] = a.value("value").toString();
  EXPECT_EQ(saved.value("local_dir"), home_.path());
  EXPECT_EQ(saved.value("local_show_hidden"), "Y");
  EXPECT_EQ(saved.value("remote_dir"), "/docs");
  EXPECT_EQ(saved.value("remote_show_hidden"), "");
  EXPECT_TRUE(local.directory.path.isEmpty());
}

// ---- jobs moving real bytes through the stand-in's pretend peer ------------------------------

class FileTransfers : public FileSession {
 protected:
  void SetUp() override {
    FileSession::SetUp();
    StartArgs args;
    args.id = kPeerId;
    args.isFileTransfer = true;
    b_->start(args);
    ASSERT_TRUE(until([&] { return remote().directory.path == "/"; }));
    // Stands in for the user: records the question, then takes the answer given for the file's
    // name, else the next one in the queue, else a default one. A lambda coroutine reaches its
    // captures through the closure object, so the function has to stay in dialogs as long as a
    // question could be suspended.
    model().dialogs.overwrite = [this](QString title, QString content, bool box,
                                       bool identical) -> QCoro::Task<FileDialogs::OverwriteAnswer> {
      questions_ << title + " | " + content + (box ? " [box]" : "") + (identical ? " [identical]" : "");
      FileDialogs::OverwriteAnswer a;
      if (byName_.contains(QFileInfo(content).fileName())) a = byName_.value(QFileInfo(content).fileName());
      else if (!overwrites_.isEmpty()) a = overwrites_.takeFirst();
      co_return a;
    };
  }
  void TearDown() override {
    // Cleared even if the test failed half-way, since a rate left in the environment would slow
    // down the transfers of every later test in this process.
    qunsetenv("KESTRINE_STANDIN_TRANSFER_RATE");
    FileSession::TearDown();
  }
  QStringList questions_;
  // In an answer, true overwrites, no value skips, and false cancels; the second field extends the
  // answer to the rest of the batch.
  QList<FileDialogs::OverwriteAnswer> overwrites_;  // the answers of the overwrite dialog, in turn
  QHash<QString, FileDialogs::OverwriteAnswer> byName_;  // or by the name of the file asked about
  JobController& jobs() { return model().jobController(); }
  bridge::KestrineImpl& core() { return b_->platform().bind(); }
  // Adds the row and sends the job the way the send button does.
  int64_t send(const QString& from, const QString& to, bool download, int64_t size = 0) {
    // The id of the row doubles as the job number in the core. The batch is registered before the
    // send, because a question about an unregistered job is dropped as stale. The call is not
    // awaited: the outcome is read from the row.
    const int64_t id = jobs().addTransferJob(from, size, download);
    jobs().registerTransferConflictBatch({id});
    auto call = core().sessionSendFiles(b_->sessionId, static_cast<int32_t>(id), from, to, false, download, false);
    (void)call;
    return id;
  }
  // The pointer leads into the table itself and may dangle once rows are added or cleared, so it
  // is looked up anew at each use and not kept. An unknown id gives nullptr.
  JobProgress* job(int64_t id) {
    const int i = jobs().getJob(id);
    return i < 0 ? nullptr : &jobs().jobTable[i];
  }
  // Success, skip, cancel and failure all finish in done or error; a paused or unknown job has not
  // ended.
  bool ended(int64_t id) {
    const JobProgress* j = job(id);
    return j && (j->state == JobState::done || j->state == JobState::error);
  }
  // A missing file and an empty one both read as empty bytes, so the tests compare with contents
  // that are not empty or check for existence separately.
  static QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Opening for writing truncates, so a case can restore a file that an earlier case has
  // overwritten.
  static void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Every entry below `dir`, hidden ones and parts included, as relative paths.
  static QStringList tree(const QString& dir) {
    QStringList out;
    // Links are listed but not entered, as following them is not requested, so a link that leads
    // out adds one name and nothing from behind it. System entries are included to keep links
    // whose target is gone.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
  }
};

TEST_F(FileTransfers, DownloadsAndUploadsMoveEveryByteWithProgressAndFolderTotals) {
  QByteArray big(64 * 1024 * 1024, '\0');
  // One byte per 4096-byte block is set to the block's number modulo 256, which marks 16384 blocks
  // and repeats after 1 MiB. Swapped or missing neighbouring blocks therefore change the contents,
  // which a file of zeros would hide.
  for (int i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i / 4096);
  write(peer_.path() + "/big.bin", big);
  const int64_t down = send("/big.bin", home_.path() + "/big.bin", true, big.size());
  ASSERT_TRUE(until([&] { return ended(down); })) << job(down)->err.toStdString();
  EXPECT_EQ(job(down)->state, JobState::done) << job(down)->err.toStdString();
  EXPECT_EQ(read(home_.path() + "/big.bin"), big);
  // Releases the 64 MiB before the second half of the test, which no longer needs them.
  big.clear();

  // An upload of a folder, slowed down so that its progress shows.
  QDir(home_.path()).mkpath("work/sub/empty");
  write(home_.path() + "/work/a.txt", QByteArray(300 * 1024, 'a'));
  write(home_.path() + "/work/sub/b.txt", QByteArray(300 * 1024, 'b'));
  qputenv("KESTRINE_STANDIN_TRANSFER_RATE", QByteArray::number(1024 * 1024));
  // The row starts with size 0 and without a conflict batch, as the target folder does not exist
  // yet on the peer. The entry count and total checked below must therefore come from the core
  // while it walks the folder.
  const int64_t up = jobs().addTransferJob(home_.path() + "/work", 0, false);
  auto call = core().sessionSendFiles(b_->sessionId, static_cast<int32_t>(up), home_.path() + "/work", "/docs/work",
                                      false, false, true);
  (void)call;
  int64_t seenProgress = 0;
  ASSERT_TRUE(until([&] {
    // The progress is picked up while the job is in progress, inside the condition that is called
    // again and again. Read after the end, it would not show that anything had been reported on
    // the way.
    if (job(up)->state == JobState::inProgress && job(up)->finishedSize > 0) seenProgress = job(up)->finishedSize;
    return ended(up);
  }));
  EXPECT_EQ(job(up)->state, JobState::done) << job(up)->err.toStdString();
  EXPECT_GT(seenProgress, 0);
  // Only the two files are counted, 300 KiB each, although the copied tree holds four entries; the
  // empty folder arrives without being an entry of the job.
  EXPECT_EQ(job(up)->numEntries, 2);
  EXPECT_EQ(job(up)->totalSize, 600 * 1024);
  EXPECT_EQ(tree(peer_.path() + "/docs/work"), (QStringList{"a.txt", "sub", "sub/b.txt", "sub/empty"}));
  EXPECT_EQ(read(peer_.path() + "/docs/work/sub/b.txt"), QByteArray(300 * 1024, 'b'));
}

// The copy is written to a hidden part file beside the target and replaces the target only at the
// end. Cancelling must remove the part and leave the old contents in place.
TEST_F(FileTransfers, ACancelledJobLeavesNoPartAndChangesNothing) {
  write(peer_.path() + "/slow.bin", QByteArray(2 * 1024 * 1024, 's'));
  write(home_.path() + "/slow.bin", "kept");
  qputenv("KESTRINE_STANDIN_TRANSFER_RATE", QByteArray::number(256 * 1024));
  // Taken while only the old file is there; the folder has to return to exactly this state once
  // the cancelled job has cleared up, which happens some time after the cancel call is done.
  const QStringList before = tree(home_.path());
  // The target exists: the job asks first; overwrite, then cancel while it copies.
  overwrites_ = {{true, false}};
  const int64_t id = send("/slow.bin", home_.path() + "/slow.bin", true, 2 * 1024 * 1024);
  ASSERT_TRUE(until([&] { return job(id)->finishedSize > 0; }));
  EXPECT_EQ(questions_.size(), 1);
  EXPECT_TRUE(tree(home_.path()).contains(".slow.bin.kestrine-part"));
  EXPECT_FALSE(await(jobs().cancelTransferConflictBatch(id)).error);
  ASSERT_TRUE(until([&] { return tree(home_.path()) == before; })) << tree(home_.path()).join(' ').toStdString();
  EXPECT_EQ(read(home_.path() + "/slow.bin"), "kept");
  EXPECT_EQ(job(id)->display(), "Cancel");
}

// Closing the session is not a cancel: the part file stays on disk and the job is remembered under
// the peer, to be offered again as a paused row.
TEST_F(FileTransfers, AJobCutOffByAClosedSessionContinuesInThePeersNextSession) {
  QByteArray bytes(1024 * 1024, '\0');
  // The bytes step by 7, which is odd, so all 256 values occur before the pattern repeats. A
  // resumed copy that starts a few bytes off or writes a stretch twice no longer matches.
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write(peer_.path() + "/resume.bin", bytes);
  qputenv("KESTRINE_STANDIN_TRANSFER_RATE", QByteArray::number(512 * 1024));
  const int64_t id = send("/resume.bin", home_.path() + "/resume.bin", true, bytes.size());
  ASSERT_TRUE(until([&] { return job(id)->finishedSize > 0; }));
  EXPECT_FALSE(await(b_->close()).error);
  ASSERT_TRUE(until([&] { return QFileInfo(home_.path() + "/.resume.bin.kestrine-part").size() > 0; }));
  EXPECT_FALSE(QFileInfo::exists(home_.path() + "/resume.bin"));  // no half file under the final name
  qunsetenv("KESTRINE_STANDIN_TRANSFER_RATE");

  FfiEnv e = env(DesktopType::fileTransfer);
  e.clock = &manual_;
  // From here on model(), jobs() and core() mean the second session, since they all go through b_.
  b_ = &bundle(std::nullopt, e);
  StartArgs args;
  args.id = kPeerId;
  args.isFileTransfer = true;
  b_->start(args);
  ASSERT_TRUE(until([&] { return jobs().jobTable.size() == 1; }));
  // A copy is taken because the row in the table goes on changing once the job is resumed, and the
  // values checked are those of the restored state.
  const JobProgress saved = jobs().jobTable[0];
  EXPECT_EQ(saved.state, JobState::paused);
  EXPECT_EQ(saved.jobName, "/resume.bin");
  EXPECT_TRUE(saved.isRemote);
  EXPECT_TRUE(jobs().hasTransferConflictJob(saved.id));
  // The core has to know the restored job before it can be resumed; resuming earlier would name a
  // job it has not been given.
  ASSERT_TRUE(until([&] { return countCalls("session_add_job") == 1; }));
  jobs().resumeJob(saved.id);
  ASSERT_TRUE(until([&] { return ended(saved.id); }));
  EXPECT_EQ(job(saved.id)->state, JobState::done) << job(saved.id)->err.toStdString();
  EXPECT_EQ(read(home_.path() + "/resume.bin"), bytes);
  EXPECT_EQ(tree(home_.path()), (QStringList{".hidden", "readme.md", "resume.bin", "work"}));
}

// Runs one send of three files per case: x and y differ from the files at home, while z is the
// same on both sides. What is left on disk, the status shown and the number of questions together
// tell the answers apart.
TEST_F(FileTransfers, ConflictsOfOneSendAreAskedInTurnAndAnswerForAllCarriesOver) {
  using A = FileDialogs::OverwriteAnswer;
  struct Case {
    const char* name;
    QList<A> answers;  // in turn; "each asked" answers by name, as jobs run side by side
    int questions;
    QList<QByteArray> after;  // x, y, z at home
    QStringList shown;        // the status column's first word of each job
  };
  // An answer marked for all settles the remaining files without another question. Cancel ends all
  // three jobs although its second field is false, because it applies to the whole send. In the
  // last case z is overwritten with equal contents, so only its status shows that it was copied.
  const Case cases[] = {
      {"OK for all", {{true, true}}, 1, {"new-x", "new-y", "same"}, {"Finished", "Finished", "Finished"}},
      {"Skip for all", {{std::nullopt, true}}, 1, {"old-x", "old-y", "same"}, {"Skipped", "Skipped", "Skipped"}},
      {"Cancel", {{false, false}}, 1, {"old-x", "old-y", "same"}, {"Cancel", "Cancel", "Cancel"}},
      {"each asked", {}, 3, {"new-x", "old-y", "same"},
       {"Finished", "Skipped", "Finished"}},
  };
  for (const Case& c : cases) {
    for (const char* n : {"x", "y"}) {
      write(peer_.path() + "/docs/" + n, QByteArray("new-") + n);
      write(home_.path() + "/" + n, QByteArray("old-") + n);
    }
    write(peer_.path() + "/docs/z", "same");
    write(home_.path() + "/z", "same");
    jobs().jobTable.clear();
    questions_.clear();
    overwrites_ = c.answers;
    byName_.clear();
    // Jobs run side by side, so the order of the three questions is not fixed. Answers by name
    // keep the expected result independent of it, which a queue could not.
    if (c.answers.isEmpty()) byName_ = {{"x", {true, false}}, {"y", {std::nullopt, false}}, {"z", {true, false}}};
    SelectedItems items(false);
    for (const char* n : {"x", "y", "z"}) {
      EntryPtr e = entry(QString::fromLatin1(n), 4, 5);
      e->path = QStringLiteral("/docs/") + n;
      items.add(e);
    }
    FileController& local = model().localController();
    ASSERT_EQ(local.directory.path, home_.path());
    EXPECT_FALSE(await(remote().sendFiles(items, local.directoryData())).error) << c.name;
    // sendFiles is done when the jobs are handed over, not when they have finished, so the rows
    // have to be watched.
    ASSERT_TRUE(until([&] {
      return jobs().jobTable.size() == 3 && ended(jobs().jobTable[0].id) && ended(jobs().jobTable[1].id) &&
             ended(jobs().jobTable[2].id);
    })) << c.name;
    settle();
    EXPECT_EQ(questions_.size(), c.questions) << c.name << ": " << questions_.join('\n').toStdString();
    ASSERT_FALSE(questions_.isEmpty()) << c.name;
    EXPECT_TRUE(questions_[0].startsWith("Overwrite | " + home_.path() + "/")) << questions_[0].toStdString();
    EXPECT_TRUE(questions_[0].contains("[box]")) << questions_[0].toStdString();
    if (c.questions == 3) {
      EXPECT_EQ(questions_.filter("[identical]"), (QStringList{"Overwrite | " + home_.path() + "/z [box] [identical]"}));
    }
    QList<QByteArray> after;
    QStringList shown;
    for (const char* n : {"x", "y", "z"}) after << read(home_.path() + "/" + n);
    // The status may carry more after a comma, such as details of the job; only its first part is
    // compared.
    for (JobProgress& j : jobs().jobTable) shown << j.getStatus().section(',', 0, 0);
    EXPECT_EQ(after, c.after) << c.name;
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(tree(home_.path()), (QStringList{".hidden", "readme.md", "work", "x", "y", "z"})) << c.name;
    // A batch must not outlive its jobs: an answer for all that lingered would silently decide the
    // conflicts of a later send.
    for (const JobProgress& j : jobs().jobTable) EXPECT_FALSE(jobs().hasTransferConflictJob(j.id)) << c.name;
    EXPECT_EQ(jobs().rememberedBatch(), std::nullopt) << c.name;  // forgotten with the batch's last job
  }
}

// Without someone to ask, the cautious answer is given: the file is not overwritten, and the
// answer is not remembered for others.
TEST_F(FileTransfers, WithoutADialogEveryConflictIsSkippedAndStaleQuestionsAreDropped) {
  model().dialogs.overwrite = nullptr;
  write(peer_.path() + "/docs/a.txt", "new");
  write(home_.path() + "/a.txt", "old");
  const int64_t id = send("/docs/a.txt", home_.path() + "/a.txt", true, 3);
  ASSERT_TRUE(until([&] { return ended(id); }));
  EXPECT_TRUE(job(id)->getStatus().startsWith("Skipped"));
  EXPECT_EQ(read(home_.path() + "/a.txt"), "old");
  settle();
  const auto answers = calls("session_set_confirm_override_file");
  ASSERT_EQ(answers.size(), 1);
  EXPECT_FALSE(answers[0].value("needOverride").toBool());
  EXPECT_FALSE(answers[0].value("remember").toBool());
  LogCapture log;
  // An id of 0, an id that is no number and an id no job has. Each question is logged and dropped,
  // and nothing is left queued in the event loop.
  for (const char* stale : {R"({"id":"0","file_num":"0","read_path":"/a","is_upload":"false","is_identical":"false"})",
                            R"({"id":"x","file_num":"0","read_path":"/a","is_upload":"false","is_identical":"false"})",
                            R"({"id":"4242","file_num":"0","read_path":"/a","is_upload":"false","is_identical":"false"})"})
    model().postOverrideFileConfirm(QJsonDocument::fromJson(stale).object());
  EXPECT_EQ(log.lines().filter("Ignore stale override confirm event: ").size(), 3);
  EXPECT_EQ(model().evtLoop().pending(), 0u);
}

TEST_F(FileTransfers, ThePeersJobsStayInItsFolderAndFailedTargetsLeaveNothing) {
  // The victim lies outside the peer's root and the link trap points to it. An upload that wrote
  // through the link would change the victim's contents, which is why these are compared as well
  // as the list of names.
  write(outside_.path() + "/victim", "safe");
  ASSERT_EQ(::symlink((outside_.path() + "/victim").toUtf8().constData(), (peer_.path() + "/trap").toUtf8().constData()), 0);
  // Both trees are recorded before the attempts, so that a stray part file or folder is noticed
  // along with a changed target.
  const QStringList outsideBefore = tree(outside_.path());
  const QStringList peerBefore = tree(peer_.path());
  struct Case {
    const char* what;
    QString from, to;
    bool download;
  };
  // The first four try to reach past the peer's root by climbing or through links. The last one
  // needs a folder where readme.md is a file, so the target cannot be created, and nothing may
  // remain of the attempt.
  const Case cases[] = {
      {"upload through ..", home_.path() + "/readme.md", "/docs/../../escape", false},
      {"upload through a link leading out", home_.path() + "/readme.md", "/out/escape", false},
      {"upload over a link", home_.path() + "/readme.md", "/trap", false},
      {"download of a link leading out", "/out/secret", home_.path() + "/secret", true},
      {"download into a file", "/docs/a.txt", home_.path() + "/readme.md/a.txt", true},
  };
  for (const Case& c : cases) {
    const int64_t id = send(c.from, c.to, c.download, 1);
    ASSERT_TRUE(until([&] { return ended(id); })) << c.what;
    EXPECT_EQ(job(id)->state, JobState::error) << c.what;
    EXPECT_FALSE(job(id)->err.isEmpty()) << c.what;
  }
  // Removes, renames and new folders alike.
  const int32_t base = 5000;
  auto r1 = core().sessionRemoveFile(b_->sessionId, base, "/out/secret", 0, true);
  // Built from the real name of the outside folder: both temporary folders are normally created
  // side by side, so this path would hit the victim if ".." were followed.
  auto r2 = core().sessionRemoveFile(b_->sessionId, base + 1, "/../" + QFileInfo(outside_.path()).fileName() + "/victim", 0, true);
  auto r3 = core().sessionRenameFile(b_->sessionId, base + 2, "/docs/a.txt", "../a.txt", true);
  auto r4 = core().sessionCreateDir(b_->sessionId, base + 3, "/out/new", true);
  auto r5 = core().sessionRemoveAllEmptyDirs(b_->sessionId, base + 4, "/out", true);
  (void)r1, (void)r2, (void)r3, (void)r4, (void)r5;
  LogCapture log;
  // One error is expected for each of the five calls. Waiting for them all makes sure the core has
  // dealt with every request before the folders are compared.
  ASSERT_TRUE(until([&] { return log.lines().filter("jobError ").size() >= 5; }));
  settle();
  EXPECT_EQ(tree(outside_.path()), outsideBefore);
  EXPECT_EQ(read(outside_.path() + "/victim"), "safe");
  EXPECT_EQ(tree(peer_.path()), peerBefore);
  EXPECT_EQ(tree(home_.path()), (QStringList{".hidden", "readme.md", "work"}));
}

// The calls are sent without waiting for one another, so the first wait has to see both results
// before b.txt is removed; it exists only after the rename.
TEST_F(FileTransfers, RemovesRenamesAndNewFoldersChangeThePeersFolder) {
  auto mk = core().sessionCreateDir(b_->sessionId, 6000, "/docs/new", true);
  auto mv = core().sessionRenameFile(b_->sessionId, 6001, "/docs/a.txt", "b.txt", true);
  (void)mk, (void)mv;
  ASSERT_TRUE(until([&] { return QFileInfo::exists(peer_.path() + "/docs/b.txt") && QFileInfo(peer_.path() + "/docs/new").isDir(); }));
  auto rm = core().sessionRemoveFile(b_->sessionId, 6002, "/docs/b.txt", 0, true);
  // After b.txt is gone, /docs holds nothing but the empty folders empty and new. They go first,
  // which leaves /docs empty as well, so the whole folder disappears.
  auto rmdirs = core().sessionRemoveAllEmptyDirs(b_->sessionId, 6003, "/docs", true);
  (void)rm, (void)rmdirs;
  ASSERT_TRUE(until([&] { return !QFileInfo::exists(peer_.path() + "/docs"); }));
  EXPECT_TRUE(QFileInfo(peer_.path() + "/inside").isSymLink());  // a link is left alone
}

// Copying files alone would lose folders that contain none, so these are looked up separately and
// created on the receiving side, whichever direction the send goes.
TEST_F(FileTransfers, SentFoldersBringTheirEmptyFoldersAlongAndALinkInTheWayFailsTheJob) {
  FileController& local = model().localController();
  // Upload: the empty folder below the sent folder is made on the peer.
  QDir(home_.path()).mkpath("up/hollow");
  write(home_.path() + "/up/f", "f");
  SelectedItems up(true);
  up.add([&] {
    EntryPtr e = entry("up", 1);
    e->path = home_.path() + "/up";
    return e;
  }());
  EXPECT_FALSE(await(local.sendFiles(up, remote().directoryData())).error);
  // The folder is made beside the copy, which may still be running.
  ASSERT_TRUE(until([&] { return QFileInfo(peer_.path() + "/up/hollow").isDir() && QFileInfo::exists(peer_.path() + "/up/f"); }));
  EXPECT_EQ(read(peer_.path() + "/up/f"), "f");

  // Download: only a peer that reads its empty folders (1.3.3 on) is asked for them.
  SelectedItems down(false);
  EntryPtr docs = entry("docs", 1);
  docs->path = "/docs";
  down.add(docs);
  struct Case {
    const char* version;
    bool asked;
  };
  for (const Case& c : {Case{"1.3.2", false}, Case{"1.3.3", true}}) {
    b_->ffiModel().pi().version = c.version;
    // The earlier download is removed first, otherwise its a.txt would already satisfy the wait of
    // the second case and could raise an overwrite question.
    QDir(home_.path() + "/docs").removeRecursively();
    // The recorded calls add up over the whole test, so each case compares with the count from
    // before its own send.
    const int reads = countCalls("session_read_remote_empty_dirs_recursive_sync");
    EXPECT_FALSE(await(remote().sendFiles(down, local.directoryData())).error) << c.version;
    ASSERT_TRUE(until([&] { return QFileInfo::exists(home_.path() + "/docs/a.txt"); })) << c.version;
    EXPECT_EQ(countCalls("session_read_remote_empty_dirs_recursive_sync") - reads, c.asked ? 1 : 0) << c.version;
    if (c.asked) {
      ASSERT_TRUE(until([&] { return QFileInfo(home_.path() + "/docs/empty").isDir(); }));
      // The folder for a download is made on this side, so the call has to say that it is not
      // remote; the path alone would not show which machine is meant.
      const auto made = calls("session_create_dir");
      ASSERT_FALSE(made.isEmpty());
      EXPECT_EQ(made.last().value("path").toString(), home_.path() + "/docs/empty");
      EXPECT_FALSE(made.last().value("isRemote").toBool());
    }
  }

  // A link where the download's folder goes: the job is cancelled and fails, nothing is made. (Another
  // folder than above, so nothing still on its way there can pass through the link.)
  QDir(peer_.path()).mkpath("pics/hollow");
  write(peer_.path() + "/pics/p.txt", "p");
  // The target folder's name is taken by a link to a place outside. Creating folders or files
  // through it would write into that place, so the send must stop there.
  ASSERT_TRUE(QFile::link(outside_.path(), home_.path() + "/pics"));
  const QStringList outsideBefore = tree(outside_.path());
  jobs().jobTable.clear();
  // Taken just before the send, to prove afterwards that no folder creation was even asked for.
  const int made = countCalls("session_create_dir");
  SelectedItems pics(false);
  EntryPtr pic = entry("pics", 1);
  pic->path = "/pics";
  pics.add(pic);
  EXPECT_FALSE(await(remote().sendFiles(pics, local.directoryData())).error);
  ASSERT_TRUE(until([&] { return jobs().jobTable.size() == 1 && ended(jobs().jobTable[0].id); }));
  EXPECT_EQ(jobs().jobTable[0].state, JobState::error);
  // Whichever sees the link first says so: this side's folder check or the copy itself.
  EXPECT_TRUE(jobs().jobTable[0].err.endsWith("contains a link: " + home_.path() + "/pics")) << jobs().jobTable[0].err.toStdString();
  const auto cancels = calls("session_cancel_job");
  ASSERT_FALSE(cancels.isEmpty());
  EXPECT_EQ(cancels.last().value("actId").toInt(), jobs().jobTable[0].id);
  EXPECT_EQ(countCalls("session_create_dir"), made);
  EXPECT_EQ(tree(outside_.path()), outsideBefore);
}

// ---- the operations of a side, with scripted dialogs ------------------------------------------

class FileOperations : public FileTransfers {
 protected:
  // Adds the delete question to the scripted session. Answers are used in the order of the
  // questions; when none is left, a default answer is given, and the count of recorded questions
  // shows whether that happened.
  void SetUp() override {
    FileTransfers::SetUp();
    model().dialogs.remove = [this](QString title, QString content, bool box) -> QCoro::Task<RemoveAnswer> {
      asked_ << title + " | " + content + (box ? " [box]" : "");
      RemoveAnswer a;
      if (!answers_.isEmpty()) a = answers_.takeFirst();
      co_return a;
    };
  }
  static RemoveAnswer ok(bool forAll = false) { return {true, forAll}; }
  static RemoveAnswer no(bool forAll = false) { return {false, forAll}; }
  // The name is the last part of the path, so that the name and path of an entry agree, as they do
  // in a listing.
  EntryPtr peerEntry(const QString& path, int type) {
    EntryPtr e = entry(QFileInfo(path).fileName(), type);
    e->path = path;
    return e;
  }
  QStringList asked_;
  QList<RemoveAnswer> answers_;
};

// The colon in "a:b" is allowed on the peer but not under the Windows rules of the target. That
// file must fail by itself, before anything is sent for it, without holding up the others.
TEST_F(FileOperations, ADownloadNamedInvalidHereFailsAloneAndTheRestFormOneBatch) {
  write(peer_.path() + "/one", "1");
  write(peer_.path() + "/three", "3");
  SelectedItems items(false);
  for (const char* name : {"/one", "/a:b", "/three"}) items.add(peerEntry(name, 4));
  DirectoryOptions windows;
  windows.isWindows = true;
  FileDirectory target;
  target.path = "C:\\dl";
  // Scripting the call keeps the jobs from running, so the rows can be examined in the state that
  // sending them left behind.
  ASSERT_TRUE(script(R"({"session_send_files": {"answer": null}})"));  // the jobs stay as sent
  EXPECT_FALSE(await(remote().sendFiles(items, DirectoryData{windows, target})).error);
  settle();
  ASSERT_EQ(jobs().jobTable.size(), 3);
  const JobProgress bad = jobs().jobTable[1];
  EXPECT_EQ(bad.state, JobState::error);
  EXPECT_EQ(bad.err, "Invalid file name: a:b");
  QStringList targets;
  for (const auto& c : calls("session_send_files")) targets << c.value("to").toString();
  EXPECT_EQ(targets, (QStringList{"C:\\dl\\one", "C:\\dl\\three"}));
  // Rows follow the order of the selection: one, a:b, three. The first and last share a batch, so
  // an answer for all would cover both, while the failed one in the middle is not part of it.
  const auto batch = jobs().transferConflictBatchId(jobs().jobTable[0].id);
  ASSERT_TRUE(batch);
  EXPECT_EQ(jobs().transferConflictBatchId(jobs().jobTable[2].id), batch);
  EXPECT_FALSE(jobs().hasTransferConflictJob(bad.id));
  // A side hands over only its own selection.
  EXPECT_FALSE(await(model().localController().sendFiles(items, DirectoryData{windows, target})).error);
  EXPECT_EQ(jobs().jobTable.size(), 3);
}

// Shows how many questions a folder leads to: one per file unless an answer covers the rest, and a
// single one about the folder itself if it is empty. The folder goes only when nothing is left in
// it.
TEST_F(FileOperations, DeletionsAskPerFileAndWaitForTheirOwnResults) {
  struct Case {
    const char* name;
    QStringList files;  // below /box on the peer
    QList<RemoveAnswer> answers;
    int questions;
    QStringList left;  // what stays of /box ("-" : /box itself is gone)
    JobState state;
    QString display;
  };
  // A folder in which files were declined still ends as Finished, because the job has dealt with
  // each file. This differs from a declined single file, which is shown as Cancel at the end of
  // this test.
  const Case cases[] = {
      {"all asked, all OK", {"a", "b", "sub/c"}, {ok(), ok(), ok()}, 3, {"-"}, JobState::done, "Finished"},
      {"OK for all", {"a", "b", "sub/c"}, {ok(true)}, 1, {"-"}, JobState::done, "Finished"},
      {"one declined", {"a", "b"}, {no(), ok()}, 2, {"a"}, JobState::done, "Finished"},
      {"declined for all", {"a", "b"}, {no(true)}, 1, {"a", "b"}, JobState::done, "Finished"},
      {"empty folder", {}, {ok()}, 1, {"-"}, JobState::done, "Finished"},
  };
  for (const Case& c : cases) {
    QDir(peer_.path()).mkpath("box");
    for (const QString& f : c.files) {
      // The parent of the file is created first: for "sub/c" that is box/sub, for "a" it is box
      // itself.
      QDir(peer_.path()).mkpath("box/" + QFileInfo(f).path());
      write(peer_.path() + "/box/" + f, "x");
    }
    asked_.clear();
    answers_ = c.answers;
    jobs().jobTable.clear();
    SelectedItems items(false);
    items.add(peerEntry("/box", 1));
    const auto done = await(remote().removeAction(items));
    EXPECT_FALSE(done.error) << c.name;
    // Where something is meant to stay there is no event to wait for, so the condition is true at
    // once and the settling below gives an unwanted removal the time to show.
    ASSERT_TRUE(until([&] { return c.left == QStringList{"-"} ? !QFileInfo::exists(peer_.path() + "/box") : true; }))
        << c.name;
    settle();
    EXPECT_EQ(asked_.size(), c.questions) << c.name << " " << asked_.join('\n').toStdString();
    if (c.left != QStringList{"-"}) {
      QStringList left = tree(peer_.path() + "/box");
      EXPECT_EQ(left, c.left) << c.name;
    }
    ASSERT_EQ(jobs().jobTable.size(), 1) << c.name;
    ASSERT_TRUE(until([&] { return jobs().jobTable[0].state == c.state; })) << c.name;
    EXPECT_EQ(jobs().jobTable[0].display(), c.display) << c.name;
    if (c.files.isEmpty()) {
      EXPECT_TRUE(asked_[0].startsWith("Are you sure you want to delete this empty directory? | box")) << c.name;
      EXPECT_FALSE(calls("session_remove_all_empty_dirs").isEmpty());
    } else {
      EXPECT_TRUE(asked_[0].contains("Not an empty directory")) << c.name;
      EXPECT_TRUE(asked_[0].endsWith("[box]")) << c.name;
    }
    // Clears what the case left, so that the next one starts from its own files only.
    QDir(peer_.path() + "/box").removeRecursively();
  }
  // One file, declined: the job shows Cancel and the file stays.
  write(peer_.path() + "/keep.txt", "k");
  answers_ = {no()};
  asked_.clear();
  jobs().jobTable.clear();
  SelectedItems items(false);
  items.add(peerEntry("/keep.txt", 4));
  EXPECT_FALSE(await(remote().removeAction(items)).error);
  EXPECT_EQ(asked_, (QStringList{"Are you sure you want to delete this file? | /keep.txt"}));
  ASSERT_EQ(jobs().jobTable.size(), 1);
  EXPECT_EQ(jobs().jobTable[0].display(), "Cancel");
  EXPECT_TRUE(QFileInfo::exists(peer_.path() + "/keep.txt"));
}

TEST_F(FileOperations, AFileThatFailsToGoLeavesTheRestOfTheFolderToBeAsked) {
  QDir(peer_.path()).mkpath("box");
  for (const char* f : {"a", "b"}) write(peer_.path() + "/box/" + f, "x");
  QString first;
  // The dialog refers to the test's local variables, which is fine as long as questions come only
  // while the test body runs. It stays installed in the model after that.
  model().dialogs.remove = [&](QString, QString content, bool) -> QCoro::Task<RemoveAnswer> {
    asked_ << content;
    if (asked_.size() == 1) {  // gone before the core gets to it: its remove fails
      // The last line of the question is the path of the file on the peer, starting with a slash,
      // so it can be appended to the root as it is. Deleting the file here makes the core's own
      // remove fail.
      first = content.section('\n', -1);
      QFile::remove(peer_.path() + first);
    }
    co_return ok();
  };
  SelectedItems items(false);
  items.add(peerEntry("/box", 1));
  LogCapture log;
  EXPECT_FALSE(await(remote().removeAction(items)).error);
  ASSERT_TRUE(until([&] { return !QFileInfo::exists(peer_.path() + "/box"); })) << tree(peer_.path() + "/box").join(' ').toStdString();
  EXPECT_EQ(asked_.size(), 2);
  EXPECT_FALSE(first.isEmpty());
  EXPECT_FALSE(log.lines().filter("jobError ").isEmpty());  // the failed file was reported, and the next one still asked
}

// Paths are compared by whole parts. "/a/bc" begins with the same characters as "/a/b" but is a
// different folder and stays, as do the parent and a path that contains /a/b further in.
TEST_F(FileOperations, RemovingAFolderDropsItAndWhatIsBelowFromTheHistoryOnly) {
  remote().history = {"/a/b", "/a/b/c", "/a/bc", "/x/a/b", "/a"};
  EXPECT_FALSE(await(remote().sendRemoveEmptyDir("/a/b", 7000)).error);
  EXPECT_EQ(remote().history, (QStringList{"/a/bc", "/x/a/b", "/a"}));
}

TEST_F(FileOperations, RenamesCheckTheNameAndNewFoldersGoToTheirSide) {
  QStringList errors;
  QStringList texts;
  // A rename dialog that submits one text after another. An error keeps the dialog open, so the
  // loop tries the next text; no error means the name was accepted, and the dialog ends. The first
  // recorded line is the title with the suggested name, the others are refusals.
  model().dialogs.rename = [&](QString title, QString name, FileDialogs::RenameSubmit submit) -> QCoro::Task<void> {
    errors << title + " | " + name;
    for (const QString& t : texts) {
      auto r = submit(t);
      const std::optional<QString> err = co_await std::move(r);
      if (!err) co_return;
      errors << *err;
    }
  };
  // The first listing has to be in before an entry is appended to it, or it would replace the list
  // and take the appended entry away.
  ASSERT_TRUE(until([&] { return remote().directory.entries.size() > 0; }));
  const EntryPtr a = peerEntry("/docs/a.txt", 4);
  // This entry exists only in the listing and not on the disk, so "Already exists" must come from
  // a comparison with what the side shows, without asking the peer.
  remote().directory.entries.append(peerEntry("/taken", 4));
  texts = {"taken", "bad/name", "b.txt"};
  EXPECT_FALSE(await(remote().renameAction(a, false)).error);
  EXPECT_EQ(errors, (QStringList{"Rename a.txt | a.txt", "Already exists", "Invalid file name"}));
  ASSERT_TRUE(until([&] { return QFileInfo::exists(peer_.path() + "/docs/b.txt"); }));
  errors.clear();
  texts = {"b.txt"};
  const int renames = countCalls("session_rename_file");
  // Keeping the old name is accepted and closes the dialog, but there is nothing to change, so no
  // call is made.
  EXPECT_FALSE(await(remote().renameAction(peerEntry("/docs/b.txt", 4), false)).error);  // its own name
  settle();
  EXPECT_EQ(countCalls("session_rename_file"), renames);

  EXPECT_FALSE(await(remote().createDir("/docs/made")).error);
  EXPECT_FALSE(await(model().localController().createDir(home_.path() + "/made")).error);
  ASSERT_TRUE(until([&] { return QFileInfo(peer_.path() + "/docs/made").isDir() && QFileInfo(home_.path() + "/made").isDir(); }));
}


// ---- the session's own dialogs, answered with buttons and keys -------------------------------

class FileDialogAnswers : public FileOperations {
 protected:
  void SetUp() override {
    FileOperations::SetUp();
    // The overlay has to be shown for its dialogs to count as visible, which is what the helpers
    // below look for.
    overlay_.resize(900, 700);
    overlay_.show();
    b_->dialogManager().setOverlayState(&overlay_);
    model().dialogs = dialog::fileTransferDialogs(b_);  // what the bundle installs, over the scripted ones
  }
  void TearDown() override {
    // Open dialogs are closed and their flows allowed to end while the bundle and the overlay both
    // still exist.
    b_->dialogManager().dismissAll();
    settle();
    FileOperations::TearDown();
  }
  // Dialogs that closed leave later, so only a visible one counts.
  template <typename W = QWidget>
  W* visible(const QString& name) {
    for (W* w : overlay_.findChildren<W*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  QWidget* shown(const char* name) { return visible(QLatin1String(name)); }
  bool waitFor(const char* name) {
    return until([&] { return shown(name) != nullptr; });
  }
  QString label(const char* name) {
    auto* l = visible<QLabel>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("<none>");
  }
  // A button by its label, Enter, Escape, or the dialog closed from outside.
  void act(const QString& how) {
    if (how == "dismiss") {
      b_->dialogManager().dismissAll();
      return;
    }
    if (how == "Enter" || how == "Escape") {
      // The dialog is found by its type, since the key cases do not know which one is open. The
      // key goes to the widget with the focus if it lies inside the dialog, as it would for a
      // user, and otherwise to the dialog itself.
      auto* frame = visible<CustomAlertDialog>(QString());
      ASSERT_NE(frame, nullptr);
      QWidget* focus = QApplication::focusWidget();
      QWidget* target = focus && frame->isAncestorOf(focus) ? focus : frame;
      QTest::keyClick(target, how == "Enter" ? Qt::Key_Return : Qt::Key_Escape);
      return;
    }
    // Buttons carry their label in the object name, which makes the case of the label matter: the
    // folder dialog's button is "Ok", the others use "OK".
    auto* button = visible<QPushButton>("action:" + how);
    ASSERT_NE(button, nullptr) << how.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void tickForAll() {
    auto* box = visible<QCheckBox>("forAllBox");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Do this for all conflicts");
    // Clicked near the left edge, where the box is drawn. The widget may be wider than its text,
    // and a click in its middle could then fall outside the part that reacts.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
  }
  // The old text is removed and the new one typed with key events, so the field sees the same
  // edits as from a user and clears its error in the same way; setting the text directly might not
  // do that.
  void typeInto(const char* field, const QString& text) {
    QWidget* f = shown(field);
    ASSERT_NE(f, nullptr);
    auto* input = f->findChild<QLineEdit*>();
    ASSERT_NE(input, nullptr);
    input->selectAll();
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClicks(input, text);
  }
  // The error label remains in the dialog when there is nothing to report, so only a visible one
  // counts; a missing field or label reads as no error.
  QString fieldError(const char* field) {
    QWidget* f = shown(field);
    auto* error = f ? f->findChild<QLabel*>(QStringLiteral("dialogFieldError")) : nullptr;
    return error && error->isVisible() ? error->text() : QString();
  }
  QWidget overlay_;
};

TEST_F(FileDialogAnswers, TheDeleteQuestionAnswersByButtonAndKey) {
  struct Case {
    const char* how;
    bool deleted;
  };
  // Enter stands for OK, while Escape and a dialog dismissed from outside both count as a refusal:
  // with a deletion, anything but a clear yes must keep the file.
  const Case cases[] = {{"OK", true}, {"Enter", true}, {"Cancel", false}, {"Escape", false}, {"dismiss", false}};
  for (const Case& c : cases) {
    write(peer_.path() + "/f.txt", "f");
    jobs().jobTable.clear();
    SelectedItems items(false);
    items.add(peerEntry("/f.txt", 4));
    auto run = launch(remote().removeAction(items));
    ASSERT_TRUE(waitFor("fileRemoveDialog")) << c.how;
    EXPECT_EQ(label("fileDialogTitleText"), "Are you sure you want to delete this file?") << c.how;
    EXPECT_EQ(label("fileRemoveContent"), "/f.txt") << c.how;
    EXPECT_EQ(label("fileRemoveWarning"), "This is irreversible!") << c.how;
    EXPECT_EQ(visible<QCheckBox>("forAllBox"), nullptr) << c.how;  // only for a folder
    EXPECT_EQ(shown("fileRemoveDialog")->width(), dialog::kFileDialogWidth) << c.how;
    act(c.how);
    // For a deletion both the end of the flow and the vanished file are awaited. For a refusal
    // there is only the end of the flow; settling afterwards gives a wrong removal the chance to
    // be seen.
    ASSERT_TRUE(until([&] { return run->done && (!c.deleted || !QFileInfo::exists(peer_.path() + "/f.txt")); })) << c.how;
    settle();
    EXPECT_EQ(QFileInfo::exists(peer_.path() + "/f.txt"), !c.deleted) << c.how;
    ASSERT_EQ(jobs().jobTable.size(), 1) << c.how;
    if (!c.deleted) {
      EXPECT_EQ(jobs().jobTable[0].display(), "Cancel") << c.how;
    }
    EXPECT_EQ(shown("fileRemoveDialog"), nullptr) << c.how;
  }
}

TEST_F(FileDialogAnswers, ForAllOnAFolderDeletesTheRestWithoutAsking) {
  QDir(peer_.path()).mkpath("box");
  for (const char* f : {"a", "b", "c"}) write(peer_.path() + "/box/" + f, "x");
  SelectedItems items(false);
  items.add(peerEntry("/box", 1));
  auto run = launch(remote().removeAction(items));
  ASSERT_TRUE(waitFor("fileRemoveDialog"));
  EXPECT_EQ(label("fileDialogTitleText"), "Not an empty directory (1/3)");
  EXPECT_TRUE(label("fileRemoveContent").startsWith("Are you sure you want to delete the file of this directory?"));
  // Counted while the first question is open. If the number is unchanged after the last file is
  // gone, the tick has spared the other two questions.
  const quint64 before = b_->dialogManager().shownCount();
  tickForAll();
  act("OK");
  ASSERT_TRUE(until([&] { return run->done && !QFileInfo::exists(peer_.path() + "/box"); }));
  settle();
  EXPECT_EQ(b_->dialogManager().shownCount(), before);  // nothing more was asked
  EXPECT_TRUE(remote().removeForAll);
}

// Unlike the delete question, dismissing and Escape differ here: a dialog closed from outside only
// skips the file, while Escape works like Cancel and ends the job as cancelled. In both cases the
// old file stays.
TEST_F(FileDialogAnswers, TheOverwriteQuestionAnswersByButtonAndKey) {
  struct Case {
    const char* how;
    QByteArray after;
    const char* status;
  };
  const Case cases[] = {{"OK", "new", "Finished"},   {"Enter", "new", "Finished"}, {"Skip", "old", "Skipped"},
                        {"dismiss", "old", "Skipped"}, {"Cancel", "old", "Cancel"},  {"Escape", "old", "Cancel"}};
  for (const Case& c : cases) {
    write(peer_.path() + "/docs/a.txt", "new");
    write(home_.path() + "/a.txt", "old");
    const int64_t id = send("/docs/a.txt", home_.path() + "/a.txt", true, 3);
    ASSERT_TRUE(waitFor("fileOverwriteDialog")) << c.how;
    EXPECT_EQ(label("fileDialogTitleText"), "Overwrite") << c.how;
    EXPECT_EQ(label("fileOverwriteQuestion"), "This file exists, skip or overwrite this file?") << c.how;
    EXPECT_EQ(label("fileOverwriteContent"), home_.path() + "/a.txt") << c.how;
    EXPECT_EQ(label("fileIdenticalTip"), "<none>") << c.how;  // the files differ
    EXPECT_NE(visible<QCheckBox>("forAllBox"), nullptr) << c.how;
    act(c.how);
    ASSERT_TRUE(until([&] { return ended(id); })) << c.how;
    settle();
    EXPECT_EQ(read(home_.path() + "/a.txt"), c.after) << c.how;
    EXPECT_EQ(job(id)->getStatus().section(',', 0, 0), c.status) << c.how;
    // The exact list of names also shows that no part file was left behind, whichever answer was
    // given.
    EXPECT_EQ(tree(home_.path()), (QStringList{".hidden", "a.txt", "readme.md", "work"})) << c.how;
    EXPECT_EQ(shown("fileOverwriteDialog"), nullptr) << c.how;
  }
}

// The files are alike on both sides, so the dialog has to show the tip about identical files,
// which is missing from the dialogs of the test before.
TEST_F(FileDialogAnswers, ForAllOnTheOverwriteQuestionAnswersTheWholeSend) {
  for (const char* n : {"x", "y"}) {
    write(peer_.path() + "/docs/" + n, "same");
    write(home_.path() + "/" + n, "same");
  }
  SelectedItems items(false);
  for (const char* n : {"x", "y"}) {
    EntryPtr e = entry(QString::fromLatin1(n), 4, 4);
    e->path = QStringLiteral("/docs/") + n;
    items.add(e);
  }
  EXPECT_FALSE(await(remote().sendFiles(items, model().localController().directoryData())).error);
  ASSERT_TRUE(waitFor("fileOverwriteDialog"));
  EXPECT_EQ(label("fileIdenticalTip"), "The two files are identical.");  // the stand-in's text
  const quint64 before = b_->dialogManager().shownCount();
  tickForAll();
  act("OK");
  ASSERT_TRUE(until([&] {
    return jobs().jobTable.size() == 2 && ended(jobs().jobTable[0].id) && ended(jobs().jobTable[1].id);
  }));
  settle();
  EXPECT_EQ(b_->dialogManager().shownCount(), before);
  for (JobProgress& j : jobs().jobTable) EXPECT_EQ(j.getStatus().section(',', 0, 0), "Finished");
  // The core waits for an answer per job, so two are sent although the user gave one; both carry
  // the tick as remember.
  const auto answers = calls("session_set_confirm_override_file");
  ASSERT_EQ(answers.size(), 2);
  for (const auto& a : answers) EXPECT_TRUE(a.value("needOverride").toBool() && a.value("remember").toBool());
}

// Refused names keep the dialog open and cause no call; the error stays until the text is edited,
// which shows the user that the message belongs to the name as it was submitted.
TEST_F(FileDialogAnswers, TheRenameFieldKeepsItsErrorUntilEditedAndRenamesOnOK) {
  ASSERT_TRUE(until([&] { return remote().directory.entries.size() > 0; }));
  remote().directory.entries.append(peerEntry("/taken", 4));
  auto run = launch(remote().renameAction(peerEntry("/docs/a.txt", 4), false));
  ASSERT_TRUE(waitFor("fileRenameDialog"));
  EXPECT_EQ(label("fileDialogTitleText"), "Rename a.txt");
  auto* input = shown("fileRenameField")->findChild<QLineEdit*>();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->text(), "a.txt");
  typeInto("fileRenameField", "taken");
  act("Enter");
  ASSERT_TRUE(until([&] { return !fieldError("fileRenameField").isEmpty(); }));
  EXPECT_EQ(fieldError("fileRenameField"), "Already exists");
  // A single key is enough to clear the error, before anything is submitted again. The next check
  // for an error can therefore not be satisfied by the old message.
  QTest::keyClick(input, Qt::Key_X);
  EXPECT_EQ(fieldError("fileRenameField"), "");  // typing clears it
  typeInto("fileRenameField", "bad/name");
  act("OK");
  ASSERT_TRUE(until([&] { return !fieldError("fileRenameField").isEmpty(); }));
  EXPECT_EQ(fieldError("fileRenameField"), "Invalid file name");
  EXPECT_EQ(countCalls("session_rename_file"), 0);
  typeInto("fileRenameField", "b.txt");
  act("OK");
  ASSERT_TRUE(until([&] { return run->done && QFileInfo::exists(peer_.path() + "/docs/b.txt"); }));
  EXPECT_EQ(shown("fileRenameDialog"), nullptr);

  // Escape closes without renaming.
  auto again = launch(remote().renameAction(peerEntry("/docs/b.txt", 4), false));
  ASSERT_TRUE(waitFor("fileRenameDialog"));
  typeInto("fileRenameField", "c.txt");
  act("Escape");
  ASSERT_TRUE(until([&] { return again->done; }));
  settle();
  // Still the one call from the first dialog, so Escape has thrown away the text that was typed.
  EXPECT_EQ(countCalls("session_rename_file"), 1);
  EXPECT_TRUE(QFileInfo::exists(peer_.path() + "/docs/b.txt"));
}

TEST_F(FileDialogAnswers, TheNewFolderDialogCreatesOnlyValidNames) {
  ASSERT_EQ(remote().directory.path, "/");
  // The dialog takes the controller and creates the folder below its current path, checked to be
  // "/" just before, so "made" appears directly in the peer's root.
  auto run = launch(dialog::showCreateFolderDialog(b_->dialogManager(), &remote()));
  ASSERT_TRUE(waitFor("fileCreateFolderDialog"));
  EXPECT_EQ(label("fileDialogTitleText"), "Create Folder");
  act("Enter");  // empty: nothing, and no error
  settle();
  EXPECT_FALSE(run->done);
  EXPECT_EQ(fieldError("fileCreateFolderField"), "");
  typeInto("fileCreateFolderField", "a/b");
  // The check happens on submitting and needs no answer from the peer, so the error can be read
  // right after the click.
  act("Ok");
  EXPECT_EQ(fieldError("fileCreateFolderField"), "Invalid folder name");
  EXPECT_FALSE(run->done);
  QTest::keyClick(shown("fileCreateFolderField")->findChild<QLineEdit*>(), Qt::Key_Backspace);
  EXPECT_EQ(fieldError("fileCreateFolderField"), "");
  typeInto("fileCreateFolderField", "made");
  act("Enter");
  ASSERT_TRUE(until([&] { return run->done && QFileInfo(peer_.path() + "/made").isDir(); }));
  // One call for three submits: the empty name and "a/b" were stopped in the dialog. That "a" does
  // not exist either shows that the path was not created in part.
  EXPECT_EQ(countCalls("session_create_dir"), 1);
  EXPECT_FALSE(QFileInfo::exists(peer_.path() + "/a"));

  // Cancel creates nothing.
  auto cancelled = launch(dialog::showCreateFolderDialog(b_->dialogManager(), &remote()));
  ASSERT_TRUE(waitFor("fileCreateFolderDialog"));
  typeInto("fileCreateFolderField", "other");
  act("Cancel");
  ASSERT_TRUE(until([&] { return cancelled->done; }));
  settle();
  EXPECT_EQ(countCalls("session_create_dir"), 1);
}

}  // namespace
}  // namespace kestrine::ui::model::testing
