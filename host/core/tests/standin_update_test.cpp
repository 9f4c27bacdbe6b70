// The stand-in core's update keys against a release served on 127.0.0.1: the signed metadata is
// checked with a key pair made here, the artifact is downloaded, resumed, refused or cancelled,
// and nothing is ever installed.
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>

#include "local_http_server.h"
#include "release_signing.h"
#include "standin_fixture.h"

namespace kestrine::standin::testing {
namespace {

using kestrine::ui::utils::testing::LocalHttpServer;
using kestrine::ui::utils::testing::SeenRequest;
using OJson = nlohmann::ordered_json;

// The host is this machine but the scheme is HTTPS; configure() gives the core a release_origin,
// which takes the place of scheme and host when it fetches, so the requests reach the local
// server.
const QString kUpdateUrl = QStringLiteral("https://127.0.0.1/kestrine/kestrine/releases/tag/v1.6.0");
// The signed metadata must name an artifact below this prefix; the v1.5.0 case shows that another
// tag on the same host is refused.
const std::string kPrefix = "https://127.0.0.1/kestrine/kestrine/releases/download/v1.6.0/";
const std::string kFileName = "Kestrine-1.6.0-x86_64.dmg";
const QString kArtifactUrl = QString::fromStdString(kPrefix + kFileName);
// The path part of kPrefix. serve() matches requests against it, so the two must change together.
constexpr const char* kReleasePath = "/kestrine/kestrine/releases/download/v1.6.0/";
// The limit of each single wait, not of a whole test.
constexpr int kLimitMs = 60000;

// A file that a cut at any point leaves recognisably partial.
QByteArray artifactBytes() {
  // The same bytes on every run: x wraps modulo 2^32 and its top byte is kept, so from 12345 the
  // first x is 3554416254 and the first byte 0xD3. The 300000 bytes exceed every cut used below
  // (4096, 50000 and 70000).
  QByteArray bytes;
  uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) {
    x = x * 1103515245u + 12345u;
    bytes.append(static_cast<char>(x >> 24));
  }
  return bytes;
}

std::string sha256Hex(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

OJson metadataFor(const QByteArray& artifact) {
  // Size and digest are both taken from the bytes given, so the metadata agrees with the artifact
  // until a case alters one of them.
  return releaseMetadata(kPrefix, kFileName, static_cast<std::uint64_t>(artifact.size()), sha256Hex(artifact));
}

// The fixture is both sides of the update: the release, with fault switches that serve() reads at
// each request, and the caller of the core. A test sets switches, calls verify(), then start(),
// then settle(), and looks at the files and at the events in received_. A changed switch takes
// effect from the next request.
class StandinUpdateTest : public StandinTest {
 public:  // the cases' arrangements reach in through a reference
  void SetUp() override {
    StandinTest::SetUp();
    // sodium_init answers 0 the first time and 1 when it was already done, as in a later test of
    // the same process; only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    // Only a path is made here. The download test checks the mode of the folder afterwards, so
    // creating it here would spoil that check.
    folder_ = dir_.filePath(QStringLiteral("updates"));
    artifact_ = artifactBytes();
    publish(metadataFor(artifact_).dump());
    server_.onRequest = [this](LocalHttpServer&, QList<SeenRequest>& all) { serve(all.back()); };
    // Each global event is kept in order of arrival; event() searches this list from a position
    // the caller noted earlier.
    events_ = impl().startGlobalEventStream(QStringLiteral("main")).listen([this](QString e) {
      received_ << QJsonDocument::fromJson(e.toUtf8()).object();
    });
    configure(key_.publicText());
  }
  void TearDown() override {
    // With hold_ set, serve() leaves replies unfinished. abort() closes those sockets at once,
    // without waiting for anything still to be written.
    for (QTcpSocket* held : held_) held->abort();
    events_.cancel();
    StandinTest::TearDown();
  }

  // Sends the whole "update" object each time, which is how the loop over refusals undoes what the
  // case before it configured.
  void configure(const std::string& publicKey) {
    OJson update = {{"release_host", "127.0.0.1"},
                    {"release_origin", server_.url(QString()).toStdString()},
                    {"folder", folder_.toStdString()}};
    // With an empty text the field is left out, and the core falls back on the key it was built
    // with, which did not sign anything made here.
    if (!publicKey.empty()) update["public_key"] = publicKey;
    // A failed ASSERT in a helper leaves only the helper; the test that called configure() goes
    // on, marked as failed.
    ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(OJson{{"update", update}}.dump().c_str()));
  }
  void publish(const std::string& metadata) {
    // The signature covers these exact bytes, so metadata_ and signature_ are set as a pair. A
    // case that wants a bad signature changes one of them afterwards.
    metadata_ = QByteArray::fromStdString(metadata);
    signature_ = QByteArray::fromStdString(key_.sign(metadata));
  }

  // The release: its two metadata files and the artifact, with the faults a test asks for.
  void serve(const SeenRequest& r) {
    const QByteArray path = r.path;
    // A path already under /moved is not redirected again, so a client that did follow would get a
    // 404 below instead of a loop, and its request would show in server_.requests.
    if (redirect_ && !path.startsWith("/moved")) {
      return server_.reply(r, 302, "", "Location: " + server_.url(QStringLiteral("/moved") + path).toUtf8() + "\r\n");
    }
    if (path == QByteArray(kReleasePath) + "kestrine-update.json") return server_.reply(r, metadataStatus_, metadata_);
    if (path == QByteArray(kReleasePath) + "kestrine-update.json.sig") return server_.reply(r, 200, signature_);
    if (path != QByteArray(kReleasePath) + QByteArray::fromStdString(kFileName)) return server_.reply(r, 404, "");
    // An empty served_ stands for "serve the artifact", so an empty body cannot be asked for this
    // way.
    const QByteArray body = served_.isEmpty() ? artifact_ : served_;
    qsizetype from = 0;
    const QByteArray range = r.headers.value("range");
    // Only the open form is understood: "bytes=70000-" has 12 characters, so mid(6, 5) gives
    // 70000. Any other form, or ranges_ switched off, leaves from at 0 and the whole body goes out
    // with status 200.
    if (ranges_ && range.startsWith("bytes=") && range.endsWith("-")) from = range.mid(6, range.size() - 7).toLongLong();
    const QByteArray rest = body.mid(from);
    QByteArray head = (from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n");
    if (from > 0) {
      // The last position is inclusive: a resume at 70000 of 300000 bytes is announced as
      // 70000-299999/300000, with a Content-Length of 230000.
      head += "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(body.size() - 1) + "/" +
              QByteArray::number(body.size()) + "\r\n";
    }
    head += "Content-Length: " + QByteArray::number(rest.size()) + "\r\nConnection: close\r\n\r\n";
    // hold_ wins when both are set and stays on until the test clears it; cutAt_ counts from the
    // first byte sent in this reply, not from the start of the file.
    if (cutAt_ > 0 || hold_) {
      // The announced length never arrives: cut after a part, or held open until the test ends.
      r.socket->write(head + rest.left(hold_ ? 4096 : cutAt_));
      r.socket->flush();
      if (hold_) {
        held_ << r.socket;
      } else {
        // disconnectFromHost() lets the bytes already written go out before it closes, so the
        // client receives the full cutAt_ bytes and then the end.
        r.socket->disconnectFromHost();
      }
      // A cut serves one request only, so the next try can run to its end without the test
      // changing anything.
      cutAt_ = 0;
      return;
    }
    r.socket->write(head + rest);
    r.socket->flush();
    r.socket->disconnectFromHost();
  }

  template <typename T>
  Outcome<T> awaitLong(QCoro::Task<T> task) {
    // The outcome is shared with the collector because a task may finish after the wait has given
    // up and this function has returned. On a timeout the caller gets the outcome as it stands
    // then.
    auto out = std::make_shared<Outcome<T>>();
    collect(std::move(task), out);
    waitFor([&] { return out->done; });
    return *out;
  }
  // The predicate runs again for the return value even after it held in the loop, so it must bear
  // being repeated. The last call also counts a condition met just as the time ran out.
  bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(kLimitMs);
    while (!done() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return done();
  }

  QString verify() {
    // A refusal comes back as a value starting with "error:", not as an exception, so a value is
    // expected either way. Verification also admits the artifact's address for start().
    auto out = awaitLong(impl().mainGetCommon(QStringLiteral("verified-download-url-") + kUpdateUrl));
    EXPECT_TRUE(out.value.has_value());
    return out.value.value_or(QString());
  }
  // The first event of that name from the `from`th on.
  QJsonObject event(const char* name, qsizetype from) {
    // Stays an empty object when no such event comes in time, so its fields then read as empty
    // text.
    QJsonObject found;
    waitFor([&] {
      for (qsizetype i = from; i < received_.size(); ++i) {
        // The comma expression stores the event and then answers true to waitFor.
        if (received_[i].value(QStringLiteral("name")).toString() == QLatin1String(name)) return found = received_[i], true;
      }
      return false;
    });
    return found;
  }
  // Starts a download of the verified address and answers its id ("" when refused).
  QString start(const QString& url = kArtifactUrl) {
    // Noted before the call, since the event may arrive while the call is still awaited; events of
    // earlier starts are skipped.
    const qsizetype from = received_.size();
    EXPECT_TRUE(awaitLong(impl().mainSetCommon(QStringLiteral("download-new-version"), url)).value);
    // The whole event is kept so that a test can read the error of a refused start.
    lastStart_ = event("download-new-version", from);
    return lastStart_.value(QStringLiteral("id")).toString();
  }
  QJsonObject data(const QString& id) {
    // For an id the core does not know the answer is plain text, not JSON, and this gives an empty
    // object.
    return QJsonDocument::fromJson(impl().mainGetCommonSync(QStringLiteral("download-data-") + id).toUtf8()).object();
  }
  // The progress once finished or failed.
  QJsonObject settle(const QString& id) {
    QJsonObject last;
    EXPECT_TRUE(waitFor([&] {
      last = data(id);
      // A missing "error" is undefined, not null, so an unknown id ends the wait at once instead
      // of using up the minute. A running download must therefore report an explicit null.
      return last.value(QStringLiteral("finished")).toBool() || !last.value(QStringLiteral("error")).isNull();
    })) << QJsonDocument(last).toJson().toStdString();
    return last;
  }

  QString finalPath() const { return folder_ + "/" + QString::fromStdString(kFileName); }
  // Must equal the name the core itself chooses, for example ".Kestrine-1.6.0-x86_64.dmg.download"
  // beside the final file; otherwise the checks that it is gone would pass for nothing.
  QString temporaryPath() const { return folder_ + "/." + QString::fromStdString(kFileName) + ".download"; }
  QByteArray read(const QString& path) const {
    QFile f(path);
    // A file that cannot be opened reads as empty, which never equals the artifact.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  bool exists(const QString& path) const {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link counts as present even when its target is
    // missing.
    return ::lstat(path.toUtf8().constData(), &st) == 0;
  }
  // One entry for each request of the artifact, in order; an empty entry is a request without a
  // Range header.
  QList<QByteArray> artifactRanges() const {
    QList<QByteArray> out;
    for (const SeenRequest& r : server_.requests)
      if (r.path.endsWith(QByteArray::fromStdString(kFileName))) out << r.headers.value("range");
    return out;
  }

  QTemporaryDir dir_;
  QString folder_;
  KeyPair key_;
  QByteArray artifact_;
  QByteArray served_;  // a body other than the artifact, when set
  QByteArray metadata_;
  QByteArray signature_;
  int metadataStatus_ = 200;
  bool ranges_ = true;
  bool redirect_ = false;
  qsizetype cutAt_ = 0;
  bool hold_ = false;
  QList<QTcpSocket*> held_;
  LocalHttpServer server_;
  QList<QJsonObject> received_;
  QJsonObject lastStart_;
  // Declared last and so destroyed first, before received_, which its callback fills.
  StreamSubscription events_;
};

TEST_F(StandinUpdateTest, VerificationAnswersTheSignedArtifactOrTheExactRefusal) {
  EXPECT_EQ(verify(), kArtifactUrl);

  KeyPair other;
  struct Case {
    const char* what;
    std::function<void(StandinUpdateTest&)> arrange;
    const char* answer;
  } cases[] = {
      {"metadata changed after signing",
       [](StandinUpdateTest& t) { t.metadata_.replace("1.6.0-x86_64", "1.6.0-x86_65"); },
       "error:invalid update metadata signature"},
      {"signed with another key",
       [&](StandinUpdateTest& t) { t.signature_ = QByteArray::fromStdString(other.sign(t.metadata_.toStdString())); },
       "error:invalid update metadata signature"},
      {"the build's key trusts no key made here", [](StandinUpdateTest& t) { t.configure(""); },
       "error:invalid update metadata signature"},
      {"unknown key id",
       [&](StandinUpdateTest& t) {
         // The key is the right one and only the id differs, so the refusal must name the id and
         // not the signature.
         t.signature_ = QByteArray::fromStdString(t.key_.sign(t.metadata_.toStdString(), "2020-other"));
       },
       "error:unsupported update signature key"},
      {"digest field malformed",
       [](StandinUpdateTest& t) {
         // Published again through a valid signature, so it is the field's own check that refuses.
         OJson m = metadataFor(t.artifact_);
         m["artifacts"][0]["sha256"] = "not-a-digest";
         t.publish(m.dump());
       },
       "error:invalid update artifact sha256"},
      {"artifact outside the release prefix",
       [](StandinUpdateTest& t) {
         OJson m = metadataFor(t.artifact_);
         m["artifacts"][0]["url"] = "https://127.0.0.1/kestrine/kestrine/releases/download/v1.5.0/" + kFileName;
         t.publish(m.dump());
       },
       "error:update artifact URL is outside expected release prefix"},
      {"metadata missing", [](StandinUpdateTest& t) { t.metadataStatus_ = 404; },
       "error:Failed to download update metadata sidecar: HTTP status 404"},
      {"plain HTTP to another machine, refused before any connection",
       [](StandinUpdateTest& t) {
         // Written out in full because configure() would always point the origin at the local
         // server.
         const OJson update = {{"public_key", t.key_.publicText()}, {"release_host", "127.0.0.1"},
                               {"release_origin", "http://example.invalid:8080"}, {"folder", t.folder_.toStdString()}};
         ASSERT_TRUE(hook<KestrineStandinScriptFn>("kestrine_standin_script")(OJson{{"update", update}}.dump().c_str()));
       },
       "error:Refusing to fetch an address that is neither HTTPS nor on this machine: "
       "http://example.invalid:8080/kestrine/kestrine/releases/download/v1.6.0/kestrine-update.json"},
  };
  for (const Case& c : cases) {
    // All that a case may have changed is set back before the next arranges its fault, so each
    // refusal has a single cause.
    publish(metadataFor(artifact_).dump());
    metadataStatus_ = 200;
    configure(key_.publicText());
    c.arrange(*this);
    EXPECT_EQ(verify(), QLatin1String(c.answer)) << c.what;
  }

  // A redirect may lead only to HTTPS: plain HTTP is refused even on this machine.
  configure(key_.publicText());
  redirect_ = true;
  const QString redirected = verify();
  EXPECT_TRUE(redirected.startsWith(QStringLiteral("error:"))) << redirected.toStdString();
  EXPECT_EQ(server_.requests.last().path, QByteArray(kReleasePath) + "kestrine-update.json") << "never followed";
  redirect_ = false;

  const QString elsewhere = QStringLiteral("https://example.com/kestrine/kestrine/releases/tag/v1.6.0");
  auto out = awaitLong(impl().mainGetCommon(QStringLiteral("verified-download-url-") + elsewhere));
  EXPECT_EQ(out.value.value_or(QString()), "error:Update URL is not a GitHub HTTPS release URL: " + elsewhere);
}

TEST_F(StandinUpdateTest, DownloadFinishesUnderItsFinalNameAndIsNeverInstalled) {
  ASSERT_EQ(verify(), kArtifactUrl);
  const QString id = start();
  ASSERT_FALSE(id.isEmpty()) << QJsonDocument(lastStart_).toJson().toStdString();
  const QJsonObject done = settle(id);
  EXPECT_TRUE(done.value(QStringLiteral("finished")).toBool());
  EXPECT_TRUE(done.value(QStringLiteral("error")).isNull());
  EXPECT_EQ(done.value(QStringLiteral("total_size")).toInteger(), artifact_.size());
  EXPECT_EQ(done.value(QStringLiteral("downloaded_size")).toInteger(), artifact_.size());
  EXPECT_EQ(read(finalPath()), artifact_);
  EXPECT_FALSE(exists(temporaryPath()));
  struct stat st {};
  ASSERT_EQ(::stat(folder_.toUtf8().constData(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "a private folder";
  EXPECT_EQ(artifactRanges(), QList<QByteArray>{QByteArray()}) << "one request, from the first byte";

  // Forgotten once finished; the file stays for "update-me", which installs nothing and says so.
  ASSERT_TRUE(awaitLong(impl().mainSetCommon(QStringLiteral("remove-downloader"), id)).value);
  EXPECT_EQ(impl().mainGetCommonSync(QStringLiteral("download-data-") + id), QStringLiteral("error:Downloader not found"));
  EXPECT_EQ(read(finalPath()), artifact_);
  const qsizetype from = received_.size();
  ASSERT_TRUE(awaitLong(impl().mainSetCommon(QStringLiteral("update-me"), kArtifactUrl)).value);
  const QString error = event("update-me", from).value(QStringLiteral("error")).toString();
  EXPECT_TRUE(error.startsWith(QStringLiteral("The stand-in core installs nothing"))) << error.toStdString();
  EXPECT_EQ(read(finalPath()), artifact_);

  // A file changed on disk since is not spoken of as the checked update.
  QFile changed(finalPath());
  // ReadWrite does not truncate: the first byte turns from 0xD3 to "X" and the size stays 300000,
  // so only a check of the content can notice the change.
  ASSERT_TRUE(changed.open(QIODevice::ReadWrite));
  changed.write("X");
  changed.close();
  const qsizetype again = received_.size();
  ASSERT_TRUE(awaitLong(impl().mainSetCommon(QStringLiteral("update-me"), kArtifactUrl)).value);
  EXPECT_TRUE(event("update-me", again).value(QStringLiteral("error")).toString().contains(QStringLiteral("no longer matches")));
}

TEST_F(StandinUpdateTest, ACutTransferResumesByRangeOrRestartsToTheRightFile) {
  for (bool serverRanges : {true, false}) {
    SCOPED_TRACE(serverRanges ? "server answers ranges" : "server ignores Range");
    // Without this the second round would find the finished file of the first, and without
    // clearing the requests artifactRanges() would count both rounds.
    QDir(folder_).removeRecursively();
    server_.requests.clear();
    ranges_ = serverRanges;
    // The metadata requests are answered before serve() looks at cutAt_, so verify() does not use
    // up the cut.
    cutAt_ = 70000;
    ASSERT_EQ(verify(), kArtifactUrl);
    const QString first = start();
    ASSERT_FALSE(first.isEmpty());
    const QJsonObject cut = settle(first);
    EXPECT_FALSE(cut.value(QStringLiteral("error")).toString().isEmpty());
    EXPECT_FALSE(cut.value(QStringLiteral("finished")).toBool());
    EXPECT_FALSE(exists(finalPath()));
    EXPECT_EQ(read(temporaryPath()), artifact_.left(70000)) << "what arrived is kept for the next try";

    ASSERT_EQ(verify(), kArtifactUrl);
    const QString second = start();
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(second, first);
    const QJsonObject done = settle(second);
    EXPECT_TRUE(done.value(QStringLiteral("finished")).toBool()) << QJsonDocument(done).toJson().toStdString();
    // When Range is ignored, all 300000 bytes come again; adding them to the 70000 kept would give
    // 370000, so the partial file has to be started over.
    EXPECT_EQ(read(finalPath()), artifact_);
    EXPECT_FALSE(exists(temporaryPath()));
    // The second request is the same in both rounds; only the server's answer differs.
    EXPECT_EQ(artifactRanges(), (QList<QByteArray>{QByteArray(), QByteArray("bytes=70000-")}));
  }
}

TEST_F(StandinUpdateTest, ALongerBodyAWrongDigestOrALinkAtTheTemporaryNameLeaveNoFile) {
  // Lies beside the updates folder, not in it, so clearing the folder between cases does not touch
  // it.
  const QString outside = dir_.filePath(QStringLiteral("outside.txt"));
  struct Case {
    const char* what;
    std::function<void(StandinUpdateTest&)> arrange;
    const char* error;
  } cases[] = {
      {"longer body", [](StandinUpdateTest& t) { t.served_ = t.artifact_ + "trailing"; }, "size mismatch"},
      {"wrong digest",
       [](StandinUpdateTest& t) {
         t.served_ = t.artifact_;
         // The copy gets its own storage on this write, so artifact_ keeps its bytes. XOR with a
         // nonzero value always changes the byte, while the size stays right and leaves the digest
         // as the only difference.
         t.served_[100] = static_cast<char>(t.served_[100] ^ 0x55);
       },
       "SHA256 mismatch"},
      {"link at the temporary name",
       [&](StandinUpdateTest& t) {
         // The folder must exist before the download so that the link can already wait at the
         // temporary name.
         QDir().mkpath(t.folder_);
         ::chmod(t.folder_.toUtf8().constData(), 0700);
         QFile f(outside);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("keep me");
         f.close();
         ASSERT_EQ(::symlink(outside.toUtf8().constData(), t.temporaryPath().toUtf8().constData()), 0);
       },
       "symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs before arrange, since the link case puts its link into this folder.
    QDir(folder_).removeRecursively();
    served_.clear();
    c.arrange(*this);
    // Verification succeeds in all three cases: the metadata is sound and the fault lies in the
    // body or on the disk.
    ASSERT_EQ(verify(), kArtifactUrl);
    const QString id = start();
    ASSERT_FALSE(id.isEmpty());
    const QJsonObject failed = settle(id);
    EXPECT_TRUE(failed.value(QStringLiteral("error")).toString().contains(QLatin1String(c.error)))
        << QJsonDocument(failed).toJson().toStdString();
    EXPECT_FALSE(failed.value(QStringLiteral("finished")).toBool());
    EXPECT_FALSE(exists(finalPath()));
    EXPECT_FALSE(exists(temporaryPath()));
    const qsizetype from = received_.size();
    ASSERT_TRUE(awaitLong(impl().mainSetCommon(QStringLiteral("update-me"), kArtifactUrl)).value);
    EXPECT_TRUE(event("update-me", from).value(QStringLiteral("error")).toString().contains(QStringLiteral("only an update it verified and downloaded")));
  }
  EXPECT_EQ(read(outside), QByteArray("keep me")) << "the link was never followed";
}

TEST_F(StandinUpdateTest, CancelRemovesThePartialFileAndForgetsTheDownload) {
  hold_ = true;
  ASSERT_EQ(verify(), kArtifactUrl);
  const QString id = start();
  ASSERT_FALSE(id.isEmpty());
  // Some bytes have arrived and the rest never will, so the cancel is sure to meet a running
  // transfer.
  ASSERT_TRUE(waitFor([&] { return data(id).value(QStringLiteral("downloaded_size")).toInteger() > 0; }));
  EXPECT_TRUE(data(id).value(QStringLiteral("total_size")).toInteger() == artifact_.size());
  EXPECT_TRUE(exists(temporaryPath()));

  ASSERT_TRUE(awaitLong(impl().mainSetCommon(QStringLiteral("cancel-downloader"), id)).value);
  QString answer;
  // The running transfer may still be winding down when the cancel call returns, so its
  // disappearance is waited for.
  EXPECT_TRUE(waitFor([&] {
    answer = awaitLong(impl().mainGetCommon(QStringLiteral("download-data-") + id)).value.value_or(QString());
    return answer == QLatin1String("error:Downloader not found");
  })) << answer.toStdString();
  EXPECT_FALSE(exists(temporaryPath()));
  EXPECT_FALSE(exists(finalPath()));
  EXPECT_EQ(impl().mainGetCommonSync(QStringLiteral("download-data-") + id), QStringLiteral("error:Downloader not found"));

  // A transfer that was cut has stopped already: its cancel removes what it left.
  hold_ = false;
  // hold_ had to be cleared first, as serve() prefers it to a cut.
  cutAt_ = 50000;
  // Started without another verify(): the cancel did not withdraw the address verified above.
  const QString cut = start();
  ASSERT_FALSE(cut.isEmpty());
  EXPECT_FALSE(settle(cut).value(QStringLiteral("error")).toString().isEmpty());
  EXPECT_TRUE(exists(temporaryPath()));
  ASSERT_TRUE(awaitLong(impl().mainSetCommon(QStringLiteral("cancel-downloader"), cut)).value);
  // No wait here, unlike above: with nothing running, the download must be forgotten by the time
  // the call returns.
  EXPECT_EQ(impl().mainGetCommonSync(QStringLiteral("download-data-") + cut), QStringLiteral("error:Downloader not found"));
  EXPECT_FALSE(exists(temporaryPath()));
}

TEST_F(StandinUpdateTest, OnlyAnAddressTheCoreVerifiedIsDownloaded) {
  ASSERT_EQ(verify(), kArtifactUrl);
  // Under the right release prefix but not the file the metadata names, so a check of the prefix
  // alone would let it through.
  const QString planted = QStringLiteral("https://127.0.0.1/kestrine/kestrine/releases/download/v1.6.0/Other.dmg");
  EXPECT_TRUE(start(planted).isEmpty());
  EXPECT_TRUE(lastStart_.value(QStringLiteral("error")).toString().contains(QStringLiteral("verified")));
  EXPECT_TRUE(artifactRanges().isEmpty()) << "nothing was fetched";
  // The folder may have been created, as long as nothing is in it.
  EXPECT_FALSE(QDir(folder_).exists() && !QDir(folder_).isEmpty());
  EXPECT_EQ(impl().mainGetCommonSync(QStringLiteral("download-data-999999")), QStringLiteral("error:Downloader not found"));
}

TEST_F(StandinUpdateTest, InstallCallsInstallNothingAndTheirPathStaysData) {
  // The space and the semicolon would split the text if a shell ever read it; the log below must
  // show it whole.
  const QString path = QStringLiteral("/tmp/a b; touch x");
  auto installed = awaitLong(impl().installInstallMe(QStringLiteral(" desktopicon"), path));
  // These calls fail with a CoreCallError, unlike the "error:" texts answered by mainGetCommon.
  const auto error = installed.errorAs<CoreCallError>();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message(), QStringLiteral("The stand-in core installs nothing"));
  const auto ran = awaitLong(impl().installRunWithoutInstall()).errorAs<CoreCallError>();
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(ran->message().startsWith(QStringLiteral("The stand-in core runs nothing")));

  const QList<QJsonObject> lines = newLogLines();
  ASSERT_FALSE(lines.isEmpty());
  const auto call = std::find_if(lines.begin(), lines.end(), [](const QJsonObject& l) {
    return l.value(QStringLiteral("call")).toString() == QLatin1String("install_install_me");
  });
  ASSERT_NE(call, lines.end());
  const QJsonObject args = call->value(QStringLiteral("args")).toObject();
  EXPECT_EQ(args.value(QStringLiteral("path")).toString(), path);
  // The leading space is part of the value and must survive.
  EXPECT_EQ(args.value(QStringLiteral("options")).toString(), QStringLiteral(" desktopicon"));

  EXPECT_EQ(awaitLong(impl().mainGetCommon(QStringLiteral("is-printer-installed"))).value.value_or(QString()),
            QStringLiteral("false"));
}

}  // namespace
}  // namespace kestrine::standin::testing
