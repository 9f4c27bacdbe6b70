// The identity, security and update flows against the stand-in core, as call traces.
#include "flow_fixture.h"
#include "models/flows/global_flows.h"

namespace kestrine::models::testing {
namespace {

using GlobalFlowTest = FlowTest;
using End = IdChangeOutcome::End;

TEST_F(GlobalFlowTest, IdChangePollsEvery100MsWhileRunning) {
  script(R"({"main_get_async_status":{"answers":[" "," "," ",""]}})");
  const auto out = await(changeId(impl(), clock, QStringLiteral("  555 666 ")));
  ASSERT_TRUE(out.value);
  EXPECT_EQ(out.value->end, End::changed);
  EXPECT_EQ(trace(), (QStringList{"main_change_id newId=555 666", "main_get_async_status", "+100",
                                  "main_get_async_status", "+100", "main_get_async_status", "+100",
                                  "main_get_async_status"}));
  EXPECT_EQ(elapsed(), 300);
}

TEST_F(GlobalFlowTest, IdChangeEndsOnAnythingButOneSpace) {
  struct Case {
    const char* script;
    End end;
    const char* message;
  } cases[] = {
      {R"({"main_get_async_status":{"answer":"  "}})", End::failed, "  "},
      {R"({"main_get_async_status":{"answers":[" ","id_exist"]}})", End::failed, "id_exist"},
      {R"({"main_get_async_status":{"error":{"code":"E","message":"core gone"}}})", End::failed, "core gone"},
  };
  for (const auto& c : cases) {
    script(c.script);
    const auto out = await(changeId(impl(), clock, QStringLiteral("1")));
    ASSERT_TRUE(out.value) << c.script;
    EXPECT_EQ(out.value->end, c.end) << c.script;
    EXPECT_EQ(out.value->message, QLatin1String(c.message)) << c.script;
  }
}

TEST_F(GlobalFlowTest, IdChangeKeepsPollingWhileRunningUntilAbandoned) {
  script(R"({"main_get_async_status":{"answer":" "}})");
  const auto out = await(changeId(impl(), clock, QStringLiteral("1"), [&] { return clock.waits.size() < 25; }));
  ASSERT_TRUE(out.value);
  EXPECT_EQ(out.value->end, End::abandoned);
  EXPECT_EQ(clock.waits.size(), 25);
  for (const auto& w : clock.waits) EXPECT_EQ(w.ms, 100);
  EXPECT_EQ(trace().count(QStringLiteral("main_get_async_status")), 25);
}

// A core stuck at " " does not keep the dialog waiting: the change fails once its limit is
// reached, after the poll that finds it still running.
TEST_F(GlobalFlowTest, IdChangeStuckInTheCoreFailsAtItsLimit) {
  script(R"({"main_get_async_status":{"answer":" "}})");
  const auto out = await(changeId(impl(), clock, QStringLiteral("1")));
  ASSERT_TRUE(out.value);
  EXPECT_EQ(out.value->end, End::failed);
  EXPECT_EQ(out.value->message, QLatin1String(kIdChangeTimedOut));
  EXPECT_EQ(elapsed(), kIdChangeLimit.count());
  EXPECT_EQ(trace().count(QStringLiteral("main_get_async_status")), kIdChangeLimit.count() / 100 + 1);
}

TEST_F(GlobalFlowTest, TwoFactorSwitch) {
  script(R"({"main_has_valid_2fa_sync":{"answer":true}})");
  auto off = *await(switchTwoFactor(impl())).value;
  EXPECT_TRUE(off.switchedOff);
  EXPECT_FALSE(off.enrolment);

  script(R"({"main_generate2fa":{"answer":"otpauth://totp/K:me?secret=JBSWY3DP&issuer=K"},"main_verify2fa":{"answer":true}})");
  auto on = *await(switchTwoFactor(impl())).value;
  EXPECT_FALSE(on.switchedOff);
  EXPECT_EQ(on.enrolment, QStringLiteral("otpauth://totp/K:me?secret=JBSWY3DP&issuer=K"));
  EXPECT_EQ(on.secret, QStringLiteral("JBSWY3DP"));
  EXPECT_TRUE(*await(verifyTwoFactorCode(impl(), QStringLiteral(" 123456\n"))).value);

  script(R"({"main_has_valid_2fa_sync":{"answer":true},"main_set_option":{"error":{"code":"E","message":"read-only"}}})");
  off = *await(switchTwoFactor(impl())).value;
  EXPECT_FALSE(off.switchedOff);
  EXPECT_EQ(off.error, QStringLiteral("read-only"));

  EXPECT_EQ(trace(), (QStringList{"main_has_valid_2fa_sync", "main_set_option key=2fa value=", "main_has_valid_2fa_sync",
                                  "main_generate2fa", "main_verify2fa code=<redacted>", "main_has_valid_2fa_sync",
                                  "main_set_option key=2fa value="}));
}

TEST_F(GlobalFlowTest, BotSwitch) {
  EXPECT_FALSE(await(switchBot(impl())).value->switchedOff) << "no bot: the dialog asks for a token";
  EXPECT_FALSE(*await(verifyBotToken(impl(), QStringLiteral("   "))).value) << "an empty token is not sent";
  script(R"({"main_verify_bot":{"answers":["bad-token",""]},"main_has_valid_bot_sync":{"answer":true}})");
  EXPECT_EQ(*await(verifyBotToken(impl(), QStringLiteral(" 12:abc "))).value, QStringLiteral("bad-token"));
  EXPECT_EQ(*await(verifyBotToken(impl(), QStringLiteral("12:abc"))).value, QString());
  EXPECT_TRUE(await(switchBot(impl())).value->switchedOff);
  EXPECT_EQ(trace(), (QStringList{"main_has_valid_bot_sync", "main_verify_bot token=<redacted>",
                                  "main_verify_bot token=<redacted>", "main_has_valid_bot_sync",
                                  "main_set_option key=bot value="}));
}

TEST_F(GlobalFlowTest, VerifiedDownloadUrl) {
  script(R"({"main_get_common":{"answers":["https://dl.example/k-1.5.dmg","error:not signed"]}})");
  EXPECT_EQ(**await(verifyDownloadUrl(impl(), QStringLiteral("https://x/k.dmg"))).value,
            QStringLiteral("https://dl.example/k-1.5.dmg"));
  EXPECT_EQ(await(verifyDownloadUrl(impl(), QStringLiteral("https://x/k.dmg"))).value->error(),
            QStringLiteral("not signed"));
  EXPECT_EQ(trace().first(), QStringLiteral("main_get_common key=verified-download-url-https://x/k.dmg"));
}

TEST_F(GlobalFlowTest, StartDownloadSetsTheCommonKey) {
  startDownload(impl(), QStringLiteral("https://v"));
  EXPECT_EQ(trace(), QStringList{"main_set_common key=download-new-version value=https://v"});
}

TEST_F(GlobalFlowTest, InstallUpdate) {
  EXPECT_FALSE(*await(installUpdate(impl(), QStringLiteral("https://v"))).value);
  script(R"({"main_set_common":{"error":{"code":"E","message":"not verified"}}})");
  EXPECT_EQ(*await(installUpdate(impl(), QStringLiteral("https://v"))).value, QStringLiteral("not verified"));
  EXPECT_EQ(trace().first(), QStringLiteral("main_set_common key=update-me value=https://v"));
}

}  // namespace
}  // namespace kestrine::models::testing
