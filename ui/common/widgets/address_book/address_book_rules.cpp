/*
 * Turns the state of the address books into plain values: rows, marks, menu entries, filter
 * verdicts and submit steps. The live models are read only by `factsOf`, which copies what the
 * other rules need into a `BookFacts`; write access, the permission line and the card menu work
 * from such copies, so a caller needs a new one after the current book changes. Menu labels and
 * the add-ID error come out as untranslated keys, while the permission line translates its own
 * tooltips. No rule changes a model, so each can be run with made-up inputs.
 */
#include "common/widgets/address_book/address_book_rules.h"

#include <QRegularExpression>

#include <algorithm>

#include <QLineEdit>

#include "utils/formatter/id_formatter.h"
#include "models/ab_model.h"

namespace kestrine::ui::address_book {

using peer_card::EntryKind;
using peer_card::MenuItemPlan;

BookFacts factsOf(AbModel& ab) {
  BookFacts facts;
  BaseAb& current = ab.current();
  facts.placeholder = dynamic_cast<DummyAb*>(&current) != nullptr;
  facts.legacy = dynamic_cast<LegacyAb*>(&current) != nullptr;
  facts.personal = current.isPersonal();
  // A personal server book keeps rule 0 and an empty owner, so readers of the facts have to look
  // at `personal` as well as `rule`.
  if (const auto* server = dynamic_cast<const Ab*>(&current); server && !server->isPersonal()) {
    facts.rule = server->profile().rule;
    facts.owner = server->profile().owner;
  }
  return facts;
}

bool isWritable(const BookFacts& book) {
  // Tested before the other flags, so a placeholder stays read-only whatever else it reports.
  if (book.placeholder) return false;
  return book.legacy || book.personal || book.rule == ShareRule::readWrite || book.rule == ShareRule::fullControl;
}

TagFilter::TagFilter(const QStringList& selected, bool intersection)
    : rest_(selected), any_(!selected.isEmpty()), intersection_(intersection) {
  // `any_` was taken from the full selection, so picking "Untagged" alone still filters although
  // `rest_` is now empty.
  untagged_ = rest_.removeAll(ui::kUntagged) > 0;
}

bool TagFilter::shows(const QStringList& peerTags) const {
  if (!any_) return true;
  // With "Untagged" selected, a peer without tags passes in both modes and a tagged one is judged
  // by the remaining tags. Selection {Untagged, a, b} with intersection: [] passes, [a] fails, [a,
  // b] passes; without intersection [a] passes too.
  if (untagged_) {
    if (peerTags.isEmpty()) return true;
    // Needed for the intersection mode: `all_of` over an empty list is true and would let every
    // tagged peer through.
    if (rest_.isEmpty()) return false;
  }
  auto carries = [&](const QString& tag) { return peerTags.contains(tag); };
  return intersection_ ? std::all_of(rest_.begin(), rest_.end(), carries)
                       : std::any_of(rest_.begin(), rest_.end(), carries);
}

QStringList tagGridNames(const QStringList& bookTags, bool sortTags) {
  QStringList names = bookTags;
  // QString's operator< compares UTF-16 code units, so upper case sorts first.
  if (sortTags) std::sort(names.begin(), names.end());
  // Added after the sort, so it leads the grid whatever the tags are called.
  names.prepend(ui::kUntagged);
  return names;
}

std::vector<SelectorRow> bookSelectorRows(const QStringList& names) {
  QStringList others = names;
  const bool personal = others.removeAll(kPersonalAbName) > 0;
  // Stable, so names that differ only in case keep their incoming order: beta, Alpha, alpha gives
  // Alpha, alpha, beta.
  std::stable_sort(others.begin(), others.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  std::vector<SelectorRow> rows;
  if (personal) {
    rows.push_back({kPersonalAbName, false});
    if (!others.isEmpty()) rows.push_back({QString(), true});
  }
  for (const QString& name : others) rows.push_back({name, false});
  return rows;
}

bool bookSelectorShown(bool legacyMode, const QString& currentName, const QStringList& names) {
  return !legacyMode && names.contains(currentName);
}

bool bookSearchMatches(const QString& name, const QString& search) {
  // An empty search matches every name.
  return name.toLower().contains(search.toLower());
}

std::vector<PermissionMark> permissionLine(bool legacyMode, const BookFacts& book,
                                           const std::function<QString(const QString&)>& tr) {
  auto t = [&](const QString& key) { return tr ? tr(key) : key; };
  std::vector<PermissionMark> marks;
  if (legacyMode) return marks;
  if (book.personal) {
    marks.push_back({PermissionIcon::personal, t(QStringLiteral("Personal"))});
    return marks;
  }
  // Only the three known rules have a mark.
  std::optional<PermissionIcon> icon;
  // Another rule, such as the default 0, adds no mark here, but the owner below is still shown
  // when known.
  switch (book.rule) {
    case ShareRule::read: icon = PermissionIcon::readOnly; break;
    case ShareRule::readWrite: icon = PermissionIcon::readWrite; break;
    case ShareRule::fullControl: icon = PermissionIcon::fullControl; break;
    default: break;
  }
  if (icon) marks.push_back({*icon, ShareRule::desc(book.rule, t)});
  if (!book.owner.isEmpty()) {
    marks.push_back({PermissionIcon::owner, t(QStringLiteral("Owner")) + QStringLiteral(": ") + book.owner});
  }
  return marks;
}

std::vector<TagMenuItem> tagMenuPlan(bool writable, bool legacyMode) {
  std::vector<TagMenuItem> out;
  if (writable) {
    out.push_back({TagMenuKind::addId, QStringLiteral("Add ID"), {}});
    out.push_back({TagMenuKind::addTag, QStringLiteral("Add Tag"), {}});
  }
  out.push_back({TagMenuKind::unselectAll, QStringLiteral("Unselect all tags"), {}});
  if (legacyMode) out.push_back({TagMenuKind::sortTags, QStringLiteral("Sort tags"), kSortTagsOption});
  if (writable) {
    out.push_back({TagMenuKind::syncWithRecent, QStringLiteral("Sync with recent sessions"), kSyncRecentOption});
  }
  out.push_back({TagMenuKind::filterByIntersection, QStringLiteral("Filter by intersection"), kIntersectionOption});
  if (!legacyMode && writable) {
    out.push_back({TagMenuKind::divider, {}, {}});
    out.push_back({TagMenuKind::webConsole, QStringLiteral("ab_web_console_tip"), {}});
  }
  return out;
}

QString tagPanelSwitchValue(bool on, bool customClient) {
  if (on) return QStringLiteral("Y");
  return customClient ? QStringLiteral("N") : QString();
}

std::vector<AbMenuItem> abCardMenuPlan(const AbMenuInputs& in) {
  std::vector<AbMenuItem> out;
  auto base = [&](MenuItemPlan plan) { out.push_back({std::move(plan), AbEntry::none, {}}); };
  // The `connect` kind is only a filler for the book's own entries, so a consumer must check `ab`
  // before it reads `plan.kind`.
  auto own = [&](AbEntry entry, const char* label) {
    out.push_back({MenuItemPlan{EntryKind::connect, QString::fromLatin1(label)}, entry, {}});
  };
  for (MenuItemPlan& item : peer_card::connectionMenuPlan(in.id, in.alias, in.platform)) base(std::move(item));
  base({EntryKind::divider, {}});
  const bool writable = isWritable(in.book);
  if (writable) {
    own(AbEntry::rename, "Rename");
    // A personal book can only forget a stored hash; a shared book instead sets or changes its
    // password, worded by whether one exists.
    if (in.book.personal && !in.hash.isEmpty()) base({EntryKind::forgetPassword, QStringLiteral("Forget Password")});
    if (!in.book.personal) own(AbEntry::sharedPassword, in.password.isEmpty() ? "Set shared password" : "Change Password");
    if (in.bookHasTags) own(AbEntry::editTag, "Edit Tag");
    own(AbEntry::editNote, "Edit note");
  }
  QStringList targets = in.canWrite;
  // On the address-book tab the current book is no target. If it is the only writable one, the
  // list becomes empty and the entry is left out.
  if (in.abTabCurrent) targets.removeAll(in.currentName);
  if (!targets.isEmpty()) base({EntryKind::addToAb, QStringLiteral("Add to address book")});
  own(AbEntry::existIn, "Exist in");
  // Fills the entry pushed just above, so nothing may be added between the two lines. The entry
  // appears even when no book is listed.
  out.back().existIn = in.existIn.join(QStringLiteral(", "));
  if (writable) {
    base({EntryKind::divider, {}});
    base({EntryKind::remove, QStringLiteral("Delete")});
  }
  return out;
}

QStringList splitTagNames(const QString& text) {
  // Compiled once and shared by later calls. A run of mixed separators counts as one: "a, b;;c"
  // gives a, b, c.
  static const QRegularExpression separators(QStringLiteral("[\\s,;\\n]+"));
  return text.trimmed().split(separators, Qt::SkipEmptyParts);
}

std::optional<QString> refusedTagName(const QStringList& names, const QString& translatedUntagged) {
  if (names.contains(ui::kUntagged)) return ui::kUntagged;
  if (names.contains(translatedUntagged)) return translatedUntagged;
  return std::nullopt;
}

QString refusedTagToast(const QString& name) {
  return QStringLiteral("Tag name cannot be \"") + name + QStringLiteral("\"");
}

AddIdStep planAddId(const AddIdFields& fields, const std::function<bool(const QString& id)>& contains) {
  AddIdStep step;
  const QString id = trimID(fields.id);
  // The step's default kind is `close`, so an empty id ends the dialog without an error or a call.
  if (id.isEmpty()) return step;
  // Checks the id as `trimID` returned it, the same form that is sent. Without a `contains`
  // function the duplicate check is skipped.
  if (contains && contains(id)) {
    step.kind = AddIdStep::showError;
    step.error = QStringLiteral("ID already exists");
    return step;
  }
  step.kind = AddIdStep::send;
  // The password goes along only for a shared book; the alias is trimmed, the note is passed as
  // typed.
  step.call = {id, fields.alias.trimmed(), fields.shared ? fields.password : QString(), fields.note, fields.tags};
  return step;
}

}  // namespace kestrine::ui::address_book
