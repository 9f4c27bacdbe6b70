// The address-book card's menu and actions and the book's dialogs over a real book model talking
// to a fake account server on 127.0.0.1: a personal book, a read/write and a read-only shared one.
#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "utils/text_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/address_book/ab_dialogs.h"
#include "common/widgets/address_book/ab_tag_menu.h"
#include "common/widgets/address_book/address_book_tag.h"
#include "common/widgets/my_group/my_group_rules.h"
#include "common/widgets/dialog/dialog_text_field.h"
#include "common/widgets/dialog/peer_selection_dialogs.h"
#include "common/widgets/peer_card/ab_card_actions.h"
#include "fake_account_server.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/model/ffi.h"
#include "models/peer_model.h"
#include "ui_test_fixture.h"
#include "utils/http_service.h"

namespace kestrine::ui::peer_card::testing {
namespace {

using namespace kestrine::ui::testing;
using address_book::AbEntry;
using utils::testing::AccountReply;
using utils::testing::AccountRequest;
using utils::testing::FakeAccountServer;

class SignedIn final : public AbAccount {
 public:
  bool isLogin() const override { return true; }
  QString networkError() const override { return {}; }
  QString userName() const override { return QStringLiteral("ann"); }
  QCoro::Task<void> resetLogin() override { co_return; }
};

class Notices final : public AbNotices {
 public:
  void showErrorToast(const QString& text) override { errors << text; }
  void showInfoToast(const QString& text) override { infos << text; }
  QStringList errors, infos;
};

QByteArray json(const QJsonValue& v) {
  return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                     : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

QJsonObject bodyOf(const AccountRequest& r) { return QJsonDocument::fromJson(r.body).object(); }

// Every message logged while it lives.
struct LogCapture {
  LogCapture() {
    lines().clear();
    previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; });
  }
  ~LogCapture() { qInstallMessageHandler(previous); }
  static QStringList& lines() {
    static QStringList all;
    return all;
  }
  QtMessageHandler previous;
};

class AbCardOverServer : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
    setLocal(utils::kHttpThroughCoreOption, QStringLiteral("N"));
    setLocal("access_token", QStringLiteral("tok-1"));
    ASSERT_TRUE(script(QStringLiteral(R"({"main_get_api_server": {"answer": "%1"}, "is_disable_ab": {"answer": false}})")
                           .arg(server_.base())
                           .toUtf8()
                           .constData()));
    serve();
    ab_ = std::make_unique<AbModel>(instance_->ffi(), instance_->options());
    ab_->setAccount(&account_);
    ab_->setNotices(&notices_);
    ASSERT_TRUE(await(ab_->pullAb(ForcePullAb::listAndCurrent)).done);
    processUntil([this] { return !ab_->current().pulling; });
    ASSERT_EQ(ab_->currentName, kPersonalAbName);
    select("Team");
    select(kPersonalAbName);

    window_.resize(900, 700);
    window_.setAttribute(Qt::WA_ShowWithoutActivating);
    window_.show();
    dialogs().setOverlayState(&window_);

    CardEnv env;
    env.ffi = &instance_->ffi();
    env.ab = ab_.get();
    env.dialogs = &dialogs();
    env.toast = [this](const QString& text, bool red) { toasts_ << (red ? QStringLiteral("red:") : QString()) + text; };
    shared_ = std::make_unique<PeerCardActions>(std::move(env));
    actions_ = std::make_unique<AbCardActions>(*shared_);
  }
  void TearDown() override {
    dialogs().dismissAll();
    dialogs().setOverlayState(nullptr);
    actions_.reset();
    shared_.reset();
    ab_.reset();
    for (const char* id : {"1", "3"}) {
      await(instance_->ffi().bind().mainSetPeerOption(QString::fromLatin1(id), QStringLiteral("alias"), QString()));
    }
    for (const char* key : {"sync-ab-tags", "filter-ab-by-intersection", "sync-ab-with-recent-sessions"}) setLocal(key, QString());
    setLocal("access_token", QString());
    setLocal(utils::kHttpThroughCoreOption, QString());
    UiInstanceTest::TearDown();
  }
  void setLocal(const char* key, const QString& value) {
    ASSERT_TRUE(await(instance_->ffi().bind().mainSetLocalOption(QString::fromLatin1(key), value)).done);
  }
  void select(const QString& name) {
    ASSERT_TRUE(await(ab_->setCurrentName(name)).done);
    processUntil([this] { return !ab_->current().pulling; });
    ASSERT_EQ(ab_->currentName, name);
  }

  // The personal book ("g-me") holds 1 (tagged, with a note and a hash) and 2; "Team" (rule 2)
  // holds 3 with a shared password and 1; "Ops" (rule 1) holds 4. A change is answered by
  // `refusal` when set: {"error": refusal}.
  void serve() {
    const QList<QPair<QString, QJsonArray>> peers{
        {"g-me", QJsonArray{QJsonObject{{"id", "1"}, {"alias", "one"}, {"tags", QJsonArray{"work"}}, {"note", "old"},
                                        {"hash", "h1"}},
                            QJsonObject{{"id", "2"}, {"alias", ""}, {"tags", QJsonArray{}}}}},
        {"team", QJsonArray{QJsonObject{{"id", "3"}, {"alias", ""}, {"tags", QJsonArray{}}, {"password", "pw3"}},
                            QJsonObject{{"id", "1"}, {"alias", ""}, {"tags", QJsonArray{}}}}},
        {"ops", QJsonArray{QJsonObject{{"id", "4"}, {"alias", ""}, {"tags", QJsonArray{}}}}}};
    server_.answer("POST", "/api/ab/personal", 200, R"({"guid":"g-me"})");
    server_.route("POST", "/api/ab/settings", [this](const AccountRequest&) {
      return AccountReply{200, QStringLiteral(R"({"max_peer_one_ab":%1})").arg(maxPeers_).toUtf8()};
    });
    const QJsonArray profiles{QJsonObject{{"guid", "team"}, {"name", "Team"}, {"owner", "bob"}, {"rule", 2}},
                              QJsonObject{{"guid", "ops"}, {"name", "Ops"}, {"owner", "cid"}, {"rule", 1}}};
    server_.answer("POST", "/api/ab/shared/profiles", 200,
                   json(QJsonObject{{"total", 2}, {"data", profiles}}));
    server_.route("POST", "/api/ab/peers", [peers](const AccountRequest& r) {
      QString guid;
      for (const auto& [k, v] : r.query) {
        if (k == QLatin1String("ab")) guid = v;
      }
      QJsonArray data;
      for (const auto& [g, list] : peers) {
        if (g == guid) data = list;
      }
      return AccountReply{200, json(QJsonObject{{"total", data.size()}, {"data", data}})};
    });
    for (const char* guid : {"g-me", "team", "ops"}) {
      const QByteArray g(guid);
      const QJsonArray tags = g == "g-me" ? QJsonArray{QJsonObject{{"name", "work"}, {"color", 4278190335LL}},
                                                        QJsonObject{{"name", "home"}, {"color", 4294901760LL}}}
                                          : QJsonArray{};
      server_.answer("POST", "/api/ab/tags/" + g, 200, json(tags));
      for (const char* action : {"PUT /api/ab/peer/update/", "POST /api/ab/peer/add/", "POST /api/ab/tag/add/"}) {
        const QByteArray text(action);
        const qsizetype space = text.indexOf(' ');
        server_.route(text.left(space), text.mid(space + 1) + g, [this](const AccountRequest&) {
          return refusal_.isEmpty() ? AccountReply{200, ""} : AccountReply{200, json(QJsonObject{{"error", refusal_}})};
        });
      }
    }
  }
  QList<QJsonObject> sent(const QByteArray& path, qsizetype from = 0) const {
    QList<QJsonObject> out;
    for (const AccountRequest& r : server_.log) {
      if (r.index >= from && r.path == path) out << bodyOf(r);
    }
    return out;
  }
  qsizetype mark() const { return server_.log.size(); }

  OverlayDialogManager& dialogs() { return instance_->globalBundle()->dialogManager(); }
  QWidget* entry(const QString& tag) {
    Dialog* d = dialogs().dialog(tag);
    return d ? d->entry : nullptr;
  }
  QPushButton* button(const QString& tag, const QString& text) {
    QWidget* e = entry(tag);
    if (!e) return nullptr;
    for (auto* b : e->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  template <typename W>
  W* child(const QString& tag, const char* name) {
    QWidget* e = entry(tag);
    return e ? e->findChild<W*>(QString::fromLatin1(name)) : nullptr;
  }
  bool closes(const QString& tag) {
    return processUntil([&] { return !dialogs().existing(tag); });
  }
  std::shared_ptr<Peer> inCurrent(const QString& id) { return ab_->find(id); }

  FakeAccountServer server_;
  SignedIn account_;
  Notices notices_;
  std::unique_ptr<AbModel> ab_;
  std::unique_ptr<PeerCardActions> shared_;
  std::unique_ptr<AbCardActions> actions_;
  QWidget window_;
  QStringList toasts_;
  QString refusal_;
  int maxPeers_ = 0;
};

TEST_F(AbCardOverServer, MenuFollowsTheCurrentBooksPermissionAndMembership) {
  auto labels = [this](const QString& id) {
    const auto peer = inCurrent(id);
    if (!peer) return QStringList{"no such peer in " + ab_->currentName};
    QStringList shown;
    for (const address_book::AbMenuItem& item : address_book::abCardMenuPlan(actions_->menuInputs(*peer)))
      shown << item.plan.label;
    return shown;
  };
  QStringList personal = labels("1");
  EXPECT_TRUE(personal.contains("Forget Password")) << "a personal peer with a hash";
  EXPECT_TRUE(personal.contains("Edit Tag"));
  EXPECT_FALSE(personal.contains("Set shared password"));
  EXPECT_FALSE(labels("2").contains("Forget Password"));

  const auto plan = address_book::abCardMenuPlan(actions_->menuInputs(*inCurrent("1")));
  const auto existing = std::find_if(plan.begin(), plan.end(), [](const auto& i) { return i.ab == AbEntry::existIn; });
  ASSERT_NE(existing, plan.end());
  EXPECT_EQ(existing->existIn, QStringLiteral("My address book, Team"));

  select("Team");
  QStringList team = labels("3");
  EXPECT_TRUE(team.contains("Change Password"));
  EXPECT_FALSE(team.contains("Edit Tag")) << "the book has no tags";
  EXPECT_TRUE(team.contains("Delete"));
  select("Ops");
  QStringList ops = labels("4");
  EXPECT_FALSE(ops.contains("Rename"));
  EXPECT_FALSE(ops.contains("Edit note"));
  EXPECT_FALSE(ops.contains("Delete"));
  EXPECT_TRUE(ops.contains("Exist in"));

  // The entries are built one per plan item, and "Exist in" opens its dialog with the names.
  select(kPersonalAbName);
  ASSERT_NE(inCurrent("1"), nullptr) << ab_->currentName.toStdString();
  const desktop::MenuEntries entries = actions_->buildMenuEntries(inCurrent("1"));
  EXPECT_EQ(entries.size(), qsizetype(plan.size()));
  auto* last = dynamic_cast<desktop::MenuEntryButton*>(entries[qsizetype(existing - plan.begin())].get());
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->dismissOnClicked);
  last->action();
  auto* names = child<QLabel>(address_book::kExistInTag, "existInNames");
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(names->text(), QStringLiteral("My address book, Team"));
  button(address_book::kExistInTag, QStringLiteral("OK"))->click();
  EXPECT_TRUE(closes(address_book::kExistInTag));
}

TEST_F(AbCardOverServer, RenameSetsTheLocalAliasOnlyWhenTheBookAccepted) {
  struct Row {
    const char* what;
    QString refusal, typed, local;
    int requests;
  };
  const Row rows[] = {
      {"the same alias sends nothing", "", " one ", "", 0},
      {"a refusing book keeps the local alias", "not allowed", "Uno", "", 1},
      {"an accepted rename stores it locally, trimmed", "", "  Uno  ", "Uno", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    refusal_ = r.refusal;
    const qsizetype from = mark();
    const qsizetype calls = callLog().size();
    ASSERT_TRUE(await(actions_->renameSubmitted("1", actions_->getAlias("1"), r.typed)).done);
    const auto updates = sent("/api/ab/peer/update/g-me", from);
    ASSERT_EQ(updates.size(), r.requests);
    if (r.requests) {
      EXPECT_EQ(updates[0].value("alias").toString(), QStringLiteral("Uno"));
    }
    EXPECT_EQ(callNames(callLog(calls)).contains("main_set_peer_alias"), !r.local.isEmpty());
    EXPECT_EQ(await(instance_->ffi().bind().mainGetPeerOption("1", "alias")).value, r.local);
  }
  EXPECT_EQ(notices_.errors, QStringList{"not allowed"}) << "the book reports its own refusal";
}

TEST_F(AbCardOverServer, RenameDialogStartsOnTheBooksAlias) {
  actions_->openRename("1");
  ASSERT_TRUE(processUntil([&] { return dialogs().tags().size() == 1; }));
  const QString tag = dialogs().tags().first();
  auto* field = entry(tag)->findChild<dialog::DialogTextField*>(QStringLiteral("renameField"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->input()->text(), QStringLiteral("one"));
  field->input()->setText(QStringLiteral("Eins"));
  const qsizetype from = mark();
  button(tag, QStringLiteral("OK"))->click();
  ASSERT_TRUE(processUntil([&] { return !sent("/api/ab/peer/update/g-me", from).isEmpty(); }));
  ASSERT_TRUE(processUntil([&] {
    return await(instance_->ffi().bind().mainGetPeerOption("1", "alias")).value == QStringLiteral("Eins");
  }));
}

TEST_F(AbCardOverServer, NoteKeepsThreeHundredCharactersUntrimmedAndClosesWhateverTheAnswer) {
  actions_->editNote("1");
  auto* field = child<address_book::NoteField>(address_book::kEditNoteTag, "noteField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->toPlainText(), QStringLiteral("old"));
  EXPECT_TRUE(processUntil([&] { return field->window()->focusWidget() == field; })) << "focused at once";

  const QString full(300, QLatin1Char('x'));
  field->setPlainText(full.left(299) + QStringLiteral("y"));
  field->moveCursor(QTextCursor::End);
  EXPECT_EQ(field->toPlainText().size(), 300) << "300 characters are accepted";
  QTest::keyClicks(field, QStringLiteral("z"));
  EXPECT_EQ(field->toPlainText(), full.left(299) + QStringLiteral("y")) << "the 301st character cannot be typed";
  field->moveCursor(QTextCursor::Start);
  QTest::keyClicks(field, QStringLiteral("z"));
  EXPECT_FALSE(field->toPlainText().startsWith(QLatin1Char('z'))) << "nor in the middle, and the end stays";
  EXPECT_TRUE(field->toPlainText().endsWith(QLatin1Char('y')));

  field->setPlainText(QStringLiteral("a"));
  const int oneLine = field->height();
  field->setPlainText(QStringLiteral("a\nb\nc"));
  const int threeLines = field->height();
  field->setPlainText(QStringLiteral("a\nb\nc\nd\ne"));
  EXPECT_GT(threeLines, oneLine);
  EXPECT_EQ(field->height(), threeLines) << "at most three lines show";

  field->setPlainText(QStringLiteral("  two words \n"));
  const qsizetype from = mark();
  button(address_book::kEditNoteTag, QStringLiteral("OK"))->click();
  EXPECT_TRUE(closes(address_book::kEditNoteTag));
  const auto notes = sent("/api/ab/peer/update/g-me", from);
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes[0], (QJsonObject{{"id", "1"}, {"note", "  two words \n"}}));

  refusal_ = QStringLiteral("denied");
  actions_->editNote("1");
  ASSERT_NE(button(address_book::kEditNoteTag, QStringLiteral("OK")), nullptr);
  button(address_book::kEditNoteTag, QStringLiteral("OK"))->click();
  EXPECT_TRUE(closes(address_book::kEditNoteTag)) << "a refusal closes the dialog too";
  EXPECT_TRUE(notices_.errors.contains("denied"));
}

TEST_F(AbCardOverServer, SharedPasswordHiddenOkOnlyWhenFilledRemoveSendsEmptyAndNothingIsLogged) {
  LogCapture log;
  select("Team");
  actions_->changeSharedPassword(inCurrent("3"));
  auto* field = child<QLineEdit>(address_book::kSharedPasswordTag, "sharedPasswordField");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(entry(address_book::kSharedPasswordTag)->findChild<QLabel*>(QStringLiteral("shareWarning")));
  EXPECT_NE(button(address_book::kSharedPasswordTag, QStringLiteral("Remove")), nullptr) << "the peer has a password";
  QPushButton* ok = button(address_book::kSharedPasswordTag, QStringLiteral("OK"));
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->isEnabled());
  const qsizetype from = mark();
  QTest::keyClick(field, Qt::Key_Return);
  drainEvents();
  EXPECT_TRUE(dialogs().existing(address_book::kSharedPasswordTag)) << "Enter does nothing while empty";

  QTest::keyClicks(field, QStringLiteral("s3cret-pw"));
  EXPECT_EQ(field->echoMode(), QLineEdit::Password) << "hidden until the eye is pressed";
  auto* eye = field->findChild<QAction*>(QStringLiteral("togglePassword"));
  ASSERT_NE(eye, nullptr);
  eye->trigger();
  EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
  EXPECT_TRUE(ok->isEnabled());
  ok->click();
  EXPECT_TRUE(closes(address_book::kSharedPasswordTag));
  auto updates = sent("/api/ab/peer/update/team", from);
  ASSERT_EQ(updates.size(), 1);
  EXPECT_EQ(updates[0], (QJsonObject{{"id", "3"}, {"password", "s3cret-pw"}}));
  EXPECT_EQ(toasts_, QStringList{"Successful"});

  // Remove of a peer with a password saves an empty one.
  actions_->changeSharedPassword(inCurrent("3"));
  button(address_book::kSharedPasswordTag, QStringLiteral("Remove"))->click();
  EXPECT_TRUE(closes(address_book::kSharedPasswordTag));
  updates = sent("/api/ab/peer/update/team", from);
  ASSERT_EQ(updates.size(), 2);
  EXPECT_EQ(updates[1], (QJsonObject{{"id", "3"}, {"password", ""}}));

  // A peer without a password: "Set shared password", no Remove; a refusal closes without a toast.
  refusal_ = QStringLiteral("no");
  actions_->changeSharedPassword(inCurrent("1"));
  EXPECT_EQ(button(address_book::kSharedPasswordTag, QStringLiteral("Remove")), nullptr);
  QTest::keyClicks(child<QLineEdit>(address_book::kSharedPasswordTag, "sharedPasswordField"), QStringLiteral("other-pw"));
  QTest::keyClick(child<QLineEdit>(address_book::kSharedPasswordTag, "sharedPasswordField"), Qt::Key_Return);
  EXPECT_TRUE(closes(address_book::kSharedPasswordTag));
  EXPECT_EQ(toasts_, (QStringList{"Successful", "Successful"}));

  for (const QString& line : LogCapture::lines()) {
    EXPECT_FALSE(line.contains("s3cret-pw") || line.contains("other-pw") || line.contains("pw3")) << line.toStdString();
  }
}

TEST_F(AbCardOverServer, SharedPasswordTitleNamesTheChange) {
  select("Team");
  struct Row {
    const char* id;
    QString title;
  };
  for (const Row& r : {Row{"3", "Change Password"}, Row{"1", "Set shared password"}}) {
    actions_->changeSharedPassword(inCurrent(QString::fromLatin1(r.id)));
    auto* title = child<QLabel>(address_book::kSharedPasswordTag, "dialogTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), r.title) << r.id;
    dialogs().dismissAll();
  }
}

TEST_F(AbCardOverServer, EditTagOffersTheBooksTagsWithThePeersChosenAndSendsTheChoice) {
  actions_->editTag("1");
  QWidget* e = entry(dialog::kEditAbTagTag);
  ASSERT_NE(e, nullptr);
  QStringList offered, chosen;
  for (auto* chip : e->findChildren<address_book::AddressBookTag*>()) {
    offered << chip->name();
    if (chip->selected()) chosen << chip->name();
  }
  EXPECT_EQ(offered, (QStringList{"work", "home"}));
  EXPECT_EQ(chosen, QStringList{"work"});
  for (auto* chip : e->findChildren<address_book::AddressBookTag*>()) {
    if (chip->name() == QLatin1String("home")) QTest::mouseClick(chip, Qt::LeftButton);
  }
  const qsizetype from = mark();
  button(dialog::kEditAbTagTag, QStringLiteral("OK"))->click();
  EXPECT_TRUE(closes(dialog::kEditAbTagTag));
  const auto updates = sent("/api/ab/peer/update/g-me", from);
  ASSERT_EQ(updates.size(), 1);
  EXPECT_EQ(updates[0], (QJsonObject{{"id", "1"}, {"tags", QJsonArray{"work", "home"}}}));
}

TEST_F(AbCardOverServer, AddTagSplitsDropsEmptyNamesAndRefusesUntagged) {
  struct Row {
    const char* what;
    QString text;
    QStringList added;
    bool stays;
    QStringList toasts;
  };
  const Row rows[] = {
      {"blanks, commas and semicolons", " alpha, beta;gamma  delta ", {"alpha", "beta", "gamma", "delta"}, false, {}},
      {"separators at both ends", ",solo;", {"solo"}, false, {}},
      {"only blanks closes", "   ", {}, false, {}},
      {"Untagged refuses the whole list", "fine, Untagged", {}, true, {"red:Tag name cannot be \"Untagged\""}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    toasts_.clear();
    const qsizetype from = mark();
    address_book::abAddTag(actions_->dialogEnv());
    auto* field = child<QLineEdit>(address_book::kAddTagTag, "addTagField");
    ASSERT_NE(field, nullptr);
    field->setText(r.text);
    QTest::keyClick(field, Qt::Key_Return);
    if (r.stays) {
      drainEvents();
      EXPECT_TRUE(dialogs().existing(address_book::kAddTagTag));
      EXPECT_EQ(field->text(), r.text) << "kept for a correction";
      dialogs().dismissAll();
    } else {
      EXPECT_TRUE(closes(address_book::kAddTagTag));
    }
    if (!r.added.isEmpty()) {
      ASSERT_TRUE(processUntil([&] { return sent("/api/ab/tag/add/g-me", from).size() == r.added.size(); }));
    } else {
      drainEvents();
    }
    QStringList names;
    for (const QJsonObject& b : sent("/api/ab/tag/add/g-me", from)) names << b.value("name").toString();
    EXPECT_EQ(names, r.added);
    EXPECT_EQ(toasts_, r.toasts);
    processUntil([this] { return !ab_->current().pulling; });
  }
}

TEST_F(AbCardOverServer, AddIdSendsTheIdWithoutBlanksAndKeepsEveryFieldOnAnError) {
  address_book::addIdToCurrentAb(actions_->dialogEnv());
  const QString tag = address_book::kAddIdTag;
  ASSERT_TRUE(dialogs().existing(tag));
  EXPECT_EQ(child<QLineEdit>(tag, "addIdPassword"), nullptr) << "no password in the personal book";
  EXPECT_EQ(child<QLabel>(tag, "shareWarning"), nullptr);
  ASSERT_NE(child<QWidget>(tag, "addIdTags"), nullptr) << "the book has tags";

  auto* id = child<QLineEdit>(tag, "addIdField");
  auto* alias = child<QLineEdit>(tag, "addIdAlias");
  auto* note = child<address_book::NoteField>(tag, "addIdNote");
  auto* error = child<QLabel>(tag, "addIdError");
  ASSERT_TRUE(id && alias && note && error);

  // An id the book holds: the error under the field, everything kept.
  QTest::keyClicks(id, QStringLiteral("1"));
  alias->setText(QStringLiteral("  Lab  "));
  note->setPlainText(QStringLiteral(" n "));
  EXPECT_EQ(child<QLabel>(tag, "addIdNoteCounter")->text(), QStringLiteral("3/300"));
  const qsizetype from = mark();
  button(tag, QStringLiteral("OK"))->click();
  drainEvents();
  EXPECT_TRUE(dialogs().existing(tag));
  EXPECT_FALSE(error->isHidden());
  EXPECT_EQ(error->text(), QStringLiteral("ID already exists"));
  EXPECT_EQ(alias->text(), QStringLiteral("  Lab  "));
  EXPECT_TRUE(sent("/api/ab/peer/add/g-me", from).isEmpty());

  // The model's own error shows the same way.
  id->clear();
  QTest::keyClicks(id, QStringLiteral("123456789"));
  EXPECT_EQ(id->text(), QStringLiteral("123 456 789")) << "shown grouped";
  for (auto* chip : entry(tag)->findChildren<address_book::AddressBookTag*>()) {
    if (chip->name() == QLatin1String("work")) QTest::mouseClick(chip, Qt::LeftButton);
  }
  refusal_ = QStringLiteral("quota reached");
  button(tag, QStringLiteral("OK"))->click();
  ASSERT_TRUE(processUntil([&] { return error->text() == QLatin1String("quota reached"); }));
  EXPECT_TRUE(dialogs().existing(tag));
  EXPECT_EQ(id->text(), QStringLiteral("123 456 789"));
  EXPECT_EQ(note->toPlainText(), QStringLiteral(" n "));

  refusal_.clear();
  button(tag, QStringLiteral("OK"))->click();
  EXPECT_TRUE(closes(tag));
  const auto adds = sent("/api/ab/peer/add/g-me", from);
  ASSERT_EQ(adds.size(), 2);
  EXPECT_EQ(adds[1], (QJsonObject{{"id", "123456789"}, {"alias", "Lab"}, {"tags", QJsonArray{"work"}}, {"note", " n "}}));

  // Blanks only close without a request.
  address_book::addIdToCurrentAb(actions_->dialogEnv());
  child<QLineEdit>(tag, "addIdField")->setText(QStringLiteral("   "));
  button(tag, QStringLiteral("OK"))->click();
  EXPECT_TRUE(closes(tag));
  EXPECT_EQ(sent("/api/ab/peer/add/g-me", from).size(), 2);
}

TEST_F(AbCardOverServer, AddIdInASharedBookSendsThePasswordAndAFullBookOpensNothing) {
  select("Team");
  const QString tag = address_book::kAddIdTag;
  address_book::addIdToCurrentAb(actions_->dialogEnv());
  auto* password = child<QLineEdit>(tag, "addIdPassword");
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  EXPECT_NE(child<QLabel>(tag, "shareWarning"), nullptr);
  EXPECT_EQ(child<QWidget>(tag, "addIdTags"), nullptr) << "a book without tags has no tags row";
  child<QLineEdit>(tag, "addIdField")->setText(QStringLiteral("555 666 777"));
  password->setText(QStringLiteral(" pw "));
  const qsizetype from = mark();
  button(tag, QStringLiteral("OK"))->click();
  EXPECT_TRUE(closes(tag));
  const auto adds = sent("/api/ab/peer/add/team", from);
  ASSERT_EQ(adds.size(), 1);
  EXPECT_EQ(adds[0].value("id").toString(), QStringLiteral("555666777"));
  EXPECT_EQ(adds[0].value("password").toString(), QStringLiteral(" pw ")) << "as typed";

  // A book at the account's limit: the model says so and the dialog stays shut.
  maxPeers_ = 2;
  select(kPersonalAbName);
  ASSERT_TRUE(await(ab_->pullAb(ForcePullAb::listAndCurrent)).done);
  processUntil([this] { return !ab_->current().pulling; });
  ASSERT_EQ(ab_->maxPeerOneAb, 2);
  notices_.errors.clear();
  address_book::addIdToCurrentAb(actions_->dialogEnv());
  drainEvents();
  EXPECT_FALSE(dialogs().existing(tag));
  EXPECT_EQ(notices_.errors, QStringList{translate(instance_->ffi(), QStringLiteral("exceed_max_devices"))});
}

// The dialog frame scrolls its content only when it does not fit: a dialog that fits, under the
// application's style sheet (whose fields have padding), shows no scroll bar anywhere.
TEST_F(AbCardOverServer, DialogsThatFitShowNoScrollBar) {
  window_.setStyleSheet(ToolkitTheme::light().styleSheet(ColorThemeExtension::light()));
  struct Case {
    const char* name;
    QString book;
    std::function<void()> open;
    QString tag;
    const char* note;
  };
  const QList<Case> cases{
      {"Add ID of a shared book", QStringLiteral("Team"),
       [this] { address_book::addIdToCurrentAb(actions_->dialogEnv()); }, address_book::kAddIdTag, "addIdNote"},
      {"Add ID of the personal book", kPersonalAbName,
       [this] { address_book::addIdToCurrentAb(actions_->dialogEnv()); }, address_book::kAddIdTag, "addIdNote"},
      {"Edit note", kPersonalAbName, [this] { actions_->editNote("1"); }, address_book::kEditNoteTag, "noteField"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    select(c.book);
    c.open();
    ASSERT_TRUE(processUntil([&] { return entry(c.tag) && entry(c.tag)->isVisible(); }));
    drainEvents();
    auto* scroll = entry(c.tag)->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
        << "content " << scroll->widget()->height() << " in a viewport of " << scroll->viewport()->height();
    auto* note = child<address_book::NoteField>(c.tag, c.note);
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->verticalScrollBar()->isVisible()) << "one line fits the note field";
    dialogs().dismissAll();
    drainEvents();
  }

  // Typed notes grow the dialog with the field: three wrapped lines still fit without a scroll
  // bar, a fourth scrolls inside the field only.
  select("Team");
  address_book::addIdToCurrentAb(actions_->dialogEnv());
  const QString tag = address_book::kAddIdTag;
  ASSERT_TRUE(processUntil([&] { return entry(tag) && entry(tag)->isVisible(); }));
  auto* scroll = entry(tag)->findChild<QScrollArea*>();
  auto* note = child<address_book::NoteField>(tag, "addIdNote");
  ASSERT_TRUE(scroll && note);
  note->setFocus();
  for (const int lines : {2, 3, 4}) {
    SCOPED_TRACE(lines);
    // The plain-text layout counts the document's size in lines.
    while (note->document()->size().height() < lines && note->toPlainText().size() < 300) {
      QTest::keyClicks(note, QStringLiteral("word "));
      drainEvents();
    }
    ASSERT_EQ(note->document()->size().height(), lines);
    drainEvents();
    EXPECT_EQ(note->verticalScrollBar()->isVisible(), lines > 3);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
        << "content " << scroll->widget()->height() << " in a viewport of " << scroll->viewport()->height();
  }

  // An error that shows later under the ID grows the dialog too.
  QTest::keyClicks(child<QLineEdit>(tag, "addIdField"), QStringLiteral("3"));
  button(tag, QStringLiteral("OK"))->click();
  drainEvents();
  auto* error = child<QLabel>(tag, "addIdError");
  ASSERT_TRUE(error && error->isVisible());
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
      << "content " << scroll->widget()->height() << " in a viewport of " << scroll->viewport()->height();
}

// The real colour dialog: OK answers the colour shown in it, Cancel the colour it started on;
// either way the dialog goes once it answered. The dialog's deferred deletion runs before the
// answer reaches the caller, as it does in the program's event loop.
TEST(TagColorPicker, OkAnswersThePickedColourAndCancelTheStart) {
  struct Row {
    const char* what;
    bool ok;
    QColor answer;
  };
  for (const Row& r : {Row{"OK", true, QColor(Qt::blue)}, Row{"Cancel", false, QColor(Qt::red)}}) {
    SCOPED_TRACE(r.what);
    QWidget parent;
    std::optional<QColor> answer;
    // Named, so that its captures outlive the coroutine it starts.
    auto pick = [&]() -> QCoro::Task<void> {
      auto picked = address_book::pickTagColor(&parent, QColor(Qt::red), {});
      answer = co_await std::move(picked);
    };
    auto picking = pick();
    QPointer<QColorDialog> picker = parent.findChild<QColorDialog*>();
    ASSERT_FALSE(picker.isNull());
    picker->setCurrentColor(Qt::blue);
    if (r.ok) picker->accept();
    else picker->reject();
    auto deletingFirst = [](const std::function<bool()>& done) {
      return processUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return done();
      });
    };
    ASSERT_TRUE(deletingFirst([&] { return answer.has_value(); })) << "the dialog answered nobody";
    EXPECT_EQ(*answer, r.answer);
    ASSERT_TRUE(deletingFirst([&] { return picker.isNull(); })) << "the answered dialog stays";
  }
}

// The note field shows one to three lines whole under the application's style sheet, whether
// its text was set before it joined the window (as the dialogs do) or typed there; only a fourth
// line brings its scroll bar, and the field grows no taller.
TEST(AbNoteField, ShowsUpToThreeLinesWithoutAScrollBar) {
  QWidget window;
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  window.setStyleSheet(ToolkitTheme::light().styleSheet(ColorThemeExtension::light()));
  auto* layout = new QVBoxLayout(&window);
  layout->addStretch(1);
  window.resize(320, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  struct Case {
    const char* name;
    QString preset;  // set before the field joins the window
    int typedLines;  // lines typed once it is shown, Enter between them
    bool wrapped;    // the last typed line long enough to wrap once
    int shownLines;
  };
  const Case cases[] = {
      {"one line set before", QStringLiteral("old"), 0, false, 1},
      {"three lines set before", QStringLiteral("a\nb\nc"), 0, false, 3},
      {"empty", QString(), 0, false, 1},
      {"one typed line", QString(), 1, false, 1},
      {"two typed lines", QString(), 2, false, 2},
      {"three typed lines", QString(), 3, false, 3},
      {"two by wrapping", QString(), 1, true, 2},
      {"three, the last wrapped", QString(), 2, true, 3},
      {"four typed lines", QString(), 4, false, 4},
      {"four, the last wrapped", QString(), 3, true, 4},
      {"four set before", QStringLiteral("a\nb\nc\nd"), 0, false, 4},
  };
  int threeLines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = std::make_unique<address_book::NoteField>(300);
    field->setPlainText(c.preset);
    layout->insertWidget(0, field.get());
    field->show();
    field->setFocus();
    QApplication::processEvents();
    for (int i = 0; i < c.typedLines; ++i) {
      if (i > 0) QTest::keyClick(field.get(), Qt::Key_Return);
      QTest::keyClicks(field.get(), QStringLiteral("note"));
    }
    if (c.wrapped) {
      // Until the last line wraps; the plain-text layout counts the document's size in lines.
      QApplication::processEvents();
      while (field->document()->size().height() < c.shownLines && field->toPlainText().size() < 300) {
        QTest::keyClicks(field.get(), QStringLiteral(" word"));
        QApplication::processEvents();
      }
    }
    QApplication::processEvents();
    ASSERT_EQ(field->document()->size().height(), c.shownLines) << "the case types what it says";
    EXPECT_EQ(field->verticalScrollBar()->isVisible(), c.shownLines > 3)
        << "field " << field->height() << ", viewport " << field->viewport()->height();
    // Room for the lines shown and not for one more.
    const int line = field->fontMetrics().lineSpacing();
    const int margin = int(field->document()->documentMargin() * 2);
    EXPECT_GE(field->viewport()->height(), std::min(c.shownLines, 3) * line + margin);
    EXPECT_LT(field->viewport()->height(), (std::min(c.shownLines, 3) + 1) * line + margin);
    if (c.shownLines == 3) {
      if (threeLines == 0) threeLines = field->height();
      EXPECT_EQ(field->height(), threeLines);
    }
    if (c.shownLines > 3) {
      EXPECT_EQ(field->height(), threeLines) << "no taller than three lines";
    }
  }
  EXPECT_GT(threeLines, 0);
}

TEST_F(AbCardOverServer, TagMenuSwitchesStoreTheirOptionAndMoveTheModelsFlags) {
  address_book::TagMenuEnv env;
  env.ffi = &instance_->ffi();
  env.dialogs = actions_->dialogEnv();
  QList<QUrl> opened;
  env.openUrl = [&](const QUrl& url) { opened << url; };
  auto local = [this](const char* key) { return instance_->ffi().bind().mainGetLocalOption(QString::fromLatin1(key)); };
  auto switchAt = [](const desktop::MenuEntries& entries, int i) {
    return std::dynamic_pointer_cast<desktop::MenuEntrySwitch>(entries.value(i));
  };

  const desktop::MenuEntries shared = address_book::tagMenuEntries(env, true, false);
  ASSERT_EQ(shared.size(), 7);
  auto intersection = switchAt(shared, 4);
  ASSERT_NE(intersection, nullptr);
  ASSERT_TRUE(await(intersection->setOption(true)).done);
  EXPECT_EQ(local("filter-ab-by-intersection"), QStringLiteral("Y"));
  EXPECT_TRUE(ab_->filterByIntersection);
  ASSERT_TRUE(await(intersection->setOption(false)).done);
  EXPECT_EQ(local("filter-ab-by-intersection"), QString()) << "off is empty outside a custom client";
  EXPECT_FALSE(ab_->filterByIntersection);
  auto sync = switchAt(shared, 3);
  ASSERT_NE(sync, nullptr);
  ASSERT_TRUE(await(sync->setOption(true)).done);
  EXPECT_EQ(local("sync-ab-with-recent-sessions"), QStringLiteral("Y"));

  const desktop::MenuEntries legacy = address_book::tagMenuEntries(env, true, true);
  auto sort = switchAt(legacy, 3);
  ASSERT_NE(sort, nullptr);
  ASSERT_TRUE(await(sort->setOption(true)).done);
  EXPECT_EQ(local("sync-ab-tags"), QStringLiteral("Y"));
  EXPECT_TRUE(ab_->sortTags);

  ab_->current().selectedTags = {"work", "Untagged"};
  auto unselect = std::dynamic_pointer_cast<desktop::MenuEntryButton>(shared.value(2));
  ASSERT_NE(unselect, nullptr);
  unselect->action();
  EXPECT_TRUE(ab_->selectedTags().isEmpty());

  // The web console opens the account server's address, and nothing that is no web address.
  auto console = std::dynamic_pointer_cast<desktop::MenuEntryButton>(shared.value(6));
  ASSERT_NE(console, nullptr);
  console->action();
  ASSERT_TRUE(processUntil([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened, QList<QUrl>{QUrl(server_.base())});
  ASSERT_TRUE(script(R"({"main_get_api_server": {"answer": "not a web address"}})"));
  const qsizetype calls = callLog().size();
  console->action();
  ASSERT_TRUE(processUntil([&] { return callNames(callLog(calls)).contains("main_get_api_server"); }));
  drainEvents();
  EXPECT_EQ(opened.size(), 1);
}

class DevicesOverModel : public UiInstanceTest {};

TEST_F(DevicesOverModel, PickAndSearchLiveInTheModelAndDriveItsFilter) {
  started();
  GroupModel groups(instance_->ffi(), instance_->options());
  UserPayload ann, bob;
  ann.name = QStringLiteral("ann");
  bob.name = QStringLiteral("bob");
  groups.users = {ann, bob};
  groups.deviceGroups = {DeviceGroupPayload{QStringLiteral("Lab")}};
  auto a = Peer::empty();
  a->loginName = QStringLiteral("ann");
  auto b = Peer::empty();
  b->loginName = QStringLiteral("bob");
  b->deviceGroupName = QStringLiteral("Lab");
  int changes = 0;
  QObject::connect(&groups, &GroupModel::changed, [&] { ++changes; });
  const auto filter = my_group::peerFilter(groups);
  EXPECT_TRUE(filter(*a) && filter(*b));

  my_group::setPick(groups, my_group::tapped(my_group::pickOf(groups), false, QStringLiteral("ann")));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(groups.selectedAccessibleItemName, QStringLiteral("ann"));
  EXPECT_TRUE(filter(*a));
  EXPECT_FALSE(filter(*b));
  my_group::setPick(groups, my_group::pickOf(groups));
  EXPECT_EQ(changes, 1) << "an unchanged pick tells nothing";

  my_group::setPick(groups, my_group::typed(my_group::pickOf(groups), QStringLiteral("LAB")));
  EXPECT_EQ(groups.searchAccessibleItemNameText, QStringLiteral("LAB"));
  EXPECT_TRUE(groups.selectedAccessibleItemName.isEmpty());
  EXPECT_FALSE(groups.isSelectedDeviceGroup) << "the kind stays";
  EXPECT_FALSE(filter(*a));
  EXPECT_TRUE(filter(*b)) << "the filter reads the model as it is now";
}

TEST(AbMenuEntry, GetEntryIsAButtonThatClosesTheMenuThenRuns) {
  int runs = 0;
  auto entry = address_book::getEntry(QStringLiteral("Add ID"), [&] { ++runs; });
  EXPECT_TRUE(entry->dismissOnClicked);
  std::unique_ptr<QWidget> label(entry->labelBuilder(desktop::MenuTextStyle{Qt::red, QFont()}));
  auto* text = qobject_cast<QLabel*>(label.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QStringLiteral("Add ID"));
  EXPECT_EQ(text->palette().color(QPalette::WindowText), QColor(Qt::red));
  entry->action();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kestrine::ui::peer_card::testing
