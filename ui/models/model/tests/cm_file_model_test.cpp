// The incoming file-transfer log over a scripted environment and an injected clock: rows of
// transfers, deletions, new folders and renames, unread marks and per-row speed.
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "models/cm_file_model.h"
#include "models/server_model.h"

namespace kestrine::ui::model::testing {
namespace {

class CmFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_shared<Client>();
    client->id = 3;
    client->isFileTransfer = true;
    CmFileEnv e;
    e.clientById = [this](int id) { return id == client->id ? client : nullptr; };
    e.selectedTab = [this] { return selectedTab; };
    e.sidePageShown = [this] { return sideShown; };
    e.nowMs = [this] { return now; };
    model = std::make_unique<CmFileModel>(e);
    model->ensureLog(3);
  }
  static QString text(const QJsonValue& v) {
    return v.isArray() ? QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact))
                       : QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  }
  static QJsonObject job(int id, qint64 total, qint64 finished, qint64 transferred, const QJsonObject& more = {}) {
    QJsonObject o{{"connId", 3},          {"id", id},          {"dataSource", "/home/u/f" + QString::number(id)},
                  {"isRemote", true},     {"totalSize", total}, {"finishedSize", finished},
                  {"transferred", transferred}};
    for (auto it = more.begin(); it != more.end(); ++it) o[it.key()] = *it;
    return o;
  }
  void transfer(const QJsonValue& v) { model->onFileTransferLog({{"transfer", text(v)}}); }
  void action(const char* key, const QJsonObject& o) { model->onFileTransferLog({{QLatin1String(key), text(o)}}); }
  void remove(const QString& path, bool dir, int id = 1) {
    action("remove", {{"connId", 3}, {"id", id}, {"path", path}, {"dir", dir}});
  }
  const CmFileModel::Log& rows() const { return *model->log(3); }
  QStringList names() const {
    QStringList out;
    for (const CmFileLog& r : rows()) out << r.fileName;
    return out;
  }

  ClientPtr client;
  std::optional<QString> selectedTab;
  bool sideShown = false;
  qint64 now = 5000;
  std::unique_ptr<CmFileModel> model;
};

TEST_F(CmFileFixture, TransferStatesAndDisplay) {
  struct Case {
    const char* name;
    QJsonObject job;
    JobState state;
    QString display;
    qint64 finished;
    int percent;
  };
  const Case cases[] = {
      {"waiting", job(1, 100, 0, 0), JobState::none, "Waiting", 0, 0},
      {"in progress", job(2, 200, 50, 50), JobState::inProgress, "Transfer file", 50, 25},
      {"finished above total", job(3, 100, 150, 150), JobState::done, "Finished", 100, 100},
      {"done flag", job(4, 100, 10, 10, {{"done", true}}), JobState::done, "Finished", 10, 10},
      {"cancelled", job(5, 100, 10, 10, {{"cancel", true}}), JobState::done, "Skipped", 10, 10},
      {"skipped", job(6, 100, 10, 10, {{"error", "skipped"}}), JobState::done, "Skipped", 10, 10},
      {"error", job(7, 100, 10, 10, {{"error", "disk full"}}), JobState::error, "Error", 10, 10},
      {"id as text", job(8, 0, 0, 0, {{"id", "8"}, {"isRemote", false}}), JobState::none, "Waiting", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    transfer(c.job);
    const CmFileLog& r = rows().back();
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.display(), c.display);
    EXPECT_EQ(r.finishedSize, c.finished);
    EXPECT_EQ(r.percent(), c.percent);
  }
  EXPECT_EQ(rows().size(), 8);
  EXPECT_EQ(rows()[0].action, CmFileAction::remoteToLocal);
  EXPECT_EQ(rows()[7].action, CmFileAction::localToRemote);
  EXPECT_EQ(rows()[7].id, 8);
  EXPECT_EQ(rows()[6].error, QStringLiteral("disk full"));
}

TEST_F(CmFileFixture, UpdatesOfOneJobKeepOneRowAndOneMark) {
  transfer(QJsonArray{job(1, 100, 10, 10), job(2, 100, 0, 0)});
  transfer(job(1, 100, 60, 60));
  transfer(job(1, 100, 100, 100, {{"done", true}}));
  ASSERT_EQ(rows().size(), 2);
  EXPECT_EQ(rows()[0].state, JobState::done);
  EXPECT_EQ(client->unreadChatMessageCount, 2) << "a new row counts once";
}

TEST_F(CmFileFixture, BadRecordsAreDroppedAndEarlierJobsStay) {
  transfer(QJsonArray{job(1, 100, 10, 10), job(2, 100, 0, 0, {{"totalSize", "big"}}), job(3, 1, 0, 0)});
  EXPECT_EQ(names(), QStringList{"/home/u/f1"}) << "the bad job ends the event";
  model->onFileTransferLog({{"transfer", "{not json"}});
  action("create_dir", {{"connId", 3}, {"id", 4}, {"path", 7}});
  action("rename", {{"connId", 3}, {"path", "/a"}, {"newName", true}});
  model->onFileTransferLog({{"transfer", text(job(9, 1, 0, 0, {{"connId", 77}}))}});  // no log
  EXPECT_EQ(rows().size(), 1);
  EXPECT_EQ(model->log(77), nullptr);
}

TEST_F(CmFileFixture, FirstKeyInOrderDecides) {
  model->onFileTransferLog({{"rename", text(QJsonObject{{"connId", 3}, {"path", "/x/old"}, {"newName", "new"}})},
                            {"create_dir", text(QJsonObject{{"connId", 3}, {"id", 2}, {"path", "/x/dir"}})}});
  action("rename", {{"connId", 3}, {"path", "/x/old"}, {"newName", "new"}});
  ASSERT_EQ(rows().size(), 2);
  EXPECT_EQ(rows()[0].action, CmFileAction::createDir);
  EXPECT_EQ(rows()[0].fileName, QStringLiteral("/x/dir"));
  EXPECT_EQ(rows()[1].action, CmFileAction::rename);
  EXPECT_EQ(rows()[1].fileName, QStringLiteral("/x/old -> new"));
  EXPECT_EQ(rows()[1].id, 0);
  EXPECT_EQ(rows()[1].state, JobState::done);
}

TEST_F(CmFileFixture, FolderDeleteCollapsesTheRowsInsideIt) {
  remove("/a/b/x", false, 1);
  remove("/a/b\\y", false, 2);
  remove("/a/bc", false, 3);
  remove("/a/b", false, 4);  // a file of the folder's name is not inside it
  EXPECT_EQ(client->unreadChatMessageCount, 4);
  remove("/a/b", true, 5);
  EXPECT_EQ(names(), (QStringList{"/a/bc", "/a/b", "/a/b"}));
  EXPECT_EQ(rows().back().action, CmFileAction::remove);
  EXPECT_EQ(client->unreadChatMessageCount, 3) << "4 - 2 collapsed + 1";

  // The count never goes below zero through a collapse.
  client->unreadChatMessageCount = 0;
  remove("/c/1", false, 6);
  remove("/c/2", false, 7);
  client->unreadChatMessageCount = 1;
  remove("/c", true, 8);
  EXPECT_EQ(client->unreadChatMessageCount, 2) << "1 is less than the 2 collapsed rows: only +1";
}

TEST_F(CmFileFixture, OpenSidePageAddsNoMarks) {
  struct Case {
    const char* name;
    bool side;
    std::optional<QString> tab;
    int marks;
  };
  for (const Case& c : {Case{"shown", true, QString("3"), 0}, Case{"other tab", true, QString("4"), 3},
                        Case{"closed", false, QString("3"), 3}}) {
    SCOPED_TRACE(c.name);
    client->unreadChatMessageCount = 0;
    sideShown = c.side;
    selectedTab = c.tab;
    transfer(job(static_cast<int>(rows().size()) + 100, 10, 0, 0));
    remove("/z", false);
    action("create_dir", {{"connId", 3}, {"id", 9}, {"path", "/n"}});
    EXPECT_EQ(client->unreadChatMessageCount, c.marks);
  }
}

TEST_F(CmFileFixture, SpeedIsEachRowsBytesPerSecond) {
  transfer(QJsonArray{job(1, 1 << 20, 0, 0), job(2, 1 << 20, 0, 0)});
  now += 400;
  transfer(QJsonArray{job(1, 1 << 20, 1000, 1000)});
  EXPECT_EQ(rows()[0].speed, 0) << "less than 1000 ms since the row's start is no sample";
  now += 600;
  transfer(QJsonArray{job(1, 1 << 20, 3000, 3000)});
  EXPECT_DOUBLE_EQ(rows()[0].speed, 3000.0);
  now += 500;
  transfer(job(1, 1 << 20, 9000, 9000));
  EXPECT_DOUBLE_EQ(rows()[0].speed, 3000.0) << "between samples the speed stays";
  // Row 2 speaks only now, 3 s after its start: its 6000 bytes are 2000 per second.
  now += 1500;
  transfer(job(2, 1 << 20, 6000, 6000));
  EXPECT_DOUBLE_EQ(rows()[1].speed, 2000.0);
  transfer(job(1, 1 << 20, 12000, 12000));
  EXPECT_DOUBLE_EQ(rows()[0].speed, 9000.0 / 2.0) << "9000 bytes over the 2 s since its last sample";
}

TEST_F(CmFileFixture, CurrentLogSwitchesOneTurnLater) {
  QSignalSpy current(model.get(), &CmFileModel::currentChanged);
  model->updateCurrentClientId(9);
  EXPECT_NE(model->log(9), nullptr) << "the log exists at once";
  EXPECT_FALSE(model->currentConnId().has_value());
  ASSERT_TRUE(current.wait(5000));
  EXPECT_EQ(model->currentConnId(), 9);
  EXPECT_EQ(model->currentLog(), model->log(9));
}

TEST(TransferJobSerdeData, ReadsTheCoreRecord) {
  const auto read = [](const char* json) {
    return TransferJobSerdeData::fromJson(QJsonDocument::fromJson(json).object());
  };
  EXPECT_EQ(read(R"({"id":"17"})")->id, 17);
  EXPECT_EQ(read(R"({"id":"x"})")->id, 0);
  EXPECT_EQ(read(R"({"id":5,"error":null})")->error, QString());
  const auto full = read(R"({"connId":2,"id":3,"dataSource":"/f","isRemote":true,"totalSize":9,)"
                         R"("finishedSize":4,"transferred":5,"done":false,"cancel":true,"error":"e"})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->connId, 2);
  EXPECT_EQ(full->dataSource, QStringLiteral("/f"));
  EXPECT_TRUE(full->isRemote);
  EXPECT_EQ(full->totalSize, 9);
  EXPECT_EQ(full->finishedSize, 4);
  EXPECT_EQ(full->transferred, 5);
  EXPECT_TRUE(full->cancel);
  EXPECT_EQ(full->error, QStringLiteral("e"));
  for (const char* bad : {R"({"connId":"2"})", R"({"isRemote":1})", R"({"error":3})", R"({"totalSize":1.5})"}) {
    EXPECT_FALSE(read(bad).has_value()) << bad;
  }
  EXPECT_EQ(JobStateDisplay::display(JobState::paused), QString());
}

}  // namespace
}  // namespace kestrine::ui::model::testing
