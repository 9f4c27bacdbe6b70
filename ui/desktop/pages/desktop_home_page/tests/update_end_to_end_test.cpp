// The update card's download from end to end: the dialogs over the stand-in core's real update
// keys, which verify a release signed here and download it from a server on 127.0.0.1. The
// server holds or cuts the artifact's body where a test says, so every mid-transfer state is
// reached by the test's own hand, never by timing.
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include "common/overlay_dialogs.h"
#include "desktop/widgets/update_progress/update_dialogs.h"
#include "desktop/widgets/update_progress/update_flow.h"
#include "desktop/widgets/update_progress/update_progress.h"
#include "dialog_test_support.h"
#include "local_http_server.h"
#include "manual_clock.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"
#include "release_signing.h"
#include "ui_test_fixture.h"
#include "update_dialogs_fixture.h"

namespace kestrine::ui::update::testing {
namespace {

using namespace kestrine::ui::testing;
using standin::testing::KeyPair;
using utils::testing::LocalHttpServer;
using utils::testing::SeenRequest;

const QString kUpdateUrl = QStringLiteral("https://127.0.0.1/kestrine/kestrine/releases/tag/v1.6.0");
const std::string kPrefix = "https://127.0.0.1/kestrine/kestrine/releases/download/v1.6.0/";
const std::string kFileName = "Kestrine-1.6.0-x86_64.dmg";
const QString kArtifactUrl = QString::fromStdString(kPrefix + kFileName);
// This is the path part of kPrefix, so the two must change together: serve() matches requests
// against this one, while the metadata and the expected core calls are built from kPrefix.
const QByteArray kReleasePath = "/kestrine/kestrine/releases/download/v1.6.0/";
constexpr qsizetype kArtifactSize = 300000;
// Works out to 120000 of 300000 bytes. That ratio is the same double as the literal 0.4, which
// matters because progressAt() compares with ==; a new size or fraction needs a new expected value
// there.
constexpr qsizetype kHeldAt = kArtifactSize * 2 / 5;  // 40 %
// Network, threads and a sanitized build on a loaded machine: far more than any step needs.
constexpr int kLimitMs = 60000;

// Builds the same pseudo-random bytes on every run. A body without a short repeating pattern makes
// a resume glued on at the wrong offset show up in the comparison with artifact_.
QByteArray artifactBytes() {
  QByteArray bytes;
  uint32_t x = 2026;
  for (qsizetype i = 0; i < kArtifactSize; ++i) {
    // The unsigned arithmetic wraps at 32 bits, which is well defined. Only the top byte is used
    // because the low bits of such a generator repeat quickly; the lowest one merely alternates.
    x = x * 1103515245u + 12345u;
    bytes.append(static_cast<char>(x >> 24));
  }
  return bytes;
}

QString sha256Hex(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Fixture that plays the release server for the core. serve() reads holdAt_, ranges_, served_,
// metadata_ and signature_ at the moment a request arrives, so a test changes what the next
// response does by assigning these first, with no need to touch the server.
class UpdateEndToEnd : public UpdateDialogsTest {
 public:  // the cases' arrangements reach in through a reference
  // The order matters: the metadata carries the artifact's hash, the signature covers the
  // metadata, and the core gets its key and origin before started(). logStart_ is taken last so
  // that downloadIds() skips whatever the start-up logged.
  void SetUp() override {
    UiInstanceTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.filePath(QStringLiteral("updates"));
    artifact_ = artifactBytes();
    const std::string metadata =
        standin::testing::releaseMetadata(kPrefix, kFileName, kArtifactSize, sha256Hex(artifact_).toStdString()).dump();
    metadata_ = QByteArray::fromStdString(metadata);
    // Signs the very string that is served. A second dump, or any reformatting between signing and
    // serving, could change bytes and break the signature.
    signature_ = QByteArray::fromStdString(key_.sign(metadata));
    server_.onRequest = [this](LocalHttpServer&, QList<SeenRequest>& all) { serve(all.back()); };
    ASSERT_TRUE(configure(key_.publicText()));
    started();
    showWindow();
    logStart_ = callLog().size();
  }

  void TearDown() override {
    // Holding is switched off before the sockets are aborted, so a request that arrives during the
    // teardown gets its full answer instead of being parked with nobody left to release it.
    holdAt_ = -1;
    for (const HeldBody& h : held_)
      if (h.socket) h.socket->abort();
    held_.clear();
    // A failed assertion in SetUp() still leads to TearDown(), possibly with no instance to ask.
    // The wait has to come before the base teardown because transferRunning() needs the instance.
    if (instance_) {
      // No transfer of this test may outlive its folder.
      for (const QString& id : downloadIds()) {
        EXPECT_TRUE(until([&] { return !transferRunning(id); })) << "download " << id.toStdString() << " still runs";
      }
    }
    closeWindow();
    UiInstanceTest::TearDown();
  }

  // Points the core at the test's own public key, server and folder. The release addresses above
  // are https without a port; release_origin is what carries the local server's actual address.
  bool configure(const std::string& publicKey) {
    const QJsonObject update{{"public_key", QString::fromStdString(publicKey)},
                             {"release_host", "127.0.0.1"},
                             {"release_origin", server_.url(QString())},
                             {"folder", folder_}};
    return script(QJsonDocument(QJsonObject{{"update", update}}).toJson(QJsonDocument::Compact).constData());
  }

  // The release: its metadata, its signature and the artifact, which honours a Range unless told
  // not to and may be held after `holdAt_` bytes until the test releases or cuts it.
  void serve(const SeenRequest& r) {
    if (r.path == kReleasePath + "kestrine-update.json") return server_.reply(r, 200, metadata_);
    if (r.path == kReleasePath + "kestrine-update.json.sig") return server_.reply(r, 200, signature_);
    if (r.path != kReleasePath + QByteArray::fromStdString(kFileName)) return server_.reply(r, 404, "");
    // An empty served_ stands for the signed artifact, so an empty body cannot be served through
    // this field.
    const QByteArray body = served_.isEmpty() ? artifact_ : served_;
    qsizetype from = 0;
    const QByteArray range = r.headers.value("range");
    // Only the open-ended form is understood. "bytes=120000-" has 13 characters, so mid(6, 6) cuts
    // out "120000". Any other header, an unreadable number or ranges_ being false leaves `from` at
    // 0, which means a 200 with the whole body.
    if (ranges_ && range.startsWith("bytes=") && range.endsWith("-")) from = range.mid(6, range.size() - 7).toLongLong();
    QByteArray head = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    // A resume at 120000 announces "bytes 120000-299999/300000": the end is inclusive, hence the
    // minus one. The Content-Length that follows counts only the remaining 180000 bytes.
    if (from > 0) {
      head += "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(body.size() - 1) + "/" +
              QByteArray::number(body.size()) + "\r\n";
    }
    const QByteArray rest = body.mid(from);
    head += "Content-Length: " + QByteArray::number(rest.size()) + "\r\nConnection: close\r\n\r\n";
    // holdAt_ is an offset in the whole file, not in this response. From byte 0 with a hold at
    // 120000, 120000 bytes go out and 180000 are kept, while the header has already announced all
    // 300000. A request that starts at or past the hold is answered in full.
    if (holdAt_ >= 0 && from < holdAt_) {
      r.socket->write(head + rest.left(holdAt_ - from));
      r.socket->flush();
      held_ << HeldBody{r.socket, rest.mid(holdAt_ - from)};
      return;
    }
    r.socket->write(head + rest);
    r.socket->flush();
    // Qt closes the socket only after the pending bytes are written, so the body is not truncated
    // here.
    r.socket->disconnectFromHost();
  }
  struct HeldBody {
    // The pointer turns null when the socket is destroyed, for instance after the client went
    // away, so users of held_ check it before each use.
    QPointer<QTcpSocket> socket;
    QByteArray rest;
  };
  // Sends what was held back and ends the responses.
  void release() {
    // Cleared first so that later requests are served straight through; only the responses already
    // in held_ were waiting.
    holdAt_ = -1;
    for (const HeldBody& h : held_) {
      if (!h.socket) continue;
      h.socket->write(h.rest);
      h.socket->flush();
      h.socket->disconnectFromHost();
    }
    held_.clear();
  }
  // Closes the held responses short of their announced length.
  void cut() {
    // The client sees the connection end after fewer bytes than Content-Length promised, which is
    // what makes this a failed transfer and not a short file. With the hold cleared, the retry can
    // run to its end.
    holdAt_ = -1;
    for (const HeldBody& h : held_)
      if (h.socket) h.socket->disconnectFromHost();
    held_.clear();
  }

  // Waits for a condition on real events, moving the UI's clock one poll at a time so the
  // progress poll and the cancel's waits run. Stops at once when the condition holds.
  bool until(const std::function<bool()>& done, bool moveClock = false) {
    QDeadlineTimer deadline(kLimitMs);
    // The condition is tested before the clock moves, so no extra step follows the one that made
    // it true. The first test relies on this when it still finds "OK (5s)" on the button. The
    // limit is real time, independent of clock_.
    while (!done() && !deadline.hasExpired()) {
      if (moveClock) clock_.advance(kDownloadPollPeriod.count());
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
      // processEvents() does not deliver deferred deletions by itself, so without this line
      // widgets closed with deleteLater() would linger and conditions on vanished dialogs could
      // wait in vain.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
  }

  // Checks that the dialog exists before reading from it, since it may not be open yet or may have
  // closed between two passes of until().
  bool progressAt(double value) { return progress() && progress()->polling() && progress()->value() == value; }

  // The ids the UI polled in this test, oldest first.
  QStringList downloadIds() {
    // Recovers the ids from the call log, because the UI receives them from the core and does not
    // hand them to the test. Repeated polls of one download yield one entry, in order of first
    // appearance.
    QStringList ids;
    const QString poll = QStringLiteral("main_get_common_sync download-data-");
    for (const QString& c : updateCalls(logStart_)) {
      if (c.startsWith(poll) && !ids.contains(c.mid(poll.size()))) ids << c.mid(poll.size());
    }
    return ids;
  }
  // Asks the core directly. An "error:" reply means there is no such download any more. Otherwise
  // it runs only while `finished` is not true and `error` is an explicit JSON null; a missing
  // `error` member is undefined, not null, and counts as stopped.
  bool transferRunning(const QString& id) {
    const QString reply = instance_->ffi().bind().mainGetCommonSync(QStringLiteral("download-data-") + id);
    if (reply.startsWith(QLatin1String("error:"))) return false;
    const QJsonObject data = QJsonDocument::fromJson(reply.toUtf8()).object();
    return !data.value("finished").toBool() && data.value("error").isNull();
  }

  QList<QByteArray> metadataFetches() const {
    QList<QByteArray> out;
    // The prefix also matches the ".sig" request, so one full verification adds two entries; the
    // retry test counts on that.
    for (const SeenRequest& r : server_.requests)
      if (r.path.startsWith(kReleasePath + "kestrine-update.json")) out << r.path.mid(kReleasePath.size());
    return out;
  }
  QList<QByteArray> artifactRanges() const {
    QList<QByteArray> out;
    // A request without a Range header contributes an empty entry, so the list shows both how many
    // artifact requests came and where each one started.
    for (const SeenRequest& r : server_.requests)
      if (r.path.endsWith(QByteArray::fromStdString(kFileName))) out << r.headers.value("range");
    return out;
  }
  QString finalPath() const { return folder_ + "/" + QString::fromStdString(kFileName); }
  // Must match the name the core gives its partial file: for this release,
  // ".Kestrine-1.6.0-x86_64.dmg.download" beside the final name.
  QString temporaryPath() const { return folder_ + "/." + QString::fromStdString(kFileName) + ".download"; }
  static bool exists(const QString& path) {
    // lstat looks at the name itself, so a symbolic link counts as existing even when its target
    // is missing. QFile::exists() would follow the link and could miss one left behind.
    struct stat st {};
    return ::lstat(path.toUtf8().constData(), &st) == 0;
  }
  static QByteArray read(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, so comparing with artifact_ fails for a missing
    // file without a separate check.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // From the Update press to the download dialog, its bar held at 40 %.
  void runToHeldProgress() {
    // Set before the update starts, because serve() looks at it when the artifact request arrives.
    // The value stays set on return; release(), cut() or the test itself must clear it before
    // another download can finish.
    holdAt_ = kHeldAt;
    handleUpdate(env_, kUpdateUrl);
    ASSERT_TRUE(dialogs().existing(kVerifyingTag)) << "the verifying dialog opens at once";
    ASSERT_TRUE(until([&] { return progress() != nullptr; })) << dialogs().tags().join(" | ").toStdString();
    EXPECT_FALSE(dialogs().existing(kVerifyingTag));
    // The clock has to move here, since the bar changes only when the UI's progress poll runs. The
    // wait before this one needs real events alone.
    ASSERT_TRUE(until([&] { return progressAt(0.4); }, true))
        << (progress() ? progress()->value() : -1.0) << " / " << dialogs().tags().join(" | ").toStdString();
    EXPECT_EQ(buttons(), QStringList{"Cancel"});
    EXPECT_FALSE(exists(finalPath())) << "no final name before the whole file checked out";
    EXPECT_EQ(read(temporaryPath()), artifact_.left(kHeldAt));
  }

  QTemporaryDir dir_;
  QString folder_;
  KeyPair key_;
  QByteArray artifact_;
  QByteArray served_;  // a body other than the artifact, when set
  QByteArray metadata_;
  QByteArray signature_;
  bool ranges_ = true;
  // Offset in the file at which a response stops. Since serve() holds only requests that start
  // below it, -1 holds nothing, and neither does 0.
  qsizetype holdAt_ = -1;
  QList<HeldBody> held_;
  LocalHttpServer server_;
  qsizetype logStart_ = 0;
};

TEST_F(UpdateEndToEnd, UpdateVerifiesDownloadsWithProgressAndTheCoreRefusesToInstall) {
  const qsizetype from = callLog().size();
  runToHeldProgress();
  EXPECT_EQ(metadataFetches(), (QList<QByteArray>{"kestrine-update.json", "kestrine-update.json.sig"}));
  EXPECT_TRUE(updateCalls(from).contains("main_set_common download-new-version=" + kArtifactUrl))
      << "the address the core verified, nothing the UI made up";

  release();
  ASSERT_TRUE(until([&] { return button("updateReadyOk") != nullptr; }, true)) << buttons().join(',').toStdString();
  EXPECT_EQ(read(finalPath()), artifact_);
  EXPECT_FALSE(exists(temporaryPath()));
  EXPECT_EQ(artifactRanges(), QList<QByteArray>{QByteArray()}) << "one request, from the first byte";

  // The ready box submits by itself after 5 s; the core answers that it installs nothing.
  EXPECT_EQ(button("updateReadyOk")->text(), QStringLiteral("OK (5s)"));
  LogCapture log;
  // Walks through the countdown a second at a time. The wait that follows leaves the clock alone,
  // as only the core's answer is still to come.
  for (int i = 0; i < kReadySubmitSeconds; ++i) clock_.advance(1000);
  ASSERT_TRUE(until([&] { return updateErrorShown(); })) << dialogs().tags().join(" | ").toStdString();
  const QString refusal = "The stand-in core installs nothing: " + QString::fromStdString(kFileName) +
                          " was downloaded and checked, but it is not installed";
  EXPECT_TRUE(labels().contains(refusal)) << labels().join('\n').toStdString();
  EXPECT_TRUE(log.contains("Update error: " + refusal)) << log.lines().join('\n').toStdString();
  const QStringList calls = updateCalls(from);
  // Exactly one call, so the automatic submit neither repeats nor fires again while the refusal is
  // shown.
  EXPECT_EQ(calls.count("main_set_common update-me=" + kArtifactUrl), 1);
  // value(0) gives an empty string when no id was logged, so the expectation fails cleanly instead
  // of reading past the end of the list.
  EXPECT_TRUE(calls.contains("main_set_common remove-downloader=" + downloadIds().value(0)));
  EXPECT_EQ(read(finalPath()), artifact_) << "nothing was installed, the checked file stays";
}

TEST_F(UpdateEndToEnd, ACutTransferRetriedResumesByRangeOrRestartsToTheRightFile) {
  struct Case {
    const char* what;
    bool serverRanges;
  } cases[] = {{"the server resumes by range", true}, {"the server ignores the range and sends it all", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ranges_ = c.serverRanges;
    // The requests and the finished file of the previous round would otherwise spoil this one's
    // range list and its check that no final name exists during the transfer.
    server_.requests.clear();
    QFile::remove(finalPath());
    runToHeldProgress();
    // A failed ASSERT inside runToHeldProgress() returns only from that helper, so the loop has to
    // stop itself.
    if (HasFatalFailure()) return;

    LogCapture log;
    cut();
    ASSERT_TRUE(until([&] { return failedShown(); }, true)) << dialogs().tags().join(" | ").toStdString();
    EXPECT_TRUE(log.contains("Download new version error: ")) << log.lines().join('\n').toStdString();
    EXPECT_EQ(read(temporaryPath()), artifact_.left(kHeldAt)) << "a cut keeps what came, for the next try";
    EXPECT_FALSE(exists(finalPath()));

    // Retry goes through the verification again before anything is downloaded.
    const qsizetype fetchesBefore = metadataFetches().size();
    button("updateFailedRetry")->click();
    EXPECT_TRUE(dialogs().existing(kVerifyingTag));
    ASSERT_TRUE(until([&] { return button("updateReadyOk") != nullptr; }, true)) << buttons().join(',').toStdString();
    EXPECT_EQ(metadataFetches().size(), fetchesBefore + 2);
    // Both cases send the same second request; only the answer differs. When the server ignores
    // the range, it sends all 300000 bytes again, and appending them to the 120000 kept ones would
    // give 420000. The comparison below therefore proves that the core started the file over.
    EXPECT_EQ(artifactRanges(), (QList<QByteArray>{QByteArray(), "bytes=" + QByteArray::number(kHeldAt) + "-"}))
        << "the second request asks only for the rest";
    EXPECT_EQ(read(finalPath()), artifact_);
    EXPECT_FALSE(exists(temporaryPath()));
    dialogs().dismissAll();
    settle();
    clock_.endAll();
    settle();
  }
}

TEST_F(UpdateEndToEnd, CancelDuringTheDownloadRemovesThePartialFileAndCloses) {
  const qsizetype from = callLog().size();
  runToHeldProgress();
  const QString id = downloadIds().value(0);
  ASSERT_FALSE(id.isEmpty());
  ASSERT_TRUE(exists(temporaryPath()));

  // Counted before the click, so that waits + 1 identifies the cancel's own first wait. None of
  // the waits up to the advance below move the clock, which keeps that wait pending until the core
  // has forgotten the id.
  const qsizetype waits = clock_.waits.size();
  button("updateDownloadCancel")->click();
  ASSERT_TRUE(until([&] { return updateCalls(from).contains("main_set_common cancel-downloader=" + id); }))
      << updateCalls(from).join('\n').toStdString();
  ASSERT_TRUE(until([&] { return clock_.waits.size() == waits + 1; })) << "the cancel's first wait";
  // The core forgets the id only once the transfer stopped and its file is gone; the dialog's
  // first wait is let run only then, so its one poll must hear "Downloader not found".
  ASSERT_TRUE(until([&] {
    return instance_->ffi().bind().mainGetCommonSync(QStringLiteral("download-data-") + id) == kDownloaderNotFound;
  }));
  EXPECT_FALSE(exists(temporaryPath()));
  EXPECT_NE(progress(), nullptr) << "open until the core confirms";
  clock_.advance(kCancelPollWait.count());
  ASSERT_TRUE(until([&] { return dialogs().tags().isEmpty(); }));
  // The log entry is the asynchronous main_get_common. The test's own queries above go through
  // mainGetCommonSync, which is logged under another name, so they do not add to this count.
  EXPECT_EQ(updateCalls(from).count("main_get_common download-data-" + id), 1) << "closed at the first confirmation";
  EXPECT_FALSE(exists(temporaryPath()));
  EXPECT_FALSE(exists(finalPath()));
  EXPECT_FALSE(updateCalls(from).contains("main_set_common update-me=" + kArtifactUrl));

  // Nothing of the cancelled download is resumed: the next Update starts at the first byte.
  holdAt_ = -1;
  handleUpdate(env_, kUpdateUrl);
  ASSERT_TRUE(until([&] { return button("updateReadyOk") != nullptr; }, true)) << buttons().join(',').toStdString();
  // Two requests, both without a range. A leftover partial file would have shown up as
  // "bytes=120000-" in the second entry.
  EXPECT_EQ(artifactRanges(), (QList<QByteArray>{QByteArray(), QByteArray()}));
  EXPECT_EQ(read(finalPath()), artifact_);
}

TEST_F(UpdateEndToEnd, AWrongBodyOrALinkAtTheTemporaryNameLeavesNoFileAndRetryRecovers) {
  QByteArray flipped = artifact_;
  // Changes one bit of byte 150000. The length stays right, so only the hash can tell this body
  // from the signed one.
  flipped[kArtifactSize / 2] = static_cast<char>(flipped[kArtifactSize / 2] ^ 0x01);
  const QString outside = dir_.filePath(QStringLiteral("outside"));
  struct Case {
    const char* what;
    QByteArray body;
    bool linkAtTemporaryName;
    QString logged;
  } cases[] = {
      {"one byte differs", flipped, false, "expected " + sha256Hex(artifact_)},
      {"the body is longer", artifact_ + "tail", false, "expected " + QString::number(kArtifactSize) + ", got more"},
      {"a link waits at the temporary name", {}, true, "Refusing a symbolic link at the temporary download file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    served_ = c.body;
    QFile::remove(finalPath());
    // The link case has an empty body, so the server sends the proper artifact and the link alone
    // must cause the failure.
    if (c.linkAtTemporaryName) {
      ASSERT_TRUE(QDir().mkpath(folder_));
      ASSERT_TRUE(QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
      QFile target(outside);
      ASSERT_TRUE(target.open(QIODevice::WriteOnly));
      target.write("not yours");
      target.close();
      // The second argument is the name of the new link, the first its target. Creation fails if
      // the name is taken, so the earlier rounds must have left no temporary file.
      ASSERT_TRUE(QFile::link(outside, temporaryPath()));
    }
    LogCapture log;
    const qsizetype from = callLog().size();
    handleUpdate(env_, kUpdateUrl);
    ASSERT_TRUE(until([&] { return failedShown(); }, true)) << dialogs().tags().join(" | ").toStdString();
    // The two filters are chained, so the prefix and the expected reason must stand in the same
    // log line.
    EXPECT_FALSE(log.lines().filter("Download new version error: ").filter(c.logged).isEmpty())
        << log.lines().join('\n').toStdString();
    EXPECT_FALSE(exists(temporaryPath()));
    EXPECT_FALSE(exists(finalPath()));
    EXPECT_FALSE(updateCalls(from).contains("main_set_common update-me=" + kArtifactUrl));
    if (c.linkAtTemporaryName) {
      EXPECT_EQ(read(outside), "not yours") << "the link is never followed";
    }

    // Once the server sends the signed file, Retry gets it whole.
    served_.clear();
    // Retry runs with the dialog still open from the failure, so recovery is proved on the same
    // flow and not on a fresh Update.
    button("updateFailedRetry")->click();
    ASSERT_TRUE(until([&] { return button("updateReadyOk") != nullptr; }, true)) << buttons().join(',').toStdString();
    EXPECT_EQ(read(finalPath()), artifact_);
    dialogs().dismissAll();
    settle();
    clock_.endAll();
    settle();
  }
}

TEST_F(UpdateEndToEnd, ARefusedVerificationShowsTheCoresReasonAndDownloadsNothing) {
  struct Case {
    const char* what;
    // The lambdas capture nothing and change the fixture through the reference they are given;
    // each spoils one side of the pair of metadata and signature.
    std::function<void(UpdateEndToEnd&)> arrange;
    QString reason;
  } cases[] = {
      {"signed with another key",
       [](UpdateEndToEnd& t) { t.signature_ = QByteArray::fromStdString(KeyPair().sign(t.metadata_.toStdString())); },
       "invalid update metadata signature"},
      {"metadata changed after signing", [](UpdateEndToEnd& t) { t.metadata_.replace("x86_64.dmg", "x86_65.dmg"); },
       "invalid update metadata signature"},
  };
  // Every round starts again from the matching pair, so that each case fails because of its own
  // change and not one carried over.
  const QByteArray metadata = metadata_;
  const QByteArray signature = signature_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    metadata_ = metadata;
    signature_ = signature;
    c.arrange(*this);
    LogCapture log;
    const qsizetype from = callLog().size();
    handleUpdate(env_, kUpdateUrl);
    ASSERT_TRUE(until([&] { return updateErrorShown(); })) << dialogs().tags().join(" | ").toStdString();
    EXPECT_TRUE(labels().contains(c.reason)) << labels().join('\n').toStdString();
    // The request list is not cleared between the rounds, so this covers all cases run so far.
    EXPECT_TRUE(artifactRanges().isEmpty());
    // The calls are joined to search for a piece of text; contains() on the list itself would
    // match only a complete entry, address included.
    EXPECT_FALSE(updateCalls(from).join('\n').contains("download-new-version"));
    dialogs().dismissAll();
    settle();
  }
}

}  // namespace
}  // namespace kestrine::ui::update::testing
