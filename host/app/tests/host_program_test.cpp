// The kestrine program itself: what a user sees for bad launch arguments, and links started on two
// X displays, each reaching the program of its own display.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "link_delivery.h"
#include "support/xvfb_server.h"

namespace kestrine::host {
namespace {

struct ProgramRun {
  int exitCode = -1;
  QString err;
};

QProcessEnvironment baseEnv(const QTemporaryDir& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), dir.path());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("KESTRINE_STANDIN_STATE"), dir.filePath(QStringLiteral("state.json")));
  env.remove(QStringLiteral("KESTRINE_STANDIN_CALL_LOG"));
  return env;
}

ProgramRun runProgram(const QStringList& args, const QProcessEnvironment& env, int timeoutMs = 60000) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(KESTRINE_PROGRAM_PATH), args);
  ProgramRun r;
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    r.err = QStringLiteral("timed out: ") + QString::fromUtf8(p.readAllStandardError());
    return r;
  }
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

TEST(HostProgramTest, BadWindowArgumentsAreToldOnStandardErrorAndFail) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment env = baseEnv(dir);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("kestrine.ui.main.info=true"));
  struct Case {
    QStringList args;
    QStringList said;     // all on standard error
    QStringList notSaid;  // none of these
  };
  const std::vector<Case> cases{
      {{"multi_window", "1", "{\"type\":1,"}, {"kestrine: the window arguments are not valid JSON"}, {}},
      {{"multi_window", "1", "[1,2]"}, {"kestrine: the window arguments must be a JSON object"}, {}},
      {{"multi_window", "1", R"({"type":"2"})"}, {R"(must be a whole number from 1 to 5, not "2")"}, {}},
      {{"multi_window", "1", R"({"type":2.5})"}, {"must be a whole number from 1 to 5, not 2.5"}, {}},
      {{"multi_window", "1", R"({"type":9})"},
       {"kestrine: unknown window type 9", "window type Unknown (index 6)"},
       {"-1"}},
      {{"multi_window", "1", R"({"id":"1"})"}, {"have no \"type\""}, {}},
      {{"multi_window", "1"}, {"multi_window needs a window id and a JSON object"}, {}},
      {{"multi_window", "1", ""}, {"the window arguments are empty"}, {}},
      {{"multi_window", "x", R"({"type":1})"}, {"the window id \"x\" is not a whole number"}, {}},
      // The launch line is logged with its secrets hidden, and with a null password as null.
      {{"multi_window", "1", R"({"type":9,"password":null})"}, {R"("password":null)"}, {"***"}},
      {{"multi_window", "1", R"({"type":9,"password":"hunter2"})"}, {R"("password":"***")"}, {"hunter2"}},
      // A session window needs its peer.
      {{"multi_window", "1", R"({"type":2})"}, {"kestrine: the window arguments have no peer \"id\""}, {}},
      {{"multi_window", "1", R"({"type":1,"id":5})"}, {"the peer \"id\" must be a non-empty text, not 5"}, {}},
      {{"multi_window", "1", R"({"type":5,"id":""})"}, {"the peer \"id\" must be a non-empty text, not \"\""}, {}},
      // A NUL would end the id the core reads at "123"; negative ids and the main window's 0 are no
      // session window's.
      {{"multi_window", "1", R"({"type":2,"id":"123\u0000456"})"},
       {R"(the peer "id" must not hold control characters, not "123\u0000456")"}, {}},
      {{"multi_window", "1", R"({"type":5,"id":"123\n456"})"}, {"must not hold control characters"}, {}},
      {{"multi_window", "1", R"({"type":1,"id":"123\u0085456"})"}, {"must not hold control characters"}, {}},
      {{"multi_window", "1", R"({"type":1,"id":"123\u009f"})"}, {"must not hold control characters"}, {}},
      {{"multi_window", "-5", R"({"type":2,"id":"123456789"})"}, {"the window id -5 is not a session window's"}, {}},
      {{"multi_window", "0", R"({"type":2,"id":"123456789"})"}, {"the window id 0 is not a session window's"}, {}},
      // The program's own switches.
      {{"--nonsense"}, {"kestrine: unknown argument \"--nonsense\"", "--file-transfer"}, {}},
      {{"--connect", "123456789", "extra"}, {"kestrine: unknown argument \"extra\""}, {}},
      {{"--file-transfer"}, {"kestrine: --file-transfer needs a peer id"}, {}},
      {{"--connect", "123456789", "--password"}, {"kestrine: --password needs a password"}, {}},
      // The windows of their own take no others.
      {{"--cm", "--bogus"}, {"kestrine: unknown argument \"--bogus\""}, {}},
      {{"--install", "--bogus"}, {"kestrine: unknown argument \"--bogus\""}, {}},
      {{"--bogus", "--install"}, {"kestrine: unknown argument \"--bogus\""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const ProgramRun r = runProgram(c.args, env);
    EXPECT_NE(r.exitCode, 0) << r.err.toStdString();
    EXPECT_GT(r.exitCode, 0) << "an exit, not a crash: " << r.err.toStdString();
    if (c.args.first() != QLatin1String("multi_window")) {
      EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    }
    for (const QString& s : c.said) EXPECT_TRUE(r.err.contains(s)) << s.toStdString() << "\n" << r.err.toStdString();
    for (const QString& s : c.notSaid) EXPECT_FALSE(r.err.contains(s)) << s.toStdString() << "\n" << r.err.toStdString();
  }
}

// Without a home folder the settings would go to "/.config" unseen: the start says so and ends.
TEST(HostProgramTest, AStartWithoutAHomeFolderIsRefused) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment env = baseEnv(dir);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("HOME"));
  env.remove(QStringLiteral("XDG_CONFIG_HOME"));
  env.remove(QStringLiteral("KESTRINE_STANDIN_STATE"));
  for (const QString& home : {QString(), QStringLiteral("relative/home")}) {
    SCOPED_TRACE(home.toStdString());
    QProcessEnvironment e = env;
    if (!home.isEmpty()) e.insert(QStringLiteral("HOME"), home);
    const ProgramRun r = runProgram({}, e);
    EXPECT_GT(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("kestrine: HOME is not set to a folder"))) << r.err.toStdString();
  }
  EXPECT_FALSE(QFile::exists(QStringLiteral("/.config/kestrine/standin-state.json.lock")));
  // A home that is not there is neither made (as root could) nor left to lose the settings.
  const QString missing = dir.filePath(QStringLiteral("gone/home"));
  QProcessEnvironment e = env;
  e.insert(QStringLiteral("HOME"), missing);
  const ProgramRun r = runProgram({}, e);
  EXPECT_GT(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("kestrine: HOME names %1, which is not an existing folder").arg(missing)))
      << r.err.toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("gone"))));
}

// A start whose core answers what the window cannot take (here a number for a text) ends the
// program with its reason and a failing status, rather than idling with no window and no word.
TEST(HostProgramTest, AStartThatFailsEndsTheProgramWithItsReason) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QFile script(dir.filePath(QStringLiteral("script.json")));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  script.write(R"({"main_get_local_option": {"answer": 5}})");
  script.close();
  QProcessEnvironment env = baseEnv(dir);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("KESTRINE_STANDIN_SCRIPT"), script.fileName());
  const ProgramRun r = runProgram({}, env);
  EXPECT_GT(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains(QStringLiteral("the window could not start:"))) << r.err.toStdString();
}

QString read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A running program that owns its display's links.
class Owner {
 public:
  Owner(const QProcessEnvironment& env, const QString& callLog) : callLog_(callLog) {
    QProcessEnvironment e = env;
    e.insert(QStringLiteral("KESTRINE_STANDIN_CALL_LOG"), callLog);
    process_.setProcessEnvironment(e);
    process_.setStandardErrorFile(callLog + QStringLiteral(".err"));
    process_.start(QStringLiteral(KESTRINE_PROGRAM_PATH), QStringList());
    process_.waitForStarted(30000);
  }
  ~Owner() {
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  // Not ended: with no event loop here, only a wait notices an end.
  bool running() { return !process_.waitForFinished(0) && process_.state() == QProcess::Running; }
  QString calls() const { return read(callLog_); }
  // What it said, for a failure's message.
  std::string said() const { return read(callLog_ + QStringLiteral(".err")).right(4000).toStdString(); }
  // Sessions asked of this program's core, by peer id.
  bool opened(const QString& peer) const {
    for (const QString& line : calls().split(QLatin1Char('\n'))) {
      if (line.contains(QLatin1String("\"session_add_sync\"")) && line.contains(QStringLiteral("\"%1\"").arg(peer))) {
        return true;
      }
    }
    return false;
  }

 private:
  QProcess process_;
  QString callLog_;
};

bool eventually(const std::function<bool()>& done, int ms = 60000) {
  const QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  return true;
}

TEST(HostProgramTest, LinksStartedOnTwoDisplaysReachTheProgramOfTheirOwnDisplay) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  START_XVFB_OR_SKIP(firstServer);
  START_XVFB_OR_SKIP(secondServer);
  const QString firstDisplay = QString::fromStdString(firstServer->display());
  const QString secondDisplay = QString::fromStdString(secondServer->display());
  ASSERT_NE(firstDisplay, secondDisplay);

  QProcessEnvironment env = baseEnv(dir);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  auto onDisplay = [&](const QString& display) {
    QProcessEnvironment e = env;
    e.insert(QStringLiteral("DISPLAY"), display);
    return e;
  };
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
  const LinkEndpoint endpointOne = linkEndpoint(displayKey(firstDisplay, QString()));
  const LinkEndpoint endpointTwo = linkEndpoint(displayKey(secondDisplay, QString()));
  qputenv("XDG_RUNTIME_DIR", savedRuntime);
  ASSERT_TRUE(endpointOne.ok()) << endpointOne.error.toStdString();
  ASSERT_NE(endpointOne.socketPath, endpointTwo.socketPath);

  // The first display's socket was left by a program that died.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, QFile::encodeName(endpointOne.socketPath).constData(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }

  Owner one(onDisplay(firstDisplay), dir.filePath(QStringLiteral("calls-one.log")));
  Owner two(onDisplay(secondDisplay), dir.filePath(QStringLiteral("calls-two.log")));
  // Each owns its display once its socket answers (only an owner listens). Probing the lock here
  // would take it for a moment and could turn the owner away.
  auto owns = [](const LinkEndpoint& e) {
    return eventually([&] {
      QLocalSocket probe;
      probe.connectToServer(e.socketPath);
      return probe.waitForConnected(100);
    });
  };
  ASSERT_TRUE(owns(endpointOne));
  ASSERT_TRUE(owns(endpointTwo));

  const ProgramRun link = runProgram({"kestrine://connection/new/111111111"}, onDisplay(firstDisplay));
  EXPECT_EQ(link.exitCode, 0) << link.err.toStdString();
  const ProgramRun connect = runProgram({"--connect", "222222222"}, onDisplay(secondDisplay));
  EXPECT_EQ(connect.exitCode, 0) << connect.err.toStdString();

  EXPECT_TRUE(eventually([&] { return one.opened("111111111"); })) << one.said();
  EXPECT_TRUE(eventually([&] { return two.opened("222222222"); })) << two.said();
  EXPECT_FALSE(one.opened("222222222"));
  EXPECT_FALSE(two.opened("111111111"));
  EXPECT_TRUE(one.running());
  EXPECT_TRUE(two.running());

  // A plain second start on a display with its program also ends at once, leaving one program.
  const ProgramRun again = runProgram({}, onDisplay(firstDisplay));
  EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
  EXPECT_TRUE(one.running());
}

// A later start whose arguments are longer than the owner takes is refused where it was started,
// with the reason, and the owner goes on; one within the limit still reaches it.
TEST(HostProgramTest, ALaterStartTooLongForTheOwnerIsRefusedWithItsReason) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QProcessEnvironment env = baseEnv(dir);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
  const LinkEndpoint endpoint = linkEndpoint(displayKey(QString(), QString()));
  qputenv("XDG_RUNTIME_DIR", savedRuntime);
  ASSERT_TRUE(endpoint.ok()) << endpoint.error.toStdString();
  Owner owner(env, dir.filePath(QStringLiteral("calls.log")));
  ASSERT_TRUE(eventually([&] {
    QLocalSocket probe;
    probe.connectToServer(endpoint.socketPath);
    return probe.waitForConnected(100);
  }));
  const ProgramRun tooLong =
      runProgram({QStringLiteral("--connect"), QStringLiteral("111111111"), QStringLiteral("--password"),
                  QString(70000, QLatin1Char('x'))},
                 env);
  EXPECT_EQ(tooLong.exitCode, 2) << tooLong.err.toStdString();
  EXPECT_TRUE(tooLong.err.contains(QStringLiteral("longer than the 65536 bytes it takes from a later start")))
      << tooLong.err.toStdString();
  EXPECT_FALSE(tooLong.err.contains(QStringLiteral("did not answer"))) << tooLong.err.toStdString();
  EXPECT_FALSE(tooLong.err.contains(QStringLiteral("xxxxxxxx"))) << "the password is not echoed";
  EXPECT_TRUE(owner.running());
  const ProgramRun fits = runProgram({QStringLiteral("--connect"), QStringLiteral("222222222")}, env);
  EXPECT_EQ(fits.exitCode, 0) << fits.err.toStdString();
  EXPECT_TRUE(eventually([&] { return owner.opened(QStringLiteral("222222222")); })) << owner.said();
  EXPECT_FALSE(owner.opened(QStringLiteral("111111111")));
}

}  // namespace
}  // namespace kestrine::host

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
