// Incoming print jobs (the dialog's list, choices and the options it stores) and the screenshot's
// save, copy or discard, with a save-file dialog the test answers.
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include "common/widgets/incoming_print_job.h"
#include "common/overlay_dialogs.h"
#include "dialog_test_support.h"
#include "common/msg_box_handling.h"
#include "common/print_screenshot.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

const QString kPeer = QStringLiteral("987654321");

class PrintAndScreenshot : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    for (const char* key : kOptions) setOption(key, "");
  }
  void TearDown() override {
    for (auto& b : bundles_) b->closed = true;  // fed directly: no core session to end
    for (const char* key : kOptions) setOption(key, "");
    SessionModelTest::TearDown();
    settle();
  }
  static constexpr const char* kOptions[] = {"printer-incomming-job-action", "printer-selected-name",
                                             "allow-printer-dialog-save", "allow-printer-auto-print"};

  void setOption(const char* key, const QString& value) {
    auto set = await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value));
    ASSERT_TRUE(set.done);
  }
  QString option(const char* key) { return instance_->ffi().bind().mainGetLocalOption(QString::fromLatin1(key)); }
  // The options this dialog wrote since the test's mark, as "key=value".
  QStringList optionWrites() const {
    QStringList out;
    for (const QJsonObject& l : newCalls()) {
      if (l.value(QStringLiteral("call")).toString() != QLatin1String("main_set_local_option")) continue;
      const QJsonObject a = l.value(QStringLiteral("args")).toObject();
      out << a.value(QStringLiteral("key")).toString() + QLatin1Char('=') + a.value(QStringLiteral("value")).toString();
    }
    return out;
  }

  // The core answers with these printers when they are given.
  FFI& sessionBundle(std::optional<QStringList> printers = std::nullopt) {
    if (printers) scriptPrinters(QJsonDocument(QJsonArray::fromStringList(*printers)).toJson(QJsonDocument::Compact));
    FFI& b = bundle();
    b.id = kPeer;
    window_.resize(900, 700);
    window_.show();
    SessionNoticeHooks& h = MsgBoxHandling::of(b.ffiModel()).hooks();
    h.saveFile = [this](QString title, QString name, QStringList extensions) -> QCoro::Task<std::optional<QString>> {
      asked_ << title + QLatin1Char('|') + name + QLatin1Char('|') + extensions.join(QLatin1Char(','));
      co_return savePath_;
    };
    return b;
  }
  IncomingPrintJobView* printRequest(FFI& b, const QJsonObject& fields = {{"id", 7}, {"path", "/tmp/job 1.pdf"}}) {
    QJsonObject e = fields;
    e.insert(QStringLiteral("name"), QStringLiteral("printer_request"));
    auto done = await(b.ffiModel().dispatch(e, b.sessionId, kPeer));
    EXPECT_TRUE(done.done);
    return window_.findChild<IncomingPrintJobView*>();
  }
  QPushButton* button(const QString& text) const {
    for (auto* p : window_.findChildren<QPushButton*>())
      if (p->text() == text && p->isVisible()) return p;
    return nullptr;
  }
  void screenshotEvent(FFI& b, const QJsonObject& fields) {
    QJsonObject e = fields;
    e.insert(QStringLiteral("name"), QStringLiteral("screenshot"));
    auto done = await(b.ffiModel().dispatch(e, b.sessionId, kPeer));
    ASSERT_TRUE(done.done);
  }

  // The core's answer to main_get_printer_names, as it gives it: a JSON text.
  void scriptPrinters(const QString& answer) {
    const QJsonObject entry{{"main_get_printer_names", QJsonObject{{"answer", answer}}}};
    ASSERT_TRUE(script(QJsonDocument(entry).toJson(QJsonDocument::Compact).constData()));
  }

  QStringList asked_;
  std::optional<QString> savePath_;
};

QStringList names(int n) {
  QStringList out;
  for (int i = 1; i <= n; ++i) out << QStringLiteral("Printer %1").arg(i);
  return out;
}

TEST_F(PrintAndScreenshot, ThePrinterListHoldsThreeToEightRows) {
  struct Row {
    int printers;
    int height;
    bool scrolls;
  };
  const Row rows[] = {{0, 90, false}, {1, 90, false}, {5, 150, false}, {8, 240, false}, {11, 240, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.printers);
    FFI& b = sessionBundle(names(row.printers));
    IncomingPrintJobView* view = printRequest(b);
    ASSERT_NE(view, nullptr);
    settle();
    QListWidget* list = view->printerList();
    EXPECT_EQ(list->height(), row.height);
    EXPECT_EQ(list->width(), 500);
    EXPECT_EQ(list->count(), row.printers);
    EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, row.scrolls);
    b.dialogManager().dismissAll();
    settle();
  }
}

TEST_F(PrintAndScreenshot, TheDialogOpensWithTheRememberedChoice) {
  struct Row {
    const char* action;
    const char* printer;
    bool selected;
    const char* chosen;
  };
  const Row rows[] = {
      {"", "Printer 2", false, "Printer 2"},
      {"selected", "Printer 3", true, "Printer 3"},
      {"dismiss", "Printer 2", false, "Printer 2"},  // a dismissed job type reads as the default printer
      // A selected printer that no longer exists: the stored choice is rewritten to the default
      // printer with the first one listed.
      {"selected", "Gone", false, "Printer 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.action) + " " + row.printer);
    setOption("printer-incomming-job-action", QString::fromLatin1(row.action));
    setOption("printer-selected-name", QString::fromLatin1(row.printer));
    setOption("allow-printer-dialog-save", QStringLiteral("Y"));
    FFI& b = sessionBundle(names(3));
    IncomingPrintJobView* view = printRequest(b);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->selectedRadio()->isChecked(), row.selected);
    EXPECT_EQ(view->defaultRadio()->isChecked(), !row.selected);
    EXPECT_EQ(view->chosenPrinter(), QString::fromLatin1(row.chosen));
    EXPECT_TRUE(view->saveSettings());
    EXPECT_FALSE(view->dontShowAgain());
    EXPECT_DOUBLE_EQ(view->highlightStrength(), row.selected ? 1.0 : 0.5);
    b.dialogManager().dismissAll();
    settle();
  }
}

// The list is the core's: the product's own printer left out, an answer that is no list of names
// logged and read as no printers.
TEST_F(PrintAndScreenshot, ThePrintersAreTheCoresLessTheProductsOwn) {
  FFI& probe = bundle();
  const QString own = probe.options().appName() + QStringLiteral(" Printer");
  ASSERT_FALSE(probe.options().appName().isEmpty());
  struct Row {
    const char* name;
    QString answer;
    QStringList shown;
    bool logged;
  };
  const Row rows[] = {
      {"the core's printers", QStringLiteral(R"(["Office","%1","Lab"])").arg(own), {"Office", "Lab"}, false},
      {"none", QString(), {}, false},
      {"not JSON", QStringLiteral("Office,Lab"), {}, true},
      {"not a list", QStringLiteral(R"({"Office":1})"), {}, true},
      {"an entry that is no name", QStringLiteral(R"(["Office",7])"), {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    scriptPrinters(row.answer);
    FFI& b = sessionBundle();
    LogCapture log;
    IncomingPrintJobView* view = printRequest(b);
    ASSERT_NE(view, nullptr);
    QStringList shown;
    for (int i = 0; i < view->printerList()->count(); ++i) shown << view->printerList()->item(i)->text();
    EXPECT_EQ(shown, row.shown);
    EXPECT_EQ(log.contains(QStringLiteral("failed to parse printer names")), row.logged);
    b.dialogManager().dismissAll();
    settle();
  }
}

TEST_F(PrintAndScreenshot, RowsChooseAPrinterOnlyForTheSelectedChoice) {
  FFI& b = sessionBundle(names(4));
  IncomingPrintJobView* view = printRequest(b);
  ASSERT_NE(view, nullptr);
  QListWidget* list = view->printerList();
  const QBrush none = list->item(2)->background();
  emit list->itemClicked(list->item(2));
  EXPECT_EQ(view->chosenPrinter(), QStringLiteral("Printer 1"));  // the default choice ignores rows
  view->selectedRadio()->click();
  EXPECT_DOUBLE_EQ(view->highlightStrength(), 1.0);
  emit list->itemClicked(list->item(2));
  EXPECT_EQ(view->chosenPrinter(), QStringLiteral("Printer 3"));
  EXPECT_NE(list->item(2)->background(), none);
  EXPECT_EQ(list->item(0)->background(), none);
}

TEST_F(PrintAndScreenshot, OkAndCancelStoreWhatTheBoxesAskFor) {
  struct Row {
    const char* name;
    bool selectPrinter3;
    bool save;
    bool dontShow;
    bool ok;
    QString sentPrinter;  // for OK
    QStringList writes;
  };
  const Row rows[] = {
      {"OK, default printer, nothing ticked", false, false, false, true, QString(), {}},
      {"OK, selected printer, save only", true, true, false, true, QStringLiteral("Printer 3"),
       {"allow-printer-dialog-save=Y", "printer-selected-name=Printer 3", "printer-incomming-job-action=selected"}},
      {"OK, default printer, don't show again", false, false, true, true, QString(),
       {"printer-selected-name=", "printer-incomming-job-action=", "allow-printer-auto-print=Y"}},
      {"Cancel without don't show again", true, false, false, false, {}, {}},
      {"Cancel with don't show again", false, false, true, false, {}, {"printer-incomming-job-action=dismiss"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FFI& b = sessionBundle(names(4));
    logStart_ = callLog().size();
    IncomingPrintJobView* view = printRequest(b);
    ASSERT_NE(view, nullptr);
    if (row.selectPrinter3) {
      view->selectedRadio()->click();
      emit view->printerList()->itemClicked(view->printerList()->item(2));
    }
    if (row.save) view->saveBox()->click();
    if (row.dontShow) view->dontShowBox()->click();
    QPushButton* press = button(row.ok ? QStringLiteral("OK") : QStringLiteral("Cancel"));
    ASSERT_NE(press, nullptr);
    press->click();
    processUntil([&] { return optionWrites().size() >= row.writes.size() && (!row.ok || !argsOf("session_printer_response").isEmpty()); });
    settle();
    EXPECT_EQ(window_.findChild<IncomingPrintJobView*>(), nullptr);  // closed
    EXPECT_EQ(optionWrites(), row.writes);
    const QList<QJsonObject> sent = argsOf(QStringLiteral("session_printer_response"));
    ASSERT_EQ(sent.size(), row.ok ? 1 : 0);
    if (row.ok) {
      EXPECT_EQ(sent.first().value(QStringLiteral("id")).toInt(), 7);
      EXPECT_EQ(sent.first().value(QStringLiteral("path")).toString(), QStringLiteral("/tmp/job 1.pdf"));
      EXPECT_EQ(sent.first().value(QStringLiteral("printerName")).toString(), row.sentPrinter);
    }
    for (const char* key : kOptions) setOption(key, "");
  }
}

TEST_F(PrintAndScreenshot, ARequestWithoutAnIntegerIdOrATextPathKeepsTheDialogOpen) {
  const QJsonObject bad[] = {{{"path", "/tmp/a.pdf"}}, {{"id", 1.5}, {"path", "/tmp/a.pdf"}},
                             {{"id", "7"}, {"path", "/tmp/a.pdf"}}, {{"id", 7}}, {{"id", 7}, {"path", 3}}};
  for (const QJsonObject& fields : bad) {
    SCOPED_TRACE(QJsonDocument(fields).toJson(QJsonDocument::Compact).toStdString());
    FFI& b = sessionBundle(names(2));
    logStart_ = callLog().size();
    ASSERT_NE(printRequest(b, fields), nullptr);
    button(QStringLiteral("OK"))->click();
    settle();
    EXPECT_NE(window_.findChild<IncomingPrintJobView*>(), nullptr);
    EXPECT_EQ(countCalls(QStringLiteral("session_printer_response")), 0);
    b.dialogManager().dismissAll();
    settle();
  }
}

TEST_F(PrintAndScreenshot, AFailedScreenshotShowsOnlyItsMessage) {
  FFI& b = sessionBundle();
  b.ffiModel().screenshotTimer.start(30000);
  screenshotEvent(b, {{"msg", "No display"}});
  EXPECT_FALSE(b.ffiModel().screenshotTimer.isActive());
  EXPECT_EQ(b.dialogManager().tags(),
            QStringList{b.sessionId.text() + QStringLiteral("-custom-nook-nocancel-hasclose-Take screenshot-No display-")});
  EXPECT_EQ(button(QStringLiteral("Save as...")), nullptr);
  EXPECT_NE(button(QStringLiteral("Close")), nullptr);
}

TEST_F(PrintAndScreenshot, TheUsersChoiceGoesToTheCore) {
  struct Row {
    const char* press;
    std::optional<QString> path;  // what the save-file dialog answers
    const char* coreAnswer;
    QString action;
    bool errorBox;
  };
  const Row rows[] = {
      {"Copy to clipboard", std::nullopt, "", QStringLiteral("1"), false},
      {"Cancel", std::nullopt, "", QStringLiteral("2"), false},
      {"Save as...", std::nullopt, "", QStringLiteral("2"), false},  // the file dialog was cancelled
      {"Save as...", QStringLiteral("/tmp/shot.png"), "", QStringLiteral("0:/tmp/shot.png"), false},
      {"Save as...", QStringLiteral("/tmp/shot.png"), "Permission denied", QStringLiteral("0:/tmp/shot.png"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.press) + " " + row.coreAnswer);
    const std::string answer = std::string(R"({"session_handle_screenshot":{"answer":")") + row.coreAnswer + "\"}}";
    ASSERT_TRUE(script(answer.c_str()));
    FFI& b = sessionBundle();
    savePath_ = row.path;
    asked_.clear();
    logStart_ = callLog().size();
    screenshotEvent(b, {{"msg", ""}});
    ASSERT_TRUE(b.dialogManager().existing(kScreenshotDialogTag));
    QPushButton* press = button(QString::fromLatin1(row.press));
    ASSERT_NE(press, nullptr);
    press->click();
    processUntil([&] { return !argsOf(QStringLiteral("session_handle_screenshot")).isEmpty(); });
    processUntil([&] { return !row.errorBox || !b.dialogManager().tags().isEmpty(); });
    const QList<QJsonObject> sent = argsOf(QStringLiteral("session_handle_screenshot"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value(QStringLiteral("action")).toString(), row.action);
    EXPECT_FALSE(b.dialogManager().existing(kScreenshotDialogTag));
    if (QString::fromLatin1(row.press).startsWith(QLatin1String("Save"))) {
      EXPECT_EQ(asked_, QStringList{QStringLiteral("Take screenshot|screenshot_%1.png|png").arg(clock_.now / 1000)});
    } else {
      EXPECT_TRUE(asked_.isEmpty());
    }
    const QString errorTag = b.sessionId.text() + QStringLiteral("-custom-nook-nocancel-hasclose-error-Take screenshot-") +
                             QString::fromLatin1(row.coreAnswer) + QLatin1Char('-');
    EXPECT_EQ(b.dialogManager().tags(), row.errorBox ? QStringList{errorTag} : QStringList{});
    b.dialogManager().dismissAll();
    settle();
  }
}

TEST(ScreenshotFileName, WholeSecondsSinceTheEpoch) {
  EXPECT_EQ(screenshotFileName(1'700'000'000'999), QStringLiteral("screenshot_1700000000.png"));
  EXPECT_EQ(screenshotFileName(0), QStringLiteral("screenshot_0.png"));
}

}  // namespace
}  // namespace kestrine::ui::model::testing
