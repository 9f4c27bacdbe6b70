// The dialogs that act on peers chosen in the peer lists: the delete confirmation, the choice of
// the address book peers are added to, and the choice of the tags peers carry.
#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "models/peer_model.h"

namespace kestrine::ui {
class AbModel;
class OverlayDialogManager;
namespace model {
class PeerTabModel;
}
}  // namespace kestrine::ui

namespace kestrine::ui::dialog {

inline const QString kDeleteConfirmTag = QStringLiteral("delete-confirm");
inline const QString kAddPeersToAbTag = QStringLiteral("add-peers-to-ab");
inline const QString kEditAbTagTag = QStringLiteral("edit-ab-tag");

// OK awaits the action, then closes; Cancel closes.
void deleteConfirmDialog(OverlayDialogManager& dialogs, std::function<QCoro::Task<void>()> action, QString title);

// What adding peers to a book reads of the books and how it adds.
struct AddToAbEnv {
  int loadedBooks = 0;
  QString currentName;
  bool currentPersonal = false;
  int currentTab = 0;
  QStringList canWrite;  // addressBooksCanWrite
  std::function<QString(const QString& name)> translatedName;
  std::function<QCoro::Task<std::optional<QString>>(QList<QJsonObject> records, QString book)> addPeersTo;
  std::function<void(const QString& text, bool red)> toast;
  std::function<QString(const QString&)> translate;
};
AddToAbEnv abBookEnv(AbModel& ab, model::PeerTabModel* tabs, std::function<void(const QString&, bool)> toast,
                     std::function<QString(const QString&)> translate);

struct AddToAbPlan {
  bool direct = false;     // no dialog: the current book at once
  QStringList candidates;  // offered books, in list order
  QString preselected;
  bool operator==(const AddToAbPlan&) const = default;
};
AddToAbPlan planAddToAb(const AddToAbEnv& env);

// The records a book receives: never the peer's password nor its hash.
QList<QJsonObject> peerRecordsForBook(const PeerList& peers);

// Adds the records; "Successful" or the model's error text as a red toast.
QCoro::Task<bool> addPeersStep(AddToAbEnv env, QList<QJsonObject> records, QString book);

void addPeersToAbDialog(OverlayDialogManager& dialogs, AddToAbEnv env, PeerList peers);

// Chips of the offered tags; OK awaits the action with the chosen ones and closes.
void editAbTagDialog(OverlayDialogManager& dialogs, QStringList offered, QStringList chosen,
                     std::function<QColor(const QString&)> colorOf,
                     std::function<QCoro::Task<void>(QStringList)> action);

}  // namespace kestrine::ui::dialog
