#include "common/widgets/peer_card/ab_card_actions.h"

#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/peer_selection_dialogs.h"
#include "common/widgets/dialog/rename_dialog.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/ab_model.h"
#include "utils/native_model.h"
#include "models/peer_model.h"
#include "models/peer_tab_model.h"

namespace kestrine::ui::peer_card {

using address_book::AbEntry;
using address_book::AbMenuItem;

AbCardActions::AbCardActions(PeerCardActions& shared, QObject* parent) : QObject(parent), shared_(&shared) {}

address_book::AbDialogEnv AbCardActions::dialogEnv() const {
  address_book::AbDialogEnv env;
  if (!shared_) return env;
  env.ab = shared_->env().ab;
  env.dialogs = shared_->env().dialogs;
  env.translate = shared_->env().translate;
  env.toast = shared_->env().toast;
  return env;
}

address_book::AbMenuInputs AbCardActions::menuInputs(const Peer& peer) const {
  address_book::AbMenuInputs in;
  in.id = peer.id;
  in.alias = peer.alias;
  in.platform = peer.platform;
  in.hash = peer.hash;
  in.password = peer.password;
  AbModel* ab = shared_ ? shared_->env().ab : nullptr;
  if (!ab) {
    in.book.placeholder = true;
    return in;
  }
  in.book = address_book::factsOf(*ab);
  in.bookHasTags = !ab->currentAbTags().isEmpty();
  in.canWrite = ab->addressBooksCanWrite();
  in.currentName = ab->currentName;
  const model::PeerTabModel* tabs = shared_->env().tabs;
  in.abTabCurrent = tabs && tabs->currentTab() == kAddressBookTab;
  in.existIn = ab->idExistIn(peer.id);
  return in;
}

desktop::MenuEntries AbCardActions::buildMenuEntries(std::shared_ptr<Peer> peer) {
  const auto plan = address_book::abCardMenuPlan(menuInputs(*peer));
  return entriesOf(plan, std::move(peer));
}

desktop::MenuEntries AbCardActions::entriesOf(const std::vector<AbMenuItem>& plan, std::shared_ptr<Peer> peer) {
  desktop::MenuEntries out;
  if (!shared_) return out;
  QPointer<AbCardActions> self(this);
  const QString id = peer->id;
  for (const AbMenuItem& item : plan) {
    if (item.ab == AbEntry::none) {
      out += shared_->entriesOf({item.plan}, peer, PeerTabIndex::ab);
      continue;
    }
    std::function<void()> action;
    switch (item.ab) {
      case AbEntry::rename:
        action = [self, id] { if (self) self->openRename(id); };
        break;
      case AbEntry::sharedPassword:
        action = [self, peer] { if (self) self->changeSharedPassword(peer); };
        break;
      case AbEntry::editTag:
        action = [self, id] { if (self) self->editTag(id); };
        break;
      case AbEntry::editNote:
        action = [self, id] { if (self) self->editNote(id); };
        break;
      case AbEntry::existIn: {
        const QString names = item.existIn;
        action = [self, names] { if (self) self->existIn(names); };
        break;
      }
      case AbEntry::none:
        break;
    }
    auto entry = address_book::getEntry(shared_->tr(item.plan.label), std::move(action));
    entry->padding = kCardMenuPadding;
    out.push_back(entry);
  }
  return out;
}

QString AbCardActions::getAlias(const QString& id) const {
  AbModel* ab = shared_ ? shared_->env().ab : nullptr;
  if (!ab) return {};
  const auto peer = ab->find(id);
  return peer ? peer->alias : QString();
}

void AbCardActions::openRename(const QString& id) {
  if (!shared_ || !shared_->env().dialogs) return;
  QPointer<AbCardActions> self(this);
  const QString alias = getAlias(id);
  dialog::renameDialog(*shared_->env().dialogs, alias, [self, id, alias](const QString& text) {
    if (self) runDetached(self->renameSubmitted(id, alias, text), "rename in book");
  });
}

QCoro::Task<void> AbCardActions::renameSubmitted(QString id, QString oldAlias, QString text) {
  const QString alias = text.trimmed();
  if (alias == oldAlias || !shared_ || !shared_->env().ab) co_return;
  QPointer<AbCardActions> self(this);
  auto changing = shared_->env().ab->changeAlias(id, alias);
  const bool accepted = co_await changing;
  // A refused rename leaves the local alias alone, so the other lists keep the book's name.
  if (!self || !shared_ || !accepted) co_return;
  auto storing = shared_->env().ffi->bind().mainSetPeerAlias(id, alias);
  co_await storing;
}

void AbCardActions::editTag(const QString& id) {
  if (!shared_ || !shared_->env().ab || !shared_->env().dialogs) return;
  QPointer<AbModel> model(shared_->env().ab);
  dialog::editAbTagDialog(
      *shared_->env().dialogs, model->currentAbTags(), model->getPeerTags(id),
      [model](const QString& tag) { return QColor::fromRgba(model ? model->getCurrentAbTagColor(tag) : kUntaggedColor); },
      [model, id](QStringList tags) -> QCoro::Task<void> {
        if (!model) co_return;
        auto changing = model->changeTagForPeers(QStringList{id}, tags);
        co_await changing;
      });
}

void AbCardActions::editNote(const QString& id) {
  const address_book::AbDialogEnv env = dialogEnv();
  if (env.ab && env.dialogs) address_book::editAbPeerNoteDialog(env, id);
}

void AbCardActions::changeSharedPassword(std::shared_ptr<Peer> peer) {
  const address_book::AbDialogEnv env = dialogEnv();
  if (env.ab && env.dialogs) address_book::setSharedAbPasswordDialog(env, env.ab->currentName, std::move(peer));
}

void AbCardActions::existIn(const QString& joinedNames) {
  if (shared_ && shared_->env().dialogs) address_book::existInDialog(*shared_->env().dialogs, joinedNames);
}

}  // namespace kestrine::ui::peer_card
