// What a state file left by someone else can do to the next start: nothing worse than being set
// aside. Too deep or too large a file is refused with its reason, and a writer killed in the middle
// of a store leaves no copy of the stores behind once the next program starts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <QRegularExpression>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin_state_file.h"
#include "state_child_runner.h"

namespace {

using kestrine::standin::testing::runStateChild;
using kestrine::standin::testing::StateChildExec;
using kestrine::standin::testing::StateChildRun;
using kestrine::standin::testing::stateChildOutput;

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray nested(int arrays) { return QByteArray(arrays, '[') + QByteArray(arrays, ']'); }

QStringList setAside(const QTemporaryDir& dir) {
  return QDir(dir.path()).entryList({QStringLiteral("state.json.unreadable-*")}, QDir::Files);
}

// The temporaries a write makes: "state.json." and six letters or digits.
QStringList temporaries(const QTemporaryDir& dir) {
  QStringList out;
  for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("state.json.??????")}, QDir::Files)) {
    if (name.mid(11).contains(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{6}$")))) out << name;
  }
  return out;
}

// The top-level object is one level, so `{"a": N arrays}` nests N + 1 deep.
TEST(StandinStateFileBounds, AFileNestedTooDeepOrTooLargeIsSetAsideWithItsReasonAndTheStartGoesOn) {
  struct Case {
    const char* name;
    QByteArray file;
    const char* reason;  // empty: the file is read as it is
  };
  const Case cases[] = {
      {"100,000 nested arrays", "{\"ab\": " + nested(100000) + "}", "nested deeper than 128 levels"},
      {"one level too deep", "{\"a\": " + nested(128) + "}", "nested deeper than 128 levels"},
      {"as deep as allowed", "{\"a\": " + nested(127) + "}", ""},
      {"brackets inside a text", "{\"a\": \"" + QByteArray(200000, '[') + "\\\"[\"}", ""},
      {"larger than 16 MiB", "{\"a\": \"" + QByteArray(16 << 20, 'x') + "\"}", "more than the 16 MiB a state file may hold"},
  };
  const QString position = QStringLiteral(R"({"width":800.0,"height":600.0})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    writeFile(state, c.file);
    const StateChildRun first = runStateChild(state, {QStringLiteral("write"), position});
    ASSERT_EQ(first.status, QProcess::NormalExit) << "the start crashed\n" << first.err;
    EXPECT_EQ(first.code, 0) << first.err;
    const std::string reason = c.reason;
    if (reason.empty()) {
      EXPECT_TRUE(setAside(dir).isEmpty()) << first.err;
      QFile f(state);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QJsonObject stores = QJsonDocument::fromJson(f.readAll()).object();
      EXPECT_TRUE(stores.contains(QStringLiteral("a"))) << "what was there is kept";
    } else {
      EXPECT_NE(first.err.find(reason), std::string::npos) << first.err;
      EXPECT_NE(first.err.find("kept as"), std::string::npos) << first.err;
      const QStringList aside = setAside(dir);
      ASSERT_EQ(aside.size(), 1);
      QFile kept(dir.filePath(aside.first()));
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      EXPECT_EQ(kept.readAll(), c.file) << "the refused file is kept as it was";
    }
    // Later starts read what the first one stored.
    const StateChildRun later = runStateChild(state, {QStringLiteral("read"), QString()});
    ASSERT_EQ(later.status, QProcess::NormalExit) << later.err;
    EXPECT_EQ(later.out, position.toStdString()) << later.err;
  }
}

// A file that loads can always be written back, and a store the file cannot take is answered as
// refused, with its reason, rather than taken and lost at the end of the process.
TEST(StandinStateFileBounds, AStoreTheFileCannotTakeIsRefusedWithItsReason) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("state.json"));
  const QByteArray head = "{\"options\":{\"theme\":\"light\"},\"a\":\"";
  QByteArray full = head + QByteArray((16 << 20) - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(full.size(), 16 << 20);
  writeFile(state, full);

  const StateChildRun read = runStateChild(state, {QStringLiteral("option"), QStringLiteral("theme")});
  EXPECT_EQ(read.out, "light") << "a file of exactly the limit loads\n" << read.err;
  EXPECT_TRUE(setAside(dir).isEmpty());
  // The same text again: the file keeps its size and takes it.
  EXPECT_EQ(runStateChild(state, {QStringLiteral("set-option"), QStringLiteral("theme"), QStringLiteral("light")}).code, 0);

  const StateChildRun grown = runStateChild(state, {QStringLiteral("set-option"), QStringLiteral("theme"), QStringLiteral("system")});
  EXPECT_EQ(grown.code, 3) << grown.err;
  EXPECT_NE(grown.err.find("The settings could not be saved"), std::string::npos) << grown.err;
  EXPECT_NE(grown.err.find("16 MiB"), std::string::npos) << grown.err;
  QFile f(state);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), full) << "the file is left as it was";
  EXPECT_TRUE(temporaries(dir).isEmpty());

  // A smaller value takes less room than before: stored.
  EXPECT_EQ(runStateChild(state, {QStringLiteral("set-option"), QStringLiteral("theme"), QStringLiteral("x")}).code, 0);
  EXPECT_EQ(runStateChild(state, {QStringLiteral("option"), QStringLiteral("theme")}).out, "x");
}

// Killed in the middle of its stores, a writer leaves its temporary copy (with everything the
// stores hold); the next start, under the writers' lock, removes those and nothing else.
TEST(StandinStateFileBounds, AStartRemovesTheTemporariesOfWritersKilledDuringAStore) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("state.json"));
  // A file large enough that a store spends a while writing it.
  writeFile(state, "{\"a\": \"" + QByteArray(2 << 20, 'x') + "\"}");
  const QStringList others{QStringLiteral("state.json.keep"), QStringLiteral("state.json.abcdefg"),
                           QStringLiteral("state.jsonXabcdef"), QStringLiteral("other.json.abcdef")};
  for (const QString& name : others) writeFile(dir.filePath(name), "kept");

  StateChildExec writer(state.toStdString());

  // Each kill follows the creation of a temporary at once, while its writer is still writing it.
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_CREATE), 0);
  const auto createdTemporary = [&](std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    alignas(inotify_event) char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{watch, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && QString::fromUtf8(e->name).contains(QRegularExpression(QStringLiteral("^state\\.json\\.[A-Za-z0-9]{6}$")))) {
          return true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return false;
  };
  int kills = 0;
  while (temporaries(dir).isEmpty() && kills < 50) {
    const pid_t pid = writer.spawn({"many", "k", "1000000"});
    ASSERT_GE(pid, 0);
    const bool writing = createdTemporary(std::chrono::seconds(120));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(writing) << "the writer made no temporary";
    ++kills;
  }
  close(watch);
  const QStringList left = temporaries(dir);
  ASSERT_FALSE(left.isEmpty()) << "no kill landed in a store after " << kills;

  const StateChildRun start = runStateChild(state, {QStringLiteral("read"), QString()});
  ASSERT_EQ(start.status, QProcess::NormalExit) << start.err;
  EXPECT_EQ(start.code, 0) << start.err;
  EXPECT_TRUE(temporaries(dir).isEmpty()) << temporaries(dir).join(' ').toStdString();
  EXPECT_NE(start.err.find("left by interrupted writes"), std::string::npos) << start.err;
  for (const QString& name : others) EXPECT_TRUE(QFile::exists(dir.filePath(name))) << name.toStdString();
  EXPECT_TRUE(setAside(dir).isEmpty()) << "the file itself stayed whole";
  QFile f(state);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QJsonDocument::fromJson(f.readAll()).object().contains(QStringLiteral("a")));
}

// A store the file does not take is kept nowhere: the process that asked holds what the file
// holds, as a restart would, and hears why. Refused by the size limit, by a file that cannot grow
// and, for a user the folder's mode binds, by a folder made read-only after the start.
TEST(StandinStateFileBounds, ARefusedStoreIsNotHeldInMemoryEither) {
  struct Case {
    const char* name;
    qsizetype padding;  // bytes of filler in the file
    const char* fileLimit;  // the child's RLIMIT_FSIZE, or none
    bool readOnlyFolder;
    const char* reason;
  };
  const Case cases[] = {
      // The file at the limit less 3 bytes: `,"222"` does not fit.
      {"near the 16 MiB limit", (16 << 20) - 26, nullptr, false, "16 MiB"},
      {"a file that cannot grow", 4096, "4096", false, "cannot be written"},
      {"a folder made read-only", 4096, nullptr, true, "cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.readOnlyFolder && ::geteuid() == 0) {
      // Root writes into a read-only folder: the file-size case above stands for it.
      continue;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    writeFile(state, "{\"favs\":[\"111\"],\"a\":\"" + QByteArray(c.padding, 'x') + "\"}");
    // A first start makes the lock file, as the running program has it when its folder changes.
    ASSERT_EQ(stateChildOutput(state, {QStringLiteral("favs")}), "111");
    if (c.readOnlyFolder) {
      ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    }
    QProcessEnvironment extra;
    if (c.fileLimit) extra.insert(QStringLiteral("KESTRINE_STATE_CHILD_FILE_LIMIT"), QString::fromLatin1(c.fileLimit));
    const StateChildRun added = runStateChild(state, {QStringLiteral("add-fav"), QStringLiteral("222")}, extra);
    if (c.readOnlyFolder) ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    ASSERT_TRUE(added.finished);
    EXPECT_NE(added.err.find("refused: STORE_REFUSED, The settings could not be saved"), std::string::npos) << added.err;
    EXPECT_NE(added.err.find(c.reason), std::string::npos) << added.err;
    EXPECT_EQ(added.out, "111") << "the refused favourite shows in the process that asked\n" << added.err;
    EXPECT_EQ(stateChildOutput(state, {QStringLiteral("favs")}), "111");
    EXPECT_TRUE(temporaries(dir).isEmpty());
  }
}

// Each store of the core's own records, refused: the process that asked holds what the file
// holds, and so does the next one. Removals shrink the file, so only a file that cannot be
// written refuses them; what adds is refused by the size limit too.
struct RefusedStoreCase {
  const char* name;
  std::vector<QStringList> seed;  // runs that store what the refused store would change
  QStringList store;              // the refused store, printing what its process then holds
  QStringList reader;             // what a later process holds, printed the same way
  bool grows;                     // whether the store adds to the file
  const char* said;               // how the refusal reaches the caller
};

void PrintTo(const RefusedStoreCase& c, std::ostream* os) { *os << c.name; }

class StandinRefusedStores : public ::testing::TestWithParam<RefusedStoreCase> {};

// The file as it is plus a filler that makes it `targetBytes` long, written as the core writes it
// so that the length is exact.
void boundsPadStateFile(const QString& path, size_t targetBytes) {
  nlohmann::json stores = nlohmann::json::object();
  if (QFile f(path); f.exists()) {
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    stores = nlohmann::json::parse(f.readAll().toStdString());
  }
  stores["a"] = "";
  const size_t bare = stores.dump().size();
  ASSERT_LT(bare, targetBytes);
  stores["a"] = std::string(targetBytes - bare, 'x');
  writeFile(path, QByteArray::fromStdString(stores.dump()));
  ASSERT_EQ(static_cast<size_t>(QFileInfo(path).size()), targetBytes);
}

TEST_P(StandinRefusedStores, LeaveWhatTheFileHoldsInThisProcessAndTheNext) {
  const RefusedStoreCase& c = GetParam();
  struct Refusal {
    const char* name;
    bool nearLimit;         // else a small file
    const char* fileLimit;  // the child's RLIMIT_FSIZE, or none
    bool readOnlyFolder;
    const char* reason;
  };
  const Refusal refusals[] = {
      {"near the 16 MiB limit", true, nullptr, false, "16 MiB"},
      {"a file that cannot grow", false, "4096", false, "cannot be written"},
      {"a folder made read-only", false, nullptr, true, "cannot be written"},
  };
  for (const Refusal& how : refusals) {
    SCOPED_TRACE(how.name);
    if (how.nearLimit && !c.grows) continue;
    if (how.readOnlyFolder && ::geteuid() == 0) continue;  // root writes there: the file-size case stands for it
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString state = dir.filePath(QStringLiteral("state.json"));
    for (const QStringList& run : c.seed) stateChildOutput(state, run);
    // Two bytes of room: less than any of these stores adds. A small file is still larger than
    // the file a limited child may write.
    ASSERT_NO_FATAL_FAILURE(boundsPadStateFile(state, how.nearLimit ? kestrine::standin::state_file::kMaxBytes - 2 : 8192));
    const std::string before = stateChildOutput(state, c.reader);
    if (how.readOnlyFolder) {
      ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    }
    QProcessEnvironment extra;
    if (how.fileLimit) extra.insert(QStringLiteral("KESTRINE_STATE_CHILD_FILE_LIMIT"), QString::fromLatin1(how.fileLimit));
    const StateChildRun stored = runStateChild(state, c.store, extra);
    if (how.readOnlyFolder) ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    ASSERT_TRUE(stored.finished);
    EXPECT_EQ(stored.code, 0) << stored.err;
    EXPECT_NE(stored.err.find(std::string(c.said) + "The settings could not be saved"), std::string::npos) << stored.err;
    EXPECT_NE(stored.err.find(how.reason), std::string::npos) << stored.err;
    EXPECT_EQ(stored.out, before) << "the process that asked shows the refused store\n" << stored.err;
    EXPECT_EQ(stateChildOutput(state, c.reader), before);
    EXPECT_TRUE(temporaries(dir).isEmpty());
  }
}

// A download cut off by the end of its session whose part the file cannot record: nobody could
// resume that part, so it goes instead of lingering, and a later copy to the same name goes ahead.
TEST(StandinStateFileBounds, ACutOffDownloadTheFileCannotRecordLeavesNoPart) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("state.json"));
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("peer")));
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("here")));
  QFile source(dir.filePath(QStringLiteral("peer/one.bin")));
  ASSERT_TRUE(source.open(QIODevice::WriteOnly));
  source.write(QByteArray(400 * 1024, 'k'));
  source.close();
  ASSERT_NO_FATAL_FAILURE(boundsPadStateFile(state, kestrine::standin::state_file::kMaxBytes - 2));
  QProcessEnvironment peer;
  peer.insert(QStringLiteral("KESTRINE_STANDIN_PEER_ROOT"), dir.filePath(QStringLiteral("peer")));
  peer.insert(QStringLiteral("KESTRINE_STANDIN_TRANSFER_RATE"), QStringLiteral("100000"));  // cut mid-file
  const QString local = dir.filePath(QStringLiteral("here/one.bin"));
  const QString part = dir.filePath(QStringLiteral("here/.one.bin.kestrine-part"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt == 0 ? "first" : "again, to the same name");
    const StateChildRun cut = runStateChild(state, {"transfer", "cut", "/one.bin", local}, peer, 150000);
    ASSERT_TRUE(cut.finished);
    EXPECT_EQ(cut.out, "cut") << cut.err;
    EXPECT_NE(cut.err.find("is not kept: The settings could not be saved"), std::string::npos) << cut.err;
    EXPECT_FALSE(QFile::exists(part)) << "a part nobody can resume";
    EXPECT_FALSE(QFile::exists(local));
  }
  peer.insert(QStringLiteral("KESTRINE_STANDIN_TRANSFER_RATE"), QStringLiteral("0"));
  EXPECT_EQ(stateChildOutput(state, {"transfer", "resume", "-", "-"}, peer, 150000), "none") << "nothing is offered";
}

const QStringList kBoundsRecent{QStringLiteral("recent")};
const QStringList kBoundsTunnels{QStringLiteral("tunnels")};
const QStringList kBoundsTwoFactor{QStringLiteral("2fa")};
constexpr const char* kBoundsRefusedSaid = "refused: STORE_REFUSED, ";

INSTANTIATE_TEST_SUITE_P(
    EveryStore, StandinRefusedStores,
    ::testing::Values(
        RefusedStoreCase{"RemovedRecentPeer", {kBoundsRecent}, {"try-remove-peer", "987654321"}, kBoundsRecent, false, kBoundsRefusedSaid},
        RefusedStoreCase{"ClearedAddressBook", {{"save", "ab", "{\"books\":1}"}}, {"try-clear", "ab"}, {"load", "ab"},
                         false, kBoundsRefusedSaid},
        RefusedStoreCase{"ClearedGroups", {{"save", "group", "{\"groups\":1}"}}, {"try-clear", "group"},
                         {"load", "group"}, false, kBoundsRefusedSaid},
        RefusedStoreCase{"AddedTunnel", {{"try-tunnel", "add", "40001"}}, {"try-tunnel", "add", "40002"}, kBoundsTunnels, true,
                         kBoundsRefusedSaid},
        RefusedStoreCase{"RemovedTunnel", {{"try-tunnel", "add", "40001"}}, {"try-tunnel", "remove", "40001"}, kBoundsTunnels,
                         false, kBoundsRefusedSaid},
        RefusedStoreCase{"TwoFactorOn", {}, {"try-2fa", "on"}, kBoundsTwoFactor, true, kBoundsRefusedSaid},
        RefusedStoreCase{"TwoFactorOff", {{"try-2fa", "on"}}, {"try-2fa", "off"}, kBoundsTwoFactor, false, kBoundsRefusedSaid},
        // The session goes on; it says why its peer is not kept as the last one.
        RefusedStoreCase{"LastRemoteId", {{"try-connect", "111222333"}}, {"try-connect", "444555666777"},
                         {"last-remote-id"}, true, "told: "}),
    [](const ::testing::TestParamInfo<RefusedStoreCase>& info) { return std::string(info.param.name); });

}  // namespace
