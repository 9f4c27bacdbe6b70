// The file-transfer window over the stand-in core: drops and their upload jobs, the job cards,
// dialogs kept in their tab, the window methods and what closing a tab or the window asks, the
// keep-awake hold and the order of a page's end.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollBar>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include "utils/host_channel.h"
#include "common/overlay_dialogs.h"
#include "utils/state_global.h"
#include "desktop/pages/file_manager_page.h"
#include "desktop/pages/file_manager_tab_page.h"
#include "models/tab_controller.h"
#include "file_sleep_clock.h"
#include "models/file_model.h"
#include "models/model/ffi.h"
#include "models/model/object_registry.h"
#include "ui_instance.h"
#include "session_fixture.h"
#include "desktop/pages/session_windows_page.h"

namespace kestrine::ui::model::testing {
namespace {

using desktop::FileJobCard;
using desktop::FileManagerPage;
using desktop::JobCardIcon;
using desktop::JobCardView;

void write(const QString& path, qsizetype bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(bytes, 'x'));
}

// ---- Rules ---------------------------------------------------------------------------------------

TEST(FileManagerPageRules, DroppedFoldersAreFoldersAndAnUnreadablePathDropsEverything) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString d = dir.path();
  QDir(d).mkpath("photos/empty");
  write(d + "/a.txt", 5);
  write(d + "/b.bin", 1234);
  ASSERT_EQ(::symlink((d + "/photos").toUtf8().constData(), (d + "/to-photos").toUtf8().constData()), 0);
  ASSERT_EQ(::symlink((d + "/b.bin").toUtf8().constData(), (d + "/to-b").toUtf8().constData()), 0);
  ASSERT_EQ(::symlink((d + "/gone").toUtf8().constData(), (d + "/dangling").toUtf8().constData()), 0);

  const auto ok = desktop::entriesFromDrop({d + "/photos", d + "/a.txt", d + "/to-photos", d + "/to-b"});
  ASSERT_TRUE(ok);
  struct Row {
    QString name;
    int type;
    int64_t size;
  };
  const Row rows[] = {{"photos", 1, 0}, {"a.txt", 4, 5}, {"to-photos", 1, 0}, {"to-b", 4, 1234}};
  ASSERT_EQ(ok->size(), 4);
  for (int i = 0; i < 4; ++i) {
    const Entry& e = *ok->at(i);
    EXPECT_EQ(e.name, rows[i].name);
    EXPECT_EQ(e.entryType, rows[i].type) << e.name.toStdString();
    EXPECT_EQ(e.size, rows[i].size) << e.name.toStdString();
    EXPECT_EQ(e.modifiedTime, 0);
    EXPECT_TRUE(e.path.endsWith("/" + rows[i].name));
  }
  // One path whose length cannot be read abandons the whole drop.
  for (const QString& bad : {d + "/missing", d + "/dangling"})
    EXPECT_FALSE(desktop::entriesFromDrop({d + "/a.txt", bad, d + "/photos"})) << bad.toStdString();
}

TEST(FileManagerPageRules, JobCardShowsWhatTheJobStateAsks) {
  const auto size = [](double bytes) { return QStringLiteral("S%1").arg(bytes); };
  struct Row {
    const char* what;
    JobType type;
    JobState state;
    bool isRemote, reported;
    int64_t finished, total;
    double speed;
    JobCardIcon icon;
    bool bar;
    double fraction;
    QString barText;
    bool resume;
  };
  const Row rows[] = {
      {"upload running", JobType::transfer, JobState::inProgress, false, true, 50, 200, 10, JobCardIcon::upload, true,
       0.25, "25% S10/s", false},
      {"not reported yet", JobType::transfer, JobState::inProgress, true, false, 50, 200, 10, JobCardIcon::download,
       true, 0.25, "25%", false},
      {"no total yet", JobType::transfer, JobState::inProgress, false, false, 7, 0, 0, JobCardIcon::upload, true, 0,
       "0%", false},
      {"more than the total", JobType::transfer, JobState::inProgress, false, false, 300, 200, 0, JobCardIcon::upload,
       true, 1, "150%", false},
      {"paused download", JobType::transfer, JobState::paused, true, false, 50, 200, 0, JobCardIcon::download, false, 0,
       "", true},
      {"finished", JobType::transfer, JobState::done, false, true, 200, 200, 5, JobCardIcon::upload, false, 0, "",
       false},
      {"deleting a file", JobType::deleteFile, JobState::inProgress, true, false, 0, 0, 0, JobCardIcon::remove, false,
       0, "", false},
      {"deleting a folder", JobType::deleteDir, JobState::paused, false, false, 0, 0, 0, JobCardIcon::remove, false, 0,
       "", true},
  };
  for (const Row& r : rows) {
    JobProgress job;
    job.type = r.type;
    job.state = r.state;
    job.isRemote = r.isRemote;
    job.reported = r.reported;
    job.finishedSize = r.finished;
    job.totalSize = r.total;
    job.speed = r.speed;
    job.jobName = QStringLiteral("/x/<b>name</b>");
    const JobCardView v = desktop::jobCardView(job, size);
    EXPECT_EQ(v.icon, r.icon) << r.what;
    EXPECT_EQ(v.showBar, r.bar) << r.what;
    EXPECT_DOUBLE_EQ(v.fraction, r.fraction) << r.what;
    EXPECT_EQ(v.barText, r.barText) << r.what;
    EXPECT_EQ(v.showResume, r.resume) << r.what;
    EXPECT_EQ(v.name, job.jobName) << r.what;
    EXPECT_EQ(v.status, JobProgress(job).getStatus()) << r.what;
  }
}

// A failed job's card says why it failed; a cancel or a skip is no reason and keeps its status.
TEST(FileManagerPageRules, AFailedJobsCardSaysWhy) {
  struct Row {
    const char* what;
    JobType type;
    JobState state;
    const char* err;
    int64_t entries, fileNum, total;
    const char* status;
  };
  const Row rows[] = {
      {"link out of the folder", JobType::transfer, JobState::error,
       "Link out of the peer's folder: /backups/latest", 0, 0, 0, "Error: Link out of the peer's folder: /backups/latest"},
      {"failed after counting", JobType::transfer, JobState::error, "Permission denied", 3, 1, 2048,
       "Error: Permission denied, 2/3 files, 2.00 KB"},
      {"deleting a file", JobType::deleteFile, JobState::error, " No such file ", 0, 0, 0, "Error: No such file"},
      {"deleting a folder", JobType::deleteDir, JobState::error, "Directory not empty", 4, 2, 0,
       "Error: Directory not empty, 3/4 files"},
      {"no reason given", JobType::transfer, JobState::error, "", 0, 0, 0, "Error, 0/0 files"},
      {"a declined file", JobType::deleteDir, JobState::error, "cancel", 2, 0, 0, "Error 1/2 files"},
      {"a skip", JobType::transfer, JobState::done, "skipped", 1, 0, 10, "Skipped, 1/1 files, 10.00 B"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    JobProgress job;
    job.type = r.type;
    job.state = r.state;
    job.err = QString::fromLatin1(r.err);
    job.numEntries = r.entries;
    job.fileNum = r.fileNum;
    job.totalSize = r.total;
    job.reported = true;
    EXPECT_EQ(desktop::jobCardView(job).status, QString::fromLatin1(r.status));
  }
}

TEST(FileManagerPageRules, CardLinesAndTheBarRefitTheirTextToTheirWidth) {
  const QString name = QStringLiteral("/very/long/folder/name/<b>that</b>/holds/the/report-of-the-year.pdf");
  desktop::JobCardLine elided(Qt::ElideLeft);
  elided.resize(800, elided.sizeHint().height());
  elided.show();
  elided.setText(name);
  EXPECT_EQ(elided.shownText(), name);  // plain, whole while it fits
  elided.resize(90, elided.height());
  EXPECT_TRUE(elided.shownText().startsWith(QChar(0x2026))) << elided.shownText().toStdString();
  EXPECT_TRUE(elided.shownText().endsWith("year.pdf")) << elided.shownText().toStdString();
  EXPECT_LE(elided.fontMetrics().horizontalAdvance(elided.shownText()), 90);
  elided.setText(QStringLiteral("/b.txt"));  // a new text is elided for the current width too
  EXPECT_EQ(elided.shownText(), "/b.txt");
  elided.setText(name);
  elided.resize(800, elided.height());
  EXPECT_EQ(elided.shownText(), name);

  desktop::JobCardLine cut(Qt::ElideNone);
  cut.resize(30, cut.sizeHint().height());
  cut.show();
  cut.setText(name);
  EXPECT_EQ(cut.shownText(), name);

  // The bar's text shrinks on a narrow bar and grows back when it widens.
  desktop::JobPercentBar bar;
  bar.resize(400, 16);
  bar.show();
  bar.set(0.5, QStringLiteral("50% 1.00 MB/s"));
  const int wide = bar.textPixelSize();
  bar.resize(40, 16);
  const int narrow = bar.textPixelSize();
  EXPECT_LT(narrow, wide);
  EXPECT_EQ(bar.value(), 500);
  bar.resize(400, 16);
  EXPECT_EQ(bar.textPixelSize(), wide);
  bar.resize(40, 16);
  bar.set(0.5, QStringLiteral("50% 1.00 MB/s and a much longer text"));
  EXPECT_LE(bar.textPixelSize(), narrow);
}

TEST(FileTransferTabRules, CloseStepsFollowTheTabCountAndTheOption) {
  struct Row {
    int tabs;
    bool option;
    desktop::WindowCloseSteps steps;
  };
  const Row rows[] = {{0, true, {false, false}}, {1, true, {true, false}}, {1, false, {true, false}},
                      {2, true, {false, true}},  {2, false, {false, false}}, {5, true, {false, true}}};
  for (const Row& r : rows)
    EXPECT_EQ(desktop::fileWindowCloseSteps(r.tabs, r.option), r.steps) << r.tabs << " " << r.option;
}

TEST(FileTransferTabRules, OnlyAnObjectWithATextIdNamesAPeer) {
  for (const QVariant& bad : {QVariant(), QVariant(QStringLiteral("not json")), QVariant(QStringLiteral("[\"1\"]")),
                              QVariant(QStringLiteral("{\"password\":\"p\"}")), QVariant(QStringLiteral("{\"id\":5}")),
                              QVariant(QStringLiteral("{\"id\":\"\"}")), QVariant(QStringLiteral("\"123\"")),
                              QVariant(QVariantMap{{"id", "123"}})})
    EXPECT_FALSE(desktop::newFileTransferArgs(bad)) << bad.toString().toStdString();
  const auto args = desktop::newFileTransferArgs(QStringLiteral(
      R"({"id":"123","password":"pw","isSharedPassword":true,"forceRelay":null,"connToken":"t","loginMethod":null})"));
  ASSERT_TRUE(args);
  EXPECT_EQ(args->id, "123");
  EXPECT_EQ(args->password, "pw");
  EXPECT_TRUE(args->isSharedPassword);
  EXPECT_FALSE(args->forceRelay);
  EXPECT_EQ(args->connToken, std::optional<QString>("t"));
  EXPECT_EQ(args->loginMethod, "");
  EXPECT_EQ(desktop::newFileTransferArgs(QStringLiteral(R"({"id":"9"})"))->connToken, std::nullopt);
}

// ---- The window ----------------------------------------------------------------------------------

class WindowHost : public desktop::TabWindowHost {
 public:
  int windowId() override { return 7; }
  bool isMaximized() override { return false; }
  void maximize() override {}
  void unmaximize() override {}
  bool isFullscreen() override { return false; }
  void setFullscreen(bool) override {}
  void hide() override { log << "hide"; }
  void startDragging() override {}
  void setMovable(bool) override {}
  QCoro::Task<void> saveFrame(bool) override { co_return; }
  bool isActiveWindow(int) override { return false; }
  void unregisterActiveWindow(int) override {}
  void callMainWindow(const QString& method, const QVariant&) override { log << "main:" + method; }
  QStringList log;
};

class FileTransferWindowTest : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    ASSERT_TRUE(home_.isValid() && peer_.isValid() && drops_.isValid());
    oldHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    qputenv("KESTRINE_STANDIN_PEER_ROOT", peer_.path().toUtf8());
    write(peer_.path() + "/on-peer.txt", 3);
    wakelock_ = std::make_unique<WakelockManager>(WakelockManager::Platform{
        [] { return true; }, [this](bool on) { holds_ << (on ? "hold" : "release"); }});
  }
  void TearDown() override {
    if (page_) {
      page_->clear();
      EXPECT_TRUE(until([this] { return page_->closingSessions() == 0; }));
      page_.reset();
    }
    manual_.advance(std::chrono::hours(1));
    drainEvents();
    SessionModelTest::TearDown();
    qputenv("HOME", oldHome_);
    qunsetenv("KESTRINE_STANDIN_PEER_ROOT");
  }
  bool until(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    const qint64 limit = manual_.now + 5000;
    while (!done() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
      if (!done()) manual_.advanceToNext(limit, 1000);
    }
    return done();
  }

  SessionWindowPage& window() {
    SessionWindowPage::Services s;
    s.windowOnTop = [this] { ++onTop_; };
    s.selected = [this](const QString& label) { titles_ << label; };
    s.wakelock = [this](const QString& key, bool on) {
      if (!on) closesAtRelease_ << countCalls("session_close");
      on ? wakelock_->enable(key) : wakelock_->disable(key);
    };
    s.noteDialog = [this](QString key) -> QCoro::Task<bool> {
      notes_ << key;
      co_return cancelNote_;
    };
    s.confirmCloseTabs = [this]() -> QCoro::Task<bool> {
      ++confirms_;
      co_return confirmAnswer_;
    };
    SessionWindowPage::Context context{*instance_, state_, host_, manual_};
    page_ = std::make_unique<SessionWindowPage>(WindowType::FileTransfer, 7, context, std::move(s));
    page_->resize(1200, 700);
    page_->show();
    return *page_;
  }
  desktop::FileManagerTabPage& tabs() { return *page_->fileTabs(); }
  Outcome<QVariant> call(const QString& method, const QVariant& argument) {
    return await(page_->handle(method, argument, 0));
  }
  // A tab for the peer, shown once both sides are listed.
  FileManagerPage& open(const QString& peer, const QString& extra = {}) {
    const auto r = call("new_file_transfer", QStringLiteral("{\"id\":\"%1\"%2}").arg(peer, extra));
    EXPECT_TRUE(r.done && !r.error);
    FileManagerPage* p = tabs().page(peer);
    EXPECT_NE(p, nullptr);
    EXPECT_TRUE(until([p] {
      FileModel& m = p->ffi()->fileModel();
      return m.remoteController().directory.path == "/" && !m.localController().directory.path.isEmpty();
    }));
    return *p;
  }
  JobController& jobsOf(FileManagerPage& p) { return p.ffi()->fileModel().jobController(); }

  ManualClock manual_;
  StateGlobal state_;
  WindowHost host_;
  std::unique_ptr<SessionWindowPage> page_;
  std::unique_ptr<WakelockManager> wakelock_;
  QTemporaryDir home_, peer_, drops_;
  QByteArray oldHome_;
  QStringList titles_, notes_, holds_;
  QList<int> closesAtRelease_;
  int onTop_ = 0, confirms_ = 0;
  bool cancelNote_ = false, confirmAnswer_ = true;
};

TEST_F(FileTransferWindowTest, ADropOfAFolderAndTwoFilesUploadsThreeJobsWithTheFolderAsAFolder) {
  window();
  FileManagerPage& p = open("400200");
  QDir(drops_.path()).mkpath("album/empty");
  write(drops_.path() + "/album/one.jpg", 10);
  write(drops_.path() + "/a.txt", 4);
  write(drops_.path() + "/b.txt", 6);
  const QStringList dropped{drops_.path() + "/album", drops_.path() + "/a.txt", drops_.path() + "/b.txt"};

  p.handleDragDone(dropped, true);  // onto the local side: nothing
  drainEvents();
  EXPECT_TRUE(jobsOf(p).jobTable.isEmpty());
  p.handleDragDone({drops_.path() + "/a.txt", drops_.path() + "/nope"}, false);  // one unreadable: nothing
  drainEvents();
  EXPECT_TRUE(jobsOf(p).jobTable.isEmpty());

  p.handleDragDone(dropped, false);
  ASSERT_TRUE(until([&] { return jobsOf(p).jobTable.size() == 3; }));
  for (const JobProgress& j : jobsOf(p).jobTable) {
    EXPECT_EQ(j.type, JobType::transfer);
    EXPECT_FALSE(j.isRemote);
  }
  const QList<QJsonObject> sent = calls("session_send_files", 3);
  ASSERT_EQ(sent.size(), 3);
  QStringList targets;
  QList<bool> dirs;
  for (const QJsonObject& c : sent) {
    targets << c.value("to").toString();
    dirs << c.value("isDir").toBool();
  }
  EXPECT_EQ(targets, (QStringList{"/album", "/a.txt", "/b.txt"}));
  EXPECT_EQ(dirs, (QList<bool>{true, false, false}));
  // The folder's empty folder is made under the target, not at the dropped path on the peer.
  const QList<QJsonObject> made = calls("session_create_dir", 1);
  ASSERT_EQ(made.size(), 1);
  EXPECT_EQ(made[0].value("path").toString(), "/album/empty");
  EXPECT_TRUE(made[0].value("isRemote").toBool());
  // The folder arrives whole.
  EXPECT_TRUE(until([&] {
    return QFileInfo(peer_.path() + "/album/empty").isDir() && QFileInfo(peer_.path() + "/album/one.jpg").size() == 10 &&
           QFileInfo(peer_.path() + "/b.txt").size() == 6;
  }));
}

TEST_F(FileTransferWindowTest, CardsDeleteAtOnceResumeShowsTheBarAndNamesStayPlain) {
  window();
  FileManagerPage& p = open("400201");
  desktop::FileJobList& list = *p.statusList();
  EXPECT_TRUE(list.showsEmpty());
  JobController& jobs = jobsOf(p);
  const int64_t first = jobs.addTransferJob("/docs/<b>report</b>.pdf", 100, true);
  const int64_t second = jobs.addTransferJob("/docs/two", 100, false);
  jobs.jobTable[0].state = JobState::paused;
  list.rebuildNow();
  ASSERT_EQ(list.cardCount(), 2);
  EXPECT_FALSE(list.showsEmpty());
  FileJobCard& paused = *list.card(0);
  EXPECT_FALSE(paused.resumeButton()->isHidden());
  EXPECT_TRUE(paused.bar()->isHidden());
  EXPECT_TRUE(paused.shownName().endsWith("</b>.pdf")) << paused.shownName().toStdString();
  EXPECT_FALSE(paused.deleteButton()->isHidden());

  ASSERT_TRUE(script(R"({"session_resume_job": {"answer": null}, "session_cancel_job": {"answer": null}})"));
  QTest::mouseClick(paused.resumeButton(), Qt::LeftButton);
  list.rebuildNow();
  EXPECT_EQ(jobs.jobTable[0].state, JobState::inProgress);
  EXPECT_TRUE(list.card(0)->resumeButton()->isHidden());
  EXPECT_FALSE(list.card(0)->bar()->isHidden());
  EXPECT_EQ(list.card(0)->bar()->text(), "0%");
  EXPECT_EQ(calls("session_resume_job", 1).size(), 1);

  // Delete takes the card away before the core answers the cancel.
  QTest::mouseClick(list.card(0)->deleteButton(), Qt::LeftButton);
  EXPECT_EQ(list.cardCount(), 1);
  ASSERT_EQ(jobs.jobTable.size(), 1);
  EXPECT_EQ(jobs.jobTable[0].id, second);
  const QList<QJsonObject> cancels = calls("session_cancel_job", 1);
  ASSERT_EQ(cancels.size(), 1);
  EXPECT_EQ(cancels[0].value("actId").toInt(), first);
}

// A download of a link that leads out of the peer's folder is refused by the peer: its card says
// why. The window's picture (with the "Modified" column at the window's default share) is saved.
TEST_F(FileTransferWindowTest, ARefusedDownloadsCardSaysWhy) {
  ASSERT_TRUE(QFile::link(drops_.path(), peer_.path() + "/outside"));
  window();
  FileManagerPage& p = open("400206");
  desktop::FileManagerView& remote = *p.remoteView();
  int row = -1;
  ASSERT_TRUE(until([&] {
    const auto& shown = remote.listModel().entries();
    for (int i = 0; i < shown.size(); ++i)
      if (shown[i]->name == QLatin1String("outside")) row = i;
    return row >= 0;
  }));
  remote.onRowTapped(row, {});
  ASSERT_TRUE(remote.transferButton()->isEnabled());
  remote.transferButton()->click();
  JobController& jobs = jobsOf(p);
  ASSERT_TRUE(until([&] { return !jobs.jobTable.isEmpty() && jobs.jobTable.last().state == JobState::error; }));
  desktop::FileJobList& list = *p.statusList();
  list.rebuildNow();
  ASSERT_EQ(list.cardCount(), 1);
  const QString status = list.card(0)->statusLine()->text();
  EXPECT_TRUE(status.startsWith(QStringLiteral("Error: Access denied: /outside"))) << status.toStdString();
  EXPECT_FALSE(status.contains(QStringLiteral("0/0 files"))) << status.toStdString();
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  QTest::qWait(200);
  EXPECT_TRUE(picture(*page_).save(dir + "/file_transfer_refused_download.png"));
}

// A new job's card comes into view: the list scrolls to it.
TEST_F(FileTransferWindowTest, TheJobListScrollsToANewCard) {
  window();
  FileManagerPage& p = open("400205");
  desktop::FileJobList& list = *p.statusList();
  JobController& jobs = jobsOf(p);
  for (int i = 0; i < 12; ++i) jobs.addTransferJob(QStringLiteral("/docs/file-%1.bin").arg(i), 100, true);
  list.rebuildNow();
  ASSERT_EQ(list.cardCount(), 12);
  QScrollArea* area = list.scrollArea();
  ASSERT_TRUE(until([&] { return area->verticalScrollBar()->maximum() > 0; })) << "more cards than room";
  ASSERT_TRUE(until([&] {
    FileJobCard* last = list.card(11);
    const QRect shown(last->mapTo(area->viewport(), QPoint(0, 0)), last->size());
    return area->viewport()->rect().contains(shown);
  })) << "the newest card is in view";
  EXPECT_GT(area->verticalScrollBar()->value(), 0);
}

TEST_F(FileTransferWindowTest, ProgressRepaintsTheCardsOncePerFrame) {
  window();
  FileManagerPage& p = open("400202");
  JobController& jobs = jobsOf(p);
  jobs.addTransferJob("/big", 1000, true);
  desktop::FileJobList& list = *p.statusList();
  list.rebuildNow();
  const int before = list.rebuilds();
  for (int i = 0; i < 500; ++i) {
    jobs.jobTable[0].finishedSize = i;
    emit jobs.changed();
  }
  EXPECT_EQ(list.rebuilds(), before);
  ASSERT_TRUE(until([&] { return list.rebuilds() > before; }));
  QTest::qWait(3 * desktop::FileJobList::kFrameMs);
  EXPECT_EQ(list.rebuilds(), before + 1);
  EXPECT_EQ(list.card(0)->bar()->value(), 499);
  // Coming back to the front repaints with the current progress.
  jobs.jobTable[0].finishedSize = 800;
  p.applicationResumed();
  ASSERT_TRUE(until([&] { return list.card(0)->bar()->value() == 800; }));
}

// Records the paints and layout requests of the widgets under one root.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
  ~PaintLog() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && (w == root_ || root_->isAncestorOf(w))) {
      if (event->type() == QEvent::Paint) painted.insert(w);
      if (event->type() == QEvent::LayoutRequest) ++layoutRequests;
    }
    return false;
  }
  bool paintedUnder(QWidget* root) const {
    for (QWidget* w : painted)
      if (w == root || root->isAncestorOf(w)) return true;
    return false;
  }
  QSet<QWidget*> painted;
  int layoutRequests = 0;

 private:
  QWidget* root_;
};

TEST_F(FileTransferWindowTest, NewProgressRepaintsOnlyTheChangedCardLinesAndLaysNothingOut) {
  window();
  FileManagerPage& p = open("400203");
  JobController& jobs = jobsOf(p);
  jobs.addTransferJob("/big", int64_t{1} << 30, true);
  jobs.addTransferJob("/other", int64_t{1} << 30, true);
  desktop::FileJobList& list = *p.statusList();
  list.rebuildNow();
  ASSERT_EQ(list.cardCount(), 2);
  QTest::qWait(3 * desktop::FileJobList::kFrameMs);  // the first paint and layout are done

  PaintLog log(&list);
  jobs.jobTable[0].finishedSize = 3 << 20;
  emit jobs.changed();
  FileJobCard& changed = *list.card(0);
  ASSERT_TRUE(until([&] { return log.painted.contains(changed.statusLine()); }));
  QTest::qWait(3 * desktop::FileJobList::kFrameMs);
  EXPECT_EQ(changed.statusLine()->text(), JobProgress(jobs.jobTable[0]).getStatus());
  EXPECT_EQ(changed.statusLine()->shownText(), changed.statusLine()->text());
  EXPECT_FALSE(log.paintedUnder(list.card(1)));
  EXPECT_FALSE(log.painted.contains(&changed));  // the line and the bar paint their own background
  EXPECT_EQ(log.layoutRequests, 0);

  // A name that changes is elided again for the card's width.
  jobs.jobTable[1].jobName = QStringLiteral("/a/much/longer/name/of/a/folder/deep/down/with/a/file/at/its/end.bin");
  emit jobs.changed();
  ASSERT_TRUE(until([&] { return list.card(1)->shownName() != "/other"; }));
  EXPECT_TRUE(list.card(1)->shownName().endsWith("end.bin"));
}

TEST_F(FileTransferWindowTest, DialogsStayInTheirTabAndGoWithIt) {
  window();
  FileManagerPage& a = open("400203");
  FileManagerPage& b = open("400204");
  ASSERT_NE(a.ffi(), b.ffi());
  EXPECT_EQ(a.ffi()->dialogManager().overlay(), &a);
  // "Connecting..." came after the first frame and went with the peer's information, or the
  // peer answered first and it never showed.
  EXPECT_TRUE(until([&] { return a.ffi()->dialogManager().tags().isEmpty(); }));
  EXPECT_EQ(b.ffi()->dialogManager().overlay(), &b);
  const QString inA = a.ffi()->dialogManager().showLoading("Busy A");
  const QString inB = b.ffi()->dialogManager().showLoading("Busy B");
  OverlayDialogManager* dialogsOfB = &b.ffi()->dialogManager();
  const QPointer<OverlayDialogManager> dialogsOfA(&a.ffi()->dialogManager());
  ASSERT_TRUE(dialogsOfA->existing(inA));
  page_->controller().closeBy(QStringLiteral("400203"));
  ASSERT_TRUE(until([&] { return page_->closingSessions() == 0; }));
  EXPECT_TRUE(!dialogsOfA || !dialogsOfA->existing(inA));
  EXPECT_TRUE(dialogsOfB->existing(inB));
  EXPECT_EQ(page_->keys(), QStringList{"400204"});
}

TEST_F(FileTransferWindowTest, WindowMethodsAddSelectAndRefuseWithoutLeakingSecrets) {
  window();
  LogCapture logs;
  open("400205", R"(,"password":"hunter2","connToken":"tok-99","loginMethod":"2fa")");
  EXPECT_EQ(onTop_, 1);
  const QString line = [&] {
    for (const QString& l : logs.lines())
      if (l.startsWith("[FileTransfer] call new_file_transfer with args ")) return l;
    return QString();
  }();
  EXPECT_TRUE(line.endsWith(" from window 0 to 7")) << line.toStdString();
  for (const QString& l : logs.lines()) {
    EXPECT_FALSE(l.contains("hunter2")) << l.toStdString();
    EXPECT_FALSE(l.contains("tok-99")) << l.toStdString();
  }
  const QJsonObject added = calls("session_add_sync").value(0);
  EXPECT_EQ(added.value("id").toString(), "400205");
  EXPECT_EQ(added.value("isFileTransfer").toBool(), true);
  EXPECT_EQ(added.value("loginMethod").toString(), "2fa");

  // The same peer again: raised and selected, no second session.
  open("400206");
  EXPECT_EQ(page_->selectedKey(), "400206");
  const auto again = call("new_file_transfer", R"({"id":"400205"})");
  EXPECT_TRUE(again.done && !again.error);
  EXPECT_EQ(onTop_, 3);
  EXPECT_EQ(page_->selectedKey(), "400205");
  EXPECT_EQ(page_->keys(), (QStringList{"400205", "400206"}));
  EXPECT_EQ(calls("session_add_sync").size(), 2);
  EXPECT_EQ(titles_.last(), "400205");

  for (const char* bad : {"nope", "[]", R"({"id":12})", R"({"password":"x"})"}) {
    const auto r = call("new_file_transfer", QString::fromLatin1(bad));
    EXPECT_TRUE(r.done && r.error) << bad;
  }
  EXPECT_EQ(page_->keys().size(), 2);
  EXPECT_EQ(calls("session_add_sync").size(), 2);
  EXPECT_EQ(call("unknown_method", QVariant()).value, QVariant());

  // "onDestroy" removes every tab without asking.
  EXPECT_TRUE(call("onDestroy", QVariant()).done);
  EXPECT_TRUE(page_->keys().isEmpty());
  EXPECT_TRUE(notes_.isEmpty());
  EXPECT_EQ(confirms_, 0);
  ASSERT_TRUE(until([&] { return page_->closingSessions() == 0; }));
  EXPECT_EQ(calls("session_close").size(), 2);
}

TEST_F(FileTransferWindowTest, TheCloseButtonAsksTheNoteOrTheConfirmation) {
  struct Row {
    const char* what;
    int tabs;
    QString option;
    bool cancelNote, confirm;
    bool closes;
    int notes, confirms;
  };
  const Row rows[] = {
      {"one tab, note cancelled", 1, "", true, true, false, 1, 0},
      {"one tab", 1, "", false, true, true, 1, 0},
      {"two tabs, option off", 2, "N", false, false, true, 0, 0},
      {"two tabs, confirmed", 2, "", false, true, true, 0, 1},
      {"two tabs, declined", 2, "Y", false, false, false, 0, 1},
  };
  window();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    await(instance_->ffi().bind().mainSetLocalOption("enable-confirm-closing-tabs", r.option));
    for (int i = 0; i < r.tabs; ++i) open(QStringLiteral("40030%1").arg(i));
    notes_.clear();
    confirms_ = 0;
    cancelNote_ = r.cancelNote;
    confirmAnswer_ = r.confirm;
    const auto answer = await(tabs().handleWindowCloseButton());
    ASSERT_TRUE(answer.done);
    EXPECT_EQ(*answer.value, r.closes);
    EXPECT_EQ(notes_.size(), r.notes);
    EXPECT_EQ(confirms_, r.confirms);
    EXPECT_EQ(page_->keys().size(), r.closes ? 0 : r.tabs);
    page_->clear();
    ASSERT_TRUE(until([&] { return page_->closingSessions() == 0; }));
  }
}

TEST_F(FileTransferWindowTest, ClosingTabsAsksTheNoteAndTheLastOneClosesTheWindow) {
  window();
  open("400401");
  open("400402");
  cancelNote_ = true;
  await(tabs().closeTab("400401"));
  EXPECT_EQ(notes_, QStringList{"400401"});
  EXPECT_EQ(page_->keys().size(), 2);
  cancelNote_ = false;
  await(tabs().closeTab("400401"));
  await(tabs().closeTab("400402"));
  EXPECT_TRUE(page_->keys().isEmpty());
  EXPECT_TRUE(until([&] { return host_.log.contains("hide"); }));
  EXPECT_TRUE(host_.log.contains("main:hide"));
}

TEST_F(FileTransferWindowTest, PagesHoldTheWakelockUntilTheLastGoesAndEndInOrder) {
  window();
  FileManagerPage& a = open("400501");
  open("400502");
  ObjectRegistry& objects = instance_->objects();
  EXPECT_EQ(objects.find<FFI>("ft_400501"), a.ffi());
  EXPECT_NE(objects.find<FFI>("ft_400502"), nullptr);
  EXPECT_NE(objects.find<FFI>("ft_400502"), a.ffi());
  EXPECT_EQ(holds_, QStringList{"hold"});
  EXPECT_TRUE(wakelock_->held());

  // At the end of the page: the sides' folders are saved, then the session closes, then the
  // dialogs, the hold and the registry entry go.
  const qsizetype logBefore = newCalls().size();
  page_->controller().closeBy(QStringLiteral("400501"));
  ASSERT_TRUE(until([&] { return page_->closingSessions() == 0; }));
  EXPECT_TRUE(wakelock_->held());
  EXPECT_EQ(objects.find<FFI>("ft_400501"), nullptr);
  QStringList order;
  for (const QJsonObject& l : newCalls().mid(logBefore)) {
    const QString name = l.value("call").toString();
    if (name == "session_peer_option" || name == "session_close") order << name;
  }
  ASSERT_FALSE(order.isEmpty());
  EXPECT_EQ(order.last(), "session_close");
  EXPECT_EQ(order.count("session_peer_option"), 4);  // folder and hidden-files choice of each side
  EXPECT_EQ(order.indexOf("session_close"), 4);
  EXPECT_EQ(closesAtRelease_, QList<int>{1});  // let go after its session closed; the other still holds

  page_->controller().closeBy(QStringLiteral("400502"));
  ASSERT_TRUE(until([&] { return page_->closingSessions() == 0; }));
  EXPECT_FALSE(wakelock_->held());
  EXPECT_EQ(holds_, (QStringList{"hold", "release"}));
  EXPECT_EQ(closesAtRelease_, (QList<int>{1, 2}));
}

TEST_F(FileTransferWindowTest, ARebuiltWindowKeepsThePagesAndTheirSessions) {
  window();
  FileManagerPage& a = open("400601");
  open("400602");
  ASSERT_TRUE(page_->jumpToByKey("400601"));
  FFI* session = a.ffi();
  std::unique_ptr<SessionWindowPage> old = std::move(page_);
  window();
  page_->takeTabsFrom(*old);
  old.reset();
  drainEvents();
  EXPECT_EQ(page_->keys(), (QStringList{"400601", "400602"}));
  EXPECT_EQ(page_->selectedKey(), "400601");
  EXPECT_EQ(page_->session("400601"), session);
  EXPECT_EQ(tabs().page("400601"), &a);
  EXPECT_EQ(countCalls("session_close"), 0);
  // The tabs now belong to the new window: its last tab closes it.
  await(tabs().closeTab("400601"));
  await(tabs().closeTab("400602"));
  ASSERT_TRUE(until([&] { return page_->closingSessions() == 0; }));
  EXPECT_EQ(countCalls("session_close"), 2);
  EXPECT_TRUE(until([&] { return host_.log.contains("hide"); }));
}

}  // namespace
}  // namespace kestrine::ui::model::testing
