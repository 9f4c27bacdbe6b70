// The connection-manager and install flows against the stand-in core, as call traces.
#include "flow_fixture.h"
#include "models/flows/cm_flows.h"

namespace kestrine::models::testing {
namespace {

using CmFlowTest = FlowTest;

TEST_F(CmFlowTest, ClickGuardActsOnlyMoreThan120MsAfterTheCoreClick) {
  struct Case {
    qint64 coreTimeBeforeClick;
    bool acts;
  } cases[] = {{121, true}, {120, false}, {0, false}, {-50, false}, {5000, true}};
  for (const auto& c : cases) {
    clock.now = kStart;
    logStart_ = callLog().size();
    clock.waits.clear();
    script(QStringLiteral(R"({"cm_get_click_time":{"answer":%1}})")
               .arg(kStart - c.coreTimeBeforeClick)
               .toUtf8()
               .constData());
    EXPECT_EQ(*await(cmClickGuard(impl(), clock, 3)).value, c.acts) << c.coreTimeBeforeClick;
    EXPECT_EQ(trace(), (QStringList{"cm_check_click_time connId=3", "+120", "cm_get_click_time"}));
  }
  script(R"({"cm_check_click_time":{"error":{"code":"E","message":"x"}}})");
  EXPECT_FALSE(*await(cmClickGuard(impl(), clock, 3)).value) << "a failed guard blocks the action";
}

TEST_F(CmFlowTest, ClientsLength) {
  auto same = *await(cmCheckClients(impl(), 0)).value;
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->has_value()) << "absent means the same number";
  EXPECT_EQ(trace(), QStringList{"cm_check_clients_length length=0"});
  script(R"({"cm_check_clients_length":{"answer":""},"cm_get_clients_state":{"answer":"[{\"id\":1}]"}})");
  logStart_ = callLog().size();
  auto differs = *await(cmCheckClients(impl(), 2)).value;
  ASSERT_TRUE(differs.has_value());
  EXPECT_EQ(**differs, QStringLiteral("[{\"id\":1}]")) << "any text means reload";
  EXPECT_EQ(trace(), (QStringList{"cm_check_clients_length length=2", "cm_get_clients_state"}));
  // A failed check or reload says nothing about the count: neither "same" nor a list.
  script(R"({"cm_check_clients_length":{"error":{"code":"E","message":"down"}}})");
  EXPECT_FALSE((*await(cmCheckClients(impl(), 0)).value).has_value());
  script(R"({"cm_check_clients_length":{"answer":"x"},"cm_get_clients_state":{"error":{"code":"E","message":"down"}}})");
  EXPECT_FALSE((*await(cmCheckClients(impl(), 0)).value).has_value());
}

TEST_F(CmFlowTest, Install) {
  // The stand-in installs nothing and answers so, as the call's error.
  EXPECT_EQ(await(installInto(impl(), {false, true, false}, QStringLiteral("/Applications"))).value->error(),
            QStringLiteral("The stand-in core installs nothing"));
  EXPECT_EQ(await(installInto(impl(), {false, false, false}, QStringLiteral("/opt"))).value->error(),
            QStringLiteral("The stand-in core installs nothing"));
  EXPECT_EQ(trace(), (QStringList{"install_install_me options= desktopicon path=/Applications",
                                  "install_install_me options= path=/opt"}));
}

}  // namespace
}  // namespace kestrine::models::testing
