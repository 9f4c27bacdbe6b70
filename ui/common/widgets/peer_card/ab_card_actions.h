// The menu of an address-book card and its own actions: the book's rename (the local alias
// follows only a rename the book accepted), tags, note, shared password and the books holding the
// peer. The connection entries, "Forget Password", "Add to address book" and "Delete" are the
// shared card actions.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

#include "common/widgets/address_book/ab_dialogs.h"
#include "common/widgets/address_book/address_book_rules.h"
#include "common/widgets/peer_card/peer_card_actions.h"

namespace kestrine::ui::peer_card {

class AbCardActions : public QObject {
 public:
  // `shared` gives the connection entries and the shared actions; it must outlive this.
  explicit AbCardActions(PeerCardActions& shared, QObject* parent = nullptr);

  // What the menu reads of the books now.
  address_book::AbMenuInputs menuInputs(const Peer& peer) const;
  desktop::MenuEntries buildMenuEntries(std::shared_ptr<Peer> peer);
  desktop::MenuEntries entriesOf(const std::vector<address_book::AbMenuItem>& plan, std::shared_ptr<Peer> peer);

  // The alias the current book holds for the id, or empty.
  QString getAlias(const QString& id) const;
  void openRename(const QString& id);
  // Renames in the book; the local alias follows only when the book accepted it.
  QCoro::Task<void> renameSubmitted(QString id, QString oldAlias, QString text);
  void editTag(const QString& id);
  void editNote(const QString& id);
  void changeSharedPassword(std::shared_ptr<Peer> peer);
  void existIn(const QString& joinedNames);

  address_book::AbDialogEnv dialogEnv() const;

 private:
  QPointer<PeerCardActions> shared_;
};

}  // namespace kestrine::ui::peer_card
