#include "common/widgets/dialog/peer_selection_dialogs.h"
#include "common/widgets/dialog/combo_box.h"

#include <QComboBox>
#include <QCompleter>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "common/overlay_dialogs.h"
#include "common/widgets/address_book/address_book_tag.h"
#include "common/widgets/wheel_guard.h"
#include "models/ab_model.h"
#include "models/peer_tab_model.h"
#include "utils/text_helpers.h"

Q_LOGGING_CATEGORY(lcPeerDialogs, "kestrine.ui.peer_dialogs")

namespace kestrine::ui::dialog {

namespace {

QProgressBar* thinProgress(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QStringLiteral("busyBar"));
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(3);
  bar->hide();
  return bar;
}

QWidget* titleRow(const QString& glyph, const QColor& colour, const QString& title, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(glyph, row);
  icon->setTextFormat(Qt::PlainText);
  icon->setStyleSheet(QStringLiteral("color: %1; font-size: 20px;").arg(colour.name()));
  layout->addWidget(icon);
  auto* text = new QLabel(row);
  text->setTextFormat(Qt::PlainText);
  text->setObjectName(QStringLiteral("dialogTitle"));
  text->setText(text->fontMetrics().elidedText(title, Qt::ElideRight, 440));
  text->setToolTip(plainToolTip(title));
  layout->addWidget(text, 1);
  return row;
}

struct Frame {
  QWidget* content;
  QVBoxLayout* column;
};

Frame contentFrame(QWidget* titleRowWidget) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  titleRowWidget->setParent(content);
  column->addWidget(titleRowWidget);
  return {content, column};
}

// The three dialogs' frame: Cancel and OK, Enter as OK, Escape as Cancel.
CustomAlertDialog* cancelOkFrame(OverlayDialogManager& dialogs, QString title, QWidget* content,
                                 std::function<void()> ok, std::function<void()> cancel) {
  CustomAlertDialog::Options o;
  o.title = std::move(title);
  o.content = content;
  o.actions = {dialogButton(dialogs, QStringLiteral("Cancel"), cancel, true),
               dialogButton(dialogs, QStringLiteral("OK"), ok)};
  o.onSubmit = ok;
  o.onCancel = cancel;
  return new CustomAlertDialog(std::move(o));
}

}  // namespace

void deleteConfirmDialog(OverlayDialogManager& dialogs, std::function<QCoro::Task<void>()> action, QString title) {
  auto shown = dialogs.show(
      [&dialogs, action = std::move(action), title](DialogClose close, QWidget*) -> QWidget* {
        Frame f = contentFrame(titleRow(QStringLiteral("\u2716"), QColor(0xF4, 0x43, 0x36), title, nullptr));
        auto busy = std::make_shared<bool>(false);
        auto ok = [action, close, busy]() {
          if (*busy) return;
          *busy = true;
          auto run = [](std::function<QCoro::Task<void>()> action, DialogClose close) -> QCoro::Task<void> {
            auto acting = action();
            co_await acting;
            close(QVariant(true));
          };
          auto running = run(action, close);
          Q_UNUSED(running);
        };
        auto cancel = [close] { close(QVariant(false)); };
        return cancelOkFrame(dialogs, QString(), f.content, ok, cancel);
      },
      kDeleteConfirmTag);
  Q_UNUSED(shown);
}

AddToAbEnv abBookEnv(AbModel& ab, model::PeerTabModel* tabs, std::function<void(const QString&, bool)> toast,
                     std::function<QString(const QString&)> translate) {
  AddToAbEnv env;
  env.loadedBooks = static_cast<int>(ab.books().size());
  env.currentName = ab.currentName;
  env.currentPersonal = ab.current().isPersonal();
  env.currentTab = tabs ? tabs->currentTab() : 0;
  env.canWrite = ab.addressBooksCanWrite();
  QPointer<AbModel> model(&ab);
  env.translatedName = [model](const QString& name) { return model ? model->translatedName(name) : name; };
  env.addPeersTo = [model](QList<QJsonObject> records, QString book) -> QCoro::Task<std::optional<QString>> {
    if (!model) co_return QStringLiteral("no such addressbook: ") + book;
    auto adding = model->addPeersTo(std::move(records), book);
    co_return co_await adding;
  };
  env.toast = std::move(toast);
  env.translate = std::move(translate);
  return env;
}

AddToAbPlan planAddToAb(const AddToAbEnv& env) {
  AddToAbPlan plan;
  if (env.loadedBooks == 1 && env.currentPersonal) {
    plan.direct = true;
    plan.preselected = env.currentName;
    return plan;
  }
  for (const QString& name : env.canWrite) {
    if (env.currentTab == static_cast<int>(PeerTabIndex::ab) && name == env.currentName) continue;
    plan.candidates << name;
  }
  if (plan.candidates.isEmpty()) return plan;
  plan.preselected = plan.candidates.contains(env.currentName) ? env.currentName : plan.candidates.first();
  return plan;
}

QList<QJsonObject> peerRecordsForBook(const PeerList& peers) {
  QList<QJsonObject> out;
  for (const auto& peer : peers) {
    nlohmann::ordered_json record = peer->toJson();
    record.erase("password");
    record.erase("hash");
    out << QJsonDocument::fromJson(QByteArray::fromStdString(record.dump())).object();
  }
  return out;
}

QCoro::Task<bool> addPeersStep(AddToAbEnv env, QList<QJsonObject> records, QString book) {
  auto adding = env.addPeersTo(std::move(records), book);
  const std::optional<QString> error = co_await adding;
  if (error) {
    if (env.toast) env.toast(*error, true);
    co_return false;
  }
  if (env.toast) env.toast(env.translate ? env.translate(QStringLiteral("Successful")) : QStringLiteral("Successful"),
                           false);
  co_return true;
}

void addPeersToAbDialog(OverlayDialogManager& dialogs, AddToAbEnv env, PeerList peers) {
  const AddToAbPlan plan = planAddToAb(env);
  const QList<QJsonObject> records = peerRecordsForBook(peers);
  if (plan.direct) {
    auto adding = addPeersStep(env, records, plan.preselected);
    Q_UNUSED(adding);
    return;
  }
  if (plan.candidates.isEmpty()) {
    qCDebug(lcPeerDialogs) << "no address book to add peers to, should not happen";
    return;
  }
  auto shown = dialogs.show(
      [&dialogs, env, plan, records](DialogClose close, QWidget*) -> QWidget* {
        const QString title = env.translate ? env.translate(QStringLiteral("Add to address book"))
                                            : QStringLiteral("Add to address book");
        Frame f = contentFrame(titleRow(QStringLiteral("\u260E"), QColor(0x00, 0x71, 0xFF), title, nullptr));
        auto* books = new QComboBox(f.content);
        books->setObjectName(QStringLiteral("abChoice"));
        books->setEditable(true);
        books->setInsertPolicy(QComboBox::NoInsert);
        guardWheel(books);
        followThemeInPopup(books);
        for (const QString& name : plan.candidates) books->addItem(env.translatedName(name), name);
        books->setCurrentIndex(plan.candidates.indexOf(plan.preselected));
        books->completer()->setFilterMode(Qt::MatchContains);
        books->completer()->setCompletionMode(QCompleter::PopupCompletion);
        f.column->addWidget(books);
        QProgressBar* bar = thinProgress(f.content);
        f.column->addWidget(bar);
        auto busy = std::make_shared<bool>(false);
        QPointer<QComboBox> field(books);
        QPointer<QProgressBar> progress(bar);
        auto ok = [env, records, close, busy, field, progress]() {
          if (*busy || !field) return;
          const QString text = field->currentText();
          const QString book = field->currentData().toString();
          if (field->currentIndex() < 0 || text != env.translatedName(book)) {
            if (env.toast) env.toast(QStringLiteral("illegal address book name: ") + text, true);
            return;
          }
          *busy = true;
          if (progress) progress->show();
          auto run = [](AddToAbEnv env, QList<QJsonObject> records, QString book, DialogClose close,
                        std::shared_ptr<bool> busy, QPointer<QProgressBar> progress) -> QCoro::Task<void> {
            auto adding = addPeersStep(env, records, book);
            const bool done = co_await adding;
            if (done) close(QVariant(true));
            *busy = false;
            if (progress) progress->hide();
          };
          auto running = run(env, records, book, close, busy, progress);
          Q_UNUSED(running);
        };
        auto cancel = [close] { close(QVariant(false)); };
        return cancelOkFrame(dialogs, QString(), f.content, ok, cancel);
      },
      kAddPeersToAbTag);
  Q_UNUSED(shown);
}

void editAbTagDialog(OverlayDialogManager& dialogs, QStringList offered, QStringList chosen,
                     std::function<QColor(const QString&)> colorOf, std::function<QCoro::Task<void>(QStringList)> action) {
  auto shown = dialogs.show(
      [&dialogs, offered, chosen, colorOf, action](DialogClose close, QWidget*) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* selection = new address_book::TagSelection(chosen, content);
        auto* chips = new QWidget(content);
        chips->setObjectName(QStringLiteral("tagChips"));
        auto* row = new QHBoxLayout(chips);
        row->setContentsMargins(0, 0, 0, 0);
        address_book::TagChipEnv chipEnv;
        chipEnv.colorOf = colorOf;
        for (const QString& tag : offered) {
          row->addWidget(new address_book::AddressBookTag(tag, selection, [selection, tag] { selection->toggle(tag); },
                                                          false, chipEnv, chips));
        }
        row->addStretch();
        column->addWidget(chips);
        QProgressBar* bar = thinProgress(content);
        column->addWidget(bar);
        auto busy = std::make_shared<bool>(false);
        QPointer<address_book::TagSelection> picked(selection);
        QPointer<QProgressBar> progress(bar);
        auto ok = [action, close, busy, picked, progress]() {
          if (*busy || !picked) return;
          *busy = true;
          if (progress) progress->show();
          auto run = [](std::function<QCoro::Task<void>(QStringList)> action, QStringList tags,
                        DialogClose close) -> QCoro::Task<void> {
            auto acting = action(tags);
            co_await acting;
            close(QVariant(true));
          };
          auto running = run(action, picked->names(), close);
          Q_UNUSED(running);
        };
        auto cancel = [close] { close(QVariant(false)); };
        return cancelOkFrame(dialogs, dialogs.translate(QStringLiteral("Edit Tag")), content, ok, cancel);
      },
      kEditAbTagTag);
  Q_UNUSED(shown);
}

}  // namespace kestrine::ui::dialog
