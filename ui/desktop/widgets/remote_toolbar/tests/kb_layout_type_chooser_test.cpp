// The keyboard layout type chooser: never needed on this system, the change callback's read-back,
// and the dialog's choices over a store that may refuse a type.
#include <gtest/gtest.h>

#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include "bridge_test_support.h"
#include "common/overlay_dialogs.h"
#include "models/shared_state.h"
#include "ui_test_fixture.h"
#include "common/widgets/toolbar/kb_layout_type_chooser.h"

namespace kestrine::ui::desktop {
namespace {

using bridge::testing::await;

// The core's stored type; `refuse` keeps it from changing.
struct FakeStore {
  QString stored;
  bool refuse = false;
  int reads = 0;
  QStringList writes{};
  utils::ObservableText* shown = nullptr;
  KbLayoutStore store() {
    return {[this] {
              ++reads;
              return stored;
            },
            [this](QString t) -> QCoro::Task<void> {
              writes << t;
              if (!refuse) stored = t;
              co_return;
            },
            shown};
  }
};

class KbLayoutTest : public ::testing::Test {
 protected:
  utils::ObservableText& kbLayoutType() { return desktop::kbLayoutType(states_); }
  FakeStore storeOf(QString stored = {}) {
    FakeStore s{std::move(stored)};
    s.shown = &kbLayoutType();
    return s;
  }
  SharedStateRegistry states_;
};

TEST_F(KbLayoutTest, OnThisSystemTheCheckNeverAsksTheCore) {
  QWidget overlay;
  OverlayDialogManager dialogs;
  dialogs.setOverlayState(&overlay);
  for (const char* peer : {"Mac OS", "Windows", "Linux"}) {
    EXPECT_EQ(getLocalPlatformForKBLayoutType(QString::fromLatin1(peer)), QString());
    FakeStore core = storeOf();
    ASSERT_TRUE(await(showKBLayoutTypeChooserIfNeeded(QString::fromLatin1(peer), dialogs, core.store())).done);
    EXPECT_EQ(core.reads, 0) << peer;
    EXPECT_TRUE(dialogs.tags().isEmpty()) << peer;
  }
}

TEST_F(KbLayoutTest, TheCheckShowsTheDialogOnlyWithoutAChosenType) {
  const LocalPlatformFor forMac = [](const QString& peer) {
    return peer == QLatin1String("Mac OS") ? QStringLiteral("Linux") : QString();
  };
  struct {
    const char* stored;
    bool shown;
  } rows[] = {{"ISO", false}, {"Not ISO", false}, {"", true}, {"ANSI", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.stored);
    QWidget overlay;
    overlay.resize(800, 600);
    OverlayDialogManager dialogs;
    dialogs.setOverlayState(&overlay);
    FakeStore core = storeOf(QString::fromLatin1(r.stored));
    ASSERT_TRUE(await(showKBLayoutTypeChooserIfNeeded("Mac OS", dialogs, core.store(), forMac)).done);
    EXPECT_EQ(core.reads, 1);
    EXPECT_EQ(kbLayoutType().value(), QString::fromLatin1(r.stored));
    EXPECT_EQ(!dialogs.tags().isEmpty(), r.shown);
    if (r.shown) {
      auto* chooser = overlay.findChild<KBLayoutTypeChooser*>();
      ASSERT_NE(chooser, nullptr);
      EXPECT_EQ(chooser->size(), QSize(360, 200));
      bool titled = false;
      for (QLabel* l : overlay.findChildren<QLabel*>())
        titled |= l->text() == "Select local keyboard type (Linux)";
      EXPECT_TRUE(titled);
    }
    ASSERT_TRUE(await(showKBLayoutTypeChooserIfNeeded("Windows", dialogs, core.store(), forMac)).done);
    EXPECT_EQ(core.reads, 1) << "no other peer asks";
    dialogs.dismissAll();
  }
}

TEST_F(KbLayoutTest, PicturePaths) {
  EXPECT_EQ(kbLayoutPicturePath("ISO"), "assets/kb_layout_iso.svg");
  EXPECT_EQ(kbLayoutPicturePath("Not ISO"), "assets/kb_layout_not_iso.svg");
  EXPECT_EQ(kbLayoutPicturePath("ANSI"), "assets/.svg");
  EXPECT_FALSE(kbLayoutPicture("assets/kb_layout_iso.svg").isEmpty());
  EXPECT_NE(kbLayoutPicture("assets/kb_layout_iso.svg"), kbLayoutPicture("assets/kb_layout_not_iso.svg"));
  EXPECT_TRUE(kbLayoutPicture("assets/.svg").isEmpty());
}

TEST_F(KbLayoutTest, ChoosingWritesReadsBackAndMovesOnlyWhenKept) {
  FakeStore core = storeOf("ISO");
  kbLayoutType().set("ISO");
  KBLayoutTypeChooser chooser(kbLayoutType(), 360, 200, 4,
                              [&](QString t) { return changeKbLayoutType(core.store(), std::move(t)); });
  const auto checked = [&] {
    QStringList on;
    for (QRadioButton* r : chooser.findChildren<QRadioButton*>())
      if (r->isChecked()) on << r->text();
    return on;
  };
  EXPECT_EQ(checked(), QStringList{"ISO"});
  // The chosen type again: written again, still chosen.
  ASSERT_TRUE(await(chooser.choose("ISO")).done);
  EXPECT_EQ(core.writes, QStringList{"ISO"});
  EXPECT_EQ(checked(), QStringList{"ISO"});
  // Through the radio mark.
  QRadioButton* notIso = chooser.findChild<QRadioButton*>("Not ISO");
  ASSERT_NE(notIso, nullptr);
  notIso->click();
  ASSERT_TRUE(bridge::testing::processUntil([&] { return core.writes.size() == 2; }));
  EXPECT_EQ(core.stored, "Not ISO");
  EXPECT_EQ(kbLayoutType().value(), "Not ISO");
  EXPECT_EQ(checked(), QStringList{"Not ISO"});
  // A core that does not keep it: the choice stays, the shared type shows what the core holds.
  core.refuse = true;
  ASSERT_TRUE(await(chooser.choose("ISO")).done);
  EXPECT_EQ(core.writes.last(), "ISO");
  EXPECT_EQ(kbLayoutType().value(), "Not ISO");
  EXPECT_EQ(checked(), QStringList{"Not ISO"});
  EXPECT_EQ(chooser.shown(), "Not ISO");
  // No type: nothing happens.
  const qsizetype writes = core.writes.size();
  ASSERT_TRUE(await(chooser.choose(QString())).done);
  EXPECT_EQ(core.writes.size(), writes);
  // The read-back answers the callback.
  core.refuse = false;
  EXPECT_EQ(await(changeKbLayoutType(core.store(), "ISO")).value, std::optional<bool>(true));
  core.refuse = true;
  EXPECT_EQ(await(changeKbLayoutType(core.store(), "Not ISO")).value, std::optional<bool>(false));
}

// Two windows of one process each show the type they read last; a choice in one moves only its own.
TEST(KbLayoutPerWindowTest, EachInstanceHasItsOwnType) {
  auto first = ui::testing::makeInstance(QStringLiteral("remote"), 1);
  auto second = ui::testing::makeInstance(QStringLiteral("remote"), 2);
  utils::ObservableText& mine = kbLayoutType(first->states());
  utils::ObservableText& theirs = kbLayoutType(second->states());
  ASSERT_NE(&mine, &theirs);
  EXPECT_EQ(&kbLayoutType(first->states()), &mine) << "one type per instance, made once";

  FakeStore core{"Not ISO"};
  core.shown = &mine;
  theirs.set("ISO");
  KBLayoutTypeChooser chooser(mine, 360, 200, 4, [&](QString t) { return changeKbLayoutType(core.store(), std::move(t)); });
  ASSERT_TRUE(await(chooser.choose("ISO")).done);
  EXPECT_EQ(mine.value(), "ISO");
  ASSERT_TRUE(await(chooser.choose("Not ISO")).done);
  EXPECT_EQ(mine.value(), "Not ISO");
  EXPECT_EQ(theirs.value(), "ISO") << "the other window keeps what it read";

  // A window that went while its choice was written: the read-back has nowhere to go, and no crash.
  FakeStore gone{"ISO"};
  KbLayoutStore store;
  {
    utils::ObservableText shortLived;
    gone.shown = &shortLived;
    store = gone.store();
  }
  EXPECT_EQ(await(changeKbLayoutType(store, "Not ISO")).value, std::optional<bool>(true));
}

}  // namespace
}  // namespace kestrine::ui::desktop
