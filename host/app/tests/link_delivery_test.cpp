// The link socket of one user and display: hand-over of a later start's arguments, the owner's
// lock, a socket left by a dead owner, and the folder that only its user may enter.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "link_delivery.h"

namespace kestrine::host {
namespace {

// Each test gets its own runtime folder, as each user session has one.
class LinkDeliveryTest : public ::testing::Test {
 protected:
  // Runs before the test body, so that linkEndpoint() builds its folder under runtime_ and no test
  // meets the sockets of a real session or of another test.
  void SetUp() override {
    ASSERT_TRUE(runtime_.isValid());
    saved_ = qEnvironmentVariable("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
  }
  void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved_.toUtf8()); }

  // The sender blocks until the owner answers, so it runs on its own thread while the owner's loop
  // runs here.
  static bool pass(const QString& path, const QStringList& args, QList<QStringList>& received, qsizetype expect) {
    // launch::async forces a real thread. The default policy may put the call off until get(),
    // which would run the blocking sender on this thread and keep the owner's loop from answering
    // it.
    auto sent = std::async(std::launch::async, [&] { return passArgsToOwner(path, args, 5000); });
    QDeadlineTimer deadline(10000);
    // Waits for both sides: the list must hold expect entries and the sender must have its answer.
    // expect counts the whole list, not this call's share, so a caller that reuses one list passes
    // 1, then 2, then 3. With 0, for a start that is refused, only the sender is waited for.
    while ((received.size() < expect || sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) &&
           !deadline.hasExpired()) {
      // The server's callback runs from in here and appends to received on this thread, so the
      // list needs no lock.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Joins the sender, also after the deadline has passed, so the references its lambda holds
    // stay valid for as long as it runs.
    return sent.get();
  }

  QTemporaryDir runtime_;
  QString saved_;
};

TEST_F(LinkDeliveryTest, LaterStartsReachTheOwnerInOrder) {
  const LinkEndpoint e = linkEndpoint(QStringLiteral("x_3a1"));
  ASSERT_TRUE(e.ok()) << e.error.toStdString();
  // Declared before the server, whose callback refers to it, so that the server is destroyed
  // first.
  QList<QStringList> received;
  LinkServer server(e.socketPath, [&](const QStringList& a) { received << a; });
  ASSERT_TRUE(server.listening()) << server.errorString().toStdString();
  EXPECT_TRUE(pass(e.socketPath, {"kestrine://connection/new/1"}, received, 1));
  EXPECT_TRUE(pass(e.socketPath, {"--connect", "2", "--password", "p w"}, received, 2));
  // A start without arguments is still delivered, as an empty list, and counts as the third entry.
  EXPECT_TRUE(pass(e.socketPath, {}, received, 3));
  EXPECT_EQ(received, (QList<QStringList>{{"kestrine://connection/new/1"}, {"--connect", "2", "--password", "p w"}, {}}));
}

// Only a one-line JSON list of texts within 64 KiB is a start's message; the owner drops anything
// else instead of handing a part of it on as arguments.
TEST(LinkMessageTest, OnlyAShortListOfTextsIsAStartsMessage) {
  struct Case {
    const char* name;
    QByteArray line;
    // nullopt means the line is dropped; an empty list is a valid start without arguments. The
    // comparison below keeps the two apart.
    std::optional<QStringList> args;
  };
  // The limit covers the whole line, not just the text: two bytes of opening, 65531 letters, two
  // of closing and the newline make exactly 65536, which passes. The next case has 65536 letters,
  // so its line is 65541 bytes and is dropped.
  const Case cases[] = {
      {"link", R"(["kestrine://connection/new/1"])" "\n", QStringList{"kestrine://connection/new/1"}},
      {"no arguments", "[]\n", QStringList{}},
      {"a limit's worth", "[\"" + QByteArray(64 * 1024 - 5, 'a') + "\"]\n",
       QStringList{QString(64 * 1024 - 5, QLatin1Char('a'))}},
      {"longer than the limit", "[\"" + QByteArray(64 * 1024, 'a') + "\"]\n", std::nullopt},
      {"an object", R"({"a":"b"})", std::nullopt},
      {"a number among the texts", R"(["--connect", 2])", std::nullopt},
      {"cut short", R"(["--connect")", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeLinkMessage(c.line), c.args);
  }
}

TEST_F(LinkDeliveryTest, AnOverlongStartIsRefusedEvenWhenItArrivesWhole) {
  const LinkEndpoint e = linkEndpoint(QStringLiteral("x_3a4"));
  ASSERT_TRUE(e.ok()) << e.error.toStdString();
  QList<QStringList> received;
  LinkServer server(e.socketPath, [&](const QStringList& a) { received << a; });
  ASSERT_TRUE(server.listening());
  // 71680 characters are over the limit before any quoting. The sender must be told of the
  // refusal, and nothing may reach the callback.
  EXPECT_FALSE(pass(e.socketPath, {QString(70 * 1024, QLatin1Char('x'))}, received, 0));
  EXPECT_TRUE(received.isEmpty());
  EXPECT_TRUE(pass(e.socketPath, {"kestrine://x"}, received, 1)) << "the owner still takes the next start";
  EXPECT_EQ(received, (QList<QStringList>{{"kestrine://x"}}));
}

TEST_F(LinkDeliveryTest, NoOwnerMeansTheHandOverFails) {
  const LinkEndpoint e = linkEndpoint(QStringLiteral("x_3a2"));
  ASSERT_TRUE(e.ok());
  EXPECT_FALSE(passArgsToOwner(e.socketPath, {"kestrine://x"}, 200));
}

TEST_F(LinkDeliveryTest, OneOwnerPerDisplayAndADeadOwnersSocketIsReplaced) {
  const LinkEndpoint one = linkEndpoint(QStringLiteral("x_3a1"));
  const LinkEndpoint two = linkEndpoint(QStringLiteral("x_3a2"));
  ASSERT_TRUE(one.ok() && two.ok());
  auto owner = LinkOwnership::claim(one);
  ASSERT_TRUE(owner);
  // Starts non-empty, so the check for an empty text proves that claim() cleared it rather than
  // left it alone.
  QString why = QStringLiteral("unset");
  EXPECT_FALSE(LinkOwnership::claim(one, &why)) << "a second owner of the same display";
  EXPECT_TRUE(why.isEmpty()) << "held by another is not an error: " << why.toStdString();
  EXPECT_TRUE(LinkOwnership::claim(two)) << "another display has its own owner";
  owner.reset();
  // This claim is a temporary that ends with the statement, so the display is free again for the
  // claim further down.
  EXPECT_TRUE(LinkOwnership::claim(one)) << "the lock goes with its owner";

  // A socket file whose program is gone: bound, never listened on, never removed.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(one.socketPath);
  // Copies one byte less than the array holds; addr is zeroed, so the path stays terminated.
  std::strncpy(addr.sun_path, path.constData(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  // Closing the descriptor does not remove the file. This also catches a path cut short by the
  // copy above, which would have bound another name.
  ASSERT_TRUE(QFileInfo::exists(one.socketPath));
  EXPECT_FALSE(passArgsToOwner(one.socketPath, {"x"}, 200)) << "nobody answers on a dead socket";

  // Must stay in scope while the server runs, as the lock is given up with it.
  auto next = LinkOwnership::claim(one);
  ASSERT_TRUE(next);
  QList<QStringList> received;
  LinkServer server(one.socketPath, [&](const QStringList& a) { received << a; });
  ASSERT_TRUE(server.listening()) << server.errorString().toStdString();
  EXPECT_TRUE(pass(one.socketPath, {"--connect", "9"}, received, 1));
  EXPECT_EQ(received, (QList<QStringList>{{"--connect", "9"}}));
}

TEST_F(LinkDeliveryTest, TheSocketFolderIsPrivateToItsUser) {
  const LinkEndpoint made = linkEndpoint(QStringLiteral("x_3a1"));
  ASSERT_TRUE(made.ok()) << made.error.toStdString();
  EXPECT_EQ(made.folder, runtime_.path() + QStringLiteral("/kestrine"));
  struct stat st {};
  // lstat looks at the entry itself, where stat would follow a symbolic link and report on its
  // target.
  ASSERT_EQ(::lstat(QFile::encodeName(made.folder).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  QList<QStringList> received;
  LinkServer server(made.socketPath, [&](const QStringList& a) { received << a; });
  ASSERT_TRUE(server.listening());
  QLocalSocket probe;
  probe.connectToServer(made.socketPath);
  ASSERT_TRUE(probe.waitForConnected(1000));
  // Only the group and other bits are compared; the owner's own are masked out.
  EXPECT_EQ(QFileInfo(made.socketPath).permissions() &
                (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
            QFile::Permissions());

  struct Case {
    const char* name;
    std::function<void(const QString& folder)> spoil;
    const char* error;
  };
  const QString elsewhere = runtime_.filePath(QStringLiteral("elsewhere"));
  // Made private just below, so that the symbolic link case can fail only for being a link and not
  // for its target's mode.
  ASSERT_TRUE(QDir().mkdir(elsewhere));
  ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
  const std::vector<Case> cases{
      {"open to others", [](const QString& f) { ::chmod(QFile::encodeName(f).constData(), 0755); }, "open to other users"},
      {"a symbolic link",
       [&](const QString& f) {
         QDir(f).removeRecursively();
         ASSERT_TRUE(QFile::link(elsewhere, f));
       },
       "symbolic link"},
      {"a file", [](const QString& f) {
         QDir(f).removeRecursively();
         QFile::remove(f);
         QFile file(f);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
       },
       "not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left: this call removes a real folder, the next one a symbolic
    // link or a plain file. The fresh linkEndpoint() then has to succeed, which ties the later
    // error to spoil() alone.
    QDir(made.folder).removeRecursively();
    QFile::remove(made.folder);
    ASSERT_TRUE(linkEndpoint(QStringLiteral("x_3a1")).ok());
    c.spoil(made.folder);
    const LinkEndpoint e = linkEndpoint(QStringLiteral("x_3a1"));
    EXPECT_TRUE(e.error.contains(QLatin1String(c.error))) << e.error.toStdString();
    EXPECT_FALSE(LinkOwnership::claim(e)) << "no owner in a folder others can reach";
  }
  // Giving a folder to another user takes root, so other users skip this part. The last case left
  // a plain file, which QFile::remove is enough to clear.
  if (::geteuid() == 0) {
    QFile::remove(made.folder);
    ASSERT_TRUE(linkEndpoint(QStringLiteral("x_3a1")).ok());
    ASSERT_EQ(::chown(QFile::encodeName(made.folder).constData(), 65534, 65534), 0);
    EXPECT_TRUE(linkEndpoint(QStringLiteral("x_3a1")).error.contains(QLatin1String("another user")));
  }
}

TEST(LinkDisplayKeyTest, ScreensOfOneDisplayShareAKeyAndDisplaysDoNot) {
  EXPECT_EQ(displayKey(":1", ""), displayKey(":1.0", ""));
  EXPECT_EQ(displayKey(":1", ""), displayKey("unix:1.0", ""));
  // The display number is compared whole: ":1" is a prefix of ":10" but another display.
  EXPECT_NE(displayKey(":1", ""), displayKey(":10", ""));
  EXPECT_NE(displayKey(":1", ""), displayKey("host:1", ""));
  EXPECT_EQ(displayKey(":1", "wayland-0"), displayKey(":1", "")) << "an X display wins";
  EXPECT_NE(displayKey("", "wayland-0"), displayKey("", "wayland-1"));
  EXPECT_EQ(displayKey("", ""), QStringLiteral("none"));
  // linkEndpoint() takes this key, so characters that mean something in a path must not survive.
  // The dots come from the host part in the first text and from the screen number in the second.
  for (const QString& d : {QStringLiteral("../../x:1"), QStringLiteral("a/b:2.0")}) {
    EXPECT_FALSE(displayKey(d, "").contains(QLatin1Char('/'))) << d.toStdString();
    EXPECT_FALSE(displayKey(d, "").contains(QLatin1Char('.'))) << d.toStdString();
  }
}

}  // namespace
}  // namespace kestrine::host

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The sockets and processEvents() need an application object, so it must exist before the tests
  // run and outlive them.
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
