// The address-book and accessible-devices tabs without a core: the tag filter, the book selector,
// the tag grid, the permission line, the tag menu and its switches, the card menu of a book's peer,
// the add dialogs' submit steps, and the devices' search, labels, picks and peer filter.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/widgets/address_book/address_book_rules.h"
#include "common/widgets/my_group/my_group_rules.h"
#include "models/peer_model.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kestrine::ui::address_book::testing {
namespace {

const QString kUntaggedTag = QStringLiteral("Untagged");

TEST(AbTagFilter, SelectionTable) {
  struct Row {
    const char* what;
    QStringList selected, peer;
    bool intersection, shown;
  };
  const Row rows[] = {
      {"nothing selected shows all", {}, {"A"}, false, true},
      {"nothing selected shows the untagged", {}, {}, true, true},
      {"only Untagged: untagged shown", {"Untagged"}, {}, false, true},
      {"only Untagged: tagged hidden", {"Untagged"}, {"A"}, false, false},
      {"only Untagged ignores the flag", {"Untagged"}, {"A"}, true, false},
      {"Untagged+A+B any: untagged", {"Untagged", "A", "B"}, {}, false, true},
      {"Untagged+A+B any: A", {"Untagged", "A", "B"}, {"A"}, false, true},
      {"Untagged+A+B any: C hidden", {"Untagged", "A", "B"}, {"C"}, false, false},
      {"Untagged+A+B all: untagged", {"Untagged", "A", "B"}, {}, true, true},
      {"Untagged+A+B all: A only hidden", {"Untagged", "A", "B"}, {"A"}, true, false},
      {"Untagged+A+B all: A and B", {"Untagged", "A", "B"}, {"B", "C", "A"}, true, true},
      {"A any: untagged hidden", {"A"}, {}, false, false},
      {"names compare exactly", {"a"}, {"A"}, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(TagFilter(r.selected, r.intersection).shows(r.peer), r.shown) << r.what;
  }
  // One filter read once serves every peer of a list.
  const TagFilter any(QStringList{"Untagged", "A", "B"}, false);
  EXPECT_TRUE(any.shows({}));
  EXPECT_TRUE(any.shows({"B"}));
  EXPECT_FALSE(any.shows({"C"}));
  EXPECT_TRUE(any.shows({"A"})) << "a peer after a refused one";
}

TEST(AbTagGrid, UntaggedFirstAndCodeUnitSortOnlyWhenAsked) {
  EXPECT_EQ(tagGridNames({"b", "B", "a"}, true), (QStringList{"Untagged", "B", "a", "b"}));
  EXPECT_EQ(tagGridNames({"b", "B", "a"}, false), (QStringList{"Untagged", "b", "B", "a"}));
  EXPECT_EQ(tagGridNames({}, true), QStringList{kUntaggedTag}) << "a book without tags still has the chip";
}

TEST(AbBookSelector, RowsOrderDividerSearchAndVisibility) {
  using R = SelectorRow;
  EXPECT_EQ(bookSelectorRows({"zeta", "Alpha", "My address book"}),
            (std::vector<R>{{"My address book", false}, {"", true}, {"Alpha", false}, {"zeta", false}}));
  EXPECT_EQ(bookSelectorRows({"My address book"}), (std::vector<R>{{"My address book", false}}));
  EXPECT_EQ(bookSelectorRows({"b", "A", "_x"}), (std::vector<R>{{"_x", false}, {"A", false}, {"b", false}}))
      << "no divider without the personal book; '_' sorts after upper case but before lower case, lower-cased";

  EXPECT_TRUE(bookSearchMatches(QStringLiteral("Team Ops"), QStringLiteral("tEAM")));
  EXPECT_FALSE(bookSearchMatches(QStringLiteral("My address book"), QStringLiteral("Mein")))
      << "the stored name is matched, never its translation";

  const QStringList names{"My address book", "Team"};
  EXPECT_TRUE(bookSelectorShown(false, QStringLiteral("Team"), names));
  EXPECT_FALSE(bookSelectorShown(true, QStringLiteral("Team"), names)) << "legacy mode";
  EXPECT_FALSE(bookSelectorShown(false, QStringLiteral("Gone"), names)) << "a book that went after a pull";
  EXPECT_FALSE(bookSelectorShown(false, QString(), {})) << "nothing loaded";
}

TEST(AbPermissions, WritableRuleAndPermissionLine) {
  struct Row {
    const char* what;
    BookFacts book;
    bool legacyMode, writable;
    std::vector<PermissionMark> line;
  };
  using I = PermissionIcon;
  const Row rows[] = {
      {"placeholder", {.placeholder = true}, false, false, {}},
      {"legacy", {.legacy = true, .personal = true}, true, true, {}},
      {"personal", {.personal = true}, false, true, {{I::personal, "Personal"}}},
      {"rule 1 with owner", {.rule = 1, .owner = "bob"}, false, false,
       {{I::readOnly, "Read-only"}, {I::owner, "Owner: bob"}}},
      {"rule 2", {.rule = 2}, false, true, {{I::readWrite, "Read/Write"}}},
      {"rule 3", {.rule = 3, .owner = "cid"}, false, true, {{I::fullControl, "Full Control"}, {I::owner, "Owner: cid"}}},
      {"unknown rule", {.rule = 7}, false, false, {}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(isWritable(r.book), r.writable) << r.what;
    EXPECT_EQ(permissionLine(r.legacyMode, r.book, {}), r.line) << r.what;
  }
  const auto german = [](const QString& t) { return t == QLatin1String("Owner") ? QStringLiteral("Besitzer") : t; };
  EXPECT_EQ(permissionLine(false, {.rule = 1, .owner = "bob"}, german).back().tooltip, QStringLiteral("Besitzer: bob"));
}

TEST(AbTagMenu, CompositionByWritableAndLegacyAndTheSwitchValue) {
  auto labels = [](const std::vector<TagMenuItem>& plan) {
    QStringList out;
    for (const TagMenuItem& i : plan) out << (i.kind == TagMenuKind::divider ? QStringLiteral("-") : i.label);
    return out;
  };
  EXPECT_EQ(labels(tagMenuPlan(true, false)),
            (QStringList{"Add ID", "Add Tag", "Unselect all tags", "Sync with recent sessions", "Filter by intersection",
                         "-", "ab_web_console_tip"}));
  EXPECT_EQ(labels(tagMenuPlan(false, false)), (QStringList{"Unselect all tags", "Filter by intersection"}))
      << "read-only shared book";
  EXPECT_EQ(labels(tagMenuPlan(true, true)),
            (QStringList{"Add ID", "Add Tag", "Unselect all tags", "Sort tags", "Sync with recent sessions",
                         "Filter by intersection"}))
      << "legacy: sort switch, no web console";
  for (const TagMenuItem& i : tagMenuPlan(true, true)) {
    if (i.kind == TagMenuKind::sortTags) {
      EXPECT_EQ(i.optionKey, QStringLiteral("sync-ab-tags"));
    }
    if (i.kind == TagMenuKind::filterByIntersection) {
      EXPECT_EQ(i.optionKey, QStringLiteral("filter-ab-by-intersection"));
    }
    if (i.kind == TagMenuKind::syncWithRecent) {
      EXPECT_EQ(i.optionKey, QStringLiteral("sync-ab-with-recent-sessions"));
    }
  }
  EXPECT_EQ(tagPanelSwitchValue(true, false), QStringLiteral("Y"));
  EXPECT_EQ(tagPanelSwitchValue(true, true), QStringLiteral("Y"));
  EXPECT_EQ(tagPanelSwitchValue(false, true), QStringLiteral("N"));
  EXPECT_EQ(tagPanelSwitchValue(false, false), QString());
}

TEST(AbCardMenu, CompositionByRule) {
  const QStringList connection{"Connect", "Transfer file", "View camera", "Terminal", "TCP tunneling", "",
                               "Request approval", "Always connect via relay", ""};
  auto with = [&](QStringList tail) { return connection + tail; };
  struct Row {
    const char* what;
    AbMenuInputs in;
    QStringList labels;
  };
  const BookFacts personal{.personal = true};
  const Row rows[] = {
      {"rule 1: no edits, no delete",
       {.book = {.rule = 1}, .bookHasTags = true, .canWrite = {"My address book"}, .currentName = "Ops",
        .abTabCurrent = true, .existIn = {"Ops"}},
       with({"Add to address book", "Exist in"})},
      {"personal without hash: no forget, no shared password",
       {.book = personal, .bookHasTags = true, .canWrite = {"My address book", "Team"},
        .currentName = "My address book", .abTabCurrent = true},
       with({"Rename", "Edit Tag", "Edit note", "Add to address book", "Exist in", "", "Delete"})},
      {"personal with hash",
       {.hash = "h", .book = personal, .bookHasTags = true, .canWrite = {"My address book", "Team"},
        .currentName = "My address book", .abTabCurrent = true},
       with({"Rename", "Forget Password", "Edit Tag", "Edit note", "Add to address book", "Exist in", "", "Delete"})},
      {"rule 2 without a password, no tags, the only writable book besides itself",
       {.book = {.rule = 2}, .canWrite = {"Team"}, .currentName = "Team", .abTabCurrent = true},
       with({"Rename", "Set shared password", "Edit note", "Exist in", "", "Delete"})},
      {"rule 3 with a password; another tab current keeps the current book a target",
       {.password = "pw", .book = {.rule = 3}, .bookHasTags = true, .canWrite = {"Team"}, .currentName = "Team"},
       with({"Rename", "Change Password", "Edit Tag", "Edit note", "Add to address book", "Exist in", "", "Delete"})},
      {"placeholder: nothing writable",
       {.book = {.placeholder = true, .personal = true}, .currentName = "dummpy"},
       with({"Exist in"})},
  };
  for (const Row& r : rows) {
    QStringList labels;
    for (const AbMenuItem& item : abCardMenuPlan(r.in)) labels << item.plan.label;
    EXPECT_EQ(labels, r.labels) << r.what;
  }

  AbMenuInputs two{.id = "123", .alias = "Lab", .book = personal, .existIn = {"My address book", "Team"}};
  const auto plan = abCardMenuPlan(two);
  EXPECT_EQ(plan.front().plan.label, QStringLiteral("Connect 123")) << "an alias names the id in the first entry";
  const auto exist = std::find_if(plan.begin(), plan.end(), [](const AbMenuItem& i) { return i.ab == AbEntry::existIn; });
  ASSERT_NE(exist, plan.end());
  EXPECT_EQ(exist->existIn, QStringLiteral("My address book, Team")) << "joined when the menu is built";
  bool sawForget = false, sawRename = false;
  for (const AbMenuItem& i : abCardMenuPlan({.hash = "h", .book = personal})) {
    if (i.plan.label == QLatin1String("Forget Password")) sawForget = i.ab == AbEntry::none && i.plan.kind == peer_card::EntryKind::forgetPassword;
    if (i.plan.label == QLatin1String("Rename")) sawRename = i.ab == AbEntry::rename;
  }
  EXPECT_TRUE(sawForget) << "forget password is the shared card action";
  EXPECT_TRUE(sawRename) << "rename is the book's own action";
}

TEST(AbAddTag, SplitAndUntaggedRefusal) {
  struct Row {
    const char* what;
    QString text;
    QStringList names;
  };
  const Row rows[] = {
      {"blanks, commas, semicolons", " alpha, beta;gamma  delta ", {"alpha", "beta", "gamma", "delta"}},
      {"leading and trailing separators", ",alpha;\nbeta,", {"alpha", "beta"}},
      {"only blanks", "   ", {}},
      {"only separators", ",;,", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(splitTagNames(r.text), r.names) << r.what;

  EXPECT_EQ(refusedTagName({"ok", "Untagged"}, QStringLiteral("Ohne Tag")), std::optional<QString>("Untagged"));
  EXPECT_EQ(refusedTagName({"Ohne Tag", "Untagged"}, QStringLiteral("Ohne Tag")), std::optional<QString>("Untagged"))
      << "the untranslated name is checked first";
  EXPECT_EQ(refusedTagName({"ok", "Ohne Tag"}, QStringLiteral("Ohne Tag")), std::optional<QString>("Ohne Tag"));
  EXPECT_EQ(refusedTagName({"untagged"}, QStringLiteral("Ohne Tag")), std::nullopt) << "exact names";
  EXPECT_EQ(refusedTagToast(QStringLiteral("Untagged")), QStringLiteral("Tag name cannot be \"Untagged\""));
}

TEST(AbAddId, SubmitTable) {
  const auto holds = [](const QString& id) { return id == QLatin1String("111222333"); };
  struct Row {
    const char* what;
    AddIdFields fields;
    AddIdStep::Kind kind;
    QString error;
    AddIdCall call;
  };
  const Row rows[] = {
      {"empty closes", {.id = ""}, AddIdStep::close, {}, {}},
      {"blanks close", {.id = "  \t "}, AddIdStep::close, {}, {}},
      {"display blanks removed", {.id = "123 456 789", .alias = "  Lab  ", .password = "pw", .note = " n ", .tags = {"a"}},
       AddIdStep::send, {}, {"123456789", "Lab", "", " n ", {"a"}}},
      {"shared book sends the password as typed",
       {.id = "987654321", .password = " pw ", .shared = true}, AddIdStep::send, {}, {"987654321", "", " pw ", "", {}}},
      {"existing id", {.id = "111 222 333", .alias = "x"}, AddIdStep::showError, "ID already exists", {}},
  };
  for (const Row& r : rows) {
    const AddIdStep step = planAddId(r.fields, holds);
    EXPECT_EQ(step.kind, r.kind) << r.what;
    EXPECT_EQ(step.error, r.error) << r.what;
    if (r.kind == AddIdStep::send) {
      EXPECT_EQ(step.call, r.call) << r.what;
    }
  }
}

}  // namespace
}  // namespace kestrine::ui::address_book::testing

namespace kestrine::ui::my_group::testing {
namespace {

UserPayload user(QString login, QString display = {}) {
  UserPayload u;
  u.name = std::move(login);
  u.displayName = std::move(display);
  return u;
}

std::shared_ptr<Peer> devicePeer(QString id, QString login, QString group) {
  auto p = Peer::empty();
  p->id = std::move(id);
  p->loginName = std::move(login);
  p->deviceGroupName = std::move(group);
  return p;
}

TEST(DevicesList, SearchByLowerCaseAndUsersByLoginOrShownName) {
  const QList<DeviceGroupPayload> groups{{"Lab"}, {"Office"}, {"lab-2"}};
  const QList<UserPayload> users{user("ann", "Annie"), user("bob"), user("cid", "Labrador")};
  auto groupNames = [](const QList<DeviceGroupPayload>& gs) {
    QStringList out;
    for (const auto& g : gs) out << g.name;
    return out;
  };
  auto logins = [](const QList<UserPayload>& us) {
    QStringList out;
    for (const auto& u : us) out << u.name;
    return out;
  };
  EXPECT_EQ(groupNames(visibleGroups(groups, {})), (QStringList{"Lab", "Office", "lab-2"}));
  EXPECT_EQ(groupNames(visibleGroups(groups, "LAB")), (QStringList{"Lab", "lab-2"}));
  EXPECT_EQ(logins(visibleUsers(users, {})), (QStringList{"ann", "bob", "cid"}));
  EXPECT_EQ(logins(visibleUsers(users, "ANNI")), QStringList{"ann"}) << "by shown name";
  EXPECT_EQ(logins(visibleUsers(users, "Bo")), QStringList{"bob"}) << "by login";
  EXPECT_EQ(logins(visibleUsers(users, "lab")), QStringList{"cid"});
}

TEST(DevicesList, LabelsOnAShownNameCollision) {
  EXPECT_EQ(userLabels({user("ann", "Ann"), user("ann2", "Ann"), user("bob")}),
            (QStringList{"Ann (@ann)", "Ann (@ann2)", "bob"}));
  EXPECT_EQ(userLabels({user("Ann"), user("x", "Ann")}), (QStringList{"Ann", "Ann (@x)"}))
      << "a blank display name keeps the login even when it collides";
  EXPECT_EQ(userLabels({user("ann", "  "), user("ann2", "Ann")}), (QStringList{"ann", "Ann"}))
      << "a blank display name shows the login";
}

TEST(DevicesPick, ToggleComparesTheNameOnlyAndTypingDropsThePick) {
  Pick p;
  p = tapped(p, false, "ann");
  EXPECT_EQ(p, (Pick{false, "ann", ""}));
  p = tapped(p, false, "ann");
  EXPECT_EQ(p, (Pick{false, "", ""})) << "the same user twice drops the pick";
  p = tapped(p, true, "dev");
  EXPECT_EQ(p, (Pick{true, "dev", ""}));
  p = tapped(p, false, "dev");
  EXPECT_EQ(p, (Pick{false, "", ""})) << "a user named like the picked group drops the pick";
  p = tapped(p, true, "lab");
  p = typed(p, "x");
  EXPECT_EQ(p, (Pick{true, "", "x"})) << "typing drops the pick, its kind stays";
}

TEST(DevicesFilter, SearchThenPick) {
  const QList<UserPayload> users{user("ann", "Annie"), user("bob")};
  const QList<DeviceGroupPayload> groups{{"Lab"}};
  const auto a = devicePeer("1", "ann", "");
  const auto b = devicePeer("2", "bob", "Lab");
  const auto stranger = devicePeer("3", "zed", "Lab-old");
  const auto orphan = devicePeer("4", "", "Laboratory");
  struct Row {
    const char* what;
    Pick pick;
    std::vector<bool> shown;  // a, b, stranger, orphan
  };
  const Row rows[] = {
      {"no search, no pick: all", {}, {true, true, true, true}},
      {"search by shown name", {false, "", "anni"}, {true, false, false, false}},
      {"search by a known group's name", {false, "", "lab"}, {false, true, false, false}},
      {"a group name holding the text but naming no known group is hidden", {false, "", "labor"}, {false, false, false, false}},
      {"group pick", {true, "Lab", ""}, {false, true, false, false}},
      {"user pick", {false, "ann", ""}, {true, false, false, false}},
      {"pick compares exactly", {true, "lab", ""}, {false, false, false, false}},
      {"search and pick together", {false, "bob", "lab"}, {false, true, false, false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(peerShown(*a, r.pick, users, groups), r.shown[0]);
    EXPECT_EQ(peerShown(*b, r.pick, users, groups), r.shown[1]);
    EXPECT_EQ(peerShown(*stranger, r.pick, users, groups), r.shown[2]);
    EXPECT_EQ(peerShown(*orphan, r.pick, users, groups), r.shown[3]);
  }
}

}  // namespace
}  // namespace kestrine::ui::my_group::testing
