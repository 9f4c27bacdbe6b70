// One side of the file manager offscreen: the list's titles, clicks, keys and type-to-find, the
// path bar's modes, breadcrumbs and root menu, and the toolbar's buttons, over a side whose
// listing the test sets.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <QMouseEvent>

#include "desktop/pages/file_manager_view.h"
#include "common/widgets/menu_button.h"
#include "manual_clock.h"
#include "common/widgets/address_book/hover_tip.h"
#include "models/file_model.h"

namespace kestrine::ui::desktop {
namespace {

using utils::testing::ManualClock;

EntryPtr make(const QString& name, int type, int64_t size = 0, int64_t modified = 0) {
  auto e = std::make_shared<Entry>();
  e->name = name;
  e->entryType = type;
  e->size = size;
  e->modifiedTime = modified;
  return e;
}

QStringList names(const QList<EntryPtr>& entries) {
  QStringList out;
  for (const auto& e : entries) out << e->name;
  return out;
}

class FileManagerViewTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_.now = 1'000'000; }

  FileController& side(bool local) { return local ? model_.localController() : model_.remoteController(); }

  // A listing published to the side as the controller would after an open.
  void publish(FileController& c, const QString& path, QList<EntryPtr> entries, bool windows = false) {
    c.options.isWindows = windows;
    c.directory.path = path;
    c.directory.entries = std::move(entries);
    c.directory.format(windows);
    c.changeSortStyle(SortBy::name, true);
  }

  std::unique_ptr<FileManagerView> view(bool local = true, int width = 800) {
    FileManagerViewEnv env;
    env.clock = &clock_;
    env.doubleClickTime = [] { return 500; };
    env.peerAllowsRename = [this] { return peerNew_; };
    env.showLoading = [this](QString text) { loading_ << "show " + text; };
    env.closeLoading = [this] { loading_ << "close"; };
    env.openDirectory = [this](QString path) { opened_ << path; };
    env.fetchDirectory = [this](QString path, bool, bool) -> QCoro::Task<FileDirectory> {
      reads_ << path;
      if (!drives_) throw FileReadError("unreachable");
      co_return *drives_;
    };
    auto v = std::make_unique<FileManagerView>(side(local), env);
    v->resize(width, 500);
    v->show();
    QApplication::processEvents();
    return v;
  }

  QPoint rowCenter(FileManagerView& v, int row) {
    return v.list()->visualRect(v.listModel().index(row)).center();
  }
  void click(FileManagerView& v, int row, Qt::KeyboardModifiers mods = {}) {
    QTest::mouseClick(v.list()->viewport(), Qt::LeftButton, mods, rowCenter(v, row));
  }
  QStringList selected(FileManagerView& v) { return names(v.selectedItems().items()); }

  QList<EntryPtr> sample() {
    return {make("Docs", 1, 0, 300), make("MyDocs", 1, 0, 100), make("mydocs", 1, 0, 200),
            make("a.txt", 4, 10, 50), make("b.txt", 4, 30, 400), make("bb.txt", 4, 20, 10)};
  }

  ManualClock clock_;
  FileModel model_{QPointer<model::FFI>()};
  bool peerNew_ = true;
  QStringList loading_, reads_, opened_;
  std::optional<FileDirectory> drives_;
};

TEST_F(FileManagerViewTest, TitlesSortAndRowsFollowTheFilter) {
  publish(side(true), "/home/ann", sample());
  auto v = view();
  EXPECT_EQ(v->listModel().rowCount(), 6);
  EXPECT_EQ(v->list()->visualRect(v->listModel().index(1)).height(), kFileRowHeight);
  EXPECT_EQ(v->header()->height(), kFileHeaderHeight);
  // Modified sits right of the name column; a tap there sorts ascending, again descending.
  const int modifiedX = static_cast<int>(v->widths().name + v->widths().modified / 2);
  QTest::mouseClick(v->header(), Qt::LeftButton, {}, QPoint(modifiedX, 10));
  EXPECT_EQ(side(true).sortBy, SortBy::modified);
  EXPECT_TRUE(side(true).sortAscending);
  EXPECT_EQ(names(v->listModel().entries()).first(), "b.txt");  // the model's ascending: newest first
  QTest::mouseClick(v->header(), Qt::LeftButton, {}, QPoint(modifiedX, 10));
  EXPECT_FALSE(side(true).sortAscending);
  EXPECT_EQ(names(v->listModel().entries()).first(), "bb.txt");

  click(*v, 0);
  v->onSearchText("Doc");
  EXPECT_TRUE(v->selectedItems().items().isEmpty());  // a new filter drops the selection
  EXPECT_EQ(names(v->listModel().entries()), (QStringList{"MyDocs", "Docs"}));  // in the sort's order
  // The filter outlives a change of directory.
  publish(side(true), "/home/ann/x", {make("Doctor", 4), make("z", 4)});
  EXPECT_EQ(names(v->listModel().entries()), (QStringList{"Doctor"}));
}

TEST_F(FileManagerViewTest, ClicksSelectAndDoubleClicksOpen) {
  publish(side(true), "/home/ann", sample());
  auto v = view();
  click(*v, 1);
  clock_.advance(100);
  click(*v, 3, Qt::ShiftModifier);
  EXPECT_EQ(selected(*v), (QStringList{"MyDocs", "mydocs", "a.txt"}));
  clock_.advance(100);
  click(*v, 2, Qt::ControlModifier);
  EXPECT_EQ(selected(*v), (QStringList{"MyDocs", "a.txt"}));
  // Two taps on different rows within the interval: the second is selected, nothing opens.
  clock_.advance(100);
  click(*v, 0);
  clock_.advance(100);
  click(*v, 4);
  EXPECT_EQ(selected(*v), (QStringList{"b.txt"}));
  EXPECT_EQ(opened_.size(), 0);
  // The same folder twice: it opens and nothing stays selected.
  clock_.advance(1000);
  click(*v, 0);
  clock_.advance(499);
  click(*v, 0);
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_EQ(opened_.at(0), "/home/ann/Docs");
  EXPECT_TRUE(selected(*v).isEmpty());
  // Too slow is two single taps.
  clock_.advance(1000);
  click(*v, 3);
  clock_.advance(500);
  click(*v, 3);
  EXPECT_EQ(opened_.size(), 1);
  // A file's double-click hands its path to the same open; the listing stays.
  clock_.advance(100);
  click(*v, 3);
  EXPECT_EQ(opened_.size(), 2);
  EXPECT_EQ(opened_.at(1), "/home/ann/a.txt");
  QTest::qWait(0);
  EXPECT_EQ(v->listModel().rowCount(), 6);
}

TEST_F(FileManagerViewTest, KeysMoveExtendAndOpen) {
  publish(side(true), "/home/ann", sample());
  auto v = view();
  v->list()->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(v->list()->hasFocus());
  QTest::keyClick(v->list(), Qt::Key_Down);
  EXPECT_EQ(selected(*v), (QStringList{"Docs"}));
  QTest::keyClick(v->list(), Qt::Key_End);
  EXPECT_EQ(selected(*v), (QStringList{"bb.txt"}));
  QTest::keyClick(v->list(), Qt::Key_Up, Qt::ShiftModifier);
  QTest::keyClick(v->list(), Qt::Key_Up, Qt::ShiftModifier);
  EXPECT_EQ(selected(*v), (QStringList{"bb.txt", "b.txt", "a.txt"}));
  QTest::keyClick(v->list(), Qt::Key_Return);  // three selected: nothing opens
  QTest::keyClick(v->list(), Qt::Key_Home);
  EXPECT_EQ(selected(*v), (QStringList{"Docs"}));
  QTest::keyClick(v->list(), Qt::Key_Down, Qt::ControlModifier);  // not one of the list's keys
  EXPECT_EQ(selected(*v), (QStringList{"Docs"}));
  QTest::keyClick(v->list(), Qt::Key_End);
  QTest::keyClick(v->list(), Qt::Key_Enter, Qt::KeypadModifier);  // a file: nothing opens
  EXPECT_EQ(opened_.size(), 0);
  QTest::keyClick(v->list(), Qt::Key_Home);
  QTest::keyClick(v->list(), Qt::Key_Return);
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_EQ(opened_.at(0), "/home/ann/Docs");
  EXPECT_TRUE(selected(*v).isEmpty());

  // While the path field holds the focus the keys are the field's.
  v->onLocationBoxTapped();
  QApplication::processEvents();
  ASSERT_TRUE(v->locationField()->hasFocus());
  QTest::keyClick(v->locationField(), Qt::Key_Down);
  EXPECT_TRUE(selected(*v).isEmpty());
}

TEST_F(FileManagerViewTest, PagingScrollsWithTheSelection) {
  QList<EntryPtr> many;
  for (int i = 0; i < 100; ++i) many << make(QStringLiteral("f%1").arg(i, 3, 10, QChar('0')), 4);
  publish(side(true), "/big", many);
  auto v = view(true, 800);
  // Only the visible rows are laid out: one row per 30 px of viewport.
  v->list()->setFocus();
  QApplication::processEvents();
  const int visible = v->list()->viewport()->height() / kFileRowHeight;
  QTest::keyClick(v->list(), Qt::Key_PageDown);
  EXPECT_EQ(selected(*v), (QStringList{many[visible - 1]->name}));
  QTest::keyClick(v->list(), Qt::Key_PageDown);
  const int at = static_cast<int>(many.indexOf(v->selectedItems().items().first()));
  EXPECT_EQ(at, 2 * visible - 2);
  // The row moved to is inside the viewport.
  const QRect r = v->list()->visualRect(v->listModel().index(at));
  EXPECT_GE(r.top(), 0);
  EXPECT_LE(r.bottom(), v->list()->viewport()->height());
  QTest::keyClick(v->list(), Qt::Key_Home);
  EXPECT_EQ(v->list()->verticalScrollBar()->value(), 0);
}

TEST_F(FileManagerViewTest, DrivesOnlyListKeepsNothingSelected) {
  publish(side(false), "/", {make("C:", 3), make("D:", 3)}, true);
  auto v = view(false);
  v->list()->setFocus();
  QApplication::processEvents();
  for (auto key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End}) QTest::keyClick(v->list(), key);
  EXPECT_TRUE(selected(*v).isEmpty());
  click(*v, 0, Qt::ControlModifier);
  EXPECT_TRUE(selected(*v).isEmpty());
  // Select All takes the drives: the transfer button turns bright but stays disabled.
  QMenu* more = v->buildMoreMenu();
  more->actions().at(1)->trigger();
  EXPECT_EQ(selected(*v), (QStringList{"C:", "D:"}));
  EXPECT_TRUE(v->transferButton()->property("bright").toBool());
  EXPECT_FALSE(v->transferButton()->isEnabled());
  EXPECT_FALSE(v->deleteButton()->isEnabled());
  delete more;
}

TEST_F(FileManagerViewTest, TypeToFindSearchesTheWholeListing) {
  publish(side(true), "/home/ann", sample());
  auto v = view();
  v->list()->setFocus();
  QApplication::processEvents();
  QTest::keyClicks(v->list(), "b");
  EXPECT_EQ(selected(*v), (QStringList{"b.txt"}));
  QTest::keyClicks(v->list(), "b");  // the same letter again: the next match
  EXPECT_EQ(selected(*v), (QStringList{"bb.txt"}));
  QTest::keyClicks(v->list(), "b");  // wraps to the top
  EXPECT_EQ(selected(*v), (QStringList{"b.txt"}));
  clock_.advance(2000);
  QTest::keyClicks(v->list(), "m");  // a new search after the pause, not "bm"
  EXPECT_EQ(selected(*v), (QStringList{"MyDocs"}));
  QTest::keyClicks(v->list(), "q");  // "mq" begins nothing
  EXPECT_TRUE(selected(*v).isEmpty());
  // A filtered-out entry can be found; the offset comes from the whole listing.
  v->onSearchText("Doc");
  clock_.advance(2000);
  QTest::keyClicks(v->list(), "a");
  EXPECT_EQ(selected(*v), (QStringList{"a.txt"}));
}

TEST_F(FileManagerViewTest, PathBarModesBreadcrumbsAndSearch) {
  publish(side(true), "/home/ann", sample());
  auto v = view();
  auto crumbs = v->breadcrumbs()->findChildren<QToolButton*>("crumb");
  ASSERT_EQ(crumbs.size(), 3);
  EXPECT_EQ(crumbs[1]->text(), "home");
  crumbs[1]->click();
  ASSERT_EQ(opened_.size(), 1);
  EXPECT_EQ(opened_.at(0), "/home");

  // The box: breadcrumbs, path field, breadcrumbs again.
  v->onLocationBoxTapped();
  EXPECT_EQ(v->locationStatus(), LocationStatus::pathLocation);
  EXPECT_EQ(v->locationField()->text(), "/home/ann");
  v->onLocationBoxTapped();
  EXPECT_EQ(v->locationStatus(), LocationStatus::bread);

  // Search: typing filters; Enter opens the text as a path; a tap on the box keeps the filter.
  v->onSearchButton();
  EXPECT_EQ(v->locationStatus(), LocationStatus::fileSearchBar);
  QApplication::processEvents();
  QTest::keyClicks(v->locationField(), "txt");
  EXPECT_EQ(v->filterText(), "txt");
  EXPECT_EQ(v->listModel().rowCount(), 3);
  QTest::keyClick(v->locationField(), Qt::Key_Return);
  EXPECT_EQ(opened_.at(opened_.size() - 1), "txt");
  // Leaving the search field keeps it open.
  v->onLocationFocusLost();
  EXPECT_EQ(v->locationStatus(), LocationStatus::fileSearchBar);
  v->onLocationBoxTapped();
  EXPECT_EQ(v->locationStatus(), LocationStatus::bread);
  EXPECT_EQ(v->listModel().rowCount(), 3);
  v->onSearchButton();
  EXPECT_EQ(v->locationField()->text(), "txt");
  v->onSearchButton();  // clear
  EXPECT_EQ(v->locationStatus(), LocationStatus::bread);
  EXPECT_EQ(v->listModel().rowCount(), 6);
  // An unconfirmed path edit is dropped on focus loss.
  v->onLocationBoxTapped();
  v->onLocationFocusLost();
  EXPECT_EQ(v->locationStatus(), LocationStatus::bread);
}

TEST_F(FileManagerViewTest, WindowsRootMenuReadsDrivesAndAlwaysClosesTheLoading) {
  publish(side(false), "/", {make("C:", 3)}, true);
  auto v = view(false);
  auto crumbs = v->breadcrumbs()->findChildren<QToolButton*>("crumb");
  ASSERT_EQ(crumbs.size(), 1);
  EXPECT_EQ(crumbs[0]->text(), "This PC");

  // The read fails: "This PC", one divider, and the loading dialog closed.
  auto failed = [](FileManagerView* v) -> QCoro::Task<QMenu*> {
    auto menuBuild = v->buildRootMenu();
    co_return co_await std::move(menuBuild);
  }(v.get());
  QMenu* menu = nullptr;
  QCoro::waitFor([&]() -> QCoro::Task<void> { menu = co_await std::move(failed); }());
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "This PC");
  EXPECT_TRUE(menu->actions()[1]->isSeparator());
  EXPECT_EQ(loading_, (QStringList{"show Waiting", "close"}));
  delete menu;

  FileDirectory drives;
  drives.path = "/";
  drives.entries = {make("C:", 3), make("E:", 3)};
  drives_ = drives;
  QCoro::waitFor([&]() -> QCoro::Task<void> {
    auto menuBuild = v->buildRootMenu();
    menu = co_await std::move(menuBuild);
  }());
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 5);
  EXPECT_EQ(menu->actions()[3]->text(), "E:");
  menu->actions()[3]->trigger();
  EXPECT_EQ(opened_.at(0), "E:\\");
  delete menu;
  EXPECT_EQ(reads_, (QStringList{"/", "/"}));

  // Below a drive each component is a button; the first opens the drive's root.
  publish(side(false), "C:\\Users\\ann", {make("x", 4)}, true);
  crumbs = v->breadcrumbs()->findChildren<QToolButton*>("crumb");
  ASSERT_EQ(crumbs.size(), 3);
  crumbs[0]->click();
  EXPECT_EQ(opened_.at(opened_.size() - 1), "C:\\");
}

TEST_F(FileManagerViewTest, PosixRootMenuReadsNothing) {
  publish(side(true), "/home", sample());
  auto v = view();
  QMenu* menu = nullptr;
  QCoro::waitFor([&]() -> QCoro::Task<void> {
    auto menuBuild = v->buildRootMenu();
    menu = co_await std::move(menuBuild);
  }());
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), "/");
  EXPECT_TRUE(reads_.isEmpty());
  EXPECT_TRUE(loading_.isEmpty());
  delete menu;
}

// Under the window's style sheet, light and dark, the page's menus draw a frame of the border
// colour around their card-coloured inside, as a menu over a card-coloured list needs.
TEST_F(FileManagerViewTest, MenusDrawAFrame) {
  struct Case {
    const char* what;
    ToolkitTheme toolkit;
    ColorThemeExtension colors;
  };
  const Case cases[] = {{"light", ToolkitTheme::light(), ColorThemeExtension::light()},
                        {"dark", ToolkitTheme::darkTheme(), ColorThemeExtension::dark()}};
  publish(side(true), "/home/ann", sample());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = view();
    v->setStyleSheet(c.toolkit.styleSheet(c.colors));
    QMenu* root = nullptr;
    QCoro::waitFor([&]() -> QCoro::Task<void> {
      auto build = v->buildRootMenu();
      root = co_await std::move(build);
    }());
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(v->onRowMenu(3, v->mapToGlobal(QPoint(40, 40))));
    QPointer<QMenu> row = v->openMenu();
    ASSERT_TRUE(row);
    std::unique_ptr<QMenu> more(v->buildMoreMenu());
    for (QMenu* menu : {root, row.data(), more.get()}) {
      SCOPED_TRACE(menu->actions().value(0) ? menu->actions().value(0)->text().toStdString() : std::string());
      if (!menu->isVisible()) menu->popup(v->mapToGlobal(QPoint(60, 60)));
      ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
      const QImage shot = menu->grab().toImage();
      ASSERT_GT(shot.width(), 20);
      ASSERT_GT(shot.height(), 20);
      const int midX = shot.width() / 2, midY = shot.height() / 2;
      // Mid-edges, clear of the rounded corners; the inside sits in the padding, clear of items.
      const QPoint edges[] = {{0, midY}, {shot.width() - 1, midY}, {midX, 0}, {midX, shot.height() - 1}};
      EXPECT_EQ(QColor(shot.pixel(2, midY)).rgb(), c.toolkit.card.rgb()) << "the inside";
      for (const QPoint& p : edges)
        EXPECT_EQ(QColor(shot.pixel(p)).rgb(), c.colors.comboBorderColor.rgb()) << "the edge at " << p.x() << "," << p.y();
      menu->hide();
    }
    delete root;
  }
}

TEST_F(FileManagerViewTest, ToolbarButtonsFollowTheSelectionAndMirror) {
  publish(side(true), "/home/ann", sample());
  auto local = view(true);
  EXPECT_FALSE(local->transferButton()->isEnabled());
  EXPECT_FALSE(local->transferButton()->property("bright").toBool());
  EXPECT_FALSE(local->deleteButton()->isEnabled());
  EXPECT_EQ(local->transferButton()->text(), "Send");
  // Select All with a filter takes the hidden entries too.
  local->onSearchText("Doc");
  QMenu* more = local->buildMoreMenu();
  EXPECT_EQ(more->actions().at(0)->text(), "Show Hidden Files");
  EXPECT_FALSE(more->actions().at(0)->isChecked());
  more->actions().at(1)->trigger();
  EXPECT_EQ(local->selectedItems().items().size(), 6);
  EXPECT_TRUE(local->transferButton()->isEnabled());
  EXPECT_TRUE(local->deleteButton()->isEnabled());
  more->actions().at(2)->trigger();
  EXPECT_TRUE(local->selectedItems().items().isEmpty());
  delete more;

  // Local: tools at the start, transfer at the end; remote: transfer first, Home leading the tools.
  const auto localTools = local->actionRow()->findChildren<MenuButton*>();
  ASSERT_EQ(localTools.size(), 4);
  for (auto* t : localTools) EXPECT_LT(t->x(), local->transferButton()->x());
  publish(side(false), "/srv", {});
  auto remote = view(false);
  EXPECT_EQ(remote->transferButton()->text(), "Receive");
  auto* home = remote->actionRow()->findChild<MenuButton*>("Home");
  auto* more2 = remote->actionRow()->findChild<MenuButton*>("More");
  ASSERT_TRUE(home && more2);
  EXPECT_LT(remote->transferButton()->x(), home->x());
  EXPECT_LT(home->x(), more2->x());
  EXPECT_GE(more2->geometry().right(), remote->actionRow()->width() - 2);
  EXPECT_LE(remote->transferButton()->x(), 1);
}

TEST_F(FileManagerViewTest, RowMenuOnlyForRenamableEntries) {
  publish(side(true), "/", {make("C:", 3), make("f", 4)}, true);
  auto v = view();
  EXPECT_FALSE(v->onRowMenu(0, QPoint(10, 10)));  // a drive
  EXPECT_EQ(v->menuTarget(), nullptr);
  peerNew_ = false;
  EXPECT_FALSE(v->onRowMenu(1, QPoint(10, 10)));  // an old peer
  EXPECT_EQ(v->menuTarget(), nullptr);
  const QStringList before = selected(*v);
  peerNew_ = true;
  ASSERT_TRUE(v->onRowMenu(1, QPoint(10, 10)));
  EXPECT_EQ(v->menuTarget()->name, "f");
  ASSERT_NE(v->openMenu(), nullptr);
  EXPECT_EQ(v->openMenu()->actions().at(0)->text(), "Rename");
  v->openMenu()->close();
  QApplication::processEvents();
  EXPECT_EQ(v->menuTarget(), nullptr);
  EXPECT_EQ(selected(*v), before);  // a secondary tap never selects
}

TEST_F(FileManagerViewTest, ColumnsFollowTheWindowAndDragsStopAtTheMinimum) {
  publish(side(true), "/home/ann", sample());
  auto v = view(true, 800);
  EXPECT_DOUBLE_EQ(v->widths().name, 800 * 0.115);
  v->resize(1600, 500);
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(v->widths().name, 1600 * 0.115);
  EXPECT_DOUBLE_EQ(v->widths().minimum, 1600 * 0.115 / 3);
  const double name = v->widths().name, modified = v->widths().modified;
  v->onColumnDrag(0, 20);
  EXPECT_DOUBLE_EQ(v->widths().name, name + 20);
  EXPECT_DOUBLE_EQ(v->widths().modified, modified - 20);
  v->onColumnDrag(0, modified);  // would take modified below the minimum: ignored whole
  EXPECT_DOUBLE_EQ(v->widths().name, name + 20);
  EXPECT_DOUBLE_EQ(v->widths().modified, modified - 20);
}

TEST_F(FileManagerViewTest, NamesStayPlainOneLineAndUnaltered) {
  publish(side(true), "/d", {make("<b>two\nlines</b> x", 4)});
  auto v = view();
  const QString shown = v->listModel().data(v->listModel().index(0), Qt::DisplayRole).toString();
  EXPECT_FALSE(shown.contains('\n'));
  EXPECT_TRUE(shown.contains("<b>"));
  EXPECT_TRUE(shown.contains(QChar(0x00A0)));
  // The entry itself keeps the name the peer sent.
  EXPECT_EQ(v->listModel().entries().first()->name, "<b>two\nlines</b> x");
  EXPECT_EQ(v->list()->visualRect(v->listModel().index(0)).height(), kFileRowHeight);
}

// A cell's whole text waits half a second of the view's clock; the toolbar's tips 300 ms.
TEST_F(FileManagerViewTest, CellAndButtonTipsWaitTheirDelays) {
  publish(side(true), "/d", {make("<b>long name</b>.txt", 4, 10, 50)});
  auto v = view();
  QWidget* viewport = v->list()->viewport();
  address_book::HoverTip* tip = nullptr;
  for (auto* t : viewport->findChildren<address_book::HoverTip*>(Qt::FindDirectChildrenOnly)) tip = t;
  ASSERT_NE(tip, nullptr);
  const QPoint at = rowCenter(*v, 0);
  const QPoint onName(10, at.y());
  QMouseEvent move(QEvent::MouseMove, onName, viewport->mapToGlobal(onName), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
  EXPECT_TRUE(tip->shownText().isEmpty());
  clock_.advance(499);
  EXPECT_TRUE(tip->shownText().isEmpty()) << "not before half a second";
  clock_.advance(1);
  EXPECT_EQ(tip->shownText(), "<p style='white-space:pre'>&lt;b&gt;long name&lt;/b&gt;.txt</p>") << "the name, as plain text";

  const auto buttons = v->findChildren<MenuButton*>();
  ASSERT_FALSE(buttons.isEmpty());
  for (MenuButton* b : buttons) {
    auto* buttonTip = b->findChild<address_book::HoverTip*>();
    ASSERT_NE(buttonTip, nullptr);
    EXPECT_EQ(buttonTip->delay(), kMenuButtonTipDelay);
  }
  EXPECT_EQ(kMenuButtonTipDelay, std::chrono::milliseconds(300));
}

// Rows removed under a resting pointer (a delete, then the folder read again): the size tip is the
// size of the row now there, or none when no row is left there.
TEST_F(FileManagerViewTest, ASizeTipAfterADeleteIsTheRowNowUnderThePointer) {
  struct Row {
    const char* what;
    QStringList left;     // the files the folder keeps
    const char* nowShown;  // the tip at the same point afterwards, or "" for none
  };
  const Row rows[] = {
      {"a row above it deleted", {"b.bin", "c.bin"}, "3.00 KB"},
      {"the row itself, the last one, deleted", {"a.bin"}, ""},
  };
  const auto tipOf = [](const char* size) {
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(QString::fromLatin1(size));
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const QList<EntryPtr> all{make("a.bin", 4, 1024), make("b.bin", 4, 2048), make("c.bin", 4, 3072)};
    publish(side(true), "/d", all);
    auto v = view();
    QWidget* viewport = v->list()->viewport();
    address_book::HoverTip* tip = nullptr;
    for (auto* t : viewport->findChildren<address_book::HoverTip*>(Qt::FindDirectChildrenOnly)) tip = t;
    ASSERT_NE(tip, nullptr);
    const QPoint onSize(static_cast<int>(v->widths().name + v->widths().modified) + 20, rowCenter(*v, 1).y());
    QMouseEvent move(QEvent::MouseMove, onSize, viewport->mapToGlobal(onSize), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    clock_.advance(500);
    ASSERT_EQ(tip->shownText(), tipOf("2.00 KB"));
    QList<EntryPtr> kept;
    for (const EntryPtr& e : all)
      if (r.left.contains(e->name)) kept << e;
    publish(side(true), "/d", kept);
    QApplication::processEvents();
    EXPECT_NE(tip->shownText(), tipOf("2.00 KB")) << "the deleted row's size is not shown over another row";
    clock_.advance(500);
    EXPECT_EQ(tip->shownText(), QString::fromLatin1(r.nowShown).isEmpty() ? QString() : tipOf(r.nowShown));
  }
}

// At the list's default share of the window, a whole date and time fits the "Modified" column.
TEST_F(FileManagerViewTest, TheModifiedColumnFitsItsDateAtTheDefaultWidth) {
  for (const int width : {800, 1280}) {
    SCOPED_TRACE(width);
    publish(side(true), "/d", {make("a.txt", 4, 10, 1'700'000'000)});
    auto v = view(true, width);
    const QFontMetrics fm(v->list()->font());
    const QString date = modifiedText(*v->listModel().entries().first()).trimmed();
    // The cell's text area: its width less the insets the row leaves.
    EXPECT_GE(v->widths().modified - 2 - 4, fm.horizontalAdvance(date)) << v->widths().modified;
  }
}

}  // namespace
}  // namespace kestrine::ui::desktop
