// Mouse and pointer message forms, lock modes, keyboard-mode choice, trackpad speed and scroll style.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "models/session/input_messages.h"

namespace kestrine::session {
namespace {

QJsonObject parsed(const QString& msg) { return QJsonDocument::fromJson(msg.toUtf8()).object(); }
QJsonObject texts(std::initializer_list<std::pair<const char*, const char*>> kv) {
  QJsonObject o;
  for (const auto& [k, v] : kv) o.insert(QLatin1String(k), QString::fromUtf8(v));
  return o;
}

TEST(InputMessages, MouseFormsCarryOnlyTexts) {
  const Modifiers ctrlShift{true, true, false, false};
  const Modifiers altCmd{false, false, true, true};
  struct Case {
    QString msg;
    QJsonObject expected;
  } cases[] = {
      {mouseMove(10, -3), texts({{"x", "10"}, {"y", "-3"}})},
      {mouseButton(true, MouseButton::Back), texts({{"type", "down"}, {"buttons", "back"}})},
      {mouseButton(false, MouseButton::Right, ctrlShift),
       texts({{"type", "up"}, {"buttons", "right"}, {"ctrl", "true"}, {"shift", "true"}})},
      {mouseButton(true, MouseButton::Forward, altCmd),
       texts({{"type", "down"}, {"buttons", "forward"}, {"alt", "true"}, {"command", "true"}})},
      {mouseTrackpad(-7, 9), texts({{"type", "trackpad"}, {"x", "-7"}, {"y", "9"}})},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.msg), c.expected) << c.msg.toStdString();
}

// The peer reads the keys in the order written, the modifier flags last, in ctrl, shift, alt,
// command order; a sorted JSON object would put "alt" or "buttons" first.
TEST(InputMessages, KeysKeepTheirOrderWithTheModifierFlagsLast) {
  const Modifiers all{true, true, true, true};
  const std::pair<QString, const char*> cases[] = {
      {mouseButton(false, MouseButton::Right, all),
       R"({"type":"up","buttons":"right","ctrl":"true","shift":"true","alt":"true","command":"true"})"},
      {mouseMove(-1, 2, {false, false, true, false}), R"({"x":"-1","y":"2","alt":"true"})"},
      {mouseImageEvent("left", "", "3", "4", {false, false, false, true}),
       R"({"buttons":"left","type":"","x":"3","y":"4","command":"true"})"},
      {PointerEventToRust{"touch", "pan_start", QJsonObject{{"x", 7}, {"y", -8}}}.toJson({false, true, true, false}),
       R"({"k":"touch","v":{"t":"pan_start","v":{"x":7,"y":-8}},"shift":"true","alt":"true"})"},
      {touchScale(-35), R"({"k":"touch","v":{"t":"scale","v":-35}})"},
      {mouseTrackpad(-7, 9), R"({"type": "trackpad", "x": "-7", "y": "9"})"},
      {wheelStep(0, -1), R"({"type": "wheel", "x": "0", "y": "-1"})"},
  };
  for (const auto& [msg, text] : cases) EXPECT_EQ(msg.toStdString(), text);
}

TEST(InputMessages, TouchPointerMessages) {
  const QJsonObject scale = parsed(touchScale(0)).value("v").toObject();
  EXPECT_EQ(scale.value("t").toString(), "scale");
  EXPECT_TRUE(scale.value("v").isDouble());
  EXPECT_EQ(scale.value("v").toInt(), 0);
}

TEST(InputMessages, LockModeBitsAndHidUsage) {
  EXPECT_EQ(lockModes(false, false, false), 0);
  EXPECT_EQ(lockModes(true, false, false), 2);
  EXPECT_EQ(lockModes(false, true, false), 4);
  EXPECT_EQ(lockModes(false, false, true), 8);
  EXPECT_EQ(lockModes(true, true, true), 14);
  EXPECT_EQ(hidUsage(0x000700E0u), 0x00E0);
  EXPECT_EQ(hidUsage(0xFFFFFFFFu), 0xFFFF);
}

TEST(InputMessages, KeyboardModeChoice) {
  using Set = QSet<QString>;
  struct Case {
    const char* what;
    bool source2;
    std::optional<QString> stored;
    Set supported;
    std::optional<QString> stores;
  } cases[] = {
      {"source 2 prefers map", true, "translate", {"map", "legacy", "translate"}, "map"},
      {"source 2 without map takes legacy", true, std::nullopt, {"legacy", "translate"}, "legacy"},
      {"source 2 never picks translate", true, std::nullopt, {"translate"}, std::nullopt},
      {"a supported stored mode stays", false, "translate", {"map", "translate"}, std::nullopt},
      {"an unsupported stored mode is replaced", false, "map", {"translate", "legacy"}, "translate"},
      {"no stored mode takes the first supported", false, std::nullopt, {"legacy", "map"}, "map"},
      {"nothing supported stores nothing", false, std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    QStringList asked;
    auto supported = [&](const QString& m) {
      asked << m;
      return c.supported.contains(m);
    };
    EXPECT_EQ(chooseKeyboardMode(c.source2, c.stored, supported), c.stores) << c.what;
  }
  EXPECT_EQ(keyboardModeShown(std::nullopt), "legacy");
  EXPECT_EQ(keyboardModeShown(QStringLiteral("map")), "map");
}

TEST(InputMessages, UserPickedModes) {
  auto only = [](QSet<QString> s) { return [s](const QString& m) { return s.contains(m); }; };
  EXPECT_TRUE(userKeyboardModeAllowed("translate", false, false, only({"translate"})));
  EXPECT_FALSE(userKeyboardModeAllowed("translate", false, false, only({"map"})));
  EXPECT_FALSE(userKeyboardModeAllowed("legacy", false, true, only({"legacy", "map"})));
  EXPECT_TRUE(userKeyboardModeAllowed("map", false, true, only({"legacy", "map"})));
  EXPECT_FALSE(userKeyboardModeAllowed("legacy", true, false, only({"legacy", "map"})));
  EXPECT_TRUE(userKeyboardModeAllowed("legacy", true, false, only({"legacy", "translate"})));
}

TEST(InputMessages, TrackpadSpeedFactor) {
  struct Case {
    std::optional<int32_t> percent;
    double factor;
  } cases[] = {{std::nullopt, 1.0}, {9, 1.0}, {1001, 1.0}, {250, 2.5}, {10, 0.1}, {1000, 10.0}, {100, 1.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(trackpadSpeedFactor(c.percent), c.factor) << c.percent.value_or(-1);
}

TEST(InputMessages, ReverseMouseWheelFallsBackToTheUserDefault) {
  struct Case {
    std::optional<QString> session;
    const char* userDefault;
    bool reversed;
    bool defaultRead;
  } cases[] = {{std::nullopt, "Y", true, true},
               {QString(), "Y", true, true},
               {std::nullopt, "N", false, true},
               {QStringLiteral("Y"), "N", true, false},
               {QStringLiteral("N"), "Y", false, false}};
  for (const Case& c : cases) {
    bool read = false;
    const auto userDefault = [&] {
      read = true;
      return QString::fromLatin1(c.userDefault);
    };
    EXPECT_EQ(reverseMouseWheel(c.session, userDefault), c.reversed) << c.session.value_or("null").toStdString();
    EXPECT_EQ(read, c.defaultRead) << "the user default is read only without a session value";
  }
  EXPECT_FALSE(reverseMouseWheel(std::nullopt, nullptr));
}

}  // namespace
}  // namespace kestrine::session
