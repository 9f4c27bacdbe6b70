// Peer cards without a core: what a card shows, the password it connects with, which entries its
// menu has, the tag dots' geometry, the tag rename check and where peers can be added.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "common/widgets/address_book/address_book_tag.h"
#include "common/widgets/dialog/peer_selection_dialogs.h"
#include "common/widgets/peer_card/peer_card_rules.h"
#include "common/widgets/peer_card/peer_card_view.h"
#include "models/peer_model.h"

// gtest finds this printer through argument-dependent lookup, so it stands in the global namespace
// with QString and not in the test's own. With it a failed comparison shows the text in quotes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kestrine::ui::peer_card::testing {
namespace {

// All five fields are written, so a parameter left out gives an empty field, or "Linux" for the
// platform. Each call returns a separate object that a test may change freely.
std::shared_ptr<Peer> peerOf(QString id, QString alias = {}, QString user = {}, QString host = {},
                             QString platform = QStringLiteral("Linux")) {
  auto p = Peer::empty();
  p->id = std::move(id);
  p->alias = std::move(alias);
  p->username = std::move(user);
  p->hostname = std::move(host);
  p->platform = std::move(platform);
  return p;
}

// Serves as the translator: texts come back unchanged and the tests can compare with the English
// source strings.
const auto identity = [](const QString& t) { return t; };

TEST(PeerCardContent, TitleAndSubtitle) {
  struct Row {
    const char* what;
    QString id, alias, user, host;
    bool hide;
    QString title, subtitle;
  };
  // An ID of digits is grouped in threes, "123456789" to "123 456 789", but an alias of digits
  // stays as typed. The subtitle puts "@" between user and host only if both are there, and hiding
  // the usernames drops the user together with the separator.
  const Row rows[] = {
      {"no alias: formatted id", "123456789", "", "ann", "pc", false, "123 456 789", "ann@pc"},
      {"alias as typed, never formatted", "123456789", "123456", "ann", "pc", false, "123456", "ann@pc"},
      {"custom id with letters as typed", "office-7", "", "", "pc", false, "office-7", "pc"},
      {"no user: no separator", "1", "", "", "pc", false, "1", "pc"},
      {"no host: no separator", "1", "", "ann", "", false, "1", "ann"},
      {"both empty", "1", "", "", "", false, "1", ""},
      {"usernames hidden: the host alone", "1", "", "ann", "pc", true, "1", "pc"},
  };
  for (const Row& row : rows) {
    // The trace adds the row's description to a failure, which would otherwise point at the same
    // line for all rows.
    SCOPED_TRACE(row.what);
    const auto p = peerOf(row.id, row.alias, row.user, row.host);
    EXPECT_EQ(cardTitle(*p), row.title);
    EXPECT_EQ(cardSubtitle(*p, row.hide), row.subtitle);
  }
  // The two peers differ in platform alone, so the last check proves that the platform goes into
  // the colour. The check before it changes alias, user and host and expects the same colour.
  const auto a = peerOf("1", "", "", "", "Linux");
  const auto b = peerOf("1", "", "", "", "Windows");
  EXPECT_EQ(peerColor(*a).alpha(), 127);
  EXPECT_EQ(peerColor(*a), peerColor(*peerOf("1", "x", "y", "z", "Linux"))) << "only id and platform count";
  EXPECT_NE(peerColor(*a), peerColor(*b));
}

TEST(PeerCardContent, KeyIconAndNoteByTabAndBook) {
  struct Row {
    int currentTab;
    bool personal;
    QString password;
    bool key;
  };
  // The key needs three things at once: tab 3, a book that is not personal and a password that is
  // not empty. The first row has them all and each of the other rows breaks exactly one.
  const Row keys[] = {{3, false, "pw", true}, {3, true, "pw", false}, {3, false, "", false},
                      {0, false, "pw", false}, {4, false, "pw", false}};
  for (const Row& row : keys) {
    // Packs tab and book into one number for the trace: tab 3 with a personal book reads 31.
    SCOPED_TRACE(row.currentTab * 10 + row.personal);
    EXPECT_EQ(shouldBuildPasswordIcon(row.currentTab, row.personal, row.password), row.key);
  }
  // The note needs the right tab as well as a text. These three tabs hide even a filled note,
  // while the address book and group tabs show it unless it is empty.
  for (PeerTabIndex tab : {PeerTabIndex::recent, PeerTabIndex::fav, PeerTabIndex::lan})
    EXPECT_FALSE(showNote(tab, QStringLiteral("note")));
  EXPECT_TRUE(showNote(PeerTabIndex::ab, QStringLiteral("note")));
  EXPECT_TRUE(showNote(PeerTabIndex::group, QStringLiteral("note")));
  EXPECT_FALSE(showNote(PeerTabIndex::ab, QString()));
}

// The limit of 25 holds for the dots only. The tooltip is made from the whole tag list, so it
// still ends with t28 and t29.
TEST(PeerCardContent, ThirtyTagsGiveTwentyFiveDotsAndAFullTooltip) {
  auto p = peerOf("1");
  for (int i = 0; i < 30; ++i) p->tags << QStringLiteral("t%1").arg(i);
  CardLook look;
  int asked = 0;
  // The comma operator counts the call and then returns the colour. The count shows that no colour
  // is looked up for tags 26 to 30.
  look.tagColor = [&](const QString&) { return ++asked, QColor(Qt::red); };
  const CardPaint paint = cardPaintOf(*p, look, false);
  EXPECT_EQ(paint.tagColors.size(), 25);
  EXPECT_EQ(asked, 25);
  const QString tip = tagsTooltip(identity, p->tags);
  EXPECT_TRUE(tip.startsWith(QStringLiteral("Tags: t0, t1, ")));
  EXPECT_TRUE(tip.endsWith(QStringLiteral("t28, t29")));

  // Without tags both results are empty, so there is no tooltip with a bare "Tags: " in it.
  p->tags.clear();
  EXPECT_TRUE(cardPaintOf(*p, look, false).tagColors.isEmpty());
  EXPECT_TRUE(tagsTooltip(identity, p->tags).isEmpty());
}

TEST(PeerCardContent, DeleteTitleNamesAliasElseFormattedId) {
  // An alias wins and is quoted as it is. Without one the ID is used in its grouped form, 987 654
  // 321.
  EXPECT_EQ(deleteTitle(identity, QStringLiteral("Lab"), QStringLiteral("987654321")), QStringLiteral("Delete \"Lab\"?"));
  EXPECT_EQ(deleteTitle(identity, QString(), QStringLiteral("987654321")),
            QStringLiteral("Delete \"987 654 321\"?"));
}

TEST(PeerCardConnect, PasswordByTabBookAndPasswords) {
  struct Row {
    const char* what;
    PeerTabIndex tab;
    bool personal;
    QString password;
    std::optional<QString> shared;
    ConnectPassword expected;
  };
  // The tab and the book decide first: outside the address book tab or in a personal book nothing
  // is sent, even with both passwords known. Then the peer's own password wins over the book's
  // default. A missing default and an empty one give the same result, an empty password with the
  // flag false.
  const Row rows[] = {
      {"shared book, own password", PeerTabIndex::ab, false, "pw", "def", {"pw", true}},
      {"shared book, default password", PeerTabIndex::ab, false, "", "def", {"def", true}},
      {"shared book without either", PeerTabIndex::ab, false, "", std::nullopt, {"", false}},
      {"shared book, empty default", PeerTabIndex::ab, false, "", "", {"", false}},
      {"personal book never sends one", PeerTabIndex::ab, true, "pw", "def", {"", false}},
      {"recent tab", PeerTabIndex::recent, false, "pw", "def", {"", false}},
      {"group tab", PeerTabIndex::group, false, "pw", "def", {"", false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(connectPasswordFor(row.tab, row.personal, row.password, row.shared), row.expected);
  }
}

// Labels in menu order; dividers as "-", a submenu followed by its entries in brackets.
QStringList labels(const std::vector<MenuItemPlan>& plan) {
  // A submenu takes two elements of the list, its label and then one string with its entries.
  // "Request approval" with two entries gives "Request approval" and "[Connect|Transfer file]".
  // The function calls itself for the children, so deeper menus would nest their brackets.
  QStringList out;
  for (const MenuItemPlan& item : plan) {
    if (item.kind == EntryKind::divider) {
      out << QStringLiteral("-");
      continue;
    }
    // The beta mark is a flag on the plan item and not part of its label, so it is added here to
    // make it visible in the comparison.
    out << item.label + (item.beta ? QStringLiteral(" (beta)") : QString());
    if (!item.children.empty()) out << QStringLiteral("[") + labels(item.children).join(QStringLiteral("|")) + "]";
  }
  return out;
}

TEST(PeerCardMenu, CompositionByKindPlatformAndLogin) {
  // This head is used by the one row with an alias, and there Connect carries the ID, which the
  // alias would otherwise hide. The Connect inside the submenu stays plain.
  const QStringList windowsHead = {"Connect 987654321", "Transfer file", "View camera", "Terminal (beta)",
                                   "Terminal (Run as administrator) (beta)", "TCP tunneling", "-", "Request approval",
                                   "[Connect|Transfer file|View camera|Terminal (beta)|Terminal (Run as administrator) "
                                   "(beta)|TCP tunneling]",
                                   "Always connect via relay"};
  // Compared with Windows, the administrator terminal is gone from the menu and from the submenu
  // alike.
  const QStringList linuxHead = {"Connect", "Transfer file", "View camera", "Terminal (beta)", "TCP tunneling", "-",
                                 "Request approval",
                                 "[Connect|Transfer file|View camera|Terminal (beta)|TCP tunneling]",
                                 "Always connect via relay"};
  // Android loses TCP tunneling as well, again in both places.
  const QStringList androidHead = {"Connect", "Transfer file", "View camera", "Terminal (beta)", "-",
                                   "Request approval", "[Connect|Transfer file|View camera|Terminal (beta)]",
                                   "Always connect via relay"};
  struct Row {
    const char* what;
    MenuInputs in;
    QStringList head, tail;
  };
  // The three flags are, in this order, logged in, in favorites and has a password. The ID is the
  // same for all rows, as the Windows head spells it out.
  auto in = [](CardKind kind, QString platform, QString alias, bool login, bool fav, bool pw) {
    MenuInputs m;
    m.kind = kind;
    m.id = QStringLiteral("987654321");
    m.alias = std::move(alias);
    m.platform = std::move(platform);
    m.loggedIn = login;
    m.inFavorites = fav;
    m.hasPassword = pw;
    return m;
  };
  // The head depends on platform and alias, the tail on kind, login, favorite and password. "Add
  // to address book" needs a login. The favorites kind offers removal even with its flag false,
  // and the discovered kind has no "Forget Password" although a password is set. A logged-out
  // group peer has an empty tail, without a trailing divider.
  const Row rows[] = {
      {"recent, Windows, alias, logged in, password, favourite", in(CardKind::recent, "Windows", "Lab", true, true, true),
       windowsHead, {"-", "Rename", "Forget Password", "Remove from Favorites", "Add to address book", "-", "Delete"}},
      {"recent, logged out, no password", in(CardKind::recent, "Linux", "", false, false, false), linuxHead,
       {"-", "Rename", "Add to Favorites", "-", "Delete"}},
      {"favourite: always remove", in(CardKind::fav, "Linux", "", false, false, true), linuxHead,
       {"-", "Rename", "Forget Password", "Remove from Favorites", "-", "Delete"}},
      {"discovered, Android", in(CardKind::lan, "Android", "", true, false, true), androidHead,
       {"-", "WOL", "Add to Favorites", "Add to address book", "-", "Delete"}},
      {"accessible device, logged out: ends with the relay box", in(CardKind::group, "Linux", "", false, true, true),
       linuxHead, {}},
      {"accessible device, logged in", in(CardKind::group, "Linux", "", true, true, true), linuxHead,
       {"-", "Add to address book"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(labels(buildMenuPlan(row.in)), row.head + row.tail);
  }
}

TEST(PeerCardMenu, EntryFlagsAndApprovalLogin) {
  MenuInputs m;
  m.id = QStringLiteral("1");
  m.platform = QStringLiteral("Windows");
  // The indexes below follow the Windows order: 0 Connect, 1 Transfer file, 2 View camera, 3
  // Terminal, 4 the administrator terminal, 5 TCP tunneling. A new entry among these shifts them.
  const auto plan = buildMenuPlan(m);
  EXPECT_EQ(plan[1].flags, (ConnectFlags{.isFileTransfer = true}));
  EXPECT_EQ(plan[3].flags, (ConnectFlags{.isTerminal = true}));
  // Running as administrator is an addition to the terminal flag and does not replace it.
  EXPECT_EQ(plan[4].flags, (ConnectFlags{.isTerminal = true, .isTerminalRunAsAdmin = true}));
  EXPECT_EQ(plan[5].flags, (ConnectFlags{.isTcpTunneling = true}));
  // The same kinds of connection appear at the top and in the submenu. Only the login method tells
  // them apart: empty at the top, "request-approval" for the children.
  for (const MenuItemPlan& top : plan) {
    if (top.kind == EntryKind::connect) {
      EXPECT_TRUE(top.loginMethod.isEmpty()) << top.label.toStdString();
    }
    for (const MenuItemPlan& child : top.children) EXPECT_EQ(child.loginMethod, QStringLiteral("request-approval"));
  }
  // Searched by kind, as its place comes after the divider. The ASSERT has to precede the read of
  // its children, since end() must not be dereferenced.
  const auto approval = std::find_if(plan.begin(), plan.end(),
                                     [](const MenuItemPlan& s) { return s.kind == EntryKind::requestApproval; });
  ASSERT_NE(approval, plan.end());
  EXPECT_EQ(approval->children.size(), 6u);
}

// ---- Tag dots and chips ---------------------------------------------------------------------

TEST(TagDots, RedGreenBlueReadLeftToRightWithOnePixelGaps) {
  constexpr double r = 3;
  constexpr int origin = 30;
  // Ten columns lie right of the origin, so paint that strays to that side still lands on the
  // image and can be seen. The fill is needed because a new QImage has undefined pixels, and the
  // gaps are checked by their alpha.
  QImage image(40, 7, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);  // no antialiasing: a pixel is painted when its centre is inside
    // The dots are painted towards negative x. Moving the origin to column 30 brings them onto the
    // image.
    p.translate(origin, 0);
    address_book::TagPainter({Qt::red, Qt::green, Qt::blue}, r).paint(p);
  }
  const int row = 3;  // the centres' row
  auto at = [&](int x) { return image.pixelColor(x, row); };
  // Centres at x = -(k+1)(r+1) from the origin, k counted from the right: blue 26, green 22, red 18.
  // A crescent keeps what lies right of the cut through its centre; the whole disc spans its centre.
  EXPECT_EQ(at(origin - 4), QColor(Qt::blue)) << "blue at its centre";
  // Pixel 22 has its centre at 22.5, just right of green's cut at 22, so it belongs to the
  // crescent.
  EXPECT_EQ(at(origin - 8), QColor(Qt::green)) << "green at its centre";
  EXPECT_EQ(at(origin - 12 - 1), QColor(Qt::red)) << "red left of its centre";
  EXPECT_EQ(at(origin - 12), QColor(Qt::red)) << "red right of its centre";
  // Red reaches from 18 - 3 = 15 to 21. Pixel 15 has its centre at 15.5 and is painted.
  EXPECT_EQ(at(origin - 12 - 3), QColor(Qt::red)) << "red is a whole disc: its left edge";
  // The rightmost edge lies at x = -1: the last pixel column is free, the one before is blue.
  EXPECT_EQ(at(origin - 2), QColor(Qt::blue));
  EXPECT_EQ(at(origin - 1).alpha(), 0);
  EXPECT_EQ(at(origin).alpha(), 0);
  // One free pixel between each dot and the crescent to its right.
  EXPECT_EQ(at(origin - 9).alpha(), 0) << "gap between red and green";
  // Green ends at 22 + 3 = 25 and blue is cut at 26, which leaves exactly column 25 clear.
  EXPECT_EQ(at(origin - 5).alpha(), 0) << "gap between green and blue";
  EXPECT_EQ(at(origin - 10), QColor(Qt::red));
  EXPECT_EQ(at(origin - 6), QColor(Qt::green));
}

TEST(TagChip, RenameValidator) {
  const QStringList tags = {"work", "home"};
  struct Row {
    QString text;
    std::optional<QString> error;
  };
  // The text is trimmed before it is judged, so "   " counts as empty and " home" as a duplicate.
  // The tag's present name is accepted although it is in the list, since keeping a name is no
  // clash. No value means no error.
  const Row rows[] = {{"work", std::nullopt}, {"  work ", std::nullopt}, {"", "Can not be empty"},
                      {"   ", "Can not be empty"}, {"home", "Already exists"}, {" home", "Already exists"},
                      {"garden", std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.toStdString());
    EXPECT_EQ(address_book::validateTagRename(QStringLiteral("work"), row.text, tags), row.error);
  }
}

TEST(TagChip, UntaggedHasNoMenuWhateverTheFlag) {
  address_book::TagChipEnv env;
  env.ab = reinterpret_cast<AbModel*>(1);  // only compared with null here: no menu is opened
  // The chips hold a pointer to this one selection, so it is declared before them and outlives
  // them.
  address_book::TagSelection selection;
  address_book::AddressBookTag untagged(address_book::kUntagged, &selection, {}, true, env);
  // The flag is true here and the book is set, so the untagged chip refuses by its name alone. The
  // two chips after it show that an ordinary tag follows the flag.
  EXPECT_FALSE(untagged.offersMenu());
  EXPECT_FALSE(untagged.openMenu());
  address_book::AddressBookTag plain(QStringLiteral("work"), &selection, {}, true, env);
  EXPECT_TRUE(plain.offersMenu());
  address_book::AddressBookTag flagOff(QStringLiteral("work"), &selection, {}, false, env);
  EXPECT_FALSE(flagOff.offersMenu());
  // The chip asks the selection each time it is read, so toggling the selection directly changes
  // the chip's answer without telling the chip.
  selection.toggle(QStringLiteral("work"));
  EXPECT_TRUE(plain.selected());
  selection.toggle(QStringLiteral("work"));
  EXPECT_FALSE(plain.selected());
}

// ---- Adding peers to a book -----------------------------------------------------------------

TEST(AddPeersToAb, PlanByBooksAndTab) {
  struct Row {
    const char* what;
    int loaded;
    QString current;
    bool personal;
    int tab;
    QStringList canWrite;
    dialog::AddToAbPlan plan;
  };
  const QStringList three = {"My address book", "Team", "Ops"};
  // The expected plan lists direct, candidates and preselected. A direct plan has no candidates
  // and names its target in the last field. On tab 3 the current book is taken out: My address
  // book, Team and Ops without Team leave two, and the first is preselected. On another tab the
  // current book stays and is preselected if it can be written, else the first candidate is.
  const Row rows[] = {
      {"one personal current book: direct", 1, "My address book", true, 3, {"My address book"},
       {true, {}, "My address book"}},
      {"ab tab never offers the current book", 3, "Team", false, 3, three, {false, {"My address book", "Ops"},
                                                                          "My address book"}},
      {"other tab preselects the current", 3, "Team", false, 0, three, {false, three, "Team"}},
      {"read-only current: the first candidate", 3, "ReadOnly", false, 0, three, {false, three, "My address book"}},
      {"nothing writable", 2, "ReadOnly", false, 3, {}, {false, {}, ""}},
      {"only the current one on ab: nothing", 2, "Team", false, 3, {"Team"}, {false, {}, ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    dialog::AddToAbEnv env;
    env.loadedBooks = row.loaded;
    env.currentName = row.current;
    env.currentPersonal = row.personal;
    env.currentTab = row.tab;
    env.canWrite = row.canWrite;
    const dialog::AddToAbPlan plan = dialog::planAddToAb(env);
    // The fields are compared one by one, so a failure says which part of the plan is off.
    EXPECT_EQ(plan.direct, row.plan.direct);
    EXPECT_EQ(plan.candidates, row.plan.candidates);
    EXPECT_EQ(plan.preselected, row.plan.preselected);
  }
}

TEST(AddPeersToAb, RecordsCarryNoPasswordNorHash) {
  auto p = peerOf("1", "A", "ann", "pc");
  p->password = QStringLiteral("secret");
  p->hash = QStringLiteral("h4sh");
  p->tags = {"work"};
  const QList<QJsonObject> records = dialog::peerRecordsForBook({p});
  // The reads of records[0] below need exactly this one record, so the test stops here if it is
  // missing.
  ASSERT_EQ(records.size(), 1);
  // The keys themselves have to be absent; an empty value under them would fail as well.
  EXPECT_FALSE(records[0].contains(QStringLiteral("password")));
  EXPECT_FALSE(records[0].contains(QStringLiteral("hash")));
  EXPECT_EQ(records[0].value(QStringLiteral("id")).toString(), QStringLiteral("1"));
  EXPECT_EQ(records[0].value(QStringLiteral("alias")).toString(), QStringLiteral("A"));
  EXPECT_EQ(p->password, QStringLiteral("secret")) << "the card's own record is left alone";
}

}  // namespace
}  // namespace kestrine::ui::peer_card::testing
