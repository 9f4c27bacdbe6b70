// Ids shown and typed, sizes, durations, colours, peer search, connection texts, the custom view
// scale, translation and printers.
#include <QLineEdit>
#include <QTest>

#include <array>

#include "utils/formatter/id_formatter.h"
#include "common/widgets/id_text_field.h"
#include "utils/text_helpers.h"
#include "generated_bridge/session_id.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::testing {
namespace {

TEST(IdFormat, GroupsDigitsAndKeepsTheRelaySuffix) {
  const std::array<std::pair<const char*, const char*>, 12> cases{{
      {"1234567890", "1 234 567 890"},
      {"123456789", "123 456 789"},
      {"12345\\r", "12 345\\r"},
      {"12345/r", "12 345/r"},
      {"123", "123"},
      {"12/r", "12/r"},
      {"", ""},
      {"abc 123", "abc 123"},     // letters: as passed, spaces included
      {"12 34 5", "12 345"},      // white space goes first
      {"1234/x", "1234/x"},
      {"-12345", "-12 345"},      // a signed integer still counts as one
      {"0x1f2e", "0x1 f2e"},
  }};
  for (const auto& [id, shown] : cases) EXPECT_EQ(formatID(id), QString::fromUtf8(shown)) << id;
}

TEST(IdFormat, TrimRemovesEveryWhiteSpace) {
  EXPECT_EQ(trimID("123 456 789"), QStringLiteral("123456789"));
  EXPECT_EQ(trimID(QStringLiteral("1\t2\u00A03\n4\u20035\uFEFF6")), QStringLiteral("123456"));
}

TEST(IdFormat, EditsKeepTheCursorsDistanceFromTheEnd) {
  struct Case {
    const char* oldText;
    const char* newText;
    int cursor;
    const char* text;
    int expectedCursor;
  };
  const std::array cases{
      Case{"123 456", "123 4567", 8, "1 234 567", 9},  // typed at the end
      Case{"123 456", "1203 456", 3, "1 203 456", 4},  // typed in the middle: 5 from the end before and after
      Case{"1 234", "", 0, "", 0},
      Case{"123", "123", 2, "123", 2},                 // unchanged
  };
  for (const Case& c : cases) {
    const IdEdit e = formatIdEdit(c.oldText, c.newText, c.cursor);
    EXPECT_EQ(e.text, QLatin1String(c.text)) << c.newText;
    EXPECT_EQ(e.cursor, c.expectedCursor) << c.newText;
  }
}

TEST(IdFormat, FieldFormatsWhatIsTypedAndControllerReadsTheId) {
  QLineEdit field;
  new IDTextInputFormatter(&field);
  IDTextEditingController controller(&field);
  QTest::keyClicks(&field, "123456789");
  EXPECT_EQ(field.text(), QStringLiteral("123 456 789"));
  EXPECT_EQ(field.cursorPosition(), field.text().size());
  EXPECT_EQ(controller.id(), QStringLiteral("123456789"));
  field.setCursorPosition(3);  // after "123"
  QTest::keyClicks(&field, "0");
  EXPECT_EQ(field.text(), QStringLiteral("1 230 456 789"));
  EXPECT_EQ(field.cursorPosition(), 5);
  controller.setId("9876543210");
  EXPECT_EQ(field.text(), QStringLiteral("9 876 543 210"));

  field.selectAll();
  updateTextAndPreserveSelection(&field, "42");
  EXPECT_EQ(field.selectedText(), QStringLiteral("42"));
  field.deselect();
  updateTextAndPreserveSelection(&field, "43");
  EXPECT_FALSE(field.hasSelectedText());
}

TEST(TextHelpers, FileSizesAndDurations) {
  const std::array<std::pair<double, const char*>, 6> sizes{{
      {0, "0.00 B"}, {1023, "1023.00 B"}, {1536, "1.50 KB"}, {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"}, {1073741824, "1.00 GB"}}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(readableFileSize(bytes), QLatin1String(text)) << bytes;

  using std::chrono::hours, std::chrono::seconds, std::chrono::milliseconds;
  EXPECT_EQ(formatDurationToTime(seconds(3725)), QStringLiteral("01:02:05"));
  EXPECT_EQ(formatDurationToTime(hours(100)), QStringLiteral("100:00:00"));
  EXPECT_EQ(formatDurationToTime(milliseconds(999)), QStringLiteral("00:00:00"));
}

TEST(TextHelpers, ConnectionText) {
  const Translator tr = [](const QString& s) { return QStringLiteral("<") + s + QStringLiteral(">"); };
  struct Case {
    bool secure, direct;
    const char* stream;
    const char* text;
  };
  const std::array cases{
      Case{true, false, "Relay", "<Relayed and encrypted connection> (TCP)"},
      Case{true, true, "UDP", "<Direct and encrypted connection> (UDP)"},
      Case{false, true, "", "<Direct and unencrypted connection>"},
      Case{false, false, "TCP", "<Relayed and unencrypted connection> (TCP)"},
  };
  for (const Case& c : cases) EXPECT_EQ(getConnectionText(tr, c.secure, c.direct, c.stream), QLatin1String(c.text));
}

TEST(TextHelpers, MatchPeerSearchesTheNoteOnlyInBookAndGroupTabs) {
  const PeerSearchFields macbook{"123456789", "MacBook", "ann", "", ""};
  const PeerSearchFields noted{"987654321", "office-pc", "bob", "Work", "my mac at home"};
  for (PeerTabIndex tab : {PeerTabIndex::recent, PeerTabIndex::fav, PeerTabIndex::lan}) {
    EXPECT_TRUE(matchPeer("mac", macbook, tab));
    EXPECT_FALSE(matchPeer("mac", noted, tab));
  }
  for (PeerTabIndex tab : {PeerTabIndex::ab, PeerTabIndex::group}) EXPECT_TRUE(matchPeer("mac", noted, tab));
  EXPECT_TRUE(matchPeer("", noted, PeerTabIndex::recent));
  EXPECT_TRUE(matchPeer("work", noted, PeerTabIndex::recent));  // the alias
  EXPECT_TRUE(matchPeer("4567", macbook, PeerTabIndex::recent));
}

TEST(TextHelpers, TagColours) {
  EXPECT_EQ(str2color2("Red").rgba(), 0xFFF44336u);
  EXPECT_EQ(str2color2("YELLOW").rgba(), kTagYellow);
  EXPECT_EQ(str2color2("pink").rgba(), 0xFFF48FB1u);
  // "a" sums to 97, 97 mod 12 = 1: green; taken, so the first free one, red.
  EXPECT_EQ(str2color2("a").rgba(), 0xFF4CAF50u);
  EXPECT_EQ(str2color2("a", {0xFF4CAF50}).rgba(), 0xFFF44336u);
  EXPECT_EQ(str2color2("a", {0xFF4CAF50, 0xFFF44336}).rgba(), 0xFF2196F3u);
  QList<QRgb> all;
  for (const TagColor& c : tagPalette()) all << c.value;
  EXPECT_EQ(str2color2("a", all).rgba(), 0xFF4CAF50u);  // nothing free: the sum's colour stays

  // h = 31h + c: "ab" is 97 * 31 + 98 = 3105 = 0x000C21; bit 15 cleared anyway.
  EXPECT_EQ(str2color("ab").rgba(), 0xFF000C21u);
  EXPECT_EQ(str2color("ab", 127).alpha(), 127);
  // A long text wraps and keeps only 24 bits, bit 15 always clear.
  const QColor long1 = str2color(QString(200, QLatin1Char('z')), 175);
  EXPECT_EQ(long1.rgba() & 0x8000u, 0u);
  EXPECT_EQ(long1.alpha(), 175);
}

TEST(TextHelpers, CustomScaleClamps) {
  const std::array<std::pair<std::optional<QString>, int>, 7> cases{{
      {QStringLiteral("3"), 5}, {QStringLiteral("2000"), 1000}, {QStringLiteral("x"), 100}, {std::nullopt, 100},
      {QStringLiteral(""), 100}, {QStringLiteral("150"), 150}, {QStringLiteral("-7"), 5}}};
  for (const auto& [text, percent] : cases) EXPECT_EQ(parseCustomScalePercent(text), percent) << text.value_or("none").toStdString();
  EXPECT_DOUBLE_EQ(percentToScale(150), 1.5);
  EXPECT_EQ(getIncomingOnlySettingsSize(), QSize(768, 600));
}

using CoreTextTest = UiInstanceTest;

TEST_F(CoreTextTest, SessionScaleComesFromTheSessionOption) {
  UiInstance& ui = started("remote", 1);
  const auto session = bridge::SessionId::generate();
  ASSERT_TRUE(script(R"({"session_get_ovrin_option":{"answers":["2000",null]}})"));
  EXPECT_EQ(*await(getSessionCustomScalePercent(ui.ffi().bind(), session)).value, 1000);
  EXPECT_DOUBLE_EQ(*await(getSessionCustomScale(ui.ffi().bind(), session)).value, 1.0);
}

TEST_F(CoreTextTest, TranslateSplitsFailuresAndAsksTheCoreWithTheLocale) {
  UiInstance& ui = started();
  const qsizetype from = callLog().size();
  EXPECT_EQ(translate(ui.ffi(), "Failed to connect: Timeout: Cancel"), QStringLiteral("Failed to connect: Timeout: Cancel"));
  QStringList asked;
  for (const QJsonObject& l : callLog(from)) {
    EXPECT_EQ(l.value("args").toObject().value("locale").toString(), QStringLiteral("en_US"));
    asked << l.value("args").toObject().value("name").toString();
  }
  EXPECT_EQ(asked, (QStringList{"Failed to connect", "Timeout", "Cancel"}));
  const qsizetype from2 = callLog().size();
  translate(ui.ffi(), "Failed to connect");  // no ": ": one piece
  translate(ui.ffi(), "Note: Failed to x");  // not a failure text
  EXPECT_EQ(callLog(from2).size(), 2);
}

TEST_F(CoreTextTest, VersionsCompareByTheirNumbers) {
  UiInstance& ui = started();
  EXPECT_LT(versionCmp(ui.ffi(), "1.5.3", "1.5.10"), 0);
  EXPECT_GT(versionCmp(ui.ffi(), "1.6.0", "1.5.10"), 0);
  EXPECT_EQ(versionCmp(ui.ffi(), "1.5.3", "1.5.3"), 0);
}

TEST_F(CoreTextTest, PrinterNamesWithoutTheProductsOwn) {
  UiInstance& ui = started();
  struct Case {
    const char* answer;
    QStringList names;
    bool logged;
  };
  const std::array cases{
      Case{R"(["Office","Kestrine Printer","Lab"])", {"Office", "Lab"}, false},
      Case{"", {}, false},
      Case{"not json", {}, true},
      Case{R"({"a":1})", {}, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(script(QJsonDocument(QJsonObject{{"main_get_printer_names", QJsonObject{{"answer", c.answer}}}})
                           .toJson(QJsonDocument::Compact)));
    LogCapture capture;
    EXPECT_EQ(getPrinterNames(ui.ffi(), ui.options()), c.names) << c.answer;
    EXPECT_EQ(capture.contains("failed to parse printer names, err: "), c.logged) << c.answer;
  }
}

}  // namespace
}  // namespace kestrine::ui::testing
