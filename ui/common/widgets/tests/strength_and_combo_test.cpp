// The strength meter's bands with a fake scorer and with zxcvbn-c, and the drop-down's picks.
#include <QAbstractItemView>
#include <QTest>

#include "common/widgets/custom_password/password_strength_indicator.h"
#include "common/theme.h"
#include "common/widgets/dialog/combo_box.h"
#include "dialog_test_support.h"

namespace kestrine::ui::testing {
namespace {

using custom_password::PasswordStrengthIndicator;
using custom_password::StrengthBand;
using dialog::ComboBox;
using dialog::ComboBoxSelection;

// Each threshold belongs to the band above it: 0.3299 is weak and 0.33 medium, 0.6699 is medium
// and 0.67 strong. An empty password has a band of its own, even with a scorer that would say 0.9.
TEST(PasswordStrength, BandsSplitAtTheTwoThresholds) {
  struct Row {
    QString password;
    double score;
    StrengthBand band;
  };
  const Row rows[] = {
      {"", 0.9, StrengthBand::empty},        {"a", 0.0, StrengthBand::weak},
      {"b", 0.3299, StrengthBand::weak},     {"c", 0.33, StrengthBand::medium},
      {"d", 0.6699, StrengthBand::medium},   {"e", 0.67, StrengthBand::strong},
      {"f", 1.0, StrengthBand::strong},
  };
  for (const Row& r : rows) {
    int asked = 0;
    // The comma counts the call first and then returns the row's score.
    const auto scorer = [&](const QString&) { return ++asked, r.score; };
    EXPECT_EQ(custom_password::strengthBand(r.password, scorer), r.band) << r.score;
    EXPECT_EQ(asked, r.password.isEmpty() ? 0 : 1);  // an empty password is not scored
  }
}

TEST(PasswordStrength, TheMeterFollowsItsPassword) {
  utils::ObservableText password;
  double score = 0;
  const auto tr = [](const QString& k) { return QStringLiteral("~") + k; };
  // The scorer reads `score` by reference, so each row can change the result without building a
  // new meter.
  PasswordStrengthIndicator meter(password, tr, [&](const QString&) { return score; });
  // Bars that are not reached keep this grey. name() gives it in the #rrggbb form that is searched
  // for in the style sheets.
  const QString grey = QColor(0xE0, 0xE0, 0xE0).name();
  struct Row {
    QString password;
    double score;
    int coloured;
    QString label;
  };
  // The last row goes back from three bars to an empty password, which checks that the colours and
  // the label are taken away again, although the score is still 0.8.
  const Row rows[] = {{"x", 0.1, 1, "~Weak"}, {"xy", 0.5, 2, "~Medium"}, {"xyz", 0.8, 3, "~Strong"}, {"", 0.8, 0, ""}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.password.toStdString());
    // Set before the password, because changing the password is what makes the meter ask for a
    // score.
    score = r.score;
    password.set(r.password);
    int coloured = 0;
    for (QWidget* bar : meter.bars()) {
      EXPECT_EQ(bar->minimumHeight(), 8);
      EXPECT_EQ(bar->maximumHeight(), 8);
      if (!bar->styleSheet().contains(grey)) ++coloured;
    }
    EXPECT_EQ(coloured, r.coloured);
    // The meter itself is never shown, so the label is asked whether it would be visible within
    // it.
    EXPECT_EQ(meter.label()->isVisibleTo(&meter), !r.label.isEmpty());
    EXPECT_EQ(meter.label()->text(), r.label);
  }
}

TEST(PasswordStrength, ZxcvbnScoresCommonWordsLowAndLongRandomTextsHigh) {
  EXPECT_EQ(custom_password::zxcvbnScore(QString()), 0.0);
  // The limits are the constants of the bands, so this checks the band a password falls in and not
  // an exact score.
  EXPECT_LT(custom_password::zxcvbnScore(QStringLiteral("password")), custom_password::kWeakBelow);
  EXPECT_GE(custom_password::zxcvbnScore(QStringLiteral("tq8#Vw2!pL9z@Xr4")), custom_password::kStrongFrom);
  // Whatever the text, the score has to stay between 0 and 1. The last one holds letters outside
  // ASCII, given as UTF-8 bytes.
  for (const char* p : {"a", "Tr0ub4dor&3", "correct horse battery staple", "\xC3\xA9t\xC3\xA9"}) {
    const double s = custom_password::zxcvbnScore(QString::fromUtf8(p));
    EXPECT_GE(s, 0.0);
    EXPECT_LE(s, 1.0);
  }
}

TEST(ComboBoxPicks, ReportedKeys) {
  // `keys` and `values` belong together by index. `picks` are the indexes chosen one after
  // another, and `reported` holds the keys that must come out of them.
  struct Row {
    const char* what;
    QStringList keys, values;
    QString initialKey;
    QString shown;
    QList<int> picks;
    QStringList reported;
  };
  // In the second row "de" is selected and 0, 0, 1 are picked: the first 0 reports "en", the
  // second changes nothing, and 1 reports "de". In the last row index 2 shows "Y", which is first
  // found at index 1, so "k2" is reported and not "k3".
  const Row rows[] = {
      {"picking the shown value reports nothing", {"en", "de"}, {"English", "Deutsch"}, "de", "Deutsch", {1}, {}},
      {"another value reports its key", {"en", "de"}, {"English", "Deutsch"}, "de", "Deutsch", {0, 0, 1}, {"en", "de"}},
      // Nothing is selected while the initial key is unknown: even the first entry is reported.
      {"unknown initial key: the first entry counts", {"a", "b"}, {"A", "B"}, "gone", "A", {0, 0}, {"a"}},
      {"unknown initial key: another entry", {"a", "b"}, {"A", "B"}, "gone", "A", {1}, {"b"}},
      {"a value held twice reports the first key", {"k1", "k2", "k3"}, {"X", "Y", "Y"}, "k1", "X", {2}, {"k2"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ComboBoxSelection s(r.keys, r.values, r.initialKey);
    // With an unknown initial key the first value is shown, although nothing counts as selected
    // yet.
    EXPECT_EQ(s.shown(), r.shown);
    QStringList reported;
    for (int i : r.picks) {
      // pick() gives a key when the selection changes and nothing when the same entry is picked
      // again.
      if (auto key = s.pick(i)) reported << *key;
    }
    EXPECT_EQ(reported, r.reported);
  }
}

TEST(ComboBoxView, ALongValueEndsInAnEllipsisAndAShortOneShowsWhole) {
  QWidget window;
  window.resize(400, 200);
  window.show();
  const QString longName = QStringLiteral("Microphone Array (Realtek High Definition Audio with a very long name)");
  auto* combo = new ComboBox({{"long", "short"}, {longName, "Mic"}, "long", {}, true}, nullptr, &window);
  // Too narrow for the long name and wide enough for "Mic", so both cases are seen on one
  // drop-down.
  combo->setFixedWidth(220);
  combo->show();
  settle();
  const QString shown = combo->displayedText();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LT(shown.size(), longName.size());
  // Measured in the drop-down's own font: the shortened text has to fit into the width and not
  // just end in an ellipsis.
  EXPECT_LT(combo->fontMetrics().horizontalAdvance(shown), combo->width());
  combo->setCurrentIndex(1);
  EXPECT_EQ(combo->displayedText(), QStringLiteral("Mic"));
}

TEST(ComboBoxView, PicksReachOnChangedAndADisabledListDoesNotOpen) {
  QWidget window;
  window.resize(400, 200);
  window.show();
  QStringList changed;
  // "missing" is not among the keys, so "Alpha" is displayed without being selected and the first
  // pick of it still counts.
  auto* combo = new ComboBox({{"a", "b"}, {"Alpha", "Beta"}, "missing", [&](const QString& k) { changed << k; }, true},
                             nullptr, &window);
  combo->show();
  EXPECT_EQ(combo->currentText(), QStringLiteral("Alpha"));
  EXPECT_EQ(combo->height(), dialog::kComboBoxHeight);
  emit combo->activated(0);  // the list's own pick of the entry already shown
  // QComboBox sends this signal for a user's pick even if the entry stays the same. It is sent by
  // hand here, so "Beta" being current afterwards shows that the drop-down moves its index itself.
  // The second pick of "Beta" reports nothing.
  emit combo->activated(1);
  emit combo->activated(1);
  EXPECT_EQ(changed, (QStringList{"a", "b"}));
  EXPECT_EQ(combo->currentText(), QStringLiteral("Beta"));

  auto* off = new ComboBox({{"a"}, {"Alpha"}, "a", [&](const QString& k) { changed << k; }, false}, nullptr, &window);
  off->show();
  EXPECT_FALSE(off->isEnabled());
  // Called directly, because a disabled widget would not get the click that opens the list.
  off->showPopup();
  EXPECT_FALSE(off->view()->isVisible());
  EXPECT_TRUE(off->styleSheet().contains(QLatin1String(":disabled")));
  settle();
}

// The open list of a drop-down is drawn in its window's theme to its very edge: no light frame or
// light corners around it on the dark theme. Pictures go to $KESTRINE_SHOTS_DIR (else the build folder).
TEST(ComboBoxView, TheOpenListHasTheThemesColoursToItsEdges) {
  const QString dir = qEnvironmentVariable("KESTRINE_SHOTS_DIR", QStringLiteral(KESTRINE_SCREENSHOT_DIR));
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const ToolkitTheme theme = dark ? ToolkitTheme::darkTheme() : ToolkitTheme::light();
    QWidget window;
    // The palette and the style sheet are set on the window alone; the drop-down and its list have
    // to take them over from there.
    window.setPalette(theme.palette());
    window.setStyleSheet(theme.styleSheet(dark ? ColorThemeExtension::dark() : ColorThemeExtension::light()));
    window.resize(400, 300);
    window.show();
    auto* combo = new ComboBox({{"a", "b", "c"}, {"Default", "English", "Deutsch"}, "a", {}, true}, nullptr, &window);
    combo->setGeometry(20, 20, 300, dialog::kComboBoxHeight);
    combo->show();
    settle();
    combo->showPopup();
    // The open list is a window of its own, so this is the popup around the view and not the
    // test's window.
    QWidget* list = combo->view()->window();
    ASSERT_TRUE(processUntil([&] { return list->isVisible(); }));
    // Visible does not yet mean painted; the short wait lets the list draw itself.
    QTest::qWait(50);
    const QImage shot = list->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The four corners and the middles of the left and top edges, each on the outermost pixel,
    // where a frame would show.
    const QPoint edges[] = {{0, 0}, {shot.width() - 1, 0}, {0, shot.height() - 1}, {shot.width() - 1, shot.height() - 1},
                            {0, shot.height() / 2}, {shot.width() / 2, 0}};
    // On the light theme the style's grey frame is as it always was.
    if (dark) {
      // Lightness runs from 0 to 255, so a value below 110 is on the dark side, while a light
      // frame would lie well above it.
      for (const QPoint& p : edges)
        EXPECT_LT(shot.pixelColor(p).lightness(), 110) << "a light edge at " << p.x() << "," << p.y();
      // Two pixels inside the corner, which also catches a light patch left behind a rounded
      // border.
      EXPECT_LT(shot.pixelColor(2, 2).lightness(), 110) << "a light corner around the list";
    }
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/dropdown_open_list_%1_xvfb.png").arg(dark ? "dark" : "light")));
    // The list is closed and its events handled before the window that owns the drop-down goes out
    // of scope.
    combo->hidePopup();
    settle();
  }
}

}  // namespace
}  // namespace kestrine::ui::testing
