// The stand-in core's own behaviour: stores read back, scripted answers, honest defaults for
// security checks, the global events the UI waits for, and the fixed services.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <QJsonArray>

#include <nlohmann/json.hpp>

#include "qvb_common/config/permanent_password.h"
#include "qvb_common/password_security.h"
#include "standin_fixture.h"
#include "state_child_runner.h"

namespace kestrine::standin::testing {
namespace {

using StandinCoreTest = StandinTest;

TEST_F(StandinCoreTest, SaysWhatItIs) {
  auto version = await(impl().mainGetVersion());
  ASSERT_TRUE(version.value);
  EXPECT_TRUE(version.value->contains(QStringLiteral("stand-in")));
  const QList<QJsonObject> all = callLog();
  ASSERT_FALSE(all.isEmpty());
  EXPECT_TRUE(all.first().value(QStringLiteral("stand-in")).toString().contains(QStringLiteral("stand-in")));
}

TEST_F(StandinCoreTest, StoresReadBackWhatWasWrittenAndEmptyMeansDefault) {
  // A set value in the outcome shows that the call completed without an error; what was stored is
  // checked by the reads that follow.
  ASSERT_TRUE(await(impl().mainSetOption(QStringLiteral("enable-audio"), QStringLiteral("N"))).value);
  EXPECT_EQ(impl().mainGetOptionSync(QStringLiteral("enable-audio")), QStringLiteral("N"));
  EXPECT_EQ(*await(impl().mainGetOption(QStringLiteral("enable-audio"))).value, QStringLiteral("N"));
  // This looks for the pair as text, so the options must come as compact JSON with no space after
  // the colon.
  EXPECT_TRUE(await(impl().mainGetOptions()).value->contains(QStringLiteral("\"enable-audio\":\"N\"")));
  ASSERT_TRUE(await(impl().mainSetOption(QStringLiteral("enable-audio"), QString())).value);
  EXPECT_EQ(impl().mainGetOptionSync(QStringLiteral("enable-audio")), QString());

  impl().mainSetPeerOvrinOptionSync(QStringLiteral("123"), QStringLiteral("wm_RemoteDesktop"), QStringLiteral("{}"));
  EXPECT_EQ(impl().mainGetPeerOvrinOptionSync(QStringLiteral("123"), QStringLiteral("wm_RemoteDesktop")),
            QStringLiteral("{}"));
  // The option is kept per peer: the same key under another id reads as the empty text, not as
  // peer 123's value.
  EXPECT_EQ(impl().mainGetPeerOvrinOptionSync(QStringLiteral("456"), QStringLiteral("wm_RemoteDesktop")), QString());

  ASSERT_TRUE(await(impl().setLocalOvrinOption(QStringLiteral("peer-tab-index"), QStringLiteral("2"))).value);
  EXPECT_EQ(impl().getLocalOvrinOption(QStringLiteral("peer-tab-index")), QStringLiteral("2"));

  ASSERT_TRUE(await(impl().mainStoreFav(QStringList{QStringLiteral("123456789")})).value);
  EXPECT_EQ(*await(impl().mainGetFav()).value, QStringList{QStringLiteral("123456789")});

  ASSERT_TRUE(await(impl().mainSetSocks(QStringLiteral("proxy:1080"), QStringLiteral("u"), QStringLiteral("p"))).value);
  // The three entries are the proxy, the user name and the password.
  EXPECT_EQ(await(impl().mainGetSocks()).value->size(), 3);
}

// A custom client's fixed option is never written: the refused write leaves the state file as it
// was for the next process, while an ordinary option written in one process reads back in the next.
TEST(StandinStateFileTest, AFixedOptionIsRefusedAndOtherWritesReachTheNextProcess) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("state.json"));
  const QString fixedScript = dir.filePath(QStringLiteral("script.json"));
  QFile scriptFile(fixedScript);
  ASSERT_TRUE(scriptFile.open(QIODevice::WriteOnly));
  scriptFile.write(R"({"custom_client": {"fixed": {"theme": "dark"}}})");
  scriptFile.close();
  // Only the runs that pass custom as true get the script with the fixed theme. The others read
  // the same state file as an ordinary client, and so show what was really written.
  QProcessEnvironment customClient;
  customClient.insert(QStringLiteral("KESTRINE_STANDIN_SCRIPT"), fixedScript);
  auto run = [&](bool custom, const QStringList& args) {
    const StateChildRun r = runStateChild(state, args, custom ? customClient : QProcessEnvironment());
    EXPECT_TRUE(r.finished) << args.join(' ').toStdString();
    return r;
  };
  // Three different values tell the sources apart: light is what the file holds, dark is what the
  // script pins, and system is what the refused write tried to store.
  EXPECT_EQ(run(false, {"set-option", "theme", "light"}).code, 0);
  EXPECT_EQ(run(false, {"option", "theme"}).out, "light");

  const StateChildRun refused = run(true, {"set-option", "theme", "system"});
  // The child reports a refusal as exit code 3, where an accepted write ends with 0.
  EXPECT_EQ(refused.code, 3);
  EXPECT_NE(refused.err.find("refused main_set_option of the fixed option \"theme\""), std::string::npos) << refused.err;
  EXPECT_EQ(run(true, {"option", "theme"}).out, "dark") << "the pinned value is what a custom client reads";
  EXPECT_EQ(run(false, {"option", "theme"}).out, "light") << "the refused write never reached the file";

  // Only the pinned option is closed to a custom client: lang is not in its fixed list, so the
  // write goes to the file and an ordinary process reads it.
  EXPECT_EQ(run(true, {"set-option", "lang", "fr"}).code, 0);
  EXPECT_EQ(run(false, {"option", "lang"}).out, "fr");
}

// The four server settings are ordinary options: written by one process, each reads back in the
// next and all four are in the list the server dialog opens from.
TEST(StandinStateFileTest, ServerSettingsSurviveARestart) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("state.json"));
  auto run = [&](const QStringList& args) { return stateChildOutput(state, args); };
  const std::pair<const char*, const char*> values[] = {{"custom-rendezvous-server", "id.example.com:21116"},
                                                        {"relay-server", "relay.example.com"},
                                                        {"api-server", "https://api.example.com"},
                                                        {"key", "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw="}};
  // All four are written before any is read, so a later process that dropped an earlier one's
  // value would be noticed.
  for (const auto& [key, value] : values) run({QStringLiteral("set-option"), key, value});
  // The {} is an empty second argument to the child, not an empty argument list.
  const QJsonObject all = QJsonDocument::fromJson(QByteArray::fromStdString(run({QStringLiteral("options"), {}}))).object();
  for (const auto& [key, value] : values) {
    EXPECT_EQ(run({QStringLiteral("option"), key}), value) << key;
    EXPECT_EQ(all.value(QLatin1String(key)).toString(), QLatin1String(value)) << key;
  }
}

// What a real core keeps, the stand-in keeps: each value written by one process reads back in the
// next. The proxy password and the permanent password reach the file only in the service's forms
// (checked with the service's own code), never in clear.
TEST(StandinStateFileTest, KeptValuesSurviveARestart) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("state.json"));
  auto run = [&](const QStringList& args) { return stateChildOutput(state, args); };
  auto stateText = [&] {
    QFile f(state);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
  };
  // The defaults a new state file starts with.
  EXPECT_NE(run({"recent"}).find("\"987654321\""), std::string::npos);
  // Checked before the rows run: the permanent password's row expects true, which proves something
  // only if the answer was false at the start.
  EXPECT_EQ(run({"common", "local-permanent-password-set"}), "false");

  // One kept value: the arguments of the process that writes it, those of a second process that
  // reads it, and the text the second must print.
  struct Row {
    const char* what;
    QStringList write;
    QStringList read;
    std::string expected;
  };
  // The permanent password can't be read back, so its row asks only whether one is set. The
  // proxy's three parts come back joined by bars.
  const Row rows[] = {
      {"proxy", {"set-socks", "proxy.example:1080", "user", "pr0xy-secret"}, {"socks"}, "proxy.example:1080|user|pr0xy-secret"},
      {"permanent password", {"set-permanent", "perm-Secret-9"}, {"common", "local-permanent-password-set"}, "true"},
      {"last remote id", {"connect", "555666777"}, {"last-remote-id"}, "555666777"},
      {"remembered folder", {"set-peer-option", "555666777", "remote_dir", "/srv/share"}, {"peer-option", "555666777", "remote_dir"}, "/srv/share"},
      {"hidden-files choice", {"set-peer-option", "555666777", "remote_show_hidden", "Y"}, {"peer-option", "555666777", "remote_show_hidden"}, "Y"},
      {"stored OS password", {"set-peer-option", "555666777", "os-password", "0s-Secret"}, {"peer-option", "555666777", "os-password"}, "0s-Secret"},
      {"unlock PIN", {"set-unlock-pin", "97531-pin"}, {"unlock-pin"}, "97531-pin"},
      {"account token", {"set-local-option", "access_token", "acc-T0ken-42"}, {"local-option", "access_token"}, "acc-T0ken-42"},
  };
  for (const Row& r : rows) {
    run(r.write);
    EXPECT_EQ(run(r.read), r.expected) << r.what;
  }
  EXPECT_EQ(run({"peer-option", "111222333", "remote_dir"}), "") << "another peer has its own options";

  // A removed and a renamed recent peer stay so in the next process.
  run({"remove-peer", "123456789"});
  run({"rename-peer", "987654321", "Lab desk"});
  // Of the two recent peers a new state file starts with, 123456789 and 987654321, one was
  // removed, so one is left. The connect row's 555666777 has become the last remote id but is not
  // in this list.
  const QJsonArray recent = QJsonDocument::fromJson(QByteArray::fromStdString(run({"recent"}))).array();
  ASSERT_EQ(recent.size(), 1);
  EXPECT_EQ(recent[0].toObject().value("id").toString(), "987654321");
  EXPECT_EQ(recent[0].toObject().value("alias").toString(), "Lab desk");

  // The one-time password follows its length and numeric options.
  run({"set-option", "temporary-password-length", "10"});
  run({"set-option", "allow-numeric-one-time-password", "Y"});
  // One password is fetched and both checks look at it. With length 10 and the numeric option on,
  // it must be ten characters with none outside 0 to 9.
  const std::string otp = run({"otp"});
  EXPECT_EQ(otp.size(), 10u) << otp;
  EXPECT_EQ(otp.find_first_not_of("0123456789"), std::string::npos) << otp;
  // Setting the length back to 8 and clearing the numeric option shows that the password follows
  // later changes too, not just the first setting.
  run({"set-option", "temporary-password-length", "8"});
  run({"set-option", "allow-numeric-one-time-password", ""});
  EXPECT_EQ(run({"otp"}).size(), 8u);

  // The text is taken after every secret has been written and before the permanent password is
  // cleared, so all five would be found here if they were stored in clear.
  const std::string text = stateText();
  for (const char* secret : {"pr0xy-secret", "perm-Secret-9", "0s-Secret", "97531-pin", "acc-T0ken-42"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " is in the state file in clear";
  const nlohmann::json stores = nlohmann::json::parse(text);
  namespace ps = qvb_common::password_security;
  // A stored value counts as sealed only if opened is true; comparing the text alone would not
  // show that it came out of the sealed form.
  const auto proxy = ps::decrypt_stored_value(stores["socks"]["password"].get<std::string>());
  EXPECT_TRUE(proxy.opened);
  EXPECT_EQ(proxy.text, "pr0xy-secret") << "the service opens what the stand-in sealed";
  const auto pin = ps::decrypt_stored_value(stores["unlock-pin"].get<std::string>());
  EXPECT_TRUE(pin.opened);
  EXPECT_EQ(pin.text, "97531-pin");
  const auto token = ps::decrypt_stored_value(stores["local"]["access_token"].get<std::string>());
  EXPECT_TRUE(token.opened);
  EXPECT_EQ(token.text, "acc-T0ken-42");
  // The permanent password is kept as a digest and its salt, not in a form that gives the password
  // back. The check therefore computes the digest again from the known password and the stored
  // salt.
  const std::string storage = stores["permanent_password"]["storage"].get<std::string>();
  const std::string salt = stores["permanent_password"]["salt"].get<std::string>();
  EXPECT_EQ(salt.size(), qvb_common::config::kSaltLength);
  const auto digest = ps::decode_stored_key32(storage);
  // This must hold before the digest is dereferenced in the comparisons below.
  ASSERT_TRUE(digest.has_value()) << "the service's hash storage form";
  EXPECT_TRUE(*digest == qvb_common::config::salted_sha256("perm-Secret-9", salt));
  // A password that differs in its last digit must give another digest, so the match above can't
  // come from a comparison that holds for any input.
  EXPECT_FALSE(*digest == qvb_common::config::salted_sha256("perm-Secret-8", salt));

  run({"set-permanent", ""});
  EXPECT_EQ(run({"common", "local-permanent-password-set"}), "false") << "the empty password clears it";
}

// A state file of an older stand-in holds the unlock PIN or the account token in clear: the secret
// is still the one read, and the file holds it sealed from the first read on; reading again
// changes nothing, and storing the empty text removes it.
TEST(StandinStateFileTest, ASecretInClearIsReadAndWrittenBackSealed) {
  // One old file and what becomes of it: read and clear are child arguments, where is the JSON
  // pointer to the secret, so /local/access_token is the member access_token of the object local,
  // and secret is the text in clear.
  struct Case {
    const char* what;
    const char* file;
    QStringList read, clear;
    nlohmann::json::json_pointer where;
    const char* secret;
  };
  // The token's file also holds a theme beside the secret, so sealing happens inside a store that
  // has other members.
  const Case cases[] = {
      {"unlock PIN", R"({"unlock-pin": "2468-old"})", {"unlock-pin"}, {"set-unlock-pin", ""},
       nlohmann::json::json_pointer("/unlock-pin"), "2468-old"},
      {"account token", R"({"local": {"access_token": "tok-Old-77", "theme": "dark"}})", {"local-option", "access_token"},
       {"set-local-option", "access_token", ""}, nlohmann::json::json_pointer("/local/access_token"), "tok-Old-77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    auto stateText = [&] {
      QFile f(state);
      EXPECT_TRUE(f.open(QIODevice::ReadOnly));
      return f.readAll().toStdString();
    };
    {
      // The inner scope closes the file, which writes its buffered bytes out before the child
      // process opens it.
      QFile f(state);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.file);
    }
    // This read does two things: it prints the secret and makes the child rewrite the file. The
    // file's text must therefore be taken after it.
    EXPECT_EQ(stateChildOutput(state, c.read), c.secret);
    const std::string once = stateText();
    EXPECT_EQ(once.find(c.secret), std::string::npos) << once;
    const nlohmann::json stores = nlohmann::json::parse(once);
    ASSERT_TRUE(stores.contains(c.where)) << once;
    // The service's own code opens the value, so the sealed form is the one the service uses and
    // not merely something other than clear text.
    const auto opened = qvb_common::password_security::decrypt_stored_value(stores[c.where].get<std::string>());
    EXPECT_TRUE(opened.opened);
    EXPECT_EQ(opened.text, c.secret);
    EXPECT_EQ(stateChildOutput(state, c.read), c.secret);
    // The whole file is compared with its text after the first read. Sealing again, even to an
    // equivalent value, could change these bytes.
    EXPECT_EQ(stateText(), once) << "a sealed secret is not written again";
    stateChildOutput(state, c.clear);
    EXPECT_EQ(stateChildOutput(state, c.read), "");
    // Clearing must take the member out of the file; a sealed empty text left in its place would
    // read the same but fail here.
    EXPECT_FALSE(nlohmann::json::parse(stateText()).contains(c.where));
  }
}

// A value of another type than its call answers reads as unset, said once with its key, and the
// process goes on; a text of the right type beside it still reads.
TEST(StandinStateFileTest, AValueOfTheWrongTypeReadsAsUnsetAndNamesItsKey) {
  // A number, a boolean, a list and an object, each in the place where the call answers with text.
  const char* values[] = {"5", "true", "[\"Y\"]", "{\"a\": 1}"};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    {
      QFile f(state);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      // The value goes in unquoted, as JSON: for 5 the file reads {"local":
      // {"disable-discovery-panel": 5, "theme": "dark"}}. The first piece is a QByteArray because
      // two plain character pointers can't be added.
      f.write(QByteArray(R"({"local": {"disable-discovery-panel": )") + v + R"(, "theme": "dark"}})");
    }
    // The full run result is needed here, since the test also looks at the exit code and at the
    // message on standard error.
    const StateChildRun r = runStateChild(state, {"local-option", "disable-discovery-panel"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "") << "read as unset";
    // The message names the key with its store in front, local.disable-discovery-panel, so the
    // entry can be found in the file.
    EXPECT_NE(r.err.find("local.disable-discovery-panel"), std::string::npos) << r.err;
    EXPECT_EQ(stateChildOutput(state, {"local-option", "theme"}), "dark");
  }
}

// A download cut off by the end of its session is offered to the peer's next file-transfer session
// in a later process, which resumes it from its part file; a job offered back and cancelled takes its
// part file with it.
TEST(StandinStateFileTest, ACutOffDownloadResumesInALaterProcessOrLeavesNoPart) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("state.json"));
  // Two folders stand for the two computers: peer is the root the pretend remote side serves, so
  // /one.bin there is peer/one.bin, and here receives the downloads.
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("peer")));
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("here")));
  QByteArray content;
  // This makes 409600 bytes that repeat the letters a to w. The period of 23 shares no factor with
  // 1024, so a resume at an offset wrong by some power of two shifts the letters (1024 leaves 12)
  // and the comparison with the source fails.
  for (int i = 0; i < 400 * 1024; ++i) content.append(static_cast<char>('a' + i % 23));
  for (const char* name : {"one.bin", "two.bin"}) {
    QFile source(dir.filePath(QStringLiteral("peer/") + QLatin1String(name)));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write(content);
  }
  // Each call is a process of its own with the same peer folder; only the transfer rate changes,
  // so one run can be cut off and the next one can finish.
  auto run = [&](const QStringList& args, const char* rate) {
    QProcessEnvironment peer;
    peer.insert(QStringLiteral("KESTRINE_STANDIN_PEER_ROOT"), dir.filePath(QStringLiteral("peer")));
    peer.insert(QStringLiteral("KESTRINE_STANDIN_TRANSFER_RATE"), QString::fromLatin1(rate));
    return stateChildOutput(state, args, peer, 150000);
  };
  auto local = [&](const char* name) { return dir.filePath(QStringLiteral("here/") + QLatin1String(name)); };
  // The unfinished download is a hidden file beside its target: for one.bin it is
  // .one.bin.kestrine-part.
  auto part = [&](const char* name) { return dir.filePath(QStringLiteral("here/.") + QLatin1String(name) + ".kestrine-part"); };

  // Slow enough that the session ends mid-file.
  ASSERT_EQ(run({"transfer", "cut", "/one.bin", local("one.bin")}, "100000"), "cut");
  ASSERT_TRUE(QFile::exists(part("one.bin"))) << "the part stays for the next session";
  EXPECT_FALSE(QFile::exists(local("one.bin")));
  // The size must lie strictly between nothing and the full 409600 bytes. Otherwise the session
  // did not end mid-file, and the resume below would prove nothing.
  const qint64 kept = QFileInfo(part("one.bin")).size();
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, content.size());
  // The dashes take the place of the two paths: the resuming process is told neither, so it must
  // learn the job from what the earlier process stored.
  EXPECT_EQ(run({"transfer", "resume", "-", "-"}, "0"), "done");
  QFile resumed(local("one.bin"));
  ASSERT_TRUE(resumed.open(QIODevice::ReadOnly));
  // Comparing every byte catches a resume that starts at the wrong place, which a check of the
  // size alone could miss.
  EXPECT_TRUE(resumed.readAll() == content) << "the resumed file is whole";
  EXPECT_FALSE(QFile::exists(part("one.bin")));
  EXPECT_EQ(run({"transfer", "resume", "-", "-"}, "0"), "none") << "offered once";

  // By now the first job is finished and no longer offered, so two.bin is the only job the
  // cancelling process can be given.
  ASSERT_EQ(run({"transfer", "cut", "/two.bin", local("two.bin")}, "100000"), "cut");
  ASSERT_TRUE(QFile::exists(part("two.bin")));
  EXPECT_EQ(run({"transfer", "cancel", "-", "-"}, "0"), "cancelled");
  EXPECT_FALSE(QFile::exists(part("two.bin"))) << "nobody will resume it";
  EXPECT_FALSE(QFile::exists(local("two.bin")));
}

// The stores outlive the process through the file named by KESTRINE_STANDIN_STATE, so a window
// position saved in one run is there in the next.
TEST(StandinStateFileTest, StoresSurviveARestartAndAnUnreadableFileIsKeptAside) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("state.json"));
  // A mode without a value still passes an empty second argument to the child.
  auto run = [&](const QString& mode, const QString& value = QString()) { return stateChildOutput(state, {mode, value}); };
  // The position is compared as text, so a store that parsed it and wrote 800 for 800.0 would
  // fail.
  const std::string position = R"({"width":800.0,"height":600.0,"offsetWidth":12.5})";

  EXPECT_EQ(run(QStringLiteral("read")), "") << "no file yet";
  run(QStringLiteral("write"), QString::fromStdString(position));
  ASSERT_TRUE(QFile::exists(state));
  // Qt reports the rights of a file's owner and of the current user as separate flags, so both are
  // masked out. Whatever remains would be a right for the group, for others, or to execute.
  EXPECT_EQ(QFile::permissions(state) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            QFile::Permissions())
      << "only its owner may read it";
  EXPECT_EQ(run(QStringLiteral("read")), position);
  EXPECT_EQ(run(QStringLiteral("read")), position) << "reading keeps it";
  // The file stays but the key goes: this read must give the same empty text as the one made
  // before there was a file.
  run(QStringLiteral("clear"));
  EXPECT_EQ(run(QStringLiteral("read")), "") << "the empty text returns the key to its default";

  run(QStringLiteral("write"), QString::fromStdString(position));
  // The text begins like a real store and then breaks off into something that is not JSON, so
  // parsing fails after a plausible start.
  const QByteArray garbage = "{\"peer_ui\": not json";
  QFile broken(state);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
  broken.write(garbage);
  // The garbage must be on disk before the next child reads, so the file is closed here and not at
  // the end of the test.
  broken.close();
  EXPECT_EQ(run(QStringLiteral("read")), "") << "an unreadable file gives empty stores, not a crash";
  EXPECT_FALSE(QFile::exists(state)) << "and is moved out of the way";
  // The end of the new name varies, hence the pattern. Exactly one match is required before
  // first() is used, and it also shows that the file was set aside once.
  const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("state.json.unreadable-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
  QFile kept(dir.filePath(aside.first()));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), garbage) << "what was there is kept as it was";
  run(QStringLiteral("write"), QString::fromStdString(position));
  EXPECT_EQ(run(QStringLiteral("read")), position) << "the next write starts a good file";
}

// Many programs of the user write the same file at once: every value of every writer is there at
// the end, the file is whole JSON, owner-only, and no temporary file is left behind.
TEST(StandinStateFileTest, ConcurrentWritersLoseNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The path is kept as a std::string because both the child starter and stat() take it in that
  // form.
  const std::string state = dir.filePath(QStringLiteral("state.json")).toStdString();
  constexpr int kWriters = 12;
  constexpr int kWritesEach = 15;

  StateChildExec writers(state);
  // Entries 0 to 11 are the writers' arguments, for example many, w3, 15. The earlier writer's
  // come last, at 12, so back() finds them and argvText[w] never does.
  std::vector<std::vector<std::string>> argvText;
  for (int w = 0; w < kWriters; ++w) argvText.push_back({"many", "w" + std::to_string(w), std::to_string(kWritesEach)});
  // A value another program wrote before: no writer may turn it back.
  argvText.push_back({"write", "earlier"});
  auto spawn = [&](const std::vector<std::string>& a) { return writers.spawn(a); };
  // Collects the exit status of every child by asking each in turn without blocking, so one slow
  // child doesn't hide the end of the others. Whoever is still running after 180 seconds is
  // killed.
  auto waitAll = [](std::vector<pid_t> pids) {
    // A child that hangs is killed, never left behind.
    std::vector<int> statuses;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!pids.empty()) {
      for (auto it = pids.begin(); it != pids.end();) {
        int status = 0;
        if (waitpid(*it, &status, WNOHANG) == *it) {
          statuses.push_back(status);
          // erase already returns the next child, so the iterator moves on by itself only when
          // nothing was erased.
          it = pids.erase(it);
        } else {
          ++it;
        }
      }
      if (std::chrono::steady_clock::now() > deadline) {
        for (pid_t p : pids) {
          kill(p, SIGKILL);
          // A killed child must still be waited for, or it stays behind as a zombie.
          waitpid(p, nullptr, 0);
          // A status of -1 does not count as a normal exit for WIFEXITED, so a child that had to
          // be killed fails the callers' checks.
          statuses.push_back(-1);
        }
        // The killed children are still in pids, so the outer loop would not end by its own
        // condition.
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return statuses;
  };
  // The earlier writer is started and waited for alone, so its value is in the file before the
  // first of the twelve begins.
  for (int status : waitAll({spawn(argvText.back())})) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<pid_t> pids;
  // All twelve are started before any is waited for; waiting inside this loop would run them one
  // after another and test no concurrency.
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = spawn(argvText[w]);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (int status : waitAll(pids)) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  QFile file(QString::fromStdString(state));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QJsonParseError error;
  const QJsonObject stores = QJsonDocument::fromJson(file.readAll(), &error).object();
  // Half-written JSON would give an empty object, and every value would then look lost. Checking
  // the parse error first names the real cause.
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  const QJsonObject peers = stores.value(QStringLiteral("peer_ui")).toObject();
  EXPECT_EQ(peers.value(QStringLiteral("123456789")).toObject().value(QStringLiteral("wm_RemoteDesktop")).toString(),
            QStringLiteral("earlier"));
  int missing = 0;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kWritesEach; ++i) {
      // Each value is stored under a peer id equal to itself, such as w3-14 for the last write of
      // writer 3, so a value that landed under another writer's key counts as lost too.
      const QString name = QStringLiteral("w%1-%2").arg(w).arg(i);
      // Losses are counted, not reported one by one, so a broken run gives one number out of 180
      // and not up to 180 messages.
      if (peers.value(name).toObject().value(QStringLiteral("wm_RemoteDesktop")).toString() != name) ++missing;
    }
  }
  EXPECT_EQ(missing, 0) << "of " << kWriters * kWritesEach << " values";
  // Twelve writers with fifteen values each, plus the earlier one, make 181 entries; a larger
  // number would mean keys that nobody wrote.
  EXPECT_EQ(peers.size(), kWriters * kWritesEach + 1);
  struct stat st {};
  ASSERT_EQ(stat(state.c_str(), &st), 0);
  // The mask leaves out the file type bits of st_mode, and 0600 is read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Hidden files are listed as well, so a leftover temporary file with a leading dot would show.
  // Besides the state file only the lock file may stay.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"state.json", "state.json.lock"}));
}

TEST_F(StandinCoreTest, SessionTogglesAndOptionsReadBack) {
  const SessionId s = SessionId::generate();
  impl().sessionAddSync(s, QStringLiteral("1"), false, false, false, false, false, {}, false, {}, false, std::nullopt, {});
  // A toggle that was never touched reads as off, and the call below flips it, so this first check
  // is what gives the later true its meaning.
  EXPECT_FALSE(impl().sessionGetToggleOptionSync(s, QStringLiteral("show-remote-cursor")));
  ASSERT_TRUE(await(impl().sessionToggleOption(s, QStringLiteral("show-remote-cursor"))).value);
  EXPECT_TRUE(impl().sessionGetToggleOptionSync(s, QStringLiteral("show-remote-cursor")));
  // Without its own view style a session takes the user's default, "original" when none is set.
  EXPECT_EQ(**await(impl().sessionGetViewStyle(s)).value, QStringLiteral("original"));
  ASSERT_TRUE(await(impl().mainSetUserDefaultOption(QStringLiteral("view_style"), QStringLiteral("adaptive"))).value);
  // The default changed after the session was added and the session still follows it, so it is
  // looked up at reading time and not copied when the session starts. The second star opens the
  // optional text inside the call's own outcome.
  EXPECT_EQ(**await(impl().sessionGetViewStyle(s)).value, QStringLiteral("adaptive"));
  // The default moves away from adaptive first. Otherwise the read after sessionSetViewStyle could
  // not tell the session's own value from the default.
  ASSERT_TRUE(await(impl().mainSetUserDefaultOption(QStringLiteral("view_style"), QStringLiteral("stretch"))).value);
  ASSERT_TRUE(await(impl().sessionSetViewStyle(s, QStringLiteral("adaptive"))).value);
  EXPECT_EQ(**await(impl().sessionGetViewStyle(s)).value, QStringLiteral("adaptive"));  // its own wins
  ASSERT_TRUE(await(impl().sessionSetCustomImageQuality(s, 70)).value);
  const auto quality = *await(impl().sessionGetCustomImageQuality(s)).value;
  // The outcome holds an optional list, so its presence is checked before it is used; the quality
  // of 70 comes back as the first entry, not as a plain number.
  ASSERT_TRUE(quality.has_value());
  EXPECT_EQ(quality->at<int32_t>(0), 70);
  ASSERT_TRUE(await(impl().sessionClose(s)).value);
}

TEST_F(StandinCoreTest, TerminalAdminFlagGoesWithTheNextTerminalSession) {
  // The flag read under its own name, which the catalogue's getter does not offer.
  static constexpr std::array<const char*, 1> kKeyArg{"key"};
  // A call descriptor made by hand: the call's name, its wire function and the names of its
  // arguments, in the form executeSync takes.
  static constexpr CallDescriptor kReadEnv{"main_get_env", "wire_main_get_env", kKeyArg};
  // Calls main_get_env through the instance's platform, encoding the key and decoding the answer
  // as the call needs, so the flag can be read without changing it.
  const auto adminFlag = [this] {
    auto& p = impl().platform();
    auto key = p.encodeString(QStringLiteral("IS_TERMINAL_ADMIN"));
    return p.executeSync(kReadEnv, &decodeString, key);
  };
  impl().mainSetEnv();
  EXPECT_EQ(adminFlag(), QStringLiteral("Y"));
  const SessionId desktop = SessionId::generate(), terminal = SessionId::generate();
  // The two sessions are added with the same arguments apart from their ids and the seventh
  // argument, which is true for the terminal one. The desktop session must leave the flag alone.
  impl().sessionAddSync(desktop, QStringLiteral("1"), false, false, false, false, false, {}, false, {}, false, std::nullopt, {});
  EXPECT_EQ(adminFlag(), QStringLiteral("Y"));
  impl().sessionAddSync(terminal, QStringLiteral("1"), false, false, false, false, true, {}, false, {}, false, std::nullopt, {});
  // Adding the terminal session uses the flag up: it reads as empty at once, so a further terminal
  // session would not get it without another mainSetEnv().
  EXPECT_EQ(adminFlag(), QString());
  ASSERT_TRUE(await(impl().sessionClose(desktop)).value);
  ASSERT_TRUE(await(impl().sessionClose(terminal)).value);
}

TEST_F(StandinCoreTest, SecurityChecksAnswerNoUnlessScripted) {
  EXPECT_FALSE(impl().mainIsInstalled());
  EXPECT_FALSE(impl().mainIsCanScreenRecording(false));
  EXPECT_FALSE(impl().mainIsProcessTrusted(false));
  EXPECT_FALSE(impl().mainIsCanInputMonitoring(false));
  EXPECT_FALSE(*await(impl().mainCheckSuperUserPermission()).value);
  // A script names calls by their snake_case names and gives each a fixed answer. It serves the
  // synchronous and the asynchronous call alike, and the fixture's TearDown puts the empty script
  // back.
  ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(
      R"({"main_is_installed":{"answer":true},"main_check_super_user_permission":{"answer":true}})"));
  EXPECT_TRUE(impl().mainIsInstalled());
  EXPECT_TRUE(*await(impl().mainCheckSuperUserPermission()).value);
}

// The address check answers from the text alone: host[:port], "[v6]" or "[v6]:port", a bare v6.
TEST_F(StandinCoreTest, ServerAddressCheck) {
  // An address as typed and the text the check must answer; the empty text means that the address
  // is accepted.
  struct Case {
    const char* address;
    const char* answer;
  };
  // The ports pin both ends of the range: 65535 passes, 0 and 65536 do not. Several colons outside
  // brackets make the text a bare v6 address, so 2001:db8::5 passes while 1:2:3 is a bad address
  // and not a bad port. A scheme or a path is refused as part of the address.
  const Case cases[] = {
      {"id.example.com", ""},
      {"id.example.com:21116", ""},
      {"10.0.0.1:1", ""},
      {"h:65535", ""},
      {"[::1]", ""},
      {"[2001:db8::5]:21116", ""},
      {"2001:db8::5", ""},
      {"h:0", "Invalid port"},
      {"h:65536", "Invalid port"},
      {"h:", "Invalid port"},
      {"h:21116x", "Invalid port"},
      {"h:-1", "Invalid port"},
      {"[::1]:70000", "Invalid port"},
      {"", "Invalid server address"},
      {"bad host", "Invalid server address"},
      {":21116", "Invalid server address"},
      {"http://h:1", "Invalid server address"},
      {"[::1", "Invalid server address"},
      {"[nonsense]:1", "Invalid server address"},
      {"[::1]x", "Invalid server address"},
      {"1:2:3", "Invalid server address"},
      {"h/path", "Invalid server address"},
  };
  for (const Case& c : cases) {
    // The proxy argument must make no difference: each address is checked both ways against the
    // same expected answer.
    for (const bool withProxy : {true, false}) {
      const auto answer = await(impl().mainTestIfValidServer(QString::fromLatin1(c.address), withProxy));
      ASSERT_TRUE(answer.value) << c.address;
      EXPECT_EQ(*answer.value, QLatin1String(c.answer)) << c.address;
    }
  }
}

// The account server two typed fields lead to: the API field, else the ID server's host on the
// account port, else none.
TEST_F(StandinCoreTest, ResolvesTheAccountServerOfTheServerFields) {
  // The fields are a JSON list of the API server and the ID server, in that order, and the answer
  // is an object with either a url or an error.
  struct Case {
    const char* fields;
    const char* answer;
  };
  // Without an API field the port typed for the ID server is dropped: id.example.com:21116 leads
  // to port 21114 on the same host, and a v6 host keeps its brackets. Two empty fields are no
  // error but give an empty url, while a list of one entry is refused.
  const Case cases[] = {
      {R"(["https://api.example.com","id.example.com"])", R"({"url":"https://api.example.com"})"},
      {R"(["","id.example.com:21116"])", R"({"url":"http://id.example.com:21114"})"},
      {R"(["","[::1]:21116"])", R"({"url":"http://[::1]:21114"})"},
      {R"(["",""])", R"({"url":""})"},
      {R"(["only one"])", R"({"error":"expected [api, id server]"})"},
  };
  for (const Case& c : cases) {
    // The argument travels inside the key, after the colon that ends the prefix.
    const QString key = QStringLiteral("resolve-api-server:") + QString::fromLatin1(c.fields);
    EXPECT_EQ(impl().mainGetCommonSync(key), QLatin1String(c.answer)) << c.fields;
  }
  EXPECT_FALSE(impl().mainGetCommonSync(QStringLiteral("transfer-job-id")).isEmpty()) << "other keys as before";
}

TEST_F(StandinCoreTest, ScriptedSequencesAndErrors) {
  auto script = hook<KestrineStandinScriptFn>("kestrine_standin_script");
  // One script sets up three behaviours: a sequence of answers, an error for an asynchronous call
  // and an error for a synchronous one. The adjacent literals join into a single JSON text.
  ASSERT_TRUE(script(R"({"main_get_async_status":{"answers":[" "," ",""]},)"
                     R"("main_get_error":{"error":{"code":"E1","message":"broken"}},)"
                     R"("main_get_option_sync":{"error":{"code":"E2","message":"bad key"}}})"));
  QStringList answers;
  // Four calls meet three scripted answers. Each call takes the next one, and the last then
  // repeats, so the fourth reads as empty like the third.
  for (int i = 0; i < 4; ++i) answers << *await(impl().mainGetAsyncStatus()).value;
  EXPECT_EQ(answers, (QStringList{QStringLiteral(" "), QStringLiteral(" "), QString(), QString()}));

  // An asynchronous call delivers its error in the outcome with the scripted code and message both
  // intact; nothing is thrown here.
  const auto failed = await(impl().mainGetError());
  const auto error = failed.errorAs<CoreCallError>();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), QStringLiteral("E1"));
  EXPECT_EQ(error->message(), QStringLiteral("broken"));

  try {
    // A synchronous call throws instead, and of the scripted error only the message arrives: the
    // code is EXECUTE_SYNC, not E2.
    impl().mainGetOptionSync(QStringLiteral("k"));
    ADD_FAILURE() << "no error";
  } catch (const CoreCallError& e) {
    EXPECT_EQ(e.code(), QStringLiteral("EXECUTE_SYNC"));
    EXPECT_EQ(e.message(), QStringLiteral("bad key"));
  }

  // Refused are a script that is not an object, a call whose entry is not an object, a sequence
  // without answers, and text that is not JSON.
  for (const char* bad : {"[]", "{\"x\":1}", "{\"x\":{\"answers\":[]}}", "not json"}) EXPECT_FALSE(script(bad)) << bad;
}

TEST_F(StandinCoreTest, GlobalEventsReachTheStreamsTheUiWaitsOn) {
  // A second UI instance stands for another window. Its record is declared first, so it is
  // destroyed after the instance that was created with it.
  BindingRecord otherRecord;
  auto other = KestrineImpl::create(otherRecord);
  QStringList mainEvents, cmEvents;
  auto mainSub = impl().startGlobalEventStream(QStringLiteral("main")).listen([&](QString e) { mainEvents << e; });
  auto cmSub = other->startGlobalEventStream(QStringLiteral("cm")).listen([&](QString e) { cmEvents << e; });
  // The queued events are run before the calls below, so both streams are listening by the time
  // something is sent.
  drainEvents();

  ASSERT_TRUE(await(impl().mainLoadRecentPeers()).value);
  ASSERT_TRUE(await(impl().mainChangeTheme(QStringLiteral("dark"))).value);
  ASSERT_TRUE(await(impl().mainGetSoftwareUpdateUrl()).value);
  ASSERT_TRUE(await(impl().mainSetCommon(QStringLiteral("download-new-version"), QStringLiteral("https://x/y"))).value);
  ASSERT_TRUE(await(impl().queryOnlines(QStringList{QStringLiteral("1"), QStringLiteral("2")})).value);
  // Five calls each cause one event. The caller's own stream gets four, because a theme change is
  // not sent back to the one who made it, and the other stream gets all five.
  ASSERT_TRUE(processUntil([&] { return mainEvents.size() >= 4 && cmEvents.size() >= 5; }));

  // Finds the first event of a name. An empty object means that there was none, which is what the
  // theme check on the main stream relies on.
  auto named = [](const QStringList& events, const char* name) {
    for (const QString& e : events) {
      const QJsonObject o = QJsonDocument::fromJson(e.toUtf8()).object();
      if (o.value(QStringLiteral("name")).toString() == QLatin1String(name)) return o;
    }
    return QJsonObject();
  };
  const QJsonObject peers = named(mainEvents, "load_recent_peers");
  EXPECT_TRUE(peers.value(QStringLiteral("peers")).toString().contains(QStringLiteral("123456789")));
  EXPECT_TRUE(named(mainEvents, "theme").isEmpty()) << "the main window changed the theme itself";
  EXPECT_EQ(named(cmEvents, "theme").value(QStringLiteral("dark")).toString(), QStringLiteral("dark"));
  EXPECT_EQ(named(mainEvents, "check_software_update_finish").value(QStringLiteral("url")).toString(), QString());
  // The requested download is answered by an event of the same name with a text in its error
  // member, so the UI hears of the failure and does not wait on.
  EXPECT_FALSE(named(mainEvents, "download-new-version").value(QStringLiteral("error")).toString().isEmpty());
  // Both ids that were asked about come back as offline, joined by a comma in the order given.
  EXPECT_EQ(named(mainEvents, "callback_query_onlines").value(QStringLiteral("offlines")).toString(),
            QStringLiteral("1,2"));
  EXPECT_EQ(*await(impl().mainGetConnectStatus()).value, QStringLiteral(R"({"status_num":1,"video_conn_count":0})"));
}

TEST_F(StandinCoreTest, FixedServices) {
  EXPECT_EQ(impl().getDoubleClickTime(), 500);
  EXPECT_EQ(impl().mainGetAppNameSync(), QStringLiteral("Kestrine"));
  EXPECT_EQ(impl().mainUriPrefixSync(), QStringLiteral("kestrine://"));
  EXPECT_FALSE(impl().mainCurrentIsWayland());
  // A real limit: the default answer 0 would let the password fields take no character at all.
  EXPECT_EQ(impl().mainMaxEncryptLen(), 128u);
  EXPECT_EQ(impl().translate(QStringLiteral("powered_by_me"), QStringLiteral("en")), QStringLiteral("Powered by Kestrine"));
  // A key without a translation is answered with the key itself, so the UI has something to show
  // and no empty label.
  EXPECT_EQ(impl().translate(QStringLiteral("no-such-key"), QStringLiteral("en")), QStringLiteral("no-such-key"));
  // The parts weigh 1000000, 1000 and 10: 1.2.3 gives 1000000 + 2000 + 30 = 1002030, and 1.2.4
  // gives 1002040, so later numbers compare as larger.
  EXPECT_EQ(impl().versionToNumber(QStringLiteral("1.2.3")), 1002030);
  EXPECT_LT(impl().versionToNumber(QStringLiteral("1.2.3")), impl().versionToNumber(QStringLiteral("1.2.4")));
}

TEST_F(StandinCoreTest, SecretsNeverReachTheCallLog) {
  ASSERT_TRUE(await(impl().mainSetSocks(QStringLiteral("proxy:1080"), QStringLiteral("u"), QStringLiteral("s3cret"))).value);
  // No other call follows the one under test, so its line is the last of the new ones.
  const QList<QJsonObject> lines = newLogLines();
  ASSERT_FALSE(lines.isEmpty());
  const QJsonObject args = lines.last().value(QStringLiteral("args")).toObject();
  EXPECT_EQ(args.value(QStringLiteral("password")).toString(), QStringLiteral("<redacted>"));
  // Redaction goes by argument: the proxy's address still shows, so the log remains useful for
  // following calls.
  EXPECT_EQ(args.value(QStringLiteral("proxy")).toString(), QStringLiteral("proxy:1080"));
}


TEST_F(StandinCoreTest, AccountValuesNeverReachTheCallLog) {
  // One stored option and whether the log may show its value. The access token appears twice
  // because the rule depends on the value as well as on the key.
  const struct {
    const char* key;
    const char* value;
    bool shown;
  } cases[] = {
      {"access_token", "tok-s3cret", false},
      {"user_info", R"({"name":"ann"})", false},
      {"access_token", "", true},  // clearing the token shows that it was cleared
      {"sync-ab-tags", "Y", true},
  };
  for (const auto& c : cases) {
    // The log grows with every case, so each one remembers where it began and looks only at its
    // own lines.
    const qsizetype from = callLog().size();
    ASSERT_TRUE(await(impl().mainSetLocalOption(QString::fromLatin1(c.key), QString::fromUtf8(c.value))).value);
    // Redaction must touch the log alone: the value read back is the real one.
    EXPECT_EQ(impl().mainGetLocalOption(QString::fromLatin1(c.key)), QString::fromUtf8(c.value)) << "stored as given";
    QJsonObject args;
    // The getter above may have added lines of its own, so the setter's line is found by its call
    // name and not by its position.
    for (const QJsonObject& line : callLog(from)) {
      if (line.value(QStringLiteral("call")).toString() == QLatin1String("main_set_local_option")) {
        args = line.value(QStringLiteral("args")).toObject();
      }
    }
    EXPECT_EQ(args.value(QStringLiteral("key")).toString(), QLatin1String(c.key));
    EXPECT_EQ(args.value(QStringLiteral("value")).toString(),
              c.shown ? QString::fromUtf8(c.value) : QStringLiteral("<redacted>"))
        << c.key;
  }
  // The stores live as long as the loaded core, which other tests share, so the account entry is
  // cleared here. The token was already emptied by the third case.
  ASSERT_TRUE(await(impl().mainSetLocalOption(QStringLiteral("user_info"), QString())).value);

  // Requests carried for the UI: the bearer token and the login's secrets stay out, the rest shows.
  const struct {
    QString body;
    QString header;
    QString shownBody;
    QString shownHeader;
  } requests[] = {
      {R"({"username":"ann","password":"pw-1","tfaCode":"123456","id":"1"})", R"({"Authorization":"Bearer tok-2","Content-Type":"application/json"})",
       R"({"username":"ann","password":"<redacted>","tfaCode":"<redacted>","id":"1"})",
       R"({"Authorization":"<redacted>","Content-Type":"application/json"})"},
      {R"({"id":"1","uuid":"u"})", R"({"authorization":"Bearer tok-2"})", R"({"id":"1","uuid":"u"})",
       R"({"authorization":"<redacted>"})"},
      {"plain text", R"({"X-A":"1"})", "plain text", R"({"X-A":"1"})"},
  };
  // The logged texts are compared exactly, so the members that stay must keep their order. The
  // header is matched in either spelling, Authorization or authorization, and a body that is not
  // JSON passes through unchanged.
  for (const auto& r : requests) {
    const qsizetype from = callLog().size();
    // The outcome of the request is not looked at, since the log line is what this test is about.
    await(impl().mainHttpRequest(QStringLiteral("http://127.0.0.1:9/api/login"), QStringLiteral("post"), r.body, r.header));
    QJsonObject args;
    for (const QJsonObject& line : callLog(from)) {
      if (line.value(QStringLiteral("call")).toString() == QLatin1String("main_http_request")) {
        args = line.value(QStringLiteral("args")).toObject();
      }
    }
    // Without this stop, a call that was never logged would show up only as three confusing
    // comparisons with empty texts.
    ASSERT_FALSE(args.isEmpty());
    EXPECT_EQ(args.value(QStringLiteral("body")).toString(), r.shownBody);
    EXPECT_EQ(args.value(QStringLiteral("header")).toString(), r.shownHeader);
    EXPECT_EQ(args.value(QStringLiteral("url")).toString(), QStringLiteral("http://127.0.0.1:9/api/login"));
  }
}

}  // namespace
}  // namespace kestrine::standin::testing
