// The Display tab's rules without widgets: the codec and privacy-mode lists, the stored texts, the
// custom quality control and its sends, and the trackpad speed control, on fake timers and over
// the stand-in core.
#include <QJsonArray>
#include <QJsonObject>

#include <optional>

#include "common/widgets/setting_widgets/display_defaults.h"
#include "desktop/widgets/remote_toolbar/tests/fake_timers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;

QStringList values(const QList<RadioChoice>& radios) {
  QStringList out;
  for (const RadioChoice& r : radios) out << r.value;
  return out;
}

TEST(DisplayDefaults, CodecRadiosFollowTheHardwareDecoders) {
  const QStringList base = {"auto", "vp8", "vp9", "av1"};
  struct Case {
    const char* json;
    QStringList extra;
    bool logged;
  };
  const Case cases[] = {
      {R"({"h264":true})", {"h264"}, false},
      {R"({"h265":true})", {"h265"}, false},
      {R"({"h264":true,"h265":true})", {"h264", "h265"}, false},
      {R"({"h264":false,"h265":false})", {}, false},
      {R"({})", {}, false},
      {R"([true])", {}, true},
      {R"(not json)", {}, true},
      {"", {}, true},
      // A bad member stops there: what was built before it stays.
      {R"({"h264":true,"h265":"yes"})", {"h264"}, true},
      {R"({"h264":1,"h265":true})", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    LogCapture log;
    EXPECT_EQ(values(codecChoices(QString::fromUtf8(c.json))), base + c.extra);
    EXPECT_EQ(log.contains(QStringLiteral("failed to parse supported hwdecodings, err=")), c.logged);
  }
  EXPECT_EQ(codecChoices(QStringLiteral(R"({"h264":true})")).last(), (RadioChoice{"H264", "h264"}));
}

TEST(DisplayDefaults, PrivacyModeImplementationsAreKeyNamePairsOrNothing) {
  struct Case {
    const char* json;
    std::optional<QStringList> keys;
  };
  const Case cases[] = {
      {R"([])", QStringList{}},
      {R"([["mag","Magnifier"]])", QStringList{"mag"}},
      {R"([["mag","Magnifier"],["virt","Virtual display"]])", QStringList{"mag", "virt"}},
      {R"({"mag":"Magnifier"})", std::nullopt},
      {R"([["mag"]])", std::nullopt},
      {R"(oops)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    LogCapture log;
    const auto impls = privacyModeImpls(QString::fromUtf8(c.json));
    ASSERT_EQ(impls.has_value(), c.keys.has_value());
    if (impls) {
      EXPECT_EQ(values(*impls), *c.keys);
    }
    EXPECT_EQ(log.contains(QStringLiteral("failed to parse supported privacy mode impls, err=")), !c.keys.has_value());
  }
  const auto two = privacyModeImpls(QStringLiteral(R"([["mag","Magnifier"],["virt","Virtual display"]])"));
  EXPECT_EQ(two->at(1).label, QStringLiteral("Virtual display"));
}

TEST(DisplayDefaults, UncheckedTextsByKeyAndBuild) {
  struct Case {
    const char* key;
    bool checked;
    bool customClient;
    const char* stored;
  };
  const Case cases[] = {
      {"disable_audio", true, false, "Y"},
      {"disable_audio", false, false, ""},
      {"disable_audio", false, true, "N"},
      {"enable-file-copy-paste", false, false, "N"},
      {"enable-file-copy-paste", false, true, "N"},
      {"enable-file-copy-paste", true, false, "Y"},
      {"allow-terminal-clipboard-write", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.checked ? " on" : " off") + (c.customClient ? " custom" : ""));
    EXPECT_EQ(otherDefaultStoredText(QString::fromLatin1(c.key), c.checked, c.customClient), QString::fromLatin1(c.stored));
  }
}

TEST(DisplayDefaults, OtherDefaultRowsKeepTheirOrderAndKeys) {
  const auto rows = otherDefaultSettings();
  ASSERT_EQ(rows.size(), 20);
  EXPECT_EQ(rows.first(), std::pair(QStringLiteral("View Mode"), QStringLiteral("view_only")));
  EXPECT_EQ(rows[8], std::pair(QStringLiteral("Mute"), QStringLiteral("disable_audio")));
  EXPECT_EQ(rows.last().second, QStringLiteral("allow-terminal-clipboard-write"));
  QSet<QString> keys;
  for (const auto& r : rows) keys.insert(r.second);
  EXPECT_EQ(keys.size(), 20);
}

TEST(DisplayDefaults, StoredNumbersAndTheirFallbacks) {
  EXPECT_EQ(edgeThicknessText(57.4), QStringLiteral("57"));
  EXPECT_EQ(edgeThicknessText(57.5), QStringLiteral("58"));
  EXPECT_EQ(realOptionText(55), QStringLiteral("55.0"));
  EXPECT_EQ(realOptionText(100), QStringLiteral("100.0"));
  EXPECT_EQ(realOptionText(55.5), QStringLiteral("55.5"));
  struct Case {
    const char* text;
    double real;
    int integer;
  };
  const Case cases[] = {{"", 100, 100}, {"abc", 100, 100}, {"57", 57, 57}, {"150.0", 150, 100}, {"nan", 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseRealOr(QString::fromLatin1(c.text), 100), c.real);
    EXPECT_EQ(parseIntOr(QString::fromLatin1(c.text), 100), c.integer);
  }
}

// ---- custom image quality -------------------------------------------------------------------

TEST(CustomQualityControl, InitialValuesAreClampedAndMoreFollowsThem) {
  struct Case {
    double quality, fps;
    bool showMore;
    double shownQuality, shownFps;
    bool more;
  };
  const Case cases[] = {
      {150, 30, true, 150, 30, true},   {150, 30, false, 50, 30, false}, {5, 4, true, 50, 30, false},
      {2000, 120, true, 2000, 120, true}, {2001, 121, true, 50, 30, false}, {10, 5, false, 10, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.quality << "/" << c.fps << (c.showMore ? " more" : ""));
    FakeTimers timers;
    int sent = 0;
    {
      CustomQualityState s(timers, c.quality, c.fps, [&](double) { ++sent; }, [&](double) { ++sent; }, c.showMore);
      EXPECT_EQ(s.quality(), c.shownQuality);
      EXPECT_EQ(s.fps(), c.shownFps);
      EXPECT_EQ(s.more(), c.more);
      EXPECT_EQ(s.maxQuality(), c.more ? 2000 : 100);
      timers.advance(5000);
    }
    EXPECT_EQ(sent, 0) << "nothing is written until the user changes a value";
  }
  EXPECT_EQ(qualityDivisions(false), 18);
  EXPECT_EQ(qualityDivisions(true), 199);
}

TEST(CustomQualityControl, ADragSendsOneValueAfterItRests) {
  FakeTimers timers;
  QList<double> qualities, fpss;
  CustomQualityState s(timers, 50, 30, [&](double v) { qualities << v; }, [&](double v) { fpss << v; }, true);
  for (double v : {55.0, 60.0, 70.0, 65.0}) {
    s.moveQuality(v);
    timers.advance(300);
  }
  s.moveFps(60);
  timers.advance(999);
  EXPECT_TRUE(fpss.isEmpty());
  EXPECT_EQ(qualities, QList<double>{65});
  timers.advance(1);
  EXPECT_EQ(fpss, QList<double>{60});
  // Back to the last value sent: an equal value changes nothing.
  s.moveFps(60);
  timers.advance(2000);
  EXPECT_EQ(fpss, QList<double>{60});
}

TEST(CustomQualityControl, UncheckingMoreCapsTheQualityAndSendsItAfterASecond) {
  FakeTimers timers;
  QList<double> sent;
  CustomQualityState s(timers, 300, 30, [&](double v) { sent << v; }, {}, true);
  ASSERT_TRUE(s.more());
  s.onMoreChanged(std::nullopt);
  EXPECT_TRUE(s.more());
  s.onMoreChanged(false);
  EXPECT_EQ(s.quality(), 100);
  EXPECT_EQ(s.maxQuality(), 100);
  timers.advance(999);
  EXPECT_TRUE(sent.isEmpty());
  timers.advance(1);
  EXPECT_EQ(sent, QList<double>{100});
  s.moveQuality(500);  // the slider's end without "More"
  timers.advance(1000);
  EXPECT_EQ(sent, (QList<double>{100}));
  s.onMoreChanged(true);
  s.moveQuality(500);
  timers.advance(1000);
  EXPECT_EQ(sent, (QList<double>{100, 500}));
}

TEST(CustomQualityControl, AValueStillWaitingIsHandedOverWhenTheControlGoes) {
  FakeTimers timers;
  QList<double> qualities, fpss;
  {
    CustomQualityState s(timers, 50, 30, [&](double v) { qualities << v; }, [&](double v) { fpss << v; }, true);
    s.moveQuality(80);
    timers.advance(1000);
    s.moveFps(45);
    timers.advance(400);
  }
  EXPECT_EQ(qualities, QList<double>{80}) << "a value already sent is not sent again";
  EXPECT_EQ(fpss, QList<double>{45});
  timers.advance(5000);
  EXPECT_EQ(fpss, QList<double>{45});
}

TEST(CustomQualityControl, DialogRowsByServerConnectionAndPeerVersion) {
  auto cmp = [](const char* peer) {
    return [peer](const QString& other) -> int64_t {
      const auto a = QString::fromLatin1(peer).split('.'), b = other.split('.');
      for (int i = 0; i < 3; ++i)
        if (a[i].toInt() != b[i].toInt()) return a[i].toInt() - b[i].toInt();
      return 0;
    };
  };
  struct Case {
    bool publicServer, direct;
    const char* peer;
    bool hideFps, hideMore;
  };
  const Case cases[] = {
      {false, false, "1.1.9", true, true},  {false, false, "1.2.0", false, true}, {false, false, "1.2.1", false, true},
      {false, false, "1.2.2", false, false}, {true, true, "1.2.0", false, true},  {true, true, "1.3.0", false, false},
      {true, false, "1.3.0", true, true},   {true, false, "1.1.0", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.publicServer << c.direct << " " << c.peer);
    const auto rows = qualityDialogRows(c.publicServer, c.direct, cmp(c.peer));
    EXPECT_EQ(rows.hideFps, c.hideFps);
    EXPECT_EQ(rows.hideMore, c.hideMore);
  }
}

class CustomValuesTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    started();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  // The quality and frame-rate sends since `from`, as "q55" / "f30".
  QStringList sends(qsizetype from) {
    QStringList out;
    for (const QJsonObject& l : callLog(from)) {
      const QString call = l.value(QStringLiteral("call")).toString();
      const QJsonObject args = l.value(QStringLiteral("args")).toObject();
      if (call == QLatin1String("session_set_custom_image_quality"))
        out << QStringLiteral("q%1").arg(args.value(QStringLiteral("value")).toInt());
      if (call == QLatin1String("session_set_custom_fps"))
        out << QStringLiteral("f%1").arg(args.value(QStringLiteral("fps")).toInt());
    }
    return out;
  }
  std::shared_ptr<CustomValuesSender> sender(bool hideFps) {
    return std::make_shared<CustomValuesSender>(core(), bridge::SessionId::generate(), 55, 30, hideFps);
  }
};

TEST_F(CustomValuesTest, TheFirstSendCarriesTheInitialValuesAndLaterOnesOnlyWhatChanged) {
  struct Case {
    const char* what;
    bool hideFps;
    std::optional<double> quality, fps;
    QStringList first;
  };
  const Case cases[] = {
      {"close unchanged", false, std::nullopt, std::nullopt, {"q55", "f30"}},
      {"close unchanged, no fps row", true, std::nullopt, std::nullopt, {"q55"}},
      {"only the frame rate moved", false, std::nullopt, 60.0, {"f60", "q55"}},
      {"quality moved, truncated", false, 70.9, std::nullopt, {"q70", "f30"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    auto s = sender(c.hideFps);
    qsizetype from = callLog().size();
    ASSERT_TRUE(await(s->setCustomValues(c.quality, c.fps)).done);
    EXPECT_EQ(sends(from), c.first);
    EXPECT_TRUE(log.contains(QStringLiteral("setCustomValues quality:")));
    from = callLog().size();
    ASSERT_TRUE(await(s->setCustomValues()).done);
    EXPECT_EQ(sends(from), QStringList{}) << "a later close sends nothing more";
    ASSERT_TRUE(await(s->setCustomValues(80)).done);
    EXPECT_EQ(sends(from), QStringList{"q80"});
  }
}

TEST_F(CustomValuesTest, OverlappingSendsNeverSendAValueTwice) {
  auto s = sender(false);
  const qsizetype from = callLog().size();
  // Both start before either send is answered.
  auto a = s->setCustomValues(std::nullopt, 45);
  auto b = s->setCustomValues();
  ASSERT_TRUE(await(std::move(a)).done);
  ASSERT_TRUE(await(std::move(b)).done);
  const QStringList sent = sends(from);
  EXPECT_EQ(sent.count(QStringLiteral("q55")), 1) << sent.join(',').toStdString();
  EXPECT_EQ(sent.filter(QRegularExpression(QStringLiteral("^f"))), QStringList{"f45"});
}

// ---- trackpad speed -------------------------------------------------------------------------

TEST(TrackpadSpeed, ValidationAcceptsWholeNumbersFromTenToAThousand) {
  struct Case {
    const char* text;
    std::optional<int> speed;
  };
  const Case cases[] = {{"1000", 1000}, {"10", 10}, {"250", 250},         {"1001", std::nullopt}, {"9", std::nullopt},
                        {"abc", std::nullopt}, {"", std::nullopt}, {"12.5", std::nullopt}, {"-100", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validateTrackpadSpeed(QString::fromLatin1(c.text)), c.speed);
  }
  EXPECT_EQ(trackpadSpeedInvalidText(QStringLiteral("Invalid format")), QStringLiteral("Invalid format: 10-1000"));
}

TEST(TrackpadSpeed, ASliderDragIsReportedOnceAfterItRests) {
  FakeTimers timers;
  QList<int> reported;
  auto holder = std::make_shared<int>(100);
  TrackpadSpeedState s(timers, holder, {.onDebouncer = [&](int v) { reported << v; }});
  EXPECT_EQ(s.text(), QStringLiteral("100"));
  for (int v = 110; v <= 250; v += 10) {
    s.updateValue(v);
    timers.advance(100);
  }
  EXPECT_EQ(s.text(), QStringLiteral("250"));
  EXPECT_EQ(*holder, 250);
  timers.advance(899);
  EXPECT_TRUE(reported.isEmpty());
  timers.advance(1);
  EXPECT_EQ(reported, QList<int>{250});
  timers.advance(5000);
  EXPECT_EQ(reported, QList<int>{250});
}

TEST(TrackpadSpeed, TypedTextMovesTheValueAndEnterClampsAndReports) {
  FakeTimers timers;
  QList<int> reported;
  auto holder = std::make_shared<int>(100);
  TrackpadSpeedState s(timers, holder, {.onDebouncer = [&](int v) { reported << v; }});
  s.updateTextValue(QStringLiteral("250"));
  EXPECT_EQ(*holder, 250);
  timers.advance(3000);
  EXPECT_TRUE(reported.isEmpty()) << "typing without Enter stores nothing";
  struct Step {
    const char* typed;
    int value;
    const char* text;
  };
  const Step steps[] = {{"250", 250, "250"}, {"5000", 1000, "1000"}, {"5", 10, "10"}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.typed);
    s.updateTextValue(QString::fromLatin1(st.typed));
    s.submitTextValue(QString::fromLatin1(st.typed));
    EXPECT_EQ(*holder, st.value);
    EXPECT_EQ(s.text(), QString::fromLatin1(st.text));
    timers.advance(1000);
    EXPECT_EQ(reported.last(), st.value);
  }
  const int before = *holder;
  s.updateTextValue(QStringLiteral("fast"));
  s.submitTextValue(QStringLiteral("fast"));
  EXPECT_EQ(*holder, before);
  EXPECT_EQ(s.text(), QStringLiteral("fast"));
  timers.advance(2000);
  EXPECT_EQ(reported.size(), 3);
}

TEST(TrackpadSpeed, WithASubmitHandlerEnterHandsOverTheRawText) {
  FakeTimers timers;
  QStringList submitted, texts;
  auto holder = std::make_shared<int>(100);
  TrackpadSpeedState s(timers, holder,
                       {.onText = [&](const QString& t) { texts << t; },
                        .onSubmit = [&](const QString& t) { submitted << t; }});
  s.updateValue(300);
  EXPECT_EQ(texts, QStringList{"300"});
  s.updateTextValue(QStringLiteral("5000"));
  s.submitTextValue(QStringLiteral("5000"));
  EXPECT_EQ(submitted, QStringList{"5000"});
  EXPECT_EQ(*holder, 300) << "the dialog validates; the control does not clamp";
  EXPECT_EQ(timers.starts, 0) << "the dialog's control never feeds its debouncer";
}

TEST(TrackpadSpeed, AValueWaitingWhenTheControlGoesIsStillReported) {
  FakeTimers timers;
  QList<int> reported;
  {
    TrackpadSpeedState s(timers, std::make_shared<int>(100), {.onDebouncer = [&](int v) { reported << v; }});
    s.updateValue(400);
    timers.advance(500);
  }
  EXPECT_EQ(reported, QList<int>{400});
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
