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

TEST_F(GlobalFlowTest, SettingsUnlock) {
  struct Case {
    const char* script;
    std::optional<QString> typed;
    bool asked;
    bool unlocked;
    const char* lastCall;
  } cases[] = {
      {R"({"main_get_unlock_pin":{"answer":"4321"}})", QStringLiteral("4321"), true, true, "main_get_buildin_option key=disable-unlock-pin"},
      {R"({"main_get_unlock_pin":{"answer":"4321"}})", QStringLiteral("1234"), true, false, "main_get_buildin_option key=disable-unlock-pin"},
      {R"({"main_get_unlock_pin":{"answer":"4321"}})", QStringLiteral("432"), true, false, "main_get_buildin_option key=disable-unlock-pin"},
      {R"({"main_get_unlock_pin":{"answer":"4321"}})", std::nullopt, true, false, "main_get_buildin_option key=disable-unlock-pin"},
      {R"({"main_get_unlock_pin":{"answer":"4321"},"main_get_buildin_option":{"answer":"Y"},"main_check_super_user_permission":{"answer":true}})",
       QStringLiteral("4321"), false, true, "main_check_super_user_permission"},
      {R"({"main_check_super_user_permission":{"answer":true}})", QString(), false, true, "main_check_super_user_permission"},
      {R"({})", QString(), false, false, "main_check_super_user_permission"},
  };
  for (const auto& c : cases) {
    script(c.script);
    bool asked = false;
    auto ask = [&]() -> QCoro::Task<std::optional<QString>> {
      asked = true;
      co_return c.typed;
    };
    EXPECT_EQ(*await(unlockSettings(impl(), ask)).value, c.unlocked) << c.script;
    EXPECT_EQ(asked, c.asked) << c.script;
    EXPECT_EQ(trace().last(), QLatin1String(c.lastCall)) << c.script;
  }
}

TEST_F(GlobalFlowTest, VerifiedDownloadUrl) {
  script(R"({"main_get_common":{"answers":["https://dl.example/k-1.5.dmg","error:not signed"]}})");
  EXPECT_EQ(**await(verifyDownloadUrl(impl(), QStringLiteral("https://x/k.dmg"))).value,
            QStringLiteral("https://dl.example/k-1.5.dmg"));
  EXPECT_EQ(await(verifyDownloadUrl(impl(), QStringLiteral("https://x/k.dmg"))).value->error(),
            QStringLiteral("not signed"));
  EXPECT_EQ(trace().first(), QStringLiteral("main_get_common key=verified-download-url-https://x/k.dmg"));
}

TEST_F(GlobalFlowTest, DownloadStartedEvent) {
  EXPECT_EQ(*downloadStarted(QJsonObject{{"name", "download-new-version"}, {"id", "7"}}), QStringLiteral("7"));
  EXPECT_EQ(downloadStarted(QJsonObject{{"error", "no space"}}).error(), QStringLiteral("no space"));
  EXPECT_FALSE(downloadStarted(QJsonObject{}));
  startDownload(impl(), QStringLiteral("https://v"));
  EXPECT_EQ(trace(), QStringList{"main_set_common key=download-new-version value=https://v"});
}

TEST_F(GlobalFlowTest, DownloadPollsEvery300MsAndForgetsTheFinishedDownloader) {
  script(R"({"main_get_common_sync":{"answers":[
      "{\"total_size\":null,\"downloaded_size\":0,\"finished\":false,\"error\":null}",
      "{\"total_size\":100,\"downloaded_size\":50,\"finished\":false}",
      "{\"total_size\":100,\"downloaded_size\":100,\"finished\":true}"]}})");
  QList<qint64> progress;
  const auto out = *await(pollDownload(impl(), clock, QStringLiteral("7"), {},
                                       [&](const DownloadState& s) { progress << s.downloadedSize; }))
                        .value;
  EXPECT_EQ(out.end, DownloadOutcome::End::ready);
  EXPECT_EQ(progress, (QList<qint64>{0, 50, 100}));
  EXPECT_EQ(trace(), (QStringList{"+300", "main_get_common_sync key=download-data-7", "+300",
                                  "main_get_common_sync key=download-data-7", "+300",
                                  "main_get_common_sync key=download-data-7",
                                  "main_set_common key=remove-downloader value=7"}));
  EXPECT_EQ(elapsed(), 900);
}

TEST_F(GlobalFlowTest, DownloadEnds) {
  struct Case {
    const char* script;
    DownloadOutcome::End end;
    const char* error;
    int polls;
  } cases[] = {
      {R"({"main_get_common_sync":{"answer":"{\"total_size\":0,\"downloaded_size\":0,\"finished\":true}"}})",
       DownloadOutcome::End::failed, "The download file size is 0.", 1},
      {R"({"main_get_common_sync":{"answers":["{}","error:Downloader not found"]}})", DownloadOutcome::End::failed,
       "Downloader not found", 2},
      {R"({"main_get_common_sync":{"answer":"{\"error\":\"disk full\"}"}})", DownloadOutcome::End::failed, "disk full", 1},
      {R"({"main_get_common_sync":{"answers":["junk","junk","junk","{\"total_size\":1,\"downloaded_size\":1,\"finished\":true}"]}})",
       DownloadOutcome::End::ready, "", 4},
      {R"({"main_get_common_sync":{"answers":["{}","junk","[]","junk","junk"]}})", DownloadOutcome::End::failed,
       "not a JSON object", 5},
      {R"({"main_get_common_sync":{"error":{"code":"E","message":"gone"}}})", DownloadOutcome::End::failed, "gone", 1},
  };
  for (const auto& c : cases) {
    script(c.script);
    clock.waits.clear();
    const auto out = *await(pollDownload(impl(), clock, QStringLiteral("7"))).value;
    EXPECT_EQ(out.end, c.end) << c.script;
    EXPECT_EQ(out.polls, c.polls) << c.script;
    if (c.end == DownloadOutcome::End::failed && std::string(c.error) == "not a JSON object") {
      EXPECT_FALSE(out.error.isEmpty()) << "the last decoding error";
    } else {
      EXPECT_EQ(out.error, QLatin1String(c.error)) << c.script;
    }
  }
  const auto abandoned = *await(pollDownload(impl(), clock, QStringLiteral("7"), [] { return false; })).value;
  EXPECT_EQ(abandoned.end, DownloadOutcome::End::abandoned);
  EXPECT_EQ(abandoned.polls, 0);
}

TEST_F(GlobalFlowTest, CancelClosesAfterTenPolls) {
  script(R"({"main_get_common":{"answer":"{\"total_size\":9,\"downloaded_size\":1}"}})");
  EXPECT_EQ(*await(cancelDownload(impl(), clock, QStringLiteral("7"))).value, 10);
  QStringList expected{"main_set_common key=cancel-downloader value=7"};
  for (int i = 0; i < 10; ++i) expected << "+300" << "main_get_common key=download-data-7";
  EXPECT_EQ(trace(), expected);
  EXPECT_EQ(elapsed(), 3000);
}

TEST_F(GlobalFlowTest, CancelStopsWhenTheDownloaderIsGone) {
  script(R"({"main_get_common":{"answers":[{"x":1},"error:busy","error:Downloader not found"]}})");
  EXPECT_EQ(*await(cancelDownload(impl(), clock, QStringLiteral("7"))).value, 3);
  script(R"({"main_get_common":{"error":{"code":"E","message":"x"}}})");
  EXPECT_EQ(*await(cancelDownload(impl(), clock, QStringLiteral("7"))).value, 10) << "failed polls still count";
}

TEST_F(GlobalFlowTest, InstallUpdate) {
  EXPECT_FALSE(*await(installUpdate(impl(), QStringLiteral("https://v"))).value);
  script(R"({"main_set_common":{"error":{"code":"E","message":"not verified"}}})");
  EXPECT_EQ(*await(installUpdate(impl(), QStringLiteral("https://v"))).value, QStringLiteral("not verified"));
  EXPECT_EQ(trace().first(), QStringLiteral("main_set_common key=update-me value=https://v"));
}

TEST_F(GlobalFlowTest, TransferJobIdFallsBackToOwnCounter) {
  script(R"({"main_get_common_sync":{"answers":["","41","x"]}})");
  TransferJobIds ids;
  EXPECT_EQ(ids.next(impl()), 1);
  EXPECT_EQ(ids.next(impl()), 41);
  EXPECT_EQ(ids.next(impl()), 42);
  script(R"({"main_get_common_sync":{"error":{"code":"E","message":"x"}}})");
  EXPECT_EQ(ids.next(impl()), 43);
}

}  // namespace
}  // namespace kestrine::models::testing
