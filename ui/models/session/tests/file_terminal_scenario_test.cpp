// File jobs, folder reads, deletion and voice calls against the pretend session with a fake clock.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "models/session/file_flows.h"
#include "scenario_fixture.h"

namespace kestrine::session::testing {
namespace {

using namespace std::chrono_literals;

QJsonObject overrideEvent(int32_t job) {
  return {{"name", "override_file_confirm"}, {"id", QString::number(job)}, {"file_num", "0"},
          {"read_path", "/tmp/a"}, {"is_identical", "false"}, {"is_upload", "true"}};
}

class FileScenarioTest : public ScenarioTest {
 protected:
  void SetUp() override {
    ScenarioTest::SetUp();
    // The pretend peer's disk: /srv with three entries, /r/old with two files, /r/dir and
    // /r/linked with one empty folder each.
    ASSERT_TRUE(peer_.isValid());
    for (const char* dir : {"srv/docs", "r/old", "r/dir/docs", "r/linked/docs"}) ASSERT_TRUE(QDir(peer_.path()).mkpath(dir));
    for (const char* file : {"srv/notes.txt", "srv/photo.png", "r/old/notes.txt", "r/old/photo.png"}) {
      QFile f(peer_.path() + "/" + file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    qputenv("KESTRINE_STANDIN_PEER_ROOT", peer_.path().toUtf8());
    jobs_ = std::make_unique<FileJobs>(impl(), sid_, [this](const QJsonObject& e) { jobErrors_.append(e); });
    dirs_ = std::make_unique<RemoteDirReader>(impl(), sid_, clock_);
    recursive_ = std::make_unique<RecursiveDirReads>(impl(), sid_, clock_);
    emptyDirs_ = std::make_unique<EmptyDirReads>(impl(), sid_, clock_);
    onEvent = [this](const QJsonObject& e) {
      const QString name = e.value("name").toString();
      if (name == QLatin1String("file_dir")) {
        dirs_->onFileDir(e);
        recursive_->onFileDir(e);
      } else if (name == QLatin1String("empty_dirs")) {
        emptyDirs_->onEmptyDirs(e);
      }
    };
  }
  // Files of /l sent to /r.
  QList<int32_t> upload(const QStringList& names) {
    QList<TransferEntry> entries;
    for (const QString& n : names) entries.append({n, "/l/" + n, false});
    QList<int32_t> ids;
    for (const SentJob& j : jobs_->send(entries, {false, false, "/r", false, false})) ids << j.id;
    return ids;
  }
  void TearDown() override {
    ScenarioTest::TearDown();
    qunsetenv("KESTRINE_STANDIN_PEER_ROOT");
  }
  QTemporaryDir peer_;
  std::unique_ptr<FileJobs> jobs_;
  std::unique_ptr<RemoteDirReader> dirs_;
  std::unique_ptr<RecursiveDirReads> recursive_;
  std::unique_ptr<EmptyDirReads> emptyDirs_;
  QList<QJsonObject> jobErrors_;
};

TEST_F(FileScenarioTest, OneSendFilesPerEntryEachWithItsOwnJob) {
  const auto sent = jobs_->send({{"a", "/l/a", false}, {"dir", "/l/dir", true}}, {false, false, "/r/", false, true});
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].id, 1);
  EXPECT_EQ(sent[1].id, 2);
  const auto calls = this->calls("session_send_files");
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].value("actId").toInt(), 1);
  EXPECT_EQ(calls[0].value("path").toString(), "/l/a");
  EXPECT_EQ(calls[0].value("to").toString(), "/r/a");
  EXPECT_EQ(calls[0].value("fileNum").toInt(), 0);
  EXPECT_FALSE(calls[0].value("isDir").toBool());
  EXPECT_FALSE(calls[0].value("isRemote").toBool());
  EXPECT_TRUE(calls[1].value("isDir").toBool());
  EXPECT_TRUE(calls[1].value("includeHidden").toBool());
  // Neither source exists: each job ends with its own error.
  ASSERT_TRUE(processUntil([&] { return eventsNamed("job_error") == 2; }));
}

TEST_F(FileScenarioTest, ADownloadOfANameInvalidHereFailsAloneAndTheRestFormOneBatch) {
  // A Windows destination: "a:b" cannot be a name there.
  const auto sent = jobs_->send({{"one", "/r/one", false}, {"a:b", "/r/a:b", false}, {"three", "/r/three", false}},
                                {true, false, "C:\\dl", true, false});
  ASSERT_EQ(sent.size(), 2);
  EXPECT_EQ(sent[0].to, "C:\\dl\\one");
  ASSERT_EQ(jobErrors_.size(), 1);
  EXPECT_EQ(jobErrors_[0], (QJsonObject{{"id", "2"}, {"file_num", "0"}, {"err", "Invalid file name: a:b"}}));
  EXPECT_FALSE(jobs_->isActive(2));
  QList<int> sentIds;
  for (const auto& c : calls("session_send_files")) sentIds << c.value("actId").toInt();
  EXPECT_EQ(sentIds, (QList<int>{1, 3}));
  finish(jobs_->onOverrideQuestion(overrideEvent(1), [](const OverrideQuestion&) -> QCoro::Task<OverrideAnswer> {
    co_return OverrideAnswer{OverrideChoice::Cancel, false};
  }));
  QList<int> cancelled;
  for (const auto& c : calls("session_cancel_job")) cancelled << c.value("actId").toInt();
  EXPECT_EQ(cancelled, (QList<int>{1, 3}));

  // Uploads keep every name: the peer's side decides.
  EXPECT_EQ(jobs_->send({{"a:b", "/l/a:b", false}}, {false, false, "C:\\up", true, false}).size(), 1);
  EXPECT_EQ(jobErrors_.size(), 1);
}

TEST_F(FileScenarioTest, CancelCancelsTheWholeBatchAndAnswersNothing) {
  const auto ids = upload({"a", "b", "c"});
  int asked = 0;
  finish(jobs_->onOverrideQuestion(overrideEvent(ids[1]), [&](const OverrideQuestion&) -> QCoro::Task<OverrideAnswer> {
    ++asked;
    co_return OverrideAnswer{OverrideChoice::Cancel, false};
  }));
  EXPECT_EQ(asked, 1);
  QList<int> cancelled;
  for (const auto& c : calls("session_cancel_job")) cancelled << c.value("actId").toInt();
  EXPECT_EQ(cancelled, (QList<int>{1, 2, 3}));
  EXPECT_TRUE(calls("session_set_confirm_override_file").isEmpty());
  for (int32_t id : ids) EXPECT_FALSE(jobs_->isActive(id));
}

TEST_F(FileScenarioTest, AFailedCancelIsLoggedAndTheNextJobIsCancelled) {
  script(R"({"session_cancel_job": {"error": {"code": "E", "message": "no such job"}}})");
  const auto ids = upload({"a", "b"});
  LogCapture log;
  finish(jobs_->onOverrideQuestion(overrideEvent(ids[0]), [](const OverrideQuestion&) -> QCoro::Task<OverrideAnswer> {
    co_return OverrideAnswer{OverrideChoice::Cancel, true};
  }));
  EXPECT_EQ(calls("session_cancel_job").size(), 2);
  EXPECT_EQ(log.count("in conflict batch: "), 2);
  EXPECT_TRUE(log.contains("Failed to cancel transfer job 1 in conflict batch: "));
}

TEST_F(FileScenarioTest, ARememberedAnswerIsReusedForTheBatch) {
  const auto ids = upload({"a", "b"});
  int asked = 0;
  auto ask = [&](const OverrideQuestion&) -> QCoro::Task<OverrideAnswer> {
    ++asked;
    co_return OverrideAnswer{OverrideChoice::Overwrite, true};
  };
  finish(jobs_->onOverrideQuestion(overrideEvent(ids[0]), ask));
  finish(jobs_->onOverrideQuestion(overrideEvent(ids[1]), ask));
  EXPECT_EQ(asked, 1);
  const auto answers = calls("session_set_confirm_override_file");
  ASSERT_EQ(answers.size(), 2);
  for (const auto& a : answers) {
    EXPECT_TRUE(a.value("needOverride").toBool());
    EXPECT_TRUE(a.value("remember").toBool());
    EXPECT_TRUE(a.value("isUpload").toBool());
  }
  EXPECT_EQ(answers[1].value("actId").toInt(), ids[1]);
}

TEST_F(FileScenarioTest, AQuestionForAnInactiveJobIsIgnored) {
  LogCapture log;
  int asked = 0;
  finish(jobs_->onOverrideQuestion(overrideEvent(99), [&](const OverrideQuestion&) -> QCoro::Task<OverrideAnswer> {
    ++asked;
    co_return OverrideAnswer{};
  }));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(log.contains("Ignore override confirm for inactive job: "));
  EXPECT_TRUE(calls("session_set_confirm_override_file").isEmpty());
}

TEST_F(FileScenarioTest, LoadLastJobWithoutAutoStartAddsAPausedJob) {
  jobs_->nextJobId();  // the counter stands at 1
  const QJsonObject paused{{"name", "load_last_job"},
                           {"value", R"({"remote":"/r/x","to":"/l/x","show_hidden":false,"file_num":2,"is_remote":true,"id":9})"}};
  const auto job = finish(jobs_->onLoadLastJob(paused));
  ASSERT_TRUE(job);
  EXPECT_EQ(job->actId, 2);
  ASSERT_EQ(calls("session_add_job").size(), 1);
  EXPECT_EQ(calls("session_add_job")[0].value("actId").toInt(), 2);
  EXPECT_EQ(calls("session_add_job")[0].value("path").toString(), "/r/x");
  EXPECT_TRUE(calls("session_resume_job").isEmpty());

  const QJsonObject started{{"name", "load_last_job"},
                            {"value", R"({"remote":"/r/y","to":"/l/y","is_remote":false,"auto_start":true,"id":9})"}};
  finish(jobs_->onLoadLastJob(started));
  ASSERT_EQ(calls("session_resume_job").size(), 1);
  EXPECT_EQ(calls("session_resume_job")[0].value("actId").toInt(), 9);
  EXPECT_FALSE(calls("session_resume_job")[0].value("isRemote").toBool());
  EXPECT_EQ(jobs_->nextJobId(), 10);  // a fresh id never reuses the resumed one
}

TEST_F(FileScenarioTest, TwoReadsWithTheSameChoiceShareOneCall) {
  auto a = start(dirs_->read("/srv", false));
  auto b = start(dirs_->read("/srv", false));
  ASSERT_TRUE(processUntil([&] { return a->done && b->done; }));
  ASSERT_FALSE(a->error);
  ASSERT_FALSE(b->error);
  EXPECT_EQ(a->value->path, "/srv");
  EXPECT_EQ(b->value->entries.size(), 3);
  EXPECT_EQ(calls("session_read_remote_dir").size(), 1);
}

TEST_F(FileScenarioTest, TwoReadsWithDifferentChoicesAreSerialised) {
  auto a = start(dirs_->read("/srv", false));
  auto b = start(dirs_->read("/srv", true));
  EXPECT_EQ(calls("session_read_remote_dir").size(), 1);
  ASSERT_TRUE(processUntil([&] { return a->done; }));
  ASSERT_TRUE(processUntil([&] { return b->done; }));
  ASSERT_FALSE(b->error);
  const auto reads = calls("session_read_remote_dir");
  ASSERT_EQ(reads.size(), 2);
  EXPECT_FALSE(reads[0].value("includeHidden").toBool());
  EXPECT_TRUE(reads[1].value("includeHidden").toBool());
}

TEST_F(FileScenarioTest, TheHomeFolderAnswersAReadOfTheEmptyPath) {
  const auto listing = finish(dirs_->read(QString(), false));
  EXPECT_EQ(listing.path, "/");  // the peer's whole disk is its home
  EXPECT_EQ(dirs_->pending(), 0);
}

TEST_F(FileScenarioTest, AReadTimesOutAfterThirtySeconds) {
  script(R"({"session_read_remote_dir": {"answer": null}})");
  auto a = start(dirs_->read("/srv", false));
  clock_.advance(29s);
  bridge::testing::drainEvents();
  EXPECT_FALSE(a->done);
  clock_.advance(1s);
  ASSERT_TRUE(a->done);
  ASSERT_TRUE(a->errorAs<DirReadError>());
  EXPECT_STREQ(a->errorAs<DirReadError>()->what(), "Failed to read dir, timeout");
}

TEST_F(FileScenarioTest, AWaitingReadFailsWhenTheSessionChanged) {
  script(R"({"session_read_remote_dir": {"answer": null}})");
  auto a = start(dirs_->read("/srv", false));
  auto b = start(dirs_->read("/srv", true));
  dirs_->sessionChanged();
  clock_.advance(30s);
  ASSERT_TRUE(a->done && b->done);
  ASSERT_TRUE(b->errorAs<DirReadError>());
  EXPECT_STREQ(b->errorAs<DirReadError>()->what(), "Remote directory read cancelled because the session changed");
  EXPECT_EQ(calls("session_read_remote_dir").size(), 1);
}

TEST_F(FileScenarioTest, AFailedReadCallFailsTheRead) {
  script(R"({"session_read_remote_dir": {"error": {"code": "E", "message": "offline"}}})");
  auto a = start(dirs_->read("/srv", false));
  ASSERT_TRUE(processUntil([&] { return a->done; }));
  EXPECT_TRUE(a->error);
  script("{}");
  EXPECT_EQ(finish(dirs_->read("/srv", false)).path, "/srv");  // a later read goes out again
}

TEST_F(FileScenarioTest, DeletingAFolderRemovesEachConfirmedFileThenTheFolders) {
  QStringList confirmed;
  DeleteHooks hooks{[&](QString path, int index, int count) -> QCoro::Task<bool> {
                      confirmed << QStringLiteral("%1 %2/%3").arg(path).arg(index).arg(count);
                      co_return true;
                    },
                    [](int32_t, int32_t) -> QCoro::Task<bool> { co_return true; }};
  EXPECT_EQ(finish(deleteFolder(impl(), sid_, *recursive_, 5, "/r/old", true, false, hooks)), DeleteOutcome::Done);
  EXPECT_EQ(confirmed, (QStringList{"/r/old/notes.txt 0/2", "/r/old/photo.png 1/2"}));
  EXPECT_EQ(callNames().filter(QRegularExpression("remove")),
            (QStringList{"session_read_dir_to_remove_recursive", "session_remove_file", "session_remove_file",
                         "session_remove_all_empty_dirs"}));
  EXPECT_EQ(calls("session_remove_file")[1].value("fileNum").toInt(), 1);
  EXPECT_TRUE(calls("session_read_dir_to_remove_recursive")[0].value("showHidden").toBool());
}

TEST_F(FileScenarioTest, DeletionReadTimesOutAfterTwoSecondsOrThirtyForSharedPaths) {
  script(R"({"session_read_dir_to_remove_recursive": {"answer": null}})");
  DeleteHooks hooks{[](QString, int, int) -> QCoro::Task<bool> { co_return true; },
                    [](int32_t, int32_t) -> QCoro::Task<bool> { co_return true; }};
  auto plain = start(deleteFolder(impl(), sid_, *recursive_, 1, "/r/a", true, false, hooks));
  auto shared = start(deleteFolder(impl(), sid_, *recursive_, 2, "/@kestrine/x", true, false, hooks));
  clock_.advance(2s);
  ASSERT_TRUE(plain->done);
  EXPECT_EQ(*plain->value, DeleteOutcome::Failed);
  EXPECT_FALSE(shared->done);
  clock_.advance(28s);
  ASSERT_TRUE(shared->done);
  EXPECT_EQ(*shared->value, DeleteOutcome::Failed);
  EXPECT_TRUE(calls("session_remove_file").isEmpty());
}

TEST_F(FileScenarioTest, ADeclinedOrFailedFileStaysAndTheRestGoOn) {
  // A listing with a folder first: files are addressed by their index in the listing.
  script(R"({"session_read_dir_to_remove_recursive": {"answer": null}})");
  struct Case {
    const char* name;
    int declined;  // the position asked for that the user declines, -1 none
    int32_t failing;  // the file number whose job fails, -1 none
    QList<int> removed;
    bool emptyDirs;
    DeleteOutcome outcome;
  } cases[] = {
      {"all confirmed", -1, -1, {1, 2}, true, DeleteOutcome::Done},
      {"first declined", 0, -1, {2}, true, DeleteOutcome::Declined},
      {"last declined", 1, -1, {1}, false, DeleteOutcome::Declined},
      {"first fails", -1, 1, {1, 2}, true, DeleteOutcome::Failed},
      {"last fails", -1, 2, {1, 2}, false, DeleteOutcome::Failed},
  };
  int32_t job = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++job;
    const qsizetype removesBefore = calls("session_remove_file").size();
    const qsizetype dirsBefore = calls("session_remove_all_empty_dirs").size();
    DeleteHooks hooks{[&](QString, int index, int count) -> QCoro::Task<bool> {
                        EXPECT_EQ(count, 2);
                        co_return index != c.declined;
                      },
                      [&](int32_t, int32_t fileNum) -> QCoro::Task<bool> { co_return fileNum != c.failing; }};
    auto done = start(deleteFolder(impl(), sid_, *recursive_, job, "C:\\r", true, true, hooks));
    ASSERT_TRUE(recursive_->onFileDir(
        {{"name", "file_dir"},
         {"value", QStringLiteral(R"({"id":%1,"path":"C:\\r","entries":[{"entry_type":1,"name":"sub"},)"
                                  R"({"entry_type":4,"name":"sub\\a.txt"},{"entry_type":4,"name":"b.txt"}]})")
                       .arg(job)}}));
    ASSERT_TRUE(processUntil([&] { return done->done; }));
    EXPECT_EQ(*done->value, c.outcome);
    const auto removes = calls("session_remove_file").mid(removesBefore);
    QList<int> nums;
    for (const auto& r : removes) nums << r.value("fileNum").toInt();
    EXPECT_EQ(nums, c.removed);
    if (!removes.isEmpty()) { EXPECT_TRUE(removes.last().value("path").toString().startsWith("C:\\r\\")); }
    EXPECT_EQ(calls("session_remove_all_empty_dirs").size() - dirsBefore, c.emptyDirs ? 1 : 0);
  }
}

TEST_F(FileScenarioTest, AnUploadedFolderGetsItsEmptyFoldersOnTheOtherSide) {
  // This machine's /l/dir holds one empty folder.
  script(R"({"session_read_local_empty_dirs_recursive_sync": {"answer": "[{\"id\":0,\"path\":\"/l/dir/docs\",\"entries\":[]}]"}})");
  const TransferSides sides{false, false, "/r", false, true};
  const auto sent = jobs_->send({{"notes.txt", "/l/notes.txt", false}, {"dir", "/l/dir", true}}, sides);
  finish(jobs_->recreateEmptyFolders(sent, sides, *emptyDirs_, false));
  // Only the folder is read, with the page's hidden-files choice.
  const auto reads = calls("session_read_local_empty_dirs_recursive_sync");
  ASSERT_EQ(reads.size(), 1);
  EXPECT_EQ(reads[0].value("path").toString(), "/l/dir");
  EXPECT_TRUE(reads[0].value("includeHidden").toBool());
  ASSERT_TRUE(processUntil([&] { return calls("session_create_dir").size() == 1; }));
  const QJsonObject created = calls("session_create_dir")[0];
  EXPECT_EQ(created.value("path").toString(), "/r/dir/docs");
  EXPECT_TRUE(created.value("isRemote").toBool());
  EXPECT_EQ(created.value("actId").toInt(), 3);  // a fresh job id
  EXPECT_TRUE(calls("session_read_remote_empty_dirs_recursive_sync").isEmpty());
}

TEST_F(FileScenarioTest, ADownloadedFolderGetsItsEmptyFoldersHereFromNewPeersOnly) {
  QTemporaryDir home;
  const TransferSides sides{true, false, home.path(), false, false};
  EXPECT_TRUE(readsRemoteEmptyDirs(impl(), "1.3.3"));
  EXPECT_FALSE(readsRemoteEmptyDirs(impl(), "1.3.2"));
  const auto old = jobs_->send({{"dir", "/r/dir", true}}, sides);
  finish(jobs_->recreateEmptyFolders(old, sides, *emptyDirs_, false));
  EXPECT_TRUE(calls("session_read_remote_empty_dirs_recursive_sync").isEmpty());

  const auto sent = jobs_->send({{"dir", "/r/dir", true}}, sides);
  finish(jobs_->recreateEmptyFolders(sent, sides, *emptyDirs_, true));
  ASSERT_EQ(calls("session_read_remote_empty_dirs_recursive_sync").size(), 1);
  ASSERT_TRUE(processUntil([&] { return calls("session_create_dir").size() == 1; }));
  const QJsonObject created = calls("session_create_dir")[0];
  EXPECT_EQ(created.value("path").toString(), home.path() + "/dir/docs");
  EXPECT_FALSE(created.value("isRemote").toBool());
  EXPECT_TRUE(calls("session_cancel_job").isEmpty());
  EXPECT_TRUE(jobErrors_.isEmpty());
}

TEST_F(FileScenarioTest, AFailedEmptyFolderStepOfADownloadCancelsItsJob) {
  QTemporaryDir home;
  ASSERT_TRUE(QDir(home.path()).mkdir("elsewhere"));
  ASSERT_TRUE(QFile::link(home.path() + "/elsewhere", home.path() + "/linked"));
  const TransferSides sides{true, false, home.path(), false, false};
  struct Case {
    const char* name;
    const char* script;
    std::chrono::milliseconds wait;
    QString error;
  } cases[] = {
      {"linked", "{}", 0ms, "Download directory contains a link: " + home.path() + "/linked"},
      {"slow", R"({"session_read_remote_empty_dirs_recursive_sync": {"answer": null}})", 2s,
       "Failed to read empty dirs, timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    jobErrors_.clear();
    script(c.script);
    const auto sent = jobs_->send({{c.name, QStringLiteral("/r/") + c.name, true}}, sides);
    auto done = start(jobs_->recreateEmptyFolders(sent, sides, *emptyDirs_, true));
    clock_.advance(c.wait);
    ASSERT_TRUE(processUntil([&] { return done->done; }));
    const auto cancels = calls("session_cancel_job");
    ASSERT_FALSE(cancels.isEmpty());
    EXPECT_EQ(cancels.last().value("actId").toInt(), sent[0].id);
    ASSERT_EQ(jobErrors_.size(), 1);
    EXPECT_EQ(jobErrors_[0], (QJsonObject{{"id", QString::number(sent[0].id)}, {"file_num", "0"}, {"err", c.error}}));
    EXPECT_FALSE(jobs_->isActive(sent[0].id));
  }
  EXPECT_TRUE(calls("session_create_dir").isEmpty());
}

TEST_F(FileScenarioTest, AnEmptyFolderReadFailsWhenTheSessionChanges) {
  script(R"({"session_read_remote_empty_dirs_recursive_sync": {"answer": null}})");
  auto read = start(emptyDirs_->read("/r/dir", true, false));
  auto shared = start(emptyDirs_->read("/r/dir", true, false));
  EXPECT_EQ(calls("session_read_remote_empty_dirs_recursive_sync").size(), 1);
  emptyDirs_->sessionChanged();
  ASSERT_TRUE(read->done && shared->done);
  ASSERT_TRUE(read->errorAs<DirReadError>());
  EXPECT_STREQ(read->errorAs<DirReadError>()->what(), "Remote directory read cancelled because the session changed");
  EXPECT_TRUE(shared->errorAs<DirReadError>());
  EXPECT_EQ(clock_.waiting(), 0u);
}

TEST_F(FileScenarioTest, RenameChecksTheNameBeforeTheCall) {
  struct Case {
    QString newName;
    bool isFolder;
    bool windows;
    std::optional<QString> shown;  // the dialog's error line
    bool sent;
  } cases[] = {
      {"", false, false, std::nullopt, false},
      {"old.txt", false, false, std::nullopt, false},
      {"taken.txt", false, false, "Already exists", false},
      {"a/b", false, false, "Invalid file name", false},
      {"a:b", true, true, "Invalid folder name", false},
      {"a\\b", false, true, "Invalid file name", false},
      {"a:b", false, false, std::nullopt, true},  // fine on a POSIX side
      {"new name.txt", false, true, std::nullopt, true},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newName.toStdString());
    const FileJobs::Rename entry{"/r/old.txt", "old.txt", c.isFolder, true, c.windows, {"old.txt", "taken.txt"}};
    EXPECT_EQ(finish(jobs_->rename(entry, c.newName)), c.shown);
    sent += c.sent ? 1 : 0;
    const auto renames = calls("session_rename_file");
    ASSERT_EQ(renames.size(), sent);
    if (c.sent) {
      EXPECT_EQ(renames.last().value("newName").toString(), c.newName);
      EXPECT_EQ(renames.last().value("path").toString(), "/r/old.txt");
      EXPECT_TRUE(renames.last().value("isRemote").toBool());
    }
  }
  const auto renames = calls("session_rename_file");
  EXPECT_NE(renames[0].value("actId").toInt(), renames[1].value("actId").toInt());
}

TEST_F(FileScenarioTest, SideOptionsReadTheHiddenChoiceFirstAndTheFolderLater) {
  finish(saveSideOptions(impl(), sid_, true, {"/srv/data", true}));
  finish(saveSideOptions(impl(), sid_, false, {"/home/me", false}));
  EXPECT_EQ(finish(impl().sessionGetPeerOption(sid_, "remote_show_hidden")), QString("Y"));
  EXPECT_EQ(finish(impl().sessionGetPeerOption(sid_, "local_show_hidden")), QString());
  const qsizetype before = calls("session_get_peer_option").size();
  auto remote = start(loadSideOptions(impl(), sid_, true, clock_));
  ASSERT_TRUE(processUntil([&] { return clock_.waiting() == 1; }));  // the choice was read
  EXPECT_EQ(calls("session_get_peer_option").size(), before + 1);
  EXPECT_EQ(calls("session_get_peer_option").last().value("name").toString(), "remote_show_hidden");
  clock_.advance(99ms);
  bridge::testing::drainEvents();
  EXPECT_EQ(calls("session_get_peer_option").size(), before + 1);
  clock_.advance(1ms);
  ASSERT_TRUE(processUntil([&] { return remote->done; }));
  EXPECT_EQ(calls("session_get_peer_option").last().value("name").toString(), "remote_dir");
  EXPECT_EQ(remote->value->dir, "/srv/data");
  EXPECT_TRUE(remote->value->showHidden);
  auto local = start(loadSideOptions(impl(), sid_, false, clock_));
  ASSERT_TRUE(processUntil([&] { return clock_.waiting() == 1; }));
  clock_.advance(100ms);
  ASSERT_TRUE(processUntil([&] { return local->done; }));
  EXPECT_FALSE(local->value->showHidden);
  EXPECT_EQ(local->value->dir, "/home/me");
}

TEST_F(FileScenarioTest, ALocalListingThatDoesNotDecodeFailsTheRead) {
  script(R"({"session_read_local_dir_sync": {"answer": "{\"id\":0,\"path\":\"/l\",\"entries\":[]}"}})");
  EXPECT_EQ(finish(readLocalDir(impl(), sid_, "/l", true)).path, "/l");
  script(R"({"session_read_local_dir_sync": {"answer": "{\"path\":\"/l\"}"}})");
  EXPECT_THROW(finish(readLocalDir(impl(), sid_, "/l", true)), DirReadError);
}

TEST_F(ScenarioTest, VoiceCallEventsComeBack) {
  finish(impl().sessionRequestVoiceCall(sid_));
  ASSERT_TRUE(processUntil([&] { return eventsNamed("on_voice_call_started") == 1; }));
  EXPECT_EQ(eventsNamed("on_voice_call_waiting"), 1);
  finish(impl().sessionCloseVoiceCall(sid_));
  ASSERT_TRUE(processUntil([&] { return eventsNamed("on_voice_call_closed") == 1; }));
}

}  // namespace
}  // namespace kestrine::session::testing
