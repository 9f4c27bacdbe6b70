// The pretend peer's questions: the one-time codes on the published test vectors, and the session
// password, two-factor code and Windows-session steps of a scripted peer checked as a core would.
#include <QJsonArray>

#include <ctime>

#include "standin_fixture.h"
#include "totp.h"

namespace kestrine::standin::testing {
namespace {

// Eight-digit codes over 30-second steps: time 59 lies in step 59 / 30 = 1. The last row's time no
// longer fits in 32 bits, so it also checks that the time is not cut short.
TEST(Totp, PublishedSha1Vectors) {
  const std::string seed = "12345678901234567890";
  const std::vector<uint8_t> key(seed.begin(), seed.end());
  const struct {
    int64_t time;
    const char* code;
  } rows[] = {{59, "94287082"},         {1111111109, "07081804"}, {1111111111, "14050471"},
              {1234567890, "89005924"}, {2000000000, "69279037"}, {20000000000, "65353130"}};
  for (const auto& r : rows) EXPECT_EQ(totpCode(key, r.time, 8), r.code) << r.time;
  // Six digits are the last six of the same value.
  EXPECT_EQ(totpCode(key, 59), "287082");
}

TEST(Totp, AcceptsOneStepEitherSideOnly) {
  const std::string seed = "12345678901234567890";
  const std::vector<uint8_t> key(seed.begin(), seed.end());
  // One second into step 37037037, which began at 1111111110. An offset of 30 therefore lands in
  // the neighbouring step and one of 60 two steps away.
  const int64_t now = 1111111111;
  for (const int64_t offset : {-30, 0, 30}) EXPECT_TRUE(totpAccepts(key, totpCode(key, now + offset), now)) << offset;
  for (const int64_t offset : {-60, 60}) EXPECT_FALSE(totpAccepts(key, totpCode(key, now + offset), now)) << offset;
  EXPECT_FALSE(totpAccepts(key, "", now));
  EXPECT_FALSE(totpAccepts(key, totpCode(key, now, 8), now)) << "eight digits are not a six-digit code";
}

TEST(Totp, Base32Secrets) {
  // "12345678901234567890" in base32, in the forms people paste.
  const std::vector<uint8_t> want{'1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
                                  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
  // 32 digits of 5 bits are 160 bits, exactly the 20 bytes wanted. The next line shows that case
  // and blanks do not matter.
  EXPECT_EQ(base32Decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), want);
  EXPECT_EQ(base32Decode("gezd gnbv gy3t qojq gezd gnbv gy3t qojq"), want);
  // Padding is skipped: five digits carry 25 bits, which give three bytes and one bit left over.
  EXPECT_EQ(base32Decode("MZXW6==="), (std::vector<uint8_t>{'f', 'o', 'o'}));
  EXPECT_FALSE(base32Decode("GEZD1"));  // 1 is no base32 digit
}

// Plays the UI's side of one session. The listener sorts incoming events into lists, the helpers
// send answers, and the tests wait on the lists to see how the peer took each answer.
class PeerPromptsTest : public StandinTest {
 protected:
  // The session is added but not started, so a test can script the peer before start(). An empty
  // string from sessionAddSync means success.
  void SetUp() override {
    StandinTest::SetUp();
    ASSERT_EQ(impl().sessionAddSync(session_, QStringLiteral("123456789"), false, false, false, false, false, {},
                                    false, {}, false, std::nullopt, {}),
              QString());
  }
  // The listener captures this fixture, so it is cancelled before the session closes. The check is
  // an EXPECT because a failing ASSERT would return here and skip the base class's TearDown.
  void TearDown() override {
    sub_.cancel();
    auto out = await(impl().sessionClose(session_));
    EXPECT_TRUE(out.done && !out.error);
    StandinTest::TearDown();
  }
  // A message box lands in two lists: boxes_ for counting the questions, order_ for its place
  // among the other events. sessions_ keeps the raw JSON text of the session choice.
  void start() {
    sub_ = impl().sessionStart(session_, QStringLiteral("123456789")).listen([this](EventToUI item) {
      if (const auto* e = item.event()) {
        const QJsonObject event = QJsonDocument::fromJson(e->field0.toUtf8()).object();
        const QString name = event.value("name").toString();
        if (name == "msgbox") boxes_ << event.value("type").toString();
        if (name == "set_multiple_windows_session") sessions_ << event.value("windows_sessions").toString();
        order_ << (name == "msgbox" ? event.value("type").toString() : name);
      } else if (item.rgba() != nullptr) {
        order_ << QStringLiteral("rgba");
      } else if (item.cursor() != nullptr) {
        order_ << QStringLiteral("cursor");
      }
    });
  }
  // The count is the total since boxes_ was last empty, not the number of new boxes. A failed
  // ASSERT in a helper ends only the helper; the test is marked failed but its body goes on.
  void waitBoxes(qsizetype n) { ASSERT_TRUE(processUntil([&] { return boxes_.size() >= n; })); }
  // Answers with the session password alone, leaving both OS account fields empty. Success here
  // means only that the call went through; whether the password was right shows in the next event.
  void login(const QString& password) {
    auto out = await(impl().sessionLogin(session_, QString(), QString(), password, false));
    ASSERT_TRUE(out.done && !out.error);
  }
  void send2fa(const QString& code) {
    auto out = await(impl().sessionSend2Fa(session_, code, false));
    ASSERT_TRUE(out.done && !out.error);
  }
  static std::vector<uint8_t> key() { return *base32Decode("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"); }
  // Uses the real clock, since the peer takes no time from the test. The offset is in seconds, 30
  // to a step.
  static QString codeAt(int64_t offset) {
    return QString::fromStdString(totpCode(key(), static_cast<int64_t>(std::time(nullptr)) + offset));
  }

  SessionId session_ = SessionId::generate();
  bridge::StreamSubscription sub_;
  QStringList boxes_, sessions_;
  QStringList order_;  // event names (a box by its type), "cursor" and "rgba", as they came
};

TEST_F(PeerPromptsTest, PasswordThenCodeThenSessionChoice) {
  // Every kind of question is scripted at once, so the test also fixes their order: password,
  // code, session choice, then the scripted box.
  ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(
      R"({"peer":{"password":" s3cret ","totp_secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","trusted_devices":true,
          "windows_sessions":[{"sid":"1","name":"Console"},{"sid":"2","name":"RDP"}],
          "msgboxes":[{"type":"on-uac","title":"Prompt","text":"blocked"}]}})"));
  EXPECT_TRUE(impl().sessionGetEnableTrustedDevices(session_));
  start();
  waitBoxes(1);
  EXPECT_EQ(boxes_, QStringList{"input-password"});
  login(QStringLiteral("s3cret"));  // the blanks are part of this password
  waitBoxes(2);
  EXPECT_EQ(boxes_.last(), "re-input-password");
  login(QStringLiteral(" s3cret "));
  waitBoxes(3);
  EXPECT_EQ(boxes_.last(), "input-2fa");
  // At 90 seconds the code stays outside the accepted window even if the clock enters the next
  // step before the peer checks it; it is then still two steps ahead.
  send2fa(codeAt(90));  // three steps ahead
  waitBoxes(4);
  EXPECT_EQ(boxes_.last(), "input-2fa");
  // The refused code must not have let the session move on to the choice.
  EXPECT_TRUE(sessions_.isEmpty());
  send2fa(codeAt(-30));  // one step behind still counts
  ASSERT_TRUE(processUntil([&] { return !sessions_.isEmpty(); }));
  const QJsonArray list = QJsonDocument::fromJson(sessions_[0].toUtf8()).array();
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[1].toObject().value("name").toString(), "RDP");
  // Answers with the sid of the entry, here "RDP", not with its position in the list.
  auto chosen = await(impl().sessionSendSelectedSessionId(session_, QStringLiteral("2")));
  ASSERT_TRUE(chosen.done && !chosen.error);
  // The scripted box is the fifth: two password prompts and two code prompts came before it, and
  // it waits for the choice.
  waitBoxes(5);
  EXPECT_EQ(boxes_.last(), "on-uac");
  // No password ever reaches the call log.
  for (const QJsonObject& line : newLogLines())
    EXPECT_FALSE(QJsonDocument(line).toJson().contains("s3cret"));
}

// A real peer shows its desktop only to a logged-in session: its information (which closes the
// UI's dialogs) and its frames wait until every question is answered, so a prompt stays open.
TEST_F(PeerPromptsTest, NoPeerInformationOrPictureBeforeTheLastAnswer) {
  struct Case {
    const char* what;
    const char* peer;
    int boxesBeforeLast;  // the boxes seen when the last answer is due
  };
  const Case cases[] = {
      {"password and code", R"({"password":"pw","totp_secret":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"})", 3},
      {"session choice", R"({"windows_sessions":[{"sid":"1","name":"Console"}]})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    order_.clear();
    boxes_.clear();
    sessions_.clear();
    // Replaces the previous case's peer, so the second case asks for no password or code.
    ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(
        (std::string(R"({"peer":)") + c.peer + "}").c_str()));
    start();
    if (c.boxesBeforeLast > 0) {
      waitBoxes(1);
      login(QStringLiteral("wrong"));
      waitBoxes(2);
      login(QStringLiteral("pw"));
      waitBoxes(3);
      EXPECT_EQ(boxes_, (QStringList{"input-password", "re-input-password", "input-2fa"}));
      send2fa(QStringLiteral("000000"));  // wrong: asked again, still no picture
      waitBoxes(4);
    } else {
      // The session choice comes as an event of its own, not as a message box, so there is no box
      // to wait for.
      ASSERT_TRUE(processUntil([&] { return !sessions_.isEmpty(); }));
    }
    EXPECT_EQ(order_.first(), "connection_ready");
    // Checked while the last answer is still owed. The waits above have let events through, so an
    // early picture would already be in order_.
    for (const char* shown : {"peer_info", "cursor", "rgba"})
      EXPECT_FALSE(order_.contains(QLatin1String(shown))) << shown << " before the login: " << order_.join(' ').toStdString();
    if (c.boxesBeforeLast > 0) {
      send2fa(codeAt(0));
    } else {
      auto chosen = await(impl().sessionSendSelectedSessionId(session_, QStringLiteral("1")));
      ASSERT_TRUE(chosen.done && !chosen.error);
    }
    ASSERT_TRUE(processUntil([&] { return order_.contains(QStringLiteral("rgba")); }));
    // indexOf gives -1 for a missing event, which would pass the "less than" check below; the
    // ASSERT_GE rules that out first.
    const qsizetype info = order_.indexOf(QStringLiteral("peer_info"));
    ASSERT_GE(info, 0);
    EXPECT_LT(info, order_.indexOf(QStringLiteral("rgba"))) << order_.join(' ').toStdString();
    // Closes this session and adds the next case's.
    sub_.cancel();
    ASSERT_TRUE(await(impl().sessionClose(session_)).done);
    // Runs after the last case too, because TearDown closes session_ and expects that to succeed.
    session_ = SessionId::generate();
    ASSERT_EQ(impl().sessionAddSync(session_, QStringLiteral("123456789"), false, false, false, false, false, {},
                                    false, {}, false, std::nullopt, {}),
              QString());
  }
}

// The OS account is asked after the password, on its own, and checked; the picture waits for it too.
TEST_F(PeerPromptsTest, AnOsAccountIsCheckedBeforeThePeerShowsItself) {
  ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(
      R"({"peer":{"password":"pw","os_account":{"username":"admin","password":"0s-pass"}}})"));
  start();
  waitBoxes(1);
  login(QStringLiteral("pw"));
  waitBoxes(2);
  // Sends the OS account with an empty session password, the reverse of login().
  auto osLogin = [&](const char* user, const char* password) {
    auto out = await(impl().sessionLogin(session_, QString::fromLatin1(user), QString::fromLatin1(password), QString(), false));
    ASSERT_TRUE(out.done && !out.error);
  };
  // First a wrong password, then a wrong user with the right password: each half has to match, and
  // each failure asks again.
  osLogin("admin", "wrong");
  waitBoxes(3);
  osLogin("root", "0s-pass");
  waitBoxes(4);
  EXPECT_EQ(boxes_, (QStringList{"input-password", "terminal-admin-login", "terminal-admin-login",
                                 "terminal-admin-login"}))
      << "the OS account alone, the session's password being settled";
  EXPECT_FALSE(order_.contains(QStringLiteral("peer_info"))) << order_.join(' ').toStdString();
  EXPECT_FALSE(order_.contains(QStringLiteral("rgba")));
  // The right account brings the picture without another box, so the count stays at one password
  // prompt and three account prompts.
  osLogin("admin", "0s-pass");
  ASSERT_TRUE(processUntil([&] { return order_.contains(QStringLiteral("rgba")); }));
  EXPECT_EQ(boxes_.size(), 4) << "nothing more is asked";
  for (const QJsonObject& line : newLogLines()) EXPECT_FALSE(QJsonDocument(line).toJson().contains("0s-pass"));
}

// Without questions a session shows its peer at once.
TEST_F(PeerPromptsTest, AnUnscriptedPeerShowsItsPictureAtOnce) {
  start();
  ASSERT_TRUE(processUntil([&] { return order_.contains(QStringLiteral("rgba")); }));
  // Only the first three events are compared, since frames may keep coming after them.
  EXPECT_EQ(order_.mid(0, 3), (QStringList{"connection_ready", "peer_info", "cursor"}));
}

// The call log hides what is typed: the peer's two-factor code, the stored OS password and terminal
// input (unless a test's script asks for the bytes), and only its owner may read it.
TEST_F(PeerPromptsTest, TheCallLogHidesCodesOsPasswordsAndTerminalInput) {
  start();
  ASSERT_TRUE(await(impl().sessionSend2Fa(session_, QStringLiteral("493817"), false)).done);
  ASSERT_TRUE(await(impl().sessionPeerOption(session_, QStringLiteral("os-password"), QStringLiteral("0s-s3cret"))).done);
  ASSERT_TRUE(await(impl().mainSetPeerOption(QStringLiteral("123456789"), QStringLiteral("os-password"),
                                             QStringLiteral("0s-s3cret"))).done);
  // The counterpart to the two writes above: an option other than the OS password keeps its value
  // in the log, so the redaction goes by the option's name.
  ASSERT_TRUE(await(impl().sessionPeerOption(session_, QStringLiteral("view-style"), QStringLiteral("adaptive"))).done);
  ASSERT_TRUE(await(impl().sessionSendTerminalInput(session_, 1, QStringLiteral("sudo-pass\n"))).done);
  // Switched on between two inputs: the one already logged stays redacted, and only the later one
  // shows its bytes.
  ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(R"({"call_log":{"terminal_input":true}})"));
  ASSERT_TRUE(await(impl().sessionSendTerminalInput(session_, 1, QStringLiteral("ls\n"))).done);

  QStringList shown;
  for (const QJsonObject& line : newLogLines()) {
    const QJsonObject args = line.value("args").toObject();
    const QString call = line.value("call").toString();
    if (call == "session_send2fa") shown << args.value("code").toString();
    if (call == "session_peer_option" || call == "main_set_peer_option") shown << args.value("value").toString();
    if (call == "session_send_terminal_input") shown << args.value("data").toString();
    // Searches the whole line, not just the argument picked out above, so a secret in another
    // field is found too.
    for (const char* secret : {"493817", "0s-s3cret", "sudo-pass"})
      EXPECT_FALSE(QJsonDocument(line).toJson().contains(secret)) << call.toStdString();
  }
  // In call order: the code, the OS password by session and by peer id, the view style, then the
  // two terminal inputs.
  EXPECT_EQ(shown, (QStringList{"<redacted>", "<redacted>", "<redacted>", "adaptive", "<redacted>", "ls\n"}));
  // Read back whole, by session and by peer id.
  EXPECT_EQ(await(impl().sessionGetPeerOption(session_, QStringLiteral("os-password"))).value, QStringLiteral("0s-s3cret"));
  EXPECT_EQ(impl().mainGetPeerOptionSync(QStringLiteral("123456789"), QStringLiteral("os-password")), QStringLiteral("0s-s3cret"));
  ASSERT_TRUE(await(impl().mainSetPeerOption(QStringLiteral("123456789"), QStringLiteral("os-password"), QString())).done);
  // Qt reports the current user's rights separately from the owner's, so both pairs are masked
  // out. What remains, any group, other or execute bit, must be empty.
  EXPECT_EQ(QFile::permissions(callLogPath()) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFile::Permissions())
      << "only its owner may read it";
}

TEST_F(PeerPromptsTest, AnUnreadableSecretAcceptsNoCode) {
  // The script call accepts the entry although the secret does not decode. The peer still asks for
  // a code, so a bad secret does not turn the question off.
  ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(R"({"peer":{"totp_secret":"not base32!"}})"));
  start();
  waitBoxes(1);
  EXPECT_EQ(boxes_, QStringList{"input-2fa"});
  send2fa(QStringLiteral("000000"));
  waitBoxes(2);
  EXPECT_EQ(boxes_.last(), "input-2fa");
}

TEST_F(PeerPromptsTest, WithoutAPeerEntryNothingIsAsked) {
  // A peer entry that is not an object makes the call return false, and the session then behaves
  // as if nothing had been scripted.
  EXPECT_FALSE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(R"({"peer":"x"})"));
  EXPECT_FALSE(impl().sessionGetEnableTrustedDevices(session_));
  start();
  login(QStringLiteral("any"));
  // There is no event to wait for when nothing should happen, so what is pending is let through
  // before the list is checked.
  drainEvents();
  EXPECT_TRUE(boxes_.isEmpty());
}

// A voice call asked for by the session's side: the pretend peer waits, starts it and closes it
// when asked, each step as its event.
TEST_F(PeerPromptsTest, VoiceCallEventsComeBack) {
  start();
  auto request = await(impl().sessionRequestVoiceCall(session_));
  ASSERT_TRUE(request.done && !request.error);
  ASSERT_TRUE(processUntil([&] { return order_.contains(QStringLiteral("on_voice_call_started")); }));
  // One request must give exactly one waiting event, and indexOf below finds the first of each
  // kind.
  EXPECT_EQ(order_.count(QStringLiteral("on_voice_call_waiting")), 1);
  EXPECT_LT(order_.indexOf(QStringLiteral("on_voice_call_waiting")), order_.indexOf(QStringLiteral("on_voice_call_started")));
  // Closing is asked for only after the call has started, so the closed event answers this
  // request.
  auto close = await(impl().sessionCloseVoiceCall(session_));
  ASSERT_TRUE(close.done && !close.error);
  ASSERT_TRUE(processUntil([&] { return order_.contains(QStringLiteral("on_voice_call_closed")); }));
}

}  // namespace
}  // namespace kestrine::standin::testing
