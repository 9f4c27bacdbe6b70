// The file-transfer job list: job ids, status texts, job events from scripts of events, the result
// wait, saved jobs and conflict batches, against the stand-in core's pretend session.
#include <QJsonDocument>

#include "file_sleep_clock.h"
#include "models/file_model.h"
#include "models/file_model_job_state.h"
#include "models/file_model_jobs.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

using namespace std::chrono_literals;

QJsonObject event(const char* json) { return QJsonDocument::fromJson(json).object(); }

class FileJobs : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    FfiEnv e = env();
    e.clock = &manual_;
    b_ = &bundle(std::nullopt, e);
    b_->closed = true;
    jobs_ = makeJobs();
  }
  void TearDown() override {
    jobs_.reset();
    manual_.advance(1h);
    drainEvents();
    SessionModelTest::TearDown();
  }
  std::unique_ptr<JobController> makeJobs() {
    JobController::Env env;
    env.core = [this]() -> bridge::KestrineImpl& { return b_->platform().bind(); };
    env.sessionId = [this] { return b_->sessionId; };
    env.clock = &manual_;
    env.showOneWayTip = [this] {
      ++tips_;
      return true;
    };
    return std::make_unique<JobController>(std::move(env));
  }
  static void settle() {
    processUntil([] { return bridge::ReplyPortTable::global().owedReplies() == 0; });
    drainEvents();
  }
  JobProgress& row(int64_t id) {
    const int i = jobs_->getJob(id);
    EXPECT_GE(i, 0) << id;
    return jobs_->jobTable[std::max(i, 0)];
  }
  ManualClock manual_;
  FFI* b_ = nullptr;
  std::unique_ptr<JobController> jobs_;
  int tips_ = 0;
};

TEST_F(FileJobs, IdsComeFromTheCoreElseFromALocalCounter) {
  ASSERT_TRUE(script(R"({"main_get_common_sync": {"answers": ["12", "x"]}})"));
  EXPECT_EQ(jobs_->addTransferJob("/a", 1, false), 12);
  LogCapture log;
  const int64_t first = jobs_->addTransferJob("/b", 1, false);  // "x" is no number
  EXPECT_EQ(first, 13);  // the counter goes on from the core's last id
  EXPECT_TRUE(log.contains("Failed to get transfer job id: "));
  ASSERT_TRUE(script(R"({"main_get_common_sync": {"error": {"message": "no binding"}}})"));
  const int64_t second = jobs_->addDeleteFileJob("/c", 1, true);
  const int64_t third = jobs_->addDeleteDirJob("/d", 1, true, 4);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(third, first + 2);
  // Another session's jobs count on their own: this one's ids do not move them on.
  auto other = makeJobs();
  EXPECT_EQ(other->addTransferJob("/e", 1, false), 1);
  EXPECT_EQ(jobs_->addTransferJob("/f", 1, false), first + 3);
  EXPECT_EQ(row(12).state, JobState::inProgress);
  EXPECT_EQ(row(second).state, JobState::none);
  EXPECT_EQ(row(third).type, JobType::deleteDir);
  EXPECT_EQ(row(third).numEntries, 4);
  EXPECT_EQ(row(third).jobName, "/d");
  EXPECT_TRUE(row(third).isRemote);
}

TEST(FileJobStatus, TextsOfEveryKindAndState) {
  struct Case {
    JobType type;
    JobState state;
    bool reported;
    int64_t fileNum, numEntries, finished, total;
    const char* err;
    const char* status;
    const char* percent;
  };
  const Case cases[] = {
      {JobType::transfer, JobState::inProgress, false, 0, 0, 0, 0, "", "0/0 files", "0%"},
      {JobType::transfer, JobState::inProgress, true, 1, 5, 456, 1000, "", "2/5 files, 456.00 B / 1000.00 B", "46%"},
      {JobType::transfer, JobState::inProgress, true, 9, 5, 0, 1000, "", "5/5 files", "0%"},
      {JobType::transfer, JobState::done, true, 2, 3, 10, 2048, "", "Finished, 3/3 files, 2.00 KB", "100%"},
      {JobType::transfer, JobState::done, true, 0, 1, 0, 10, "skipped", "Skipped, 1/1 files, 10.00 B", "100%"},
      {JobType::transfer, JobState::done, true, 0, 1, 0, 0, "cancel", "Cancel, 1/1 files", "0%"},
      {JobType::transfer, JobState::error, true, 0, 2, 1, 10, "x", "Error, 1/2 files, 10.00 B", "10%"},
      {JobType::transfer, JobState::paused, false, 3, 0, 0, 0, "", "0/0 files", "0%"},
      {JobType::transfer, JobState::none, false, 0, 0, 5, 10, "", "0/0 files, 10.00 B", "50%"},
      {JobType::deleteFile, JobState::none, false, 0, 0, 0, 10, "", "Waiting", "0%"},
      {JobType::deleteFile, JobState::error, true, 0, 0, 0, 10, "cancel", "Cancel", "0%"},
      {JobType::deleteFile, JobState::done, true, 0, 0, 0, 10, "", "Finished", "100%"},
      {JobType::deleteDir, JobState::none, true, 1, 3, 0, 0, "", "2/3 files", "0%"},
      {JobType::deleteDir, JobState::done, true, 2, 3, 0, 1024, "", "Finished 3/3 files, 1.00 KB", "100%"},
      {JobType::deleteDir, JobState::error, true, 0, 3, 0, 0, "cancel", "Error 1/3 files", "0%"},
  };
  for (const Case& c : cases) {
    JobProgress job;
    job.type = c.type;
    job.state = c.state;
    job.reported = c.reported;
    job.fileNum = c.fileNum;
    job.numEntries = c.numEntries;
    job.finishedSize = c.finished;
    job.totalSize = c.total;
    job.err = QString::fromLatin1(c.err);
    const QString status = job.getStatus();  // a finished job counts as wholly transferred
    EXPECT_EQ(status, QString::fromUtf8(c.status)) << c.status;
    EXPECT_EQ(job.percentText(), QString::fromLatin1(c.percent)) << c.status;
  }
  EXPECT_EQ(JobStateDisplay::display(JobState::paused), "");
  EXPECT_EQ(JobStateDisplay::display(JobState::inProgress), "Transfer file");
}

TEST(FileJobRecord, TransferRecordsReadDefaultsIdTextsAndRejectWrongTypes) {
  const auto full = TransferJobSerdeData::fromJson(event(
      R"({"connId":3,"id":"17","dataSource":"/a","isRemote":true,"totalSize":9,"finishedSize":4,
          "transferred":4,"done":false,"cancel":true,"error":null})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->connId, 3);
  EXPECT_EQ(full->id, 17);
  EXPECT_EQ(full->dataSource, "/a");
  EXPECT_TRUE(full->isRemote && full->cancel && !full->done);
  EXPECT_EQ(full->totalSize, 9);
  EXPECT_EQ(full->error, "");
  const auto badId = TransferJobSerdeData::fromJson(event(R"({"id":"x"})"));
  ASSERT_TRUE(badId);
  EXPECT_EQ(badId->id, 0);
  EXPECT_EQ(TransferJobSerdeData::fromJson(event(R"({"id":5})"))->id, 5);
  for (const char* wrong : {R"({"connId":"3"})", R"({"isRemote":"true"})", R"({"error":1})", R"({"totalSize":1.5})",
                            R"({"done":0})"})
    EXPECT_FALSE(TransferJobSerdeData::fromJson(event(wrong))) << wrong;
}

// One job, a script of events, the row it ends in and whether each job_done asks for a refresh.
TEST_F(FileJobs, EventScriptsDriveEachKindOfJob) {
  struct Case {
    const char* name;
    JobType type;
    bool isRemote;
    int64_t numEntries;
    std::vector<const char*> events;  // "%1" stands for the job's id
    JobState state;
    const char* err;
    int64_t fileNum;
    int64_t finished;  // as the status column leaves it
    std::vector<bool> refreshes;  // one per job_done
  };
  const Case cases[] = {
      {"transfer done", JobType::transfer, false, 0,
       {R"({"name":"job_progress","id":"%1","file_num":"0","speed":"2.5","finished_size":"40"})",
        R"({"name":"job_done","id":"%1","file_num":"1","speed":"3"})"},
       JobState::done, "", 1, 100, {true}},
      {"skipped", JobType::transfer, false, 0, {R"({"name":"job_error","id":"%1","file_num":"0","err":"skipped"})"},
       JobState::done, "skipped", 0, 100, {}},
      {"remote error then done", JobType::transfer, true, 0,
       {R"({"name":"job_error","id":"%1","file_num":"2","err":"disk full"})",
        R"({"name":"job_done","id":"%1","file_num":"3","speed":"1"})"},
       JobState::error, "disk full", 2, 0, {true}},
      {"malformed progress", JobType::transfer, false, 0,
       {R"({"name":"job_progress","id":"%1","file_num":"x","speed":"1","finished_size":"40"})",
        R"({"name":"job_progress","id":"%1","file_num":"0","speed":"1"})"},
       JobState::inProgress, "", 0, 0, {}},
      {"delete folder with a late report", JobType::deleteDir, false, 3,
       {R"({"name":"job_done","id":"%1","file_num":"0"})", R"({"name":"job_done","id":"%1","file_num":"1"})",
        R"({"name":"job_done","id":"%1","file_num":"2"})", R"({"name":"job_done","id":"%1","file_num":"1"})"},
       JobState::done, "", 2, 100, {false, false, true, true}},
      {"delete folder, a file number that is no number", JobType::deleteDir, false, 3,
       {R"({"name":"job_done","id":"%1","file_num":"1"})", R"({"name":"job_done","id":"%1","file_num":"z"})"},
       JobState::none, "", 1, 0, {false, false}},
      {"delete file", JobType::deleteFile, true, 0, {R"({"name":"job_done","id":"%1"})"}, JobState::done, "", 0, 100,
       {true}},
      {"delete file fails", JobType::deleteFile, true, 0,
       {R"({"name":"job_error","id":"%1","file_num":"0","err":"denied"})"}, JobState::error, "denied", 0, 0, {}},
  };
  for (const Case& c : cases) {
    jobs_ = makeJobs();
    int64_t id = 0;
    switch (c.type) {
      case JobType::transfer: id = jobs_->addTransferJob("/src", 100, c.isRemote); break;
      case JobType::deleteFile: id = jobs_->addDeleteFileJob("/src", 100, c.isRemote); break;
      case JobType::deleteDir: id = jobs_->addDeleteDirJob("/src", 100, c.isRemote, c.numEntries); break;
    }
    jobs_->registerTransferConflictBatch({id, id + 1000});
    std::vector<bool> refreshes;
    for (const char* e : c.events) {
      const QJsonObject evt = event(QString::fromLatin1(e).arg(id).toUtf8().constData());
      const QString name = evt.value("name").toString();
      if (name == "job_done") {
        const auto out = await(jobs_->jobDone(evt));
        ASSERT_TRUE(out.value) << c.name;
        refreshes.push_back(*out.value);
      } else if (name == "job_error") {
        jobs_->jobError(evt);
      } else {
        jobs_->tryUpdateJobProgress(evt);
      }
    }
    JobProgress& job = row(id);
    EXPECT_EQ(job.state, c.state) << c.name;
    EXPECT_EQ(job.err, QString::fromLatin1(c.err)) << c.name;
    EXPECT_EQ(job.fileNum, c.fileNum) << c.name;
    job.getStatus();
    EXPECT_EQ(job.finishedSize, c.finished) << c.name;
    EXPECT_EQ(refreshes, c.refreshes) << c.name;
    const bool ended = c.state == JobState::done || c.state == JobState::error;
    EXPECT_EQ(jobs_->hasTransferConflictJob(id), !ended) << c.name;
    EXPECT_TRUE(jobs_->hasTransferConflictJob(id + 1000)) << c.name;
  }
}

TEST_F(FileJobs, UnknownIdsAndBadEventsChangeOnlyTheirBatchEntry) {
  const int64_t id = jobs_->addTransferJob("/a", 5, false);
  jobs_->registerTransferConflictBatch({id, 900});
  const auto done = await(jobs_->jobDone(event(R"({"name":"job_done","id":"900"})")));
  EXPECT_TRUE(done.value && *done.value);  // both sides read again
  EXPECT_FALSE(jobs_->hasTransferConflictJob(900));
  LogCapture log;
  jobs_->jobError(event(R"({"name":"job_error","id":"seven","err":"one-way-file-transfer-tip"})"));
  EXPECT_TRUE(log.contains("Ignore job error with invalid id: "));
  jobs_->updateFolderFiles(event(R"({"info":"{\"id\":1,\"num_entries\":\"3\",\"total_size\":1}"})"));
  jobs_->updateFolderFiles(event(R"({"info":"not json"})"));
  EXPECT_EQ(row(id).numEntries, 0);
  jobs_->updateFolderFiles(
      event(QStringLiteral(R"({"info":"{\"id\":%1,\"num_entries\":3,\"total_size\":99.9}"})").arg(id).toUtf8()));
  EXPECT_EQ(row(id).numEntries, 3);
  EXPECT_EQ(row(id).totalSize, 99);
  EXPECT_EQ(row(id).state, JobState::inProgress);
  EXPECT_EQ(tips_, 0);
}

TEST_F(FileJobs, TheOneWayTipShowsAtMostEveryThreeSecondsAndNotRightAfterTheStart) {
  const int64_t id = jobs_->addTransferJob("/a", 5, false);
  const QJsonObject tip = event(
      QStringLiteral(R"({"name":"job_error","id":"%1","file_num":"0","err":"one-way-file-transfer-tip"})").arg(id).toUtf8());
  jobs_->jobError(tip);
  EXPECT_EQ(tips_, 0);  // within 3 s of the controller's creation
  manual_.advance(3001ms);
  jobs_->jobError(tip);
  EXPECT_EQ(tips_, 1);
  manual_.advance(1000ms);
  jobs_->jobError(tip);
  EXPECT_EQ(tips_, 1);
  manual_.advance(3000ms);
  jobs_->jobError(tip);
  EXPECT_EQ(tips_, 2);
  EXPECT_EQ(row(id).state, JobState::error);  // the job fails each time
}

TEST_F(FileJobs, TheResultWaitIsSingleAndTimesOut) {
  const int64_t id = jobs_->addDeleteFileJob("/f", 1, false);
  const int64_t other = jobs_->addTransferJob("/t", 1, false);
  auto first = std::make_shared<Outcome<QJsonObject>>();
  collect(jobs_->jobResultListener.start(id, 0), first);
  const auto second = await(jobs_->jobResultListener.start(id));
  ASSERT_TRUE(second.errorAs<JobResultError>());
  EXPECT_STREQ(second.errorAs<JobResultError>()->what(), "Already start listen");
  // Another job's result, or another file's, does not end the wait.
  EXPECT_TRUE(*await(jobs_->jobDone(event(QStringLiteral(R"({"id":"%1"})").arg(other).toUtf8()))).value);
  EXPECT_FALSE(jobs_->jobResultListener.complete(event(QStringLiteral(R"({"id":"%1","file_num":"1"})").arg(id).toUtf8())));
  drainEvents();
  EXPECT_FALSE(first->done);
  // A delete-file job whose result a wait took does not ask for the refresh itself.
  const auto done = await(jobs_->jobDone(event(QStringLiteral(R"({"id":"%1"})").arg(id).toUtf8())));
  ASSERT_TRUE(first->done && first->value);
  EXPECT_EQ(first->value->value("id").toString(), QString::number(id));
  EXPECT_FALSE(*done.value);

  auto late = std::make_shared<Outcome<QJsonObject>>();
  collect(jobs_->jobResultListener.start(id), late);
  manual_.advance(4999ms);
  drainEvents();
  EXPECT_FALSE(late->done);
  manual_.advance(1ms);
  processUntil([&] { return late->done; });
  ASSERT_TRUE(late->errorAs<JobResultError>());
  EXPECT_STREQ(late->errorAs<JobResultError>()->what(), "Time out");
  EXPECT_FALSE(jobs_->jobResultListener.isListening());
}

TEST_F(FileJobs, LocalStatusResumeAndCancel) {
  const int64_t file = jobs_->addDeleteFileJob("/f", 1, false);
  jobs_->updateJobStatus(file, 0);
  EXPECT_EQ(row(file).state, JobState::error);
  EXPECT_EQ(row(file).display(), "Cancel");
  const int64_t dir = jobs_->addDeleteDirJob("/d", 1, false, 4);
  jobs_->updateJobStatus(dir, 4, JobState::done);
  EXPECT_EQ(row(dir).state, JobState::done);
  EXPECT_EQ(row(dir).fileNum, 4);

  LogCapture log;
  jobs_->resumeJob(4242);
  EXPECT_TRUE(log.contains("jobId 4242 is not exists"));
  const int64_t t = jobs_->addTransferJob("/t", 1, true);
  jobs_->jobTable[jobs_->getJob(t)].state = JobState::paused;
  jobs_->resumeJob(t);
  EXPECT_EQ(row(t).state, JobState::inProgress);
  jobs_->registerTransferConflictBatch({t});
  EXPECT_FALSE(await(jobs_->cancelJob(t)).error);
  EXPECT_FALSE(jobs_->hasTransferConflictJob(t));
  settle();
  const auto resumed = calls("session_resume_job");
  ASSERT_EQ(resumed.size(), 1);
  EXPECT_EQ(resumed[0].value("actId").toInteger(), t);
  EXPECT_TRUE(resumed[0].value("isRemote").toBool());
  ASSERT_EQ(calls("session_cancel_job").size(), 1);
}

TEST_F(FileJobs, SavedJobsArePausedRowsOrResumeByThemselves) {
  struct Case {
    const char* value;
    bool row;  // a paused row is added
    bool resumed;
    int adds;
  };
  const Case cases[] = {
      {R"({"remote":"/r/a","to":"/l/a","show_hidden":true,"file_num":2,"is_remote":true,"auto_start":true})", true,
       false, 1},
      {R"({"remote":"/r/b","to":"/l/b","show_hidden":false,"file_num":0,"is_remote":false,"auto_start":true,"id":77})",
       false, true, 1},
      {R"({"remote":"/r/c","to":"/l/c","show_hidden":false,"file_num":"0","is_remote":false})", false, false, 0},
      {R"({"remote":"/r/d","show_hidden":false,"file_num":0,"is_remote":false})", false, false, 0},
  };
  for (const Case& c : cases) {
    jobs_ = makeJobs();
    const int adds = countCalls("session_add_job");
    const int resumes = countCalls("session_resume_job");
    QJsonObject evt{{"name", "load_last_job"}, {"value", QString::fromLatin1(c.value)}};
    EXPECT_FALSE(await(jobs_->loadLastJob(evt)).error) << c.value;
    settle();
    EXPECT_EQ(jobs_->jobTable.size(), c.row ? 1 : 0) << c.value;
    EXPECT_EQ(countCalls("session_add_job") - adds, c.adds) << c.value;
    EXPECT_EQ(countCalls("session_resume_job") - resumes, c.resumed ? 1 : 0) << c.value;
  }
  // The first case: a download continues from the remote path into the local one, in its own batch.
  const auto added = calls("session_add_job");
  ASSERT_EQ(added.size(), 2);
  EXPECT_EQ(added[0].value("path").toString(), "/r/a");
  EXPECT_EQ(added[0].value("to").toString(), "/l/a");
  EXPECT_EQ(added[0].value("fileNum").toInteger(), 2);
  EXPECT_TRUE(added[0].value("includeHidden").toBool());
  EXPECT_EQ(added[1].value("path").toString(), "/l/b");  // an upload's source is the local side
  EXPECT_EQ(added[1].value("actId").toInteger(), 77);
  EXPECT_EQ(calls("session_resume_job")[0].value("actId").toInteger(), 77);
}

TEST_F(FileJobs, BatchesRememberOneAnswerUntilTheirLastJobLeaves) {
  jobs_->registerTransferConflictBatch({});
  jobs_->registerTransferConflictBatch({1, 2});
  jobs_->registerTransferConflictBatch({3});
  EXPECT_EQ(jobs_->transferConflictBatchId(1), jobs_->transferConflictBatchId(2));
  EXPECT_NE(jobs_->transferConflictBatchId(1), jobs_->transferConflictBatchId(3));
  EXPECT_EQ(jobs_->transferConflictBatchId(4), std::nullopt);
  const auto batch = jobs_->transferConflictBatchId(1);
  jobs_->rememberTransferConflictBatch(1, true);
  EXPECT_EQ(jobs_->transferConflictRememberOverrideConfirm(batch), std::optional<bool>(true));
  EXPECT_EQ(jobs_->transferConflictRememberOverrideConfirm(jobs_->transferConflictBatchId(3)), std::nullopt);
  EXPECT_EQ(jobs_->transferConflictRememberOverrideConfirm(std::nullopt), std::nullopt);
  jobs_->unregisterTransferConflictJob(1);
  EXPECT_EQ(jobs_->rememberedBatch(), batch);  // job 2 is still in it
  jobs_->unregisterTransferConflictJob(2);
  EXPECT_EQ(jobs_->rememberedBatch(), std::nullopt);
  EXPECT_EQ(jobs_->transferConflictRememberOverrideConfirm(batch), std::nullopt);
}

TEST_F(FileJobs, CancellingABatchMarksEveryJobAndCancelsEachInTheCore) {
  const int64_t a = jobs_->addTransferJob("/a", 1, false);
  const int64_t b = jobs_->addTransferJob("/b", 1, false);
  const int64_t c = jobs_->addTransferJob("/c", 1, false);
  const int64_t other = jobs_->addTransferJob("/other", 1, false);
  jobs_->registerTransferConflictBatch({a, b, c});
  jobs_->registerTransferConflictBatch({other});
  jobs_->jobTable[jobs_->getJob(c)].state = JobState::done;  // finished before: stays as it is
  jobs_->rememberTransferConflictBatch(a, std::nullopt);
  ASSERT_TRUE(script(R"({"session_cancel_job": {"error": {"message": "gone"}}})"));
  LogCapture log;
  EXPECT_FALSE(await(jobs_->cancelTransferConflictBatch(b)).error);
  settle();
  for (int64_t id : {a, b}) {
    EXPECT_EQ(row(id).state, JobState::done);
    EXPECT_EQ(row(id).display(), "Cancel");
    EXPECT_FALSE(jobs_->hasTransferConflictJob(id));
  }
  EXPECT_EQ(row(c).display(), "Finished");
  EXPECT_EQ(jobs_->rememberedBatch(), std::nullopt);
  EXPECT_EQ(row(other).state, JobState::inProgress);
  EXPECT_TRUE(jobs_->hasTransferConflictJob(other));
  QList<int64_t> cancelled;
  for (const auto& call : calls("session_cancel_job")) cancelled << call.value("actId").toInteger();
  EXPECT_EQ(cancelled, (QList<int64_t>{a, b, c}));  // a failing cancel does not stop the rest
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to cancel transfer job %1 in conflict batch: ").arg(a)));
  // A late error of a cancelled job changes nothing.
  jobs_->jobError(event(QStringLiteral(R"({"id":"%1","file_num":"0","err":"late"})").arg(a).toUtf8()));
  EXPECT_EQ(row(a).err, "cancel");
}

}  // namespace
}  // namespace kestrine::ui::model::testing
