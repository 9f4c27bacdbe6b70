// Under Xvfb (QT_QPA_PLATFORM=xcb): the three card looks side by side and the open menu of a
// Windows peer with its "Request approval" submenu, saved to $KESTRINE_SHOTS_DIR (else the test's
// build folder). Offscreen they check only that the views lay the cards out.
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "common/widgets/peer_card/peer_card_actions.h"
#include "common/widgets/peer_card/peer_card_view.h"
#include "common/widgets/material_mod_popup_menu.h"
#include "common/widgets/popup_menu.h"
#include "models/model/ffi.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::peer_card::testing {
namespace {

using namespace kestrine::ui::testing;

// Each call builds new Peer objects, so one test's changes do not reach another. Office has to
// stay first: the menu test takes index 0 and needs its Windows platform. The other two leave
// alias, password, note and online as Peer::empty() has them, which puts a full card next to
// sparse ones.
PeerList galleryPeers() {
  auto office = Peer::empty();
  office->id = QStringLiteral("123456789");
  office->alias = QStringLiteral("Office");
  office->username = QStringLiteral("ann");
  office->hostname = QStringLiteral("desk-01");
  office->platform = QStringLiteral("Windows");
  office->password = QStringLiteral("shared");
  office->note = QStringLiteral("Front desk, ask first");
  office->tags = {"red", "green", "blue"};
  office->online = true;
  auto lab = Peer::empty();
  lab->id = QStringLiteral("987654321");
  lab->username = QStringLiteral("bob");
  lab->hostname = QStringLiteral("lab-pc");
  lab->platform = QStringLiteral("Linux");
  lab->tags = {"green"};
  auto mac = Peer::empty();
  mac->id = QStringLiteral("mac-studio");
  mac->hostname = QStringLiteral("studio");
  mac->platform = QStringLiteral("Mac OS");
  return {office, lab, mac};
}

// Answers for a shared book on the address book tab: tab 3 and a book that is not personal. Under
// those two conditions a card with a password gets the key icon, so Office shows one and the two
// peers without a password do not.
CardLook bookLook(PeerUiType type) {
  CardLook look;
  look.tab = PeerTabIndex::ab;
  look.look = type;
  look.currentTab = [] { return 3; };
  look.currentBookPersonal = [] { return false; };
  // A tag other than "red" or "green" comes out blue, so the "blue" tag needs no case of its own.
  look.tagColor = [](const QString& tag) {
    return tag == QLatin1String("red") ? QColor(Qt::red) : tag == QLatin1String("green") ? QColor(Qt::green)
                                                                                        : QColor(Qt::blue);
  };
  look.multiSelection = [] { return false; };
  return look;
}

// The folder is made on the first use. The result of mkpath is not looked at here; a folder that
// could not be made shows up as a failed save in the calling test.
QString shotPath(const char* name) {
  const QString dir = qEnvironmentVariableIsSet("KESTRINE_SHOTS_DIR") ? qEnvironmentVariable("KESTRINE_SHOTS_DIR")
                                                                       : QStringLiteral(KESTRINE_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + QString::fromLatin1(name);
}

class PeerCardPictures : public UiInstanceTest {};

TEST_F(PeerCardPictures, GalleryOfTheThreeLooks) {
  QWidget window;
  window.resize(760, 560);
  window.setStyleSheet(QStringLiteral("background: #F2F3F5;"));
  // Sends the pointer far from the window, so that a hover state does not get into the picture.
  QCursor::setPos(QPoint(5000, 5000));
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  auto* column = new QVBoxLayout(&window);
  std::vector<PeerCardView*> views;
  const std::pair<PeerUiType, int> looks[] = {{PeerUiType::grid, 160}, {PeerUiType::tile, 110}, {PeerUiType::list, 160}};
  for (const auto& [type, height] : looks) {
    // The window owns the views. The plain pointers kept in the vector are good as long as the
    // window lives, which is to the end of the test.
    auto* view = new PeerCardView(bookLook(type), {}, &window);
    view->cards().setPeers(galleryPeers());
    view->setFixedHeight(height);
    column->addWidget(view);
    views.push_back(view);
  }
  window.show();
  // The layout gives the views their sizes while events are handled, so the rectangles below are
  // read only after this.
  drainEvents();
  // The first card of every look sits at the view's top left, one card wide and high.
  for (PeerCardView* view : views) {
    const QRect first = view->visualRect(view->cards().index(0));
    EXPECT_EQ(first.topLeft(), QPoint(0, 0));
    EXPECT_GE(first.height(), 42);
  }
  // The second card tells the flow: beside the first for big tiles, so its left edge is past 200,
  // and below the first for the list, so its top is past 40.
  EXPECT_GT(views[0]->visualRect(views[0]->cards().index(1)).left(), 200) << "big tiles side by side";
  EXPECT_GT(views[2]->visualRect(views[2]->cards().index(1)).top(), 40) << "list rows one under another";
  // On other platforms the test ends here and has checked the geometry alone.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  const QImage shot = window.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  const QString name = shotPath("peer_cards_gallery_xvfb.png");
  EXPECT_TRUE(shot.save(name)) << name.toStdString();
}

TEST_F(PeerCardPictures, WindowsPeerMenuWithRequestApproval) {
  // The instance has to run before its ffi is handed to the card actions below. The gallery test
  // passes an empty environment and does without it.
  started();
  QWidget window;
  window.resize(1000, 480);  // room for the submenu right of its menu
  window.setStyleSheet(ToolkitTheme::light().styleSheet(ColorThemeExtension::light()));  // as the window has it
  QCursor::setPos(QPoint(5000, 5000));
  window.setAttribute(Qt::WA_ShowWithoutActivating);
  auto* view = new PeerCardView(bookLook(PeerUiType::grid), {}, &window);
  view->setGeometry(10, 10, 280, 190);
  auto peer = galleryPeers()[0];
  view->cards().setPeers({peer});
  window.show();
  drainEvents();

  // The environment is moved into the actions, so it is filled completely first and not used
  // afterwards.
  CardEnv env;
  env.ffi = &instance_->ffi();
  PeerCardActions actions(std::move(env));
  MenuInputs in;
  // The card is drawn with the address book look while the menu is planned for the recent tab. The
  // two inputs are separate, and the menu's content comes from these fields alone.
  in.kind = CardKind::recent;
  in.id = peer->id;
  in.alias = peer->alias;
  in.platform = peer->platform;
  in.loggedIn = true;
  in.hasPassword = true;
  const desktop::MenuEntries entries = actions.entriesOf(buildMenuPlan(in), peer, PeerTabIndex::recent);
  desktop::MenuContext context{desktop::MenuStyle::of(ToolkitTheme::light()), nullptr};
  // The item's rectangle is cut by 12 at the right and 6 at the bottom before the button is
  // located in it, and the menu opens at the centre of that button.
  const QRect more = moreButtonRect(PeerUiType::grid, view->visualRect(view->cards().index(0)).adjusted(0, 0, -12, -6));
  auto* route = desktop::showMenu(view, context.style, desktop::buildMenuItems(entries, context, desktop::MenuConfig{}),
                                  QPointF(more.center()));
  ASSERT_NE(route, nullptr);
  drainEvents();
  // The menu lives among the window's own children, which is why it is found here and why
  // window.grab() has it in the picture. This plan has a single submenu, so the first match is
  // "Request approval".
  desktop::PopupSubMenuItem* approval = window.findChild<desktop::PopupSubMenuItem*>();
  ASSERT_NE(approval, nullptr);
  approval->openSubmenu();
  drainEvents();
  ASSERT_TRUE(approval->submenuOpen());
  // The plan keeps a label and its beta mark apart; the menu's labels show them joined, so the
  // text searched for ends in "(beta)".
  QStringList texts;
  for (QLabel* label : approval->panel()->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Terminal (Run as administrator) (beta)"))) << texts.join("|").toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Connect")));
  drainReplies();  // the relay box's read
  if (QGuiApplication::platformName() == QLatin1String("xcb")) {
    const QImage shot = window.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    const QString name = shotPath("peer_card_menu_windows_xvfb.png");
    EXPECT_TRUE(shot.save(name)) << name.toStdString();
  }
  // Closes the submenu while the actions, the entries and the window still exist. Locals go in
  // reverse order, so the window would otherwise be destroyed after the actions.
  approval->dismissSubmenu();
  drainEvents();
}

}  // namespace
}  // namespace kestrine::ui::peer_card::testing
