// Pictures of one side of the file manager under Xvfb: the remote side over the stand-in core's
// peer folder, sorted by size with two entries selected, and a Windows side at "This PC".
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include "desktop/pages/file_manager_view.h"
#include "file_sleep_clock.h"
#include "models/file_model.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

using desktop::FileManagerView;

QString shotsDir() {
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  return dir;
}

void writeSized(const QString& path, qsizetype bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(bytes, 'x'));
}

class FileManagerPictures : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    ASSERT_TRUE(home_.isValid() && peer_.isValid());
    oldHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    qputenv("KESTRINE_STANDIN_PEER_ROOT", peer_.path().toUtf8());
  }
  void TearDown() override {
    manual_.advance(std::chrono::hours(1));  // every wait ends before the bundle goes
    SessionModelTest::TearDown();
    qputenv("HOME", oldHome_);
    qunsetenv("KESTRINE_STANDIN_PEER_ROOT");
  }
  // Runs the event loop until `done`, ending the flows' short pauses as they come.
  bool until(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    const qint64 limit = manual_.now + 5000;
    while (!done() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
      if (!done()) manual_.advanceToNext(limit, 1000);
    }
    return done();
  }
  static bool notBlank(const QImage& img) {
    QSet<QRgb> colours;
    for (int y = 0; y < img.height(); y += 7)
      for (int x = 0; x < img.width(); x += 7) colours.insert(img.pixel(x, y));
    return colours.size() > 8;
  }

  ManualClock manual_;
  QTemporaryDir home_, peer_;
  QByteArray oldHome_;
};

TEST_F(FileManagerPictures, PictureOfTheRemoteSideSortedBySizeWithTwoSelected) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "pictures are taken under Xvfb";
  QDir(peer_.path()).mkpath("Projects");
  QDir(peer_.path()).mkpath("Photos 2026");
  writeSized(peer_.path() + "/report.pdf", 48'000);
  writeSized(peer_.path() + "/notes.txt", 1'200);
  writeSized(peer_.path() + "/backup.tar", 2'500'000);
  writeSized(peer_.path() + "/two\nlines.txt", 10);
  FfiEnv e = env(DesktopType::fileTransfer);
  e.clock = &manual_;
  FFI& b = bundle(std::nullopt, e);
  StartArgs args;
  args.id = QStringLiteral("123456789");
  args.isFileTransfer = true;
  b.start(args);
  FileController& remote = b.fileModel().remoteController();
  ASSERT_TRUE(until([&] { return remote.directory.path == "/" && remote.directory.entries.size() == 6; }));

  {
    FileManagerView view(remote, desktop::fileManagerViewEnv(&b, remote));
    view.resize(760, 420);
    view.show();
    ASSERT_TRUE(until([&] { return view.badge()->property("platform").isValid(); }));
    view.onHeaderTapped(SortBy::size);
    ASSERT_EQ(remote.sortBy, SortBy::size);
    // Folders first, then the largest file.
    const auto& shown = view.listModel().entries();
    ASSERT_EQ(shown.size(), 6);
    EXPECT_TRUE(shown[0]->isFolder());
    EXPECT_EQ(shown[2]->name, "backup.tar");
    view.onRowTapped(2, {});
    view.onRowTapped(3, Qt::ControlModifier);
    ASSERT_EQ(view.selectedItems().items().size(), 2);
    EXPECT_TRUE(view.transferButton()->isEnabled());
    QTest::qWait(400);  // the breadcrumbs' scroll to the end
    const QImage shot = picture(view);
    EXPECT_TRUE(notBlank(shot));
    ASSERT_TRUE(shot.save(shotsDir() + "/file_manager_remote_by_size.png"));
  }
}

TEST_F(FileManagerPictures, PictureOfAWindowsSideAtThisPC) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "pictures are taken under Xvfb";
  FileModel model{QPointer<FFI>()};
  FileController& side = model.remoteController();
  // The listing a Windows peer sends for "/": its drives.
  const DecodedDirectory decoded = decodeDirectory(QStringLiteral(
      R"({"id":0,"path":"/","entries":[{"entry_type":3,"name":"C:","size":0,"modified_time":0},)"
      R"({"entry_type":3,"name":"D:","size":0,"modified_time":0},{"entry_type":3,"name":"E:","size":0,"modified_time":0}]})"));
  ASSERT_TRUE(decoded.directory) << decoded.error.toStdString();
  side.options.isWindows = true;
  side.directory = *decoded.directory;
  side.directory.format(true);
  desktop::FileManagerViewEnv env;
  env.platform = []() -> QCoro::Task<QString> { co_return QStringLiteral("Windows"); };
  env.openDirectory = [](QString) {};
  FileManagerView view(side, env);
  emit side.changed();
  view.resize(760, 300);
  view.show();
  QTest::qWait(400);
  const auto crumbs = view.breadcrumbs()->findChildren<QToolButton*>("crumb");
  ASSERT_EQ(crumbs.size(), 1);
  EXPECT_EQ(crumbs[0]->text(), "This PC");
  EXPECT_EQ(view.listModel().rowCount(), 3);
  const QImage shot = picture(view);
  EXPECT_TRUE(notBlank(shot));
  ASSERT_TRUE(shot.save(shotsDir() + "/file_manager_windows_this_pc.png"));
}

}  // namespace
}  // namespace kestrine::ui::model::testing
