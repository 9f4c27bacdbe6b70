// The chat page and the file-transfer log page, offscreen: what they show for their models and that
// a new entry adds one row instead of rebuilding the rest.
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "common/widgets/chat_page.h"
#include "desktop/pages/cm_file_log_page.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"

namespace kestrine::ui::desktop {
namespace {

using model::ChatMessage;
using model::ChatModel;

TEST(ChatPageView, ShowsPlainBubblesAndSendsOnEnter) {
  model::ChatEnv env;
  std::vector<std::pair<int, QString>> sent;
  env.cmSendChat = [&sent](int id, QString text) -> QCoro::Task<bool> {
    sent.emplace_back(id, text);
    co_return true;
  };
  ChatModel m(env);
  m.changeCurrentKey("111", 4);
  ChatPage page(m, model::ChatPageType::desktopCM);
  page.resize(400, 450);
  page.show();
  EXPECT_EQ(page.input()->placeholderText(), QStringLiteral("Write a message"));

  const QDateTime day1(QDate(2026, 12, 18), QTime(9, 5));
  m.insertMessage({"111", 4}, ChatMessage{{"111", "Ann"}, day1, "<b>not bold</b>"});
  emit m.changed();
  ASSERT_EQ(page.bubbleCount(), 1);
  QLabel* first = page.bubbleText(0);
  EXPECT_EQ(first->textFormat(), Qt::PlainText);
  EXPECT_TRUE(first->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(ChatPage::timeText(day1), QStringLiteral("9:05"));

  // Enter sends and clears; Shift+Enter is the text field's; an empty Enter is swallowed.
  page.input()->setPlainText(QStringLiteral("hello"));
  QTest::keyClick(page.input(), Qt::Key_Return);
  EXPECT_TRUE(page.input()->toPlainText().isEmpty());
  QTest::keyClick(page.input(), Qt::Key_Return);
  page.input()->setPlainText(QStringLiteral("a"));
  page.input()->moveCursor(QTextCursor::End);
  QTest::keyClick(page.input(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(page.input()->toPlainText(), QStringLiteral("a\n"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (std::pair<int, QString>{4, "hello"}));
  ASSERT_EQ(page.bubbleCount(), 2);
  EXPECT_EQ(page.bubbleText(0), first) << "the older bubble stays the same widget";
  EXPECT_EQ(page.bubbleText(1)->text(), QStringLiteral("hello"));
}

TEST(ChatPageView, DisconnectedClientMakesTheCmInputReadOnly) {
  model::ChatEnv env;
  ChatModel m(env);
  m.changeCurrentKey("111", 4);
  bool disconnected = true;
  ChatPage cm(m, model::ChatPageType::desktopCM, [&] { return disconnected; });
  ChatPage floating(m, std::nullopt, [&] { return disconnected; });
  EXPECT_FALSE(cm.input()->isEnabled());
  EXPECT_TRUE(floating.input()->isEnabled()) << "without a type the page is never read-only";
  disconnected = false;
  emit m.changed();
  EXPECT_TRUE(cm.input()->isEnabled());
}

TEST(FileLogPageView, EmptyStateCardsAndIncrementalRows) {
  model::CmFileEnv env;
  qint64 now = 0;
  env.nowMs = [&now] { return now; };
  model::CmFileModel m(env);
  m.updateCurrentClientId(3);
  FileTransferLogPage page(m);
  page.resize(400, 450);
  page.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m.currentConnId() == 3; }, 5000));
  EXPECT_TRUE(page.showsEmptyState());

  const auto event = [&m](const char* key, const char* json) { m.onFileTransferLog({{QLatin1String(key), QString::fromUtf8(json)}}); };
  event("transfer", R"({"connId":3,"id":1,"dataSource":"/srv/big.iso","isRemote":true,"totalSize":4000,"finishedSize":0,"transferred":0})");
  now = 1000;
  event("transfer", R"({"connId":3,"id":1,"dataSource":"/srv/big.iso","isRemote":true,"totalSize":4000,"finishedSize":1000,"transferred":1000})");
  event("transfer", R"({"connId":3,"id":2,"dataSource":"/srv/a.txt","isRemote":false,"totalSize":10,"finishedSize":10,"transferred":10,"done":true})");
  event("remove", R"({"connId":3,"id":3,"path":"/srv/old","dir":true})");
  event("rename", R"({"connId":3,"path":"/srv/x","newName":"y"})");
  ASSERT_FALSE(page.showsEmptyState());
  ASSERT_EQ(page.cardCount(), 4);
  const auto running = page.cardTexts(0);
  EXPECT_EQ(running.action, QStringLiteral("Send"));
  EXPECT_TRUE(running.barShown);
  EXPECT_EQ(running.percent, QStringLiteral("25%"));
  EXPECT_FALSE(running.speed.isEmpty());
  EXPECT_TRUE(running.speed.endsWith(QStringLiteral("/s")));
  EXPECT_TRUE(running.state.isEmpty()) << "a running transfer shows its bar, not its state";
  const auto finished = page.cardTexts(1);
  EXPECT_EQ(finished.action, QStringLiteral("Receive"));
  EXPECT_EQ(finished.state, QStringLiteral("Finished"));
  EXPECT_FALSE(finished.barShown);
  EXPECT_TRUE(finished.speed.isEmpty());
  EXPECT_EQ(page.cardTexts(2).action, QStringLiteral("Delete"));
  EXPECT_TRUE(page.cardTexts(2).total.isEmpty());
  EXPECT_EQ(page.cardTexts(3).name, QStringLiteral("/srv/x -> y"));
}

}  // namespace
}  // namespace kestrine::ui::desktop
