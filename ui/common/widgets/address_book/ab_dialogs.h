// The address book's own dialogs: a peer's note and shared password, the books that hold a peer,
// and the two add dialogs of the tag menu ("Add Tag", "Add ID"). All show in the window's overlay
// dialog manager and hand the work to the book model. No password typed here is ever logged.
#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <functional>
#include <memory>

#include "common/widgets/material_mod_popup_menu.h"

namespace kestrine::ui {
class AbModel;
class OverlayDialogManager;
struct Peer;
}  // namespace kestrine::ui

namespace kestrine::ui::address_book {

inline const QString kEditNoteTag = QStringLiteral("edit-ab-peer-note");
inline const QString kSharedPasswordTag = QStringLiteral("set-shared-ab-password");
inline const QString kExistInTag = QStringLiteral("ab-exist-in");
inline const QString kAddTagTag = QStringLiteral("ab-add-tag");
inline const QString kAddIdTag = QStringLiteral("ab-add-id");

struct AbDialogEnv {
  AbModel* ab = nullptr;                  // required
  OverlayDialogManager* dialogs = nullptr;  // required
  std::function<QString(const QString&)> translate;          // identity when none
  std::function<void(const QString& text, bool red)> toast;  // nothing when none
  QString tr(const QString& key) const { return translate ? translate(key) : key; }
};

// A multi-line field of 1 to 3 visible lines that takes at most `maxLength` characters: what
// would pass the limit is refused where it was typed or pasted.
class NoteField : public QPlainTextEdit {
 public:
  explicit NoteField(int maxLength, QWidget* parent = nullptr);
  int maxLength() const { return maxLength_; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void enforce();
  void fitLines();
  int maxLength_;
  bool enforcing_ = false;
};

// "Edit note": OK saves the text as typed (not trimmed) and closes whatever the answer.
void editAbPeerNoteDialog(const AbDialogEnv& env, const QString& id);
// "Set shared password" / "Change Password" of a peer of a shared book; "Remove" saves an empty one.
void setSharedAbPasswordDialog(const AbDialogEnv& env, const QString& bookName, std::shared_ptr<Peer> peer);
// The books holding a peer, as joined when the menu was built.
void existInDialog(OverlayDialogManager& dialogs, const QString& joinedNames);
// "Add Tag" of the current book.
void abAddTag(const AbDialogEnv& env);
// "Add ID" to the current book; nothing opens while the book is full (the model said so).
void addIdToCurrentAb(const AbDialogEnv& env);

// A plain menu button: the text in the menu's style; a click closes the menu, then runs the action.
std::shared_ptr<desktop::MenuEntryButton> getEntry(const QString& text, std::function<void()> action);

}  // namespace kestrine::ui::address_book
