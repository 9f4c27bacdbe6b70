// The launch-argument dispatch, the log redaction, the titles and the tab labels.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include <array>

#include "utils/launch.h"

namespace kestrine::ui {
namespace {

TEST(LaunchTest, DispatchTable) {
  struct Case {
    QStringList args;
    LaunchKind kind;
    std::optional<DesktopType> role;
    QString appType;
    WindowType type;
  };
  const std::array cases{
      Case{{}, LaunchKind::Main, DesktopType::main, "main", WindowType::Main},
      Case{{"--connect", "123"}, LaunchKind::Main, DesktopType::main, "main", WindowType::Main},
      Case{{"--cm"}, LaunchKind::ConnectionManager, DesktopType::cm, "cm", WindowType::Unknown},
      Case{{"x", "--cm"}, LaunchKind::Main, DesktopType::main, "main", WindowType::Main},
      Case{{"x", "--install"}, LaunchKind::Install, std::nullopt, "main", WindowType::Unknown},
      Case{{"--install"}, LaunchKind::Install, std::nullopt, "main", WindowType::Unknown},
      Case{{"multi_window", "1", R"({"type":1,"id":"1"})"}, LaunchKind::MultiWindow, DesktopType::remote, "remote",
           WindowType::RemoteDesktop},
      Case{{"multi_window", "3", R"({"type":2,"id":"123456789"})"}, LaunchKind::MultiWindow,
           DesktopType::fileTransfer, "file transfer", WindowType::FileTransfer},
      Case{{"multi_window", "1", R"({"type":3,"id":"1"})"}, LaunchKind::MultiWindow, DesktopType::viewCamera, "view camera",
           WindowType::ViewCamera},
      Case{{"multi_window", "1", R"({"type":4,"id":"1"})"}, LaunchKind::MultiWindow, DesktopType::portForward, "port forward",
           WindowType::PortForward},
      Case{{"multi_window", "1", R"({"type":5,"id":"1"})"}, LaunchKind::MultiWindow, DesktopType::terminal, "terminal",
           WindowType::Terminal},
      Case{{"multi_window", "1", R"({"type":0})"}, LaunchKind::MultiWindow, std::nullopt, "", WindowType::Main},
      Case{{"multi_window", "1", R"({"type":9})"}, LaunchKind::MultiWindow, std::nullopt, "", WindowType::Unknown},
      Case{{"multi_window", "1", ""}, LaunchKind::MultiWindow, std::nullopt, "", WindowType::Unknown},
      Case{{"multi_window", "1", "not json"}, LaunchKind::MultiWindow, std::nullopt, "", WindowType::Unknown},
      // A session window needs its id to be placed and reached, and its peer to show.
      Case{{"multi_window", "x", R"({"type":1,"id":"1"})"}, LaunchKind::MultiWindow, std::nullopt, "", WindowType::RemoteDesktop},
      Case{{"multi_window", "1", R"({"type":2})"}, LaunchKind::MultiWindow, std::nullopt, "", WindowType::FileTransfer},
      Case{{"multi_window", "1", R"({"type":1,"id":7})"}, LaunchKind::MultiWindow, std::nullopt, "", WindowType::RemoteDesktop},
      Case{{"multi_window", "1", R"({"type":5,"id":""})"}, LaunchKind::MultiWindow, std::nullopt, "", WindowType::Terminal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const LaunchPlan plan = parseLaunch(c.args);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.role, c.role);
    EXPECT_EQ(plan.appType, c.appType);
    EXPECT_EQ(plan.windowType, c.type);
    EXPECT_EQ(plan.startsRunner(), !c.appType.isEmpty());
  }
}

TEST(LaunchTest, MultiWindowArgumentsCarryTheWindowId) {
  const LaunchPlan plan = parseLaunch({"multi_window", "3", R"({"type":2,"id":"123456789"})"});
  EXPECT_EQ(plan.windowId, 3);
  EXPECT_EQ(plan.windowArgs.value("windowId").toInt(), 3);
  EXPECT_EQ(plan.windowArgs.value("id").toString(), QStringLiteral("123456789"));
  EXPECT_EQ(windowName(plan.windowType, "Kestrine"), QStringLiteral("File Transfer - Kestrine"));
  EXPECT_TRUE(parseLaunch({"multi_window", "3", ""}).windowArgs.value("type").isUndefined());
}

TEST(LaunchTest, TitlesPerKind) {
  const std::array<std::pair<WindowType, const char*>, 7> cases{{
      {WindowType::Main, "K"},
      {WindowType::RemoteDesktop, "Remote Desktop - K"},
      {WindowType::FileTransfer, "File Transfer - K"},
      {WindowType::ViewCamera, "View Camera - K"},
      {WindowType::PortForward, "Port Forward - K"},
      {WindowType::Terminal, "K"},
      {WindowType::Unknown, "K"},
  }};
  for (const auto& [type, title] : cases) EXPECT_EQ(windowName(type, "K"), QString::fromUtf8(title));
}

TEST(LaunchTest, SecretsNeverReachTheLog) {
  struct Case {
    QStringList args;
    QStringList logged;
  };
  const std::array cases{
      Case{{"--connect", "123", "--password", "hunter2"}, {"--connect", "123", "--password", "***"}},
      Case{{"--password=hunter2"}, {"--password=***"}},
      Case{{"--password"}, {"--password"}},
      Case{{"kestrine://connection/new/123?password=hunter2&relay=1"},
           {"kestrine://connection/new/123?password=***&relay=1"}},
      Case{{"kestrine://123?Key=abc#frag"}, {"kestrine://123?Key=***#frag"}},
      Case{{"kestrine://123?passwordless=1"}, {"kestrine://123?passwordless=1"}},
      Case{{"multi_window", "1", R"({"type":1,"password":"hunter2","peer":{"key":"k"}})"},
           {"multi_window", "1", R"({"password":"***","peer":{"key":"***"},"type":1})"}},
      // Nothing to hide: the log tells a missing password from a hidden one.
      Case{{"multi_window", "1", R"({"type":1,"password":null,"key":""})"},
           {"multi_window", "1", R"({"key":"","password":null,"type":1})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const QStringList logged = redactLaunchArgs(c.args);
    EXPECT_EQ(logged, c.logged);
    EXPECT_FALSE(logged.join(' ').contains("hunter2"));
  }
}

TEST(LaunchTest, TabLabel) {
  const QString peer = R"({"info":{"hostname":"office-mac"}})";
  EXPECT_EQ(desktopTabLabel("123", "Office", peer), QStringLiteral("Office@office-mac"));
  EXPECT_EQ(desktopTabLabel("123", "my OFFICE-Mac", peer), QStringLiteral("my OFFICE-Mac"));
  EXPECT_EQ(desktopTabLabel("123", "", peer), QStringLiteral("123@office-mac"));
  EXPECT_EQ(desktopTabLabel("123", "", "{}"), QStringLiteral("123"));
  EXPECT_EQ(desktopTabLabel("123", "A", "garbage"), QStringLiteral("A"));
}

}  // namespace
}  // namespace kestrine::ui
