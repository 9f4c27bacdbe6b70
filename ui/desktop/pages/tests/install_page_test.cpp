// The install window over the stand-in core, offscreen: the extras, the folder checks on real
// folders under a temporary home, the confirmation and the installation call as the core sees it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include "utils/text_helpers.h"
#include "desktop/pages/install_page/install_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/tab_controller.h"
#include "utils/state_global.h"
#include "dialog_test_support.h"
#include "manual_clock.h"
#include "models/model/ffi.h"
#include "models/model/object_registry.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::desktop {
namespace {

using namespace kestrine::ui::testing;
using utils::testing::ManualClock;

// The install window's bar as it reaches the window: the drags it asks for.
class InstallTestWindowHost final : public TabWindowHost {
 public:
  // The host gives fixed answers of a plain window, neither maximized, fullscreen nor active, so
  // the page sees the same state on every run. Only startDragging leaves a trace, in drags.
  int windowId() override { return 0; }
  bool isMaximized() override { return false; }
  void maximize() override {}
  void unmaximize() override {}
  bool isFullscreen() override { return false; }
  void setFullscreen(bool) override {}
  void hide() override {}
  void startDragging() override { ++drags; }
  void setMovable(bool) override {}
  // The co_return makes this a coroutine, so a caller that awaits it gets a finished task and
  // nothing is stored.
  QCoro::Task<void> saveFrame(bool) override { co_return; }
  bool isActiveWindow(int) override { return false; }
  void unregisterActiveWindow(int) override {}
  void callMainWindow(const QString&, const QVariant&) override {}
  int drags = 0;
};

// Folders live under a temporary home, which the test also makes $HOME.
// Counts the left presses that reach the object it watches.
class InstallPressCounter final : public QObject {
 public:
  int presses = 0;
  // An event filter runs before the watched object handles the event. Returning false lets the
  // event go on, so counting does not change how the window reacts.
  bool eventFilter(QObject*, QEvent* e) override {
    // The type is tested first because the cast to QMouseEvent is valid only for mouse events.
    if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) ++presses;
    return false;
  }
};

// Fixture that runs the install page against scripted core answers. A test calls scriptCore() and
// then open(), and may repeat the pair: the instance, clock and recorders stay, while the page and
// the start of the visible call log are renewed.
class InstallPageTest : public UiInstanceTest {
 protected:
  // HOME is saved before it is overwritten, and the switch waits until the temporary directory is
  // known to exist.
  void SetUp() override {
    UiInstanceTest::SetUp();
    ASSERT_TRUE(home_.isValid());
    oldHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
  }
  // The page goes first because its environment holds raw pointers and lambdas into this fixture
  // and its instance. HOME is put back last, after the base class has finished its own teardown.
  void TearDown() override {
    page_.reset();
    settle();
    UiInstanceTest::TearDown();
    qputenv("HOME", oldHome_);
  }

  // Creates the folder under the temporary home with empty files in it and returns its path.
  // mkpath also succeeds for a folder that already exists, so loops may ask for the same name
  // again. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  QString folder(const QString& name, const QStringList& files = {}) {
    const QString path = home_.filePath(name);
    EXPECT_TRUE(QDir().mkpath(path));
    for (const QString& f : files) {
      QFile file(QDir(path).filePath(f));
      EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    return path;
  }

  // The core's answers for the page, on top of an install path and options text.
  void scriptCore(const QString& installPath, const QString& options, QJsonObject more = {}) {
    // Starting from the caller's entries, the path and options are written over them, while the
    // app name and the install answer below are defaults that the caller's own entries replace. A
    // test can thus script a failing install without repeating the rest.
    QJsonObject s = more;
    s[QStringLiteral("install_install_path")] = QJsonObject{{QStringLiteral("answer"), installPath}};
    s[QStringLiteral("install_install_options")] = QJsonObject{{QStringLiteral("answer"), options}};
    if (!s.contains(QStringLiteral("main_get_app_name")))
      s[QStringLiteral("main_get_app_name")] = QJsonObject{{QStringLiteral("answer"), QStringLiteral("Kestrine")}};
    // The default answer is a JSON null, so an install call succeeds without returning data.
    if (!s.contains(QStringLiteral("install_install_me")))
      s[QStringLiteral("install_install_me")] = QJsonObject{{QStringLiteral("answer"), QJsonValue()}};
    ASSERT_TRUE(script(QJsonDocument(s).toJson(QJsonDocument::Compact).constData()));
  }

  // Starts the instance on first use and puts a new page in place of the last one. The new page is
  // fully built before the assignment destroys the old one, so in a loop both exist for a moment.
  InstallPage& open() {
    if (!instance_) started();
    // The mark is taken before the page is built, so calls() also sees what the page asks while it
    // is being constructed.
    logStart_ = callLog().size();
    InstallPageEnv env;
    env.instance = instance_.get();
    env.clock = &clock_;
    env.state = &state_;
    env.tabHost = &tabHost_;
    // Stands in for the folder picker: it records the folder it was asked to start in and returns
    // picked_ at once. An empty picked_ plays a cancelled picker.
    env.pickFolder = [this](const QString& start) {
      pickerStarts_ << start;
      return picked_;
    };
    env.openUrl = [this](const QUrl& url) { opened_ << url; };
    // Both window steps go into one list, which lets a test check their order as well as their
    // number.
    env.allowClose = [this] { windowSteps_ << QStringLiteral("allowClose"); };
    env.closeWindow = [this] { windowSteps_ << QStringLiteral("close"); };
    page_ = std::make_unique<InstallPage>(std::move(env));
    page_->resize(800, 600);
    page_->show();
    return *page_;
  }
  InstallBody& body() { return *page_->body(); }
  InstallModel& model() { return page_->body()->model(); }

  // Filters the log by call name, looking at entries since the last open(), so counts from earlier
  // rounds of a loop do not leak in.
  QList<QJsonObject> calls(const QString& name) {
    QList<QJsonObject> out;
    for (const QJsonObject& c : callLog(logStart_)) {
      if (c.value(QStringLiteral("call")).toString() == name) out << c;
    }
    return out;
  }

  template <typename T = QPushButton>
  T* dialogChild(const char* name) {
    // Pending work is settled before the search, so a dialog that is about to appear can be found.
    // The result is null when no child has that object name and type, which tests use to show that
    // a button is absent.
    settle();
    return page_->findChild<T*>(QString::fromLatin1(name));
  }
  // Presses a button of the directory dialog once it shows.
  void press(const char* name) {
    // The condition stores the pointer it finds, so the button that ended the wait is the one
    // clicked. On a timeout the assertion leaves the helper before the null pointer is used.
    QPushButton* b = nullptr;
    ASSERT_TRUE(processUntil([&] { return (b = dialogChild(name)) != nullptr; })) << name;
    b->click();
    settle();
  }
  // Needs a started instance, so it can be used only after started() or open().
  QString tr(const QString& text) { return translate(instance_->ffi(), text); }

  QTemporaryDir home_;
  QByteArray oldHome_;
  // Time moves when a test calls advance(), so a limit of several seconds can be tested without
  // waiting for it. The waits list shows which delays were requested.
  ManualClock clock_;
  StateGlobal state_;
  InstallTestWindowHost tabHost_;
  std::unique_ptr<InstallPage> page_;
  // Index into the core's call log at the last open(); calls() ignores what lies before it.
  qsizetype logStart_ = 0;
  QString picked_;
  QStringList pickerStarts_;
  QList<QUrl> opened_;
  QStringList windowSteps_;
};

// Checks the text that is sent to the core as install options. Each chosen extra adds its name
// with a blank in front, so a printer and both shortcuts give " startmenu desktopicon printer".
TEST_F(InstallPageTest, OptionsTextFollowsTheCoresPresets) {
  // A null printerAnswer means that no printer check is expected and none is scripted. Otherwise
  // it is the core's reply to that check, which can still clear a printer that the preset asked
  // for.
  struct Case {
    const char* options;
    const char* printerAnswer;
    const char* text;
  } cases[] = {
      {R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"0"})", nullptr, ""},
      {R"({"PRINTER":"1"})", "true", " startmenu desktopicon printer"},
      {R"({"DESKTOPSHORTCUTS":"0"})", nullptr, " startmenu"},
      {R"({"STARTMENUSHORTCUTS":"0"})", nullptr, " desktopicon"},
      {R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"0","PRINTER":"1"})", "true", " printer"},
      // Only "0" clears a shortcut and only "1" sets the printer.
      {R"({"STARTMENUSHORTCUTS":"1","DESKTOPSHORTCUTS":"no","PRINTER":"yes"})", nullptr, " startmenu desktopicon"},
      {R"({"PRINTER":"1"})", "false", " startmenu desktopicon"},
  };
  started();
  for (const Case& c : cases) {
    QJsonObject more;
    if (c.printerAnswer)
      more[QStringLiteral("main_get_common")] = QJsonObject{{QStringLiteral("answer"), QString::fromLatin1(c.printerAnswer)}};
    scriptCore(folder(QStringLiteral("target")), QString::fromLatin1(c.options), more);
    open();
    // With a printer preset the page stays busy until the core's reply is processed, so the text
    // is read only after that. For PRINTER "1" and the reply "false", both shortcuts keep their
    // default and the printer is dropped.
    ASSERT_TRUE(processUntil([&] { return !model().busy(); })) << c.options;
    EXPECT_EQ(model().optionsText(), QString::fromLatin1(c.text)) << c.options;
    // The core is asked about the printer once if the preset wants it, and not at all otherwise.
    EXPECT_EQ(calls(QStringLiteral("main_get_common")).size(), c.printerAnswer ? 1 : 0) << c.options;
    for (InstallOption o : {InstallOption::startMenu, InstallOption::desktopIcon, InstallOption::printer})
      EXPECT_EQ(body().optionBox(o)->isChecked(), model().option(o)) << c.options;
  }
  // Clicks on the rows flip the extras one by one, in the fixed order of the text.
  scriptCore(folder(QStringLiteral("target")), QStringLiteral(R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"0"})"));
  open();
  // The clicks add up on one page: printer on, start menu on, desktop icon on, printer off. After
  // the second click the text is " startmenu printer" although the printer was chosen first, so
  // the order does not follow the clicks.
  const std::pair<InstallOption, const char*> steps[] = {{InstallOption::printer, " printer"},
                                                         {InstallOption::startMenu, " startmenu printer"},
                                                         {InstallOption::desktopIcon, " startmenu desktopicon printer"},
                                                         {InstallOption::printer, " startmenu desktopicon"}};
  for (const auto& [option, text] : steps) {
    QTest::mouseClick(body().optionRow(option), Qt::LeftButton);
    EXPECT_EQ(model().optionsText(), QString::fromLatin1(text));
  }
  EXPECT_TRUE(body().optionBox(InstallOption::startMenu)->isChecked());
  EXPECT_FALSE(body().optionBox(InstallOption::printer)->isChecked());
}

// Options that are not a JSON object, or lack the keys, fall back to the defaults. The checks
// follow open() directly, without waiting, because no printer check may hold the page here.
TEST_F(InstallPageTest, MissingOrUnreadableOptionsGiveShortcutsWithoutPrinterOrCheck) {
  for (const char* options : {"{}", "", "not json", "[]"}) {
    scriptCore(folder(QStringLiteral("target")), QString::fromLatin1(options));
    open();
    EXPECT_TRUE(model().option(InstallOption::startMenu)) << options;
    EXPECT_TRUE(model().option(InstallOption::desktopIcon)) << options;
    EXPECT_FALSE(model().option(InstallOption::printer)) << options;
    EXPECT_FALSE(model().busy()) << options;
    EXPECT_TRUE(model().controlsEnabled()) << options;
    EXPECT_FALSE(body().progress()->isVisible()) << options;
    EXPECT_TRUE(calls(QStringLiteral("main_get_common")).isEmpty()) << "no printer check for " << options;
    // 5000 ms is the limit set for the printer check, so its absence shows that no check was
    // started.
    EXPECT_FALSE(clock_.waits.contains(5000)) << options;
  }
}

TEST_F(InstallPageTest, PrinterCheckTimesOutAfterFiveSecondsAndClearsThePrinter) {
  // The scripted reply is "true", so a cleared printer at the end can come only from the limit and
  // not from the core.
  scriptCore(folder(QStringLiteral("target")), QStringLiteral(R"({"PRINTER":"1"})"),
             {{QStringLiteral("main_get_common"), QJsonObject{{QStringLiteral("answer"), QStringLiteral("true")}}}});
  LogCapture log;
  open();
  // The check holds the page until the core answers or the limit passes; the limit comes first here.
  EXPECT_TRUE(model().busy());
  EXPECT_FALSE(model().controlsEnabled());
  EXPECT_TRUE(body().progress()->isVisible());
  EXPECT_FALSE(body().installButton()->isEnabled());
  EXPECT_TRUE(body().cancelButton()->isEnabled()) << "the window can still be closed";
  // The start menu shortcut is on by default; had the click counted, it would now be off.
  QTest::mouseClick(body().optionRow(InstallOption::startMenu), Qt::LeftButton);
  EXPECT_TRUE(model().option(InstallOption::startMenu)) << "rows are inert while the check runs";
  ASSERT_EQ(clock_.waits.count(5000), 1) << "one limit of 5 s";
  // No replies have been processed since open(), so the limit expires while the core's answer is
  // still outstanding.
  clock_.advance(5000);
  EXPECT_FALSE(model().busy());
  EXPECT_TRUE(model().controlsEnabled());
  EXPECT_FALSE(model().option(InstallOption::printer));
  EXPECT_FALSE(body().optionBox(InstallOption::printer)->isChecked());
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to check printer installation status: no answer within 5000 ms")));
  // Now the outstanding "true" is let through. It must not set the printer again after the page
  // has given up on the check and enabled its controls.
  drainReplies();
  settle();
  EXPECT_FALSE(model().option(InstallOption::printer)) << "the late answer is dropped";
}

TEST_F(InstallPageTest, PrinterCheckAnswersAndFailures) {
  // The answer is the whole scripted reply, holding either an "answer" or an "error". Any reply
  // other than "true" leaves the printer off, but a plain "false" is a normal result and is not
  // logged.
  struct Case {
    QJsonObject answer;
    bool printer;
    const char* logged;  // null: no debug line
  } cases[] = {
      {{{QStringLiteral("answer"), QStringLiteral("true")}}, true, nullptr},
      {{{QStringLiteral("answer"), QStringLiteral("false")}}, false, nullptr},
      {{{QStringLiteral("answer"), QStringLiteral("unknown")}}, false, "Failed to check printer installation status: unknown"},
      {{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("E")}, {QStringLiteral("message"), QStringLiteral("spooler down")}}}},
       false, "spooler down"},
  };
  started();
  for (const Case& c : cases) {
    scriptCore(folder(QStringLiteral("target")), QStringLiteral(R"({"PRINTER":"1"})"),
               {{QStringLiteral("main_get_common"), c.answer}});
    // The capture has to exist before open(), which starts the check whose log line is looked for.
    LogCapture log;
    open();
    ASSERT_TRUE(processUntil([&] { return !model().busy(); }));
    EXPECT_EQ(model().option(InstallOption::printer), c.printer);
    EXPECT_TRUE(model().controlsEnabled());
    const auto asked = calls(QStringLiteral("main_get_common"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].value(QStringLiteral("args")).toObject().value(QStringLiteral("key")).toString(),
              QStringLiteral("is-printer-installed"));
    if (c.logged) {
      EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged))) << c.logged;
      // The line must carry the common prefix as well as the particular reason, so both are
      // searched for.
      EXPECT_TRUE(log.contains(QString::fromLatin1(kPrinterCheckFailedLog)));
    } else {
      EXPECT_FALSE(log.contains(QString::fromLatin1(kPrinterCheckFailedLog)));
    }
  }
}

TEST_F(InstallPageTest, ChangePathAppendsTheProductNameAndCancelKeepsThePath) {
  const QString start = folder(QStringLiteral("Applications"));
  scriptCore(start, QStringLiteral("{}"));
  open();
  EXPECT_EQ(body().pathField()->text(), start);
  EXPECT_TRUE(body().pathField()->isReadOnly());

  picked_.clear();  // the picker was cancelled
  body().changePathButton()->click();
  settle();
  // The picker opens at the current install path.
  EXPECT_EQ(pickerStarts_, QStringList{start});
  EXPECT_EQ(model().installPath(), start);
  // The product name is fetched only once a folder has been picked, so a cancelled picker costs no
  // call to the core.
  EXPECT_TRUE(calls(QStringLiteral("main_get_app_name")).isEmpty());

  // The picked folder has a file in it and would itself cause a warning. The path that is checked
  // is its "Kestrine" subfolder, which does not exist yet.
  picked_ = folder(QStringLiteral("Chosen"), {QStringLiteral("other.txt")});
  body().changePathButton()->click();
  // The path changes only after the core has answered with the product name, hence the wait.
  ASSERT_TRUE(processUntil([&] { return model().installPath() != start; }));
  EXPECT_EQ(model().installPath(), picked_ + QStringLiteral("/Kestrine"));
  EXPECT_EQ(body().pathField()->text(), model().installPath());
  EXPECT_FALSE(body().warning()->isVisible()) << "a fresh folder under the pick is no reason to warn";

  // The root already ends in a slash, so simply adding "/Kestrine" would give "//Kestrine"; the
  // expected path has a single slash.
  picked_ = QStringLiteral("/");
  body().changePathButton()->click();
  ASSERT_TRUE(processUntil([&] { return model().installPath() == QStringLiteral("/Kestrine"); }));
}

TEST_F(InstallPageTest, FolderChecksOnRealFolders) {
  const QString empty = folder(QStringLiteral("empty"));
  const QString full = folder(QStringLiteral("full"), {QStringLiteral("a.txt")});
  const QString file = home_.filePath(QStringLiteral("plain-file"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString dangling = folder(QStringLiteral("dangling"));
  // The link's target does not exist. The entry still counts as content, so a check that follows
  // links or skips broken ones would wrongly take this folder for empty.
  ASSERT_EQ(::symlink("/nonexistent/target", QDir(dangling).filePath(QStringLiteral("link")).toUtf8().constData()), 0);
  // A lone dot file also makes the folder count as not empty, so the listing must include hidden
  // entries.
  const QString hidden = folder(QStringLiteral("hidden"), {QStringLiteral(".DS_Store")});
  // The fields are the path to check, whether the product is installed, and the path of that
  // installation. The current path matters only when installed is true: full with itself as
  // current path still warns when installed is false.
  struct Case {
    QString path;
    bool installed;
    QString current;
    bool warns;
  } cases[] = {
      {home_.filePath(QStringLiteral("missing")), false, {}, false},
      {empty, false, {}, false},
      {full, false, {}, true},
      {hidden, false, {}, true},
      {file, false, {}, false},
      {dangling, false, {}, true},
      // Reinstalling over the current installation, however the path is spelled.
      {full, true, full, false},
      {full + QStringLiteral("/"), true, full, false},
      {full + QStringLiteral("/./"), true, full, false},
      {home_.filePath(QStringLiteral("./full/../full/.")), true, full + QStringLiteral("/"), false},
      {full, false, full, true},
      {full, true, empty, true},
  };
  for (const Case& c : cases) {
    // The result holds either the yes or no or an error text, so it is tested for a value before
    // it is read. A plain file gives "no warning" here; the install step refuses it instead.
    const auto needs = needsDirectoryWarningFor(c.path, c.installed, c.current);
    ASSERT_TRUE(needs.has_value()) << c.path.toStdString() << ": " << needs.error().toStdString();
    EXPECT_EQ(*needs, c.warns) << c.path.toStdString() << " installed=" << c.installed;
  }
  // A path the system refuses to look at is an error, not a silent "empty".
  const auto refused = needsDirectoryWarningFor(QString(5000, QLatin1Char('a')), false, {});
  // A single name of 5000 letters is beyond the usual limits of 255 bytes for a name and 4096 for
  // a path on Linux. The lookup therefore fails for another reason than "not found", which would
  // count as a missing folder.
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().isEmpty());

  // The same through the core's answers.
  started();
  const QJsonObject installed{{QStringLiteral("main_is_installed"), QJsonObject{{QStringLiteral("answer"), true}}}};
  scriptCore(full, QStringLiteral("{}"), installed);
  // Here the installed flag and the current path come from the core. "full/." and "full" name the
  // same folder, so this is a reinstall and gives no warning, while the hidden folder is a
  // different place and does.
  EXPECT_FALSE(*_needsDirectoryWarning(instance_->ffi().bind(), full + QStringLiteral("/.")));
  EXPECT_TRUE(*_needsDirectoryWarning(instance_->ffi().bind(), hidden));
  // The new script leaves out the installed answer, so the same path that was accepted as a
  // reinstall is now judged by its content.
  scriptCore(full, QStringLiteral("{}"));
  EXPECT_TRUE(*_needsDirectoryWarning(instance_->ffi().bind(), full)) << "not installed: the folder decides";
}

TEST_F(InstallPageTest, WarningUnderTheFieldForEachPath) {
  const QString full = folder(QStringLiteral("full"), {QStringLiteral("a.txt")});
  scriptCore(full, QStringLiteral("{}"));
  open();
  InstallDirectoryWarning* w = body().warning();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->text(), tr(QStringLiteral("install-directory-not-empty-tip")));
  EXPECT_EQ(w->shownColor(), kDirectoryWarningColor);
  // The number of folder checks is noted before the row is focused and clicked. Those actions
  // change the page but not the path, so they must not read the folder again.
  const int checks = w->checks();
  body().optionRow(InstallOption::desktopIcon)->setFocus();
  QTest::mouseClick(body().optionRow(InstallOption::desktopIcon), Qt::LeftButton);
  EXPECT_EQ(w->checks(), checks) << "the same path is checked once";

  // Installed there already: no warning.
  scriptCore(full, QStringLiteral("{}"), {{QStringLiteral("main_is_installed"), QJsonObject{{QStringLiteral("answer"), true}}}});
  open();
  EXPECT_FALSE(body().warning()->isVisible());

  // The path is too long to inspect, which takes the error branch: the text starts with the
  // translated "Error" and has another colour than the not-empty tip.
  scriptCore(QString(5000, QLatin1Char('b')), QStringLiteral("{}"));
  open();
  EXPECT_TRUE(body().warning()->isVisible());
  EXPECT_TRUE(body().warning()->text().startsWith(tr(QStringLiteral("Error")) + QStringLiteral(": ")));
  EXPECT_NE(body().warning()->shownColor(), kDirectoryWarningColor);
}

TEST_F(InstallPageTest, NotEmptyFolderAsksAndCancelEnablesThePageAgain) {
  const QString full = folder(QStringLiteral("full"), {QStringLiteral("a.txt")});
  scriptCore(full, QStringLiteral("{}"));
  open();
  body().installButton()->click();
  // This lookup comes first because the lines below use the dialog's children without a null check
  // of their own.
  ASSERT_NE(dialogChild("directoryDialogCancel"), nullptr);
  EXPECT_NE(dialogChild("directoryDialogContinue"), nullptr);
  EXPECT_EQ(dialogChild<QLabel>("directoryDialogText")->text(),
            tr(QStringLiteral("install-directory-not-empty-tip")) + QLatin1Char('\n') + full);
  EXPECT_TRUE(dialogChild<QLabel>("directoryDialogText")->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_FALSE(model().controlsEnabled());
  EXPECT_FALSE(body().installButton()->isEnabled());
  EXPECT_FALSE(body().changePathButton()->isEnabled());
  // A second start while the question is open does nothing.
  model().install();
  settle();
  // Counting the Continue buttons shows that the second start did not put another dialog on top of
  // the first.
  EXPECT_EQ(page_->findChildren<QPushButton*>(QStringLiteral("directoryDialogContinue")).size(), 1);

  press("directoryDialogCancel");
  // The page is enabled again by the flow that was waiting for the dialog's answer, which may
  // resume a little after the click.
  ASSERT_TRUE(processUntil([&] { return model().controlsEnabled(); }));
  EXPECT_TRUE(body().installButton()->isEnabled());
  EXPECT_FALSE(model().busy());
  EXPECT_TRUE(calls(QStringLiteral("install_install_me")).isEmpty());
}

TEST_F(InstallPageTest, ContinueInstallsWithOptionsAndPathAsOneArgumentEach) {
  // Blanks, quotes and a semicolon stay part of the one path argument.
  const QString full = folder(QStringLiteral("My Apps; echo 'x' \"y\""), {QStringLiteral("a.txt")});
  scriptCore(full, QStringLiteral(R"({"DESKTOPSHORTCUTS":"0"})"));
  open();
  // The preset turns the desktop icon off and this click turns the printer on, which gives "
  // startmenu printer" in the call below. A printer chosen by hand does not come from the preset.
  QTest::mouseClick(body().optionRow(InstallOption::printer), Qt::LeftButton);
  body().installButton()->click();
  press("directoryDialogContinue");
  ASSERT_TRUE(processUntil([&] { return !calls(QStringLiteral("install_install_me")).isEmpty(); }));
  const auto installs = calls(QStringLiteral("install_install_me"));
  ASSERT_EQ(installs.size(), 1);
  const QJsonObject args = installs[0].value(QStringLiteral("args")).toObject();
  // QJsonObject returns its keys sorted, so the comparison does not depend on the order in which
  // the page wrote them. It also fails if a further argument is added.
  EXPECT_EQ(args.keys(), (QStringList{"options", "path"}));
  EXPECT_EQ(args.value(QStringLiteral("options")).toString(), QStringLiteral(" startmenu printer"));
  EXPECT_EQ(args.value(QStringLiteral("path")).toString(), full);
  // The core's successful reply is processed first, so the checks below show that success does not
  // enable the page again, unlike an error or a cancelled question.
  drainReplies();
  settle();
  // Installing is final for the page: everything stays off while the core takes over.
  EXPECT_TRUE(model().busy());
  EXPECT_TRUE(body().progress()->isVisible());
  EXPECT_FALSE(body().installButton()->isEnabled());
  EXPECT_FALSE(body().cancelButton()->isEnabled());
  EXPECT_FALSE(body().runWithoutInstallButton()->isEnabled());
  QTest::mouseClick(body().optionRow(InstallOption::startMenu), Qt::LeftButton);
  EXPECT_TRUE(model().option(InstallOption::startMenu));
}

TEST_F(InstallPageTest, EmptyOrMissingFolderInstallsWithoutAsking) {
  // In the second path the parent folder "new" is missing as well, so the page must not require
  // any part of the path to exist.
  for (const QString& path : {folder(QStringLiteral("empty")), home_.filePath(QStringLiteral("new/Kestrine"))}) {
    scriptCore(path, QStringLiteral("{}"));
    open();
    body().installButton()->click();
    ASSERT_TRUE(processUntil([&] { return !calls(QStringLiteral("install_install_me")).isEmpty(); }));
    EXPECT_EQ(calls(QStringLiteral("install_install_me"))[0].value(QStringLiteral("args")).toObject().value(QStringLiteral("path")).toString(), path);
    EXPECT_EQ(dialogChild("directoryDialogContinue"), nullptr);
    // The reply is taken in while this round's page still exists, before the next open() replaces
    // it.
    drainReplies();
  }
}

TEST_F(InstallPageTest, FailedInstallShowsTheErrorAndEnablesThePageAgain) {
  // An empty folder raises no question, so the first dialog to appear is the one with the error.
  const QString empty = folder(QStringLiteral("empty"));
  scriptCore(empty, QStringLiteral("{}"),
             {{QStringLiteral("install_install_me"),
               QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("E")},
                                                                 {QStringLiteral("message"), QStringLiteral("the disk is full")}}}}}});
  open();
  body().installButton()->click();
  QLabel* text = nullptr;
  // The question and the error use the same object name for their text; what tells them apart is
  // the buttons, Continue and Cancel against OK.
  ASSERT_TRUE(processUntil([&] { return (text = dialogChild<QLabel>("directoryDialogText")) != nullptr; }));
  EXPECT_TRUE(text->text().contains(QStringLiteral("the disk is full"))) << text->text().toStdString();
  EXPECT_EQ(dialogChild("directoryDialogContinue"), nullptr) << "an error has only OK";
  EXPECT_FALSE(model().busy());
  EXPECT_TRUE(body().cancelButton()->isEnabled()) << "the window can be closed while the error shows";
  press("directoryDialogOk");
  ASSERT_TRUE(processUntil([&] { return model().controlsEnabled(); }));
  EXPECT_TRUE(body().installButton()->isEnabled());
  EXPECT_FALSE(body().progress()->isVisible());
  // And it can be tried again.
  body().installButton()->click();
  // Both attempts belong to one open(), so the second click brings the count to 2. The scripted
  // error still applies, and the dialog it raises is closed below.
  ASSERT_TRUE(processUntil([&] { return calls(QStringLiteral("install_install_me")).size() == 2; }));
  press("directoryDialogOk");
}

TEST_F(InstallPageTest, AFileOrNoPathIsRefusedBeforeTheCoreIsAsked) {
  const QString file = home_.filePath(QStringLiteral("Kestrine"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  struct Case {
    const char* what;
    QString path;
    // Only the end is compared, so the wording in front of the file's path may change without
    // breaking the test.
    QString says;  // the end of the dialog's text
  };
  const Case cases[] = {
      {"a file", file, file},
      {"an empty path", QString(), QStringLiteral("No installation folder is chosen")},
      {"blanks only", QStringLiteral("  "), QStringLiteral("No installation folder is chosen")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scriptCore(c.path, QStringLiteral("{}"));
    open();
    // The check under the field stays quiet for these paths, so the refusal has to come from the
    // install step.
    EXPECT_FALSE(body().warning()->isVisible()) << "nothing to warn of under the field";
    body().installButton()->click();
    QLabel* text = nullptr;
    ASSERT_TRUE(processUntil([&] { return (text = dialogChild<QLabel>("directoryDialogText")) != nullptr; }));
    EXPECT_TRUE(text->text().endsWith(c.says)) << text->text().toStdString();
    press("directoryDialogOk");
    ASSERT_TRUE(processUntil([&] { return model().controlsEnabled(); }));
    EXPECT_TRUE(calls(QStringLiteral("install_install_me")).isEmpty());
  }
}

TEST_F(InstallPageTest, UninspectableFolderShowsItsErrorAndLogs) {
  scriptCore(QString(5000, QLatin1Char('c')), QStringLiteral("{}"));
  // Created before open(), so a failure logged by the first check of the field is captured as well
  // as one from the install click.
  LogCapture log;
  open();
  body().installButton()->click();
  ASSERT_NE(dialogChild("directoryDialogOk"), nullptr);
  EXPECT_TRUE(log.contains(QStringLiteral("Failed to inspect installation directory: ")));
  press("directoryDialogOk");
  ASSERT_TRUE(processUntil([&] { return model().controlsEnabled(); }));
  EXPECT_TRUE(calls(QStringLiteral("install_install_me")).isEmpty());
}

TEST_F(InstallPageTest, RunWithoutInstallIsHiddenWhenTheCoreSaysSo) {
  // The core's answer reads the other way round from the call's name: true hides the button and
  // false shows it. False comes last so that the page left after the loop has a visible button to
  // click.
  for (bool hides : {true, false}) {
    scriptCore(folder(QStringLiteral("t")), QStringLiteral("{}"),
               {{QStringLiteral("install_show_run_without_install"), QJsonObject{{QStringLiteral("answer"), hides}}}});
    open();
    EXPECT_EQ(body().runWithoutInstallButton()->isVisible(), !hides);
  }
  body().runWithoutInstallButton()->click();
  ASSERT_TRUE(processUntil([&] { return !calls(QStringLiteral("install_run_without_install")).isEmpty(); }));
}

TEST_F(InstallPageTest, FrameTabAgreementLinkAndCloseSequence) {
  scriptCore(folder(QStringLiteral("t")), QStringLiteral("{}"));
  open();
  DesktopTabController& tabs = page_->controller();
  ASSERT_EQ(tabs.length(), 1);
  EXPECT_EQ(tabs.tabs()[0].key, QStringLiteral("install"));
  EXPECT_FALSE(tabs.tabs()[0].closable);
  EXPECT_EQ(tabs.tabs()[0].page, page_->body());
  // The page makes its tab controller available through the instance's registry while it lives;
  // the end of the test checks that the entry goes away with the page.
  EXPECT_EQ(instance_->objects().find<DesktopTabController>(), &tabs);

  EXPECT_EQ(body().agreementLink()->toolTip(), QStringLiteral("https://kestrine.example/privacy"));
  // The press stays with the link: passed on to the window's background it would start a move
  // of the window, which takes the release away from the link.
  InstallPressCounter background;
  page_->installEventFilter(&background);
  QTest::mouseClick(body().agreementLink(), Qt::LeftButton);
  EXPECT_EQ(opened_, QList<QUrl>{QUrl(QStringLiteral("https://kestrine.example/privacy"))});
  EXPECT_EQ(background.presses, 0);
  // The point lies 2 pixels from the left and bottom edges, (2, 598) at the page's height of 600,
  // where the window itself takes the press. Without this control the count of 0 above could also
  // mean that the filter never worked.
  QTest::mouseClick(page_.get(), Qt::LeftButton, {}, QPoint(2, page_->height() - 2));
  EXPECT_EQ(background.presses, 1) << "a press on the background still reaches the window";
  page_->removeEventFilter(&background);

  body().cancelButton()->click();
  // The cancel button starts the close sequence, whose steps are awaited here. Permission to close
  // must be recorded before the close itself.
  ASSERT_TRUE(processUntil([&] { return windowSteps_.size() == 2; }));
  EXPECT_EQ(windowSteps_, (QStringList{"allowClose", "close"}));
  EXPECT_TRUE(instance_->globalBundle()->closed);
  // A close event that arrives after the cancel button has already closed the page must not repeat
  // the steps.
  page_->onWindowClose();
  settle();
  EXPECT_EQ(windowSteps_.size(), 2) << "the close sequence runs once";
  page_.reset();
  EXPECT_EQ(instance_->objects().find<DesktopTabController>(), nullptr);
}

}  // namespace
}  // namespace kestrine::ui::desktop
