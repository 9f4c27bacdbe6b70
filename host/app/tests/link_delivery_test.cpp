// Links passed from a second start to the running main window over the local socket.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <future>

#include "link_delivery.h"

namespace kestrine::host {
namespace {

QString uniqueName() { return QStringLiteral("kestrine-links-test-%1").arg(QCoreApplication::applicationPid()); }

// The sender blocks, so it runs on its own thread while the server's loop runs here.
bool pass(const QString& name, const QString& link, QStringList& received, qsizetype expect) {
  auto sent = std::async(std::launch::async, [&] { return passLinkToRunningWindow(name, link); });
  QDeadlineTimer deadline(5000);
  while ((received.size() < expect || sent.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) &&
         !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return sent.get();
}

TEST(LinkDeliveryTest, LinksReachTheRunningWindowInOrder) {
  QStringList received;
  LinkServer server(uniqueName(), [&](const QString& l) { received << l; });
  ASSERT_TRUE(server.listening());
  EXPECT_TRUE(pass(uniqueName(), "kestrine://connection/new/1", received, 1));
  EXPECT_TRUE(pass(uniqueName(), "kestrine://file-transfer/2?password=x", received, 2));
  EXPECT_EQ(received, (QStringList{"kestrine://connection/new/1", "kestrine://file-transfer/2?password=x"}));
}

TEST(LinkDeliveryTest, NoRunningWindowMeansTheStartGoesOn) {
  EXPECT_FALSE(passLinkToRunningWindow(uniqueName() + "-absent", "kestrine://x", 100));
}

TEST(LinkDeliveryTest, OnlyTheUserMayConnect) {
  LinkServer server(uniqueName(), [](const QString&) {});
  ASSERT_TRUE(server.listening());
  QLocalSocket probe;
  probe.connectToServer(uniqueName());
  ASSERT_TRUE(probe.waitForConnected(1000));
  const QFileInfo file(probe.fullServerName());
  EXPECT_EQ(file.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
            QFile::Permissions());
}

}  // namespace
}  // namespace kestrine::host

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
