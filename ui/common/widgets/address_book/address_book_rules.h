// What the address-book tab shows and offers, as plain functions of the books' state: the tag
// filter, the book selector's rows, the tag grid, the permission line, the tag menu, the card
// menu of a book's peer and the two add dialogs' submit steps. The views only follow them.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "common/widgets/peer_card/peer_card_rules.h"

namespace kestrine::ui {
class AbModel;
class BaseAb;
}  // namespace kestrine::ui

namespace kestrine::ui::address_book {

// ---- The current book ------------------------------------------------------------------------

// What the rules read of the current book.
struct BookFacts {
  bool placeholder = false;  // no book is loaded
  bool legacy = false;
  bool personal = false;
  int rule = 0;              // shared books: 1 read-only, 2 read/write, 3 full control
  QString owner = {};        // shared books, may be empty
};
BookFacts factsOf(AbModel& ab);

// The placeholder never; the legacy and the personal book always; a shared book with rule 2 or 3.
bool isWritable(const BookFacts& book);

// ---- Tag filter and tag grid -----------------------------------------------------------------

// The book's selection read once, for a list of many peers.
class TagFilter {
 public:
  TagFilter(const QStringList& selected, bool intersection);
  bool shows(const QStringList& peerTags) const;

 private:
  QStringList rest_;  // the selection without "Untagged"
  bool any_ = false;  // anything selected
  bool untagged_ = false;
  bool intersection_ = false;
};

// The chips in order: "Untagged", then the book's tags, sorted by code units when asked.
QStringList tagGridNames(const QStringList& bookTags, bool sortTags);

// ---- Book selector ---------------------------------------------------------------------------

struct SelectorRow {
  QString name = {};  // empty for the divider
  bool divider = false;
  bool operator==(const SelectorRow&) const = default;
};
// "My address book" first, a divider after it when others follow, the others by their lower-case
// forms (code units).
std::vector<SelectorRow> bookSelectorRows(const QStringList& names);
// Only when not legacy and the current name is one of the loaded ones.
bool bookSelectorShown(bool legacyMode, const QString& currentName, const QStringList& names);
// The stored name is matched, lower-cased, never the translated one.
bool bookSearchMatches(const QString& name, const QString& search);

// ---- Permission line -------------------------------------------------------------------------

enum class PermissionIcon { personal, readOnly, readWrite, fullControl, owner };
struct PermissionMark {
  PermissionIcon icon = {};
  QString tooltip = {};  // translated
  bool operator==(const PermissionMark&) const = default;
};
std::vector<PermissionMark> permissionLine(bool legacyMode, const BookFacts& book,
                                           const std::function<QString(const QString&)>& tr);

// ---- Tag menu --------------------------------------------------------------------------------

enum class TagMenuKind { addId, addTag, unselectAll, sortTags, syncWithRecent, filterByIntersection, divider,
                         webConsole };
struct TagMenuItem {
  TagMenuKind kind = {};
  QString label = {};      // untranslated
  QString optionKey = {};  // switches only
  bool operator==(const TagMenuItem&) const = default;
};
inline const QString kSortTagsOption = QStringLiteral("sync-ab-tags");
inline const QString kIntersectionOption = QStringLiteral("filter-ab-by-intersection");
inline const QString kSyncRecentOption = QStringLiteral("sync-ab-with-recent-sessions");
inline const QString kHideTagsPanelOption = QStringLiteral("hideAbTagsPanel");
inline const QString kCurrentAbNameOption = QStringLiteral("current-ab-name");

std::vector<TagMenuItem> tagMenuPlan(bool writable, bool legacyMode);

// What a tag-panel switch stores: "Y" on; off "N" in a custom client, else "".
QString tagPanelSwitchValue(bool on, bool customClient);

// ---- The card menu of a book's peer ------------------------------------------------------------

enum class AbEntry { none, rename, sharedPassword, editTag, editNote, existIn };
struct AbMenuItem {
  peer_card::MenuItemPlan plan = {};  // the entry of the shared card menu when `ab` is none
  AbEntry ab = AbEntry::none;
  QString existIn = {};               // the books holding the peer, joined by ", "
};
struct AbMenuInputs {
  QString id = {}, alias = {}, platform = {}, hash = {}, password = {};
  BookFacts book = {};
  bool bookHasTags = false;
  QStringList canWrite = {};        // addressBooksCanWrite
  QString currentName = {};
  bool abTabCurrent = false;   // the address-book tab is the peer-tab model's current one
  QStringList existIn = {};         // idExistIn, in the model's order
};
std::vector<AbMenuItem> abCardMenuPlan(const AbMenuInputs& in);

// ---- Add dialogs ----------------------------------------------------------------------------

// The names of the add-tag field: trimmed, split at runs of blanks, commas, semicolons and line
// breaks; empty pieces from separators at either end are dropped.
QStringList splitTagNames(const QString& text);
// The name that refuses the whole list: "Untagged" first, then its translation; none when fine.
std::optional<QString> refusedTagName(const QStringList& names, const QString& translatedUntagged);
// `Tag name cannot be "<name>"`, not translated.
QString refusedTagToast(const QString& name);

// The add-ID dialog's submit before the model is asked.
struct AddIdFields {
  QString id = {}, alias = {}, password = {}, note = {};
  QStringList tags = {};
  bool shared = false;
};
struct AddIdCall {
  QString id = {}, alias = {}, password = {}, note = {};
  QStringList tags = {};
  bool operator==(const AddIdCall&) const = default;
};
struct AddIdStep {
  enum Kind { close, showError, send } kind = close;
  QString error = {};  // untranslated key
  AddIdCall call = {};
};
AddIdStep planAddId(const AddIdFields& fields, const std::function<bool(const QString& id)>& contains);

inline constexpr int kNoteMaxLength = 300;

}  // namespace kestrine::ui::address_book
