// The update card's download: the verifying, download, failed, error and ready dialogs over the
// stand-in core, the 300 ms progress poll and the 5 s count-down on a clock the test moves.
#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTest>

#include "common/overlay_dialogs.h"
#include "desktop/widgets/update_progress/update_dialogs.h"
#include "desktop/widgets/update_progress/update_flow.h"
#include "desktop/widgets/update_progress/update_progress.h"
#include "dialog_test_support.h"
#include "manual_clock.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"
#include "ui_test_fixture.h"
#include "update_dialogs_fixture.h"

namespace kestrine::ui::update::testing {
namespace {

using namespace kestrine::ui::testing;

const QString kUpdateUrl = QStringLiteral("https://updates.example/kestrine/1.4.2");
const QString kVerifiedUrl = QStringLiteral("https://dl.example/kestrine-1.4.2.dmg");

// ---------------------------------------------------------------------------------------------
// The progress state alone.

TEST(UpdateProgressState, RepliesMoveTheBarAndDecideTheEnd) {
  using Kind = TickResult::Kind;
  struct Step {
    const char* reply;
    Kind kind;
    double value;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a reply without total_size keeps the bar at 0",
       {{R"({"downloaded_size":10,"finished":false})", Kind::keepPolling, 0}}},
      {"the total is kept when a later reply leaves it out or sends null",
       {{R"({"total_size":200,"downloaded_size":50})", Kind::keepPolling, 0.25},
        {R"({"total_size":null,"downloaded_size":100})", Kind::keepPolling, 0.5},
        {R"({"downloaded_size":200,"finished":true,"error":null})", Kind::complete, 1}}},
      {"a total of 0 fills the bar and fails", {{R"({"total_size":0,"downloaded_size":0,"finished":true})", Kind::failed, 1}}},
      {"finished short of the total keeps polling",
       {{R"({"total_size":100,"downloaded_size":99,"finished":true})", Kind::keepPolling, 0.99}}},
      {"finished with an unknown total takes what came as the total",
       {{R"({"total_size":null,"downloaded_size":1234,"finished":true})", Kind::complete, 1}}},
      {"finished with an unknown total and nothing downloaded is the empty file",
       {{R"({"total_size":null,"downloaded_size":0,"finished":true})", Kind::failed, 1}}},
      {"the core's error text", {{"error:disk full", Kind::failed, 0}}},
      {"a non-empty error field", {{R"({"total_size":9,"downloaded_size":1,"error":"reset"})", Kind::failed, 1.0 / 9}}},
      {"an error field that is no text still fails", {{R"({"error":5})", Kind::failed, 0}}},
      {"other keys are ignored", {{R"({"total_size":4,"downloaded_size":1,"speed":"fast"})", Kind::keepPolling, 0.25}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DownloadProgress state;
    for (const Step& s : c.steps) {
      const TickResult r = applyDownloadReply(state, QString::fromUtf8(s.reply), kVerifiedUrl);
      EXPECT_EQ(r.kind, s.kind) << s.reply;
      EXPECT_DOUBLE_EQ(progressValue(state), s.value) << s.reply;
    }
  }
  DownloadProgress empty;
  EXPECT_EQ(applyDownloadReply(empty, QStringLiteral(R"({"total_size":0,"downloaded_size":0,"finished":true})"),
                               kVerifiedUrl).error, kZeroSizeError);
  DownloadProgress failing;
  EXPECT_EQ(applyDownloadReply(failing, QStringLiteral("error:disk full"), kVerifiedUrl).error, QStringLiteral("disk full"));
}

TEST(UpdateProgressState, ThreeUnreadableRepliesAreToleratedOverTheWholeLifeTheFourthFails) {
  DownloadProgress state;
  const char* replies[] = {"not json", R"({"total_size":10,"downloaded_size":"3"})", R"({"total_size":10,"downloaded_size":4})",
                           R"({"finished":"yes"})"};
  for (const char* reply : replies) {
    const TickResult r = applyDownloadReply(state, QString::fromUtf8(reply), kVerifiedUrl);
    EXPECT_EQ(r.kind, TickResult::Kind::keepPolling) << reply;
  }
  EXPECT_EQ(state.failedReads, 3);
  EXPECT_EQ(state.totalSize, 10) << "a bad reply changes nothing, a good one counts";
  EXPECT_EQ(state.downloadedSize, 4);
  const TickResult fourth = applyDownloadReply(state, QStringLiteral("[1]"), kVerifiedUrl);
  EXPECT_EQ(fourth.kind, TickResult::Kind::failed);
  EXPECT_FALSE(fourth.error.isEmpty());
  EXPECT_TRUE(fourth.logLine.startsWith(QStringLiteral("Failed to get download data ") + kVerifiedUrl + ", error "));
}

// The race between the verification and the dialog's close, on a clock the test moves.
QCoro::Task<int> answerAfter(utils::testing::ManualClock* clock, qint64 ms, int value, bool fail) {
  auto wait = clock->sleep(std::chrono::milliseconds(ms));
  co_await std::move(wait);
  if (fail) throw std::runtime_error("verification failed");
  co_return value;
}
QCoro::Task<void> closeAfter(utils::testing::ManualClock* clock, qint64 ms) {
  auto wait = clock->sleep(std::chrono::milliseconds(ms));
  co_await std::move(wait);
}

TEST(UpdateVerificationRace, TheFirstToEndWins) {
  struct Case {
    const char* what;
    qint64 answerAt, closeAt;
    bool fail;
    std::optional<int> value;
    bool throws;
  } cases[] = {
      {"the answer first", 100, 200, false, 7, false},
      {"the close first: the later answer is dropped", 200, 100, false, std::nullopt, false},
      {"the failure first is rethrown", 100, 200, true, std::nullopt, true},
      {"a failure after the close is dropped", 200, 100, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    utils::testing::ManualClock clock;
    auto out = std::make_shared<Outcome<std::optional<int>>>();
    collect(waitForUpdateVerification(answerAfter(&clock, c.answerAt, 7, c.fail), closeAfter(&clock, c.closeAt)), out);
    clock.advance(std::min(c.answerAt, c.closeAt) - 1);
    EXPECT_FALSE(out->done) << "neither has ended yet";
    clock.advance(1);
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->error != nullptr, c.throws);
    if (!c.throws) {
      EXPECT_EQ(*out->value, c.value);
    }
    clock.advance(1000);  // the loser ends too, with nothing left to resume
  }
}

// ---------------------------------------------------------------------------------------------
// The dialogs over the stand-in core.

QString verifiedScript(const QStringList& progress, const QStringList& afterVerification = {}) {
  QJsonArray common{kVerifiedUrl};
  for (const QString& a : afterVerification) common.append(a);
  QJsonArray sync;
  for (const QString& p : progress) sync.append(p);
  QJsonObject s{{"main_get_common", QJsonObject{{"answers", common}}},
                {"main_set_common", QJsonObject{{"answer", QJsonValue::Null}}}};
  if (!sync.isEmpty()) s.insert("main_get_common_sync", QJsonObject{{"answers", sync}});
  return QString::fromUtf8(QJsonDocument(s).toJson(QJsonDocument::Compact));
}

class UpdateDownload : public UpdateDialogsTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    ASSERT_TRUE(script("{}"));
    started();
    showWindow();
  }
  void TearDown() override {
    closeWindow();
    UiInstanceTest::TearDown();
  }
  bool setScript(const QString& json) { return script(json.toUtf8().constData()); }

  // Starts the update and waits for the download dialog.
  void startToDownload() {
    from_ = callLog().size();
    handleUpdate(env_, kUpdateUrl);
    ASSERT_TRUE(dialogs().existing(kVerifyingTag)) << "the verifying dialog opens at once";
    ASSERT_TRUE(processUntil([&] { return progress() != nullptr; }));
    settle();
    EXPECT_FALSE(dialogs().existing(kVerifyingTag));
  }
  void emitId(const char* id) {
    emitGlobal((std::string(R"({"name":"download-new-version","id":")") + id + "\"}").c_str());
    ASSERT_TRUE(processUntil([&] { return progress() && progress()->polling(); }));
  }
  // One poll of 300 ms, with what it opened settled.
  void poll() {
    clock_.advance(kDownloadPollPeriod.count());
    settle();
  }
  // Runs the download to the ready box: id "7", the given replies one per poll.
  void runToReady(int polls) {
    startToDownload();
    emitId("7");
    for (int i = 0; i < polls; ++i) poll();
    ASSERT_NE(button("updateReadyOk"), nullptr) << buttons().join(',').toStdString();
  }

  bool hasHandler(const QString& name) {
    PlatformFFI& ffi = instance_->ffi();
    const auto none = [](const QJsonObject&) -> QCoro::Task<void> { co_return; };
    if (!ffi.registerEventHandler(name, name, none, false)) return true;
    ffi.unregisterEventHandler(name, name);
    return false;
  }
  // Events arrive in order: once this one is handled, every one emitted before it was too.
  void waitForSentinel() {
    bool seen = false;
    instance_->ffi().registerEventHandler(QStringLiteral("update-test-sentinel"), QStringLiteral("t"),
                                          [&seen](const QJsonObject&) -> QCoro::Task<void> {
                                            seen = true;
                                            co_return;
                                          });
    emitGlobal(R"({"name":"update-test-sentinel"})");
    EXPECT_TRUE(processUntil([&] { return seen; }));
    instance_->ffi().unregisterEventHandler(QStringLiteral("update-test-sentinel"), QStringLiteral("t"));
    settle();
  }

  // Runs the download to the failed dialog: id "7", one poll whose reply fails.
  void runToFailed() {
    startToDownload();
    emitId("7");
    poll();
    ASSERT_TRUE(failedShown()) << dialogs().tags().join(" | ").toStdString();
  }

  qsizetype from_ = 0;
};

TEST_F(UpdateDownload, HappyPathDownloadsTheVerifiedAddressAndInstallsIt) {
  ASSERT_TRUE(setScript(verifiedScript({R"({"total_size":null,"downloaded_size":0,"finished":false,"error":null})",
                                        R"({"total_size":100,"downloaded_size":40,"finished":false})",
                                        R"({"total_size":100,"downloaded_size":100,"finished":true})"})));
  startToDownload();
  QWidget* frame = top();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(buttons() == QStringList{"Cancel"});
  EXPECT_NE(frame->findChild<QLabel*>(), nullptr);
  bool titled = false;
  for (QLabel* l : frame->findChildren<QLabel*>()) titled = titled || l->text() == QLatin1String("Downloading Kestrine");
  EXPECT_TRUE(titled);
  EXPECT_EQ(progress()->height(), kProgressHeight);
  EXPECT_EQ(progress()->value(), 0);

  emitId("7");
  EXPECT_EQ(clock_.pendingWaits(), 1);
  poll();
  EXPECT_EQ(progress()->value(), 0) << "no total yet";
  poll();
  EXPECT_DOUBLE_EQ(progress()->value(), 0.4);
  clock_.advance(299);
  settle();
  EXPECT_DOUBLE_EQ(progress()->value(), 0.4) << "not before 300 ms";
  clock_.advance(1);
  settle();
  ASSERT_NE(button("updateReadyOk"), nullptr);
  EXPECT_EQ(button("updateReadyOk")->text(), QStringLiteral("OK (5s)"));
  bool readyText = false;
  for (QLabel* l : top()->findChildren<QLabel*>())
    readyText = readyText || l->text() == QLatin1String("Kestrine closes now and installs the new version.");
  EXPECT_TRUE(readyText);

  LogCapture log;
  button("updateReadyOk")->click();
  ASSERT_TRUE(processUntil([&] { return updateCalls(from_).contains("main_set_common update-me=" + kVerifiedUrl); }));
  EXPECT_TRUE(log.contains("Downloaded, update to new version now"));
  clock_.advance(10'000);  // a poll still running would ask again; the pressed count-down ends
  drainReplies();
  EXPECT_EQ(updateCalls(from_), (QStringList{
                                    "main_get_common verified-download-url-" + kUpdateUrl,
                                    "main_set_common download-new-version=" + kVerifiedUrl,
                                    "main_get_common_sync download-data-7",
                                    "main_get_common_sync download-data-7",
                                    "main_get_common_sync download-data-7",
                                    "main_set_common remove-downloader=7",
                                    "main_set_common update-me=" + kVerifiedUrl,
                                }));
  EXPECT_TRUE(dialogs().tags().isEmpty());
  EXPECT_EQ(clock_.pendingWaits(), 0);

  // The core's "update-me" without an error shows nothing and ends the wait for it.
  ASSERT_TRUE(hasHandler(kUpdateMeEvent));
  emitGlobal(R"({"name":"update-me"})");
  ASSERT_TRUE(processUntil([&] { return !hasHandler(kUpdateMeEvent); }));
  EXPECT_TRUE(dialogs().tags().isEmpty());
  emitGlobal(R"({"name":"update-me","error":"late"})");
  waitForSentinel();
  EXPECT_TRUE(dialogs().tags().isEmpty()) << "the handler went with the first event";
}

TEST_F(UpdateDownload, EachFailureShowsItsDialogAndLogsTheCause) {
  enum class Shows { updateError, downloadFailed };
  struct Row {
    const char* what;
    QString script;
    const char* startEvent;  // after the download dialog opened; none: it never opens
    int polls;
    bool install;            // press OK on the ready box
    const char* installEvent;
    Shows shows;
    QString logged;
  };
  const char* id = R"({"name":"download-new-version","id":"7"})";
  const QString complete = R"({"total_size":5,"downloaded_size":5,"finished":true})";
  QJsonObject failingInstall = QJsonDocument::fromJson(verifiedScript({complete}).toUtf8()).object();
  failingInstall["main_set_common"] = QJsonObject{{"error", QJsonObject{{"code", "E"}, {"message", "not verified"}}}};
  const Row rows[] = {
      {"verification call fails", R"({"main_get_common":{"error":{"code":"E","message":"core gone"}}})", nullptr, 0,
       false, nullptr, Shows::updateError, "Update error: core gone"},
      {"verification answers an error", R"({"main_get_common":{"answer":"error:error:bad signature"}})", nullptr, 0,
       false, nullptr, Shows::updateError, "Update error: error:bad signature"},
      {"download event without id", verifiedScript({}), R"({"name":"download-new-version","error":"no space"})", 0,
       false, nullptr, Shows::downloadFailed, "Download new version error: no space"},
      {"download event with neither id nor error", verifiedScript({}), R"({"name":"download-new-version"})", 0, false,
       nullptr, Shows::downloadFailed, R"(Download new version error: {"name":"download-new-version"})"},
      {"progress reply is an error text", verifiedScript({"error:connection reset"}), id, 1, false, nullptr,
       Shows::downloadFailed, "Download new version error: connection reset"},
      {"progress reply carries an error",
       verifiedScript({R"({"total_size":5,"downloaded_size":1,"error":"digest mismatch"})"}), id, 1, false, nullptr,
       Shows::downloadFailed, "Download new version error: digest mismatch"},
      {"finished with a total of 0", verifiedScript({R"({"total_size":0,"downloaded_size":0,"finished":true})"}), id, 1,
       false, nullptr, Shows::downloadFailed, "Download new version error: The download file size is 0."},
      {"update-me call fails", QString::fromUtf8(QJsonDocument(failingInstall).toJson(QJsonDocument::Compact)), id, 1,
       true, nullptr, Shows::updateError, "Update error: not verified"},
      {"update-me event carries an error", verifiedScript({complete}), id, 1, true,
       R"({"name":"update-me","error":"signature check failed"})", Shows::updateError,
       "Update error: signature check failed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(setScript(row.script));
    LogCapture log;
    const qsizetype from = callLog().size();
    handleUpdate(env_, kUpdateUrl);
    if (row.startEvent) {
      ASSERT_TRUE(processUntil([&] { return progress() != nullptr; }));
      emitGlobal(row.startEvent);
      if (row.polls > 0) {
        ASSERT_TRUE(processUntil([&] { return progress() && progress()->polling(); }));
      }
      waitForSentinel();
      for (int i = 0; i < row.polls; ++i) poll();
    }
    if (row.install) {
      ASSERT_NE(button("updateReadyOk"), nullptr);
      button("updateReadyOk")->click();
      ASSERT_TRUE(processUntil([&] { return updateCalls(from).contains("main_set_common update-me=" + kVerifiedUrl); }));
      if (row.installEvent) emitGlobal(row.installEvent);
    }
    const bool shown = processUntil([&] {
      settle();
      return row.shows == Shows::updateError ? updateErrorShown() : failedShown();
    });
    EXPECT_TRUE(shown) << dialogs().tags().join(" | ").toStdString() << " / " << buttons().join(',').toStdString();
    EXPECT_TRUE(log.contains(row.logged)) << log.lines().join('\n').toStdString();
    if (row.shows == Shows::updateError) {
      // "Open" (JumpLink) leads to the update page.
      opened_.clear();
      if (QPushButton* jump = top() ? top()->findChildren<QPushButton*>().value(0) : nullptr) jump->click();
      EXPECT_EQ(opened_, QList<QUrl>{QUrl(kUpdateUrl)});
    } else {
      EXPECT_FALSE(updateCalls(from).contains("main_set_common update-me=" + kVerifiedUrl));
    }
    // Nothing polls on: moving the clock on asks the core no more.
    clock_.advance(10'000);
    settle();
    EXPECT_EQ(updateCalls(from).count("main_get_common_sync download-data-7"), row.polls);
    EXPECT_EQ(clock_.pendingWaits(), 0);
    dialogs().dismissAll();
    settle();
    clock_.endAll();
    settle();
  }
}

TEST_F(UpdateDownload, ClosingTheVerifyingDialogFirstEndsSilently) {
  ASSERT_TRUE(setScript(verifiedScript({})));
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Close");
    const qsizetype from = callLog().size();
    handleUpdate(env_, kUpdateUrl);
    ASSERT_TRUE(dialogs().existing(kVerifyingTag));
    QWidget* verifying = top();
    ASSERT_NE(verifying, nullptr);
    ASSERT_NE(verifying->findChild<QProgressBar*>(), nullptr);
    EXPECT_EQ(verifying->findChild<QProgressBar*>()->maximum(), 0) << "indeterminate";
    if (escape) {
      QTest::keyClick(verifying->findChild<CustomAlertDialog*>(), Qt::Key_Escape);
    } else {
      ASSERT_NE(button("updateVerifyingClose"), nullptr);
      button("updateVerifyingClose")->click();
    }
    EXPECT_FALSE(dialogs().existing(kVerifyingTag));
    // The core's answer still comes, and is ignored.
    ASSERT_TRUE(processUntil([&] { return bridge::ReplyPortTable::global().owedReplies() == 0; }));
    waitForSentinel();
    EXPECT_TRUE(dialogs().tags().isEmpty());
    EXPECT_EQ(updateCalls(from), QStringList{"main_get_common verified-download-url-" + kUpdateUrl});
  }
}

TEST_F(UpdateDownload, ThreeBadRepliesAreToleratedAndTheFourthFailsEvenAfterGoodOnes) {
  ASSERT_TRUE(setScript(verifiedScript({"junk", R"({"total_size":10,"downloaded_size":2})", "junk", "{\"finished\":1}",
                                        R"({"total_size":10,"downloaded_size":5})", "junk"})));
  startToDownload();
  emitId("7");
  LogCapture log;
  for (int i = 0; i < 5; ++i) {
    poll();
    ASSERT_NE(progress(), nullptr) << "poll " << i + 1;
    EXPECT_TRUE(progress()->polling());
  }
  EXPECT_DOUBLE_EQ(progress()->value(), 0.5);
  EXPECT_EQ(progress()->progress().failedReads, 3);
  EXPECT_EQ(log.lines().filter("Failed to get download data " + kVerifiedUrl + ", error ").size(), 3);
  poll();
  EXPECT_TRUE(failedShown());
  clock_.advance(10'000);
  EXPECT_EQ(updateCalls(from_).count("main_get_common_sync download-data-7"), 6) << "the poll stopped";
  EXPECT_EQ(clock_.pendingWaits(), 0);
}

TEST_F(UpdateDownload, CancelBeforeTheIdCancelsTheIdThatComesLater) {
  // The cancel's polls never hear "Downloader not found": all ten are made.
  ASSERT_TRUE(setScript(verifiedScript({}, {R"({"total_size":null,"downloaded_size":0,"finished":false})"})));
  startToDownload();
  ASSERT_NE(button("updateDownloadCancel"), nullptr);
  button("updateDownloadCancel")->click();
  ASSERT_TRUE(processUntil([&] { return clock_.pendingWaits() == 1; }));
  for (int i = 0; i < kCancelPolls; ++i) {
    EXPECT_NE(progress(), nullptr) << "open until the last poll, wait " << i;
    clock_.advance(kCancelPollWait.count());
    ASSERT_TRUE(processUntil([&] { return clock_.pendingWaits() == 1 || top() == nullptr || progress() == nullptr; }));
    settle();
  }
  EXPECT_EQ(progress(), nullptr) << "closed after the tenth";
  EXPECT_TRUE(dialogs().tags().isEmpty());
  QStringList expected{"main_get_common verified-download-url-" + kUpdateUrl,
                       "main_set_common download-new-version=" + kVerifiedUrl, "main_set_common cancel-downloader="};
  for (int i = 0; i < kCancelPolls; ++i) expected << "main_get_common download-data-";
  EXPECT_EQ(updateCalls(from_), expected);

  // The core's id comes after all: that download is cancelled, not polled.
  const qsizetype later = callLog().size();
  emitGlobal(R"({"name":"download-new-version","id":"42"})");
  ASSERT_TRUE(processUntil([&] { return updateCalls(later).contains("main_set_common cancel-downloader=42"); }));
  waitForSentinel();
  EXPECT_EQ(updateCalls(later), QStringList{"main_set_common cancel-downloader=42"});
  EXPECT_FALSE(hasHandler(kDownloadEvent)) << "the catcher goes once it has cancelled";
  EXPECT_EQ(clock_.pendingWaits(), 0);
}

TEST_F(UpdateDownload, CancelStopsThePollAndClosesOnceTheDownloaderIsGone) {
  ASSERT_TRUE(setScript(verifiedScript({R"({"total_size":100,"downloaded_size":10})"},
                                       {R"({"total_size":100,"downloaded_size":10})", "error:Downloader not found"})));
  startToDownload();
  emitId("7");
  poll();
  EXPECT_DOUBLE_EQ(progress()->value(), 0.1);
  const qsizetype before = callLog().size();
  const qsizetype waits = clock_.waits.size();
  button("updateDownloadCancel")->click();
  ASSERT_TRUE(processUntil([&] { return clock_.waits.size() == waits + 1; })) << "the cancel's first wait";
  EXPECT_FALSE(progress()->polling()) << "the hook stopped the poll";
  clock_.advance(300);
  ASSERT_TRUE(processUntil([&] { return clock_.waits.size() == waits + 2; }));
  clock_.advance(300);
  ASSERT_TRUE(processUntil([&] { settle(); return dialogs().tags().isEmpty(); }));
  EXPECT_EQ(updateCalls(before), (QStringList{"main_set_common cancel-downloader=7", "main_get_common download-data-7",
                                              "main_get_common download-data-7"}));
  EXPECT_EQ(clock_.pendingWaits(), 0);
}

TEST_F(UpdateDownload, TheReadyBoxSubmitsByItselfAfterFiveSecondsOrAtOnceOnOk) {
  const QString complete = R"({"total_size":5,"downloaded_size":5,"finished":true})";
  for (const bool press : {false, true}) {
    SCOPED_TRACE(press ? "OK pressed" : "count-down");
    ASSERT_TRUE(setScript(verifiedScript({complete})));
    runToReady(1);
    const QString install = "main_set_common update-me=" + kVerifiedUrl;
    if (press) {
      clock_.advance(2000);
      EXPECT_EQ(button("updateReadyOk")->text(), QStringLiteral("OK (3s)"));
      button("updateReadyOk")->click();
      ASSERT_TRUE(processUntil([&] { return updateCalls(from_).contains(install); }));
    } else {
      for (int left = 4; left >= 1; --left) {
        clock_.advance(1000);
        settle();
        ASSERT_NE(button("updateReadyOk"), nullptr);
        EXPECT_EQ(button("updateReadyOk")->text(), QStringLiteral("OK (%1s)").arg(left));
      }
      clock_.advance(999);
      drainReplies();
      EXPECT_FALSE(updateCalls(from_).contains(install)) << "not before 5 s";
      clock_.advance(1);
      ASSERT_TRUE(processUntil([&] { return updateCalls(from_).contains(install); }));
    }
    settle();
    EXPECT_TRUE(dialogs().tags().isEmpty());
    clock_.advance(10'000);
    drainReplies();
    EXPECT_EQ(updateCalls(from_).count(install), 1) << "submitted once";
    emitGlobal(R"({"name":"update-me"})");
    ASSERT_TRUE(processUntil([&] { return !hasHandler(kUpdateMeEvent); }));
  }
}

TEST_F(UpdateDownload, RetryStartsAgainWithTheVerifyingDialogAndDownloadOpensThePage) {
  ASSERT_TRUE(setScript(verifiedScript({"error:reset"})));
  runToFailed();
  const qsizetype before = callLog().size();
  button("updateFailedRetry")->click();
  EXPECT_TRUE(dialogs().existing(kVerifyingTag));
  ASSERT_TRUE(processUntil([&] { return progress() != nullptr; }));
  EXPECT_EQ(updateCalls(before).value(0), "main_get_common verified-download-url-" + kUpdateUrl);
  EXPECT_EQ(updateCalls(before).value(1), "main_set_common download-new-version=" + kVerifiedUrl);

  emitId("8");
  poll();
  ASSERT_TRUE(failedShown());
  button("updateFailedDownload")->click();
  EXPECT_EQ(opened_, QList<QUrl>{QUrl(kUpdateUrl)});
  settle();
  EXPECT_TRUE(dialogs().tags().isEmpty());
}

TEST_F(UpdateDownload, AFinishedDownloadOfUnknownSizeStillInstalls) {
  ASSERT_TRUE(setScript(verifiedScript({R"({"total_size":null,"downloaded_size":600,"finished":false})",
                                        R"({"total_size":null,"downloaded_size":1234,"finished":true})"})));
  startToDownload();
  emitId("7");
  poll();
  EXPECT_EQ(progress()->value(), 0);
  poll();
  ASSERT_NE(button("updateReadyOk"), nullptr);
  EXPECT_TRUE(updateCalls(from_).contains("main_set_common remove-downloader=7"));
}

TEST_F(UpdateDownload, DownloadDialogPicture) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "pictures need a screen";
  ASSERT_TRUE(setScript(verifiedScript({R"({"total_size":52428800,"downloaded_size":20971520,"finished":false})"})));
  startToDownload();
  emitId("7");
  poll();
  ASSERT_NE(progress(), nullptr);
  EXPECT_DOUBLE_EQ(progress()->value(), 0.4);
  const QDeadlineTimer drawn(400);
  processUntil([&drawn] { return drawn.hasExpired(); });
  drainEvents();
  const QImage shot = window_->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // The bar's left 40 % is blue, the rest the grey track.
  const QRect bar(progress()->mapTo(window_.get(), QPoint(0, 0)), progress()->size());
  const int y = bar.center().y();
  EXPECT_EQ(shot.pixelColor(bar.left() + bar.width() * 2 / 10, y), kProgressBlue);
  EXPECT_EQ(shot.pixelColor(bar.left() + bar.width() * 7 / 10, y), kProgressTrack);
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  const QString name = dir + QStringLiteral("/update_download_40_percent_xvfb.png");
  EXPECT_TRUE(shot.save(name)) << name.toStdString();
}

}  // namespace
}  // namespace kestrine::ui::update::testing
