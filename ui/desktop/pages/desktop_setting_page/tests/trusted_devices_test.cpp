// The trusted-device dialog over the stand-in core's grants on a fixed clock: rows and days, the
// selection, delete (exactly the selected grants), renew and the trust-duration combo.
#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/combo_box.h"
#include "common/widgets/dialog/trusted_devices.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "ui_test_fixture.h"

namespace kestrine::ui::settings::testing {
namespace {

using namespace kestrine::ui::testing;

// One day in milliseconds (24 * 60 * 60 * 1000), held as qint64. Fractions multiply before they
// divide, so kDay * 3 / 2 is 129,600,000 and no part of a day is lost to integer division.
constexpr qint64 kDay = 86'400'000;

// Returns the first visible descendant with that name, or null. A hidden widget of the same name
// is passed over, and since isVisible() also needs visible ancestors, nothing is found until
// window_ is shown.
template <typename T>
T* shown(QWidget& root, const QString& name) {
  for (T* w : root.findChildren<T*>(name)) {
    if (w->isVisible()) return w;
  }
  return nullptr;
}

// One grant as the JSON text seed() joins into its list. The record id is the pair [recordByte,7],
// which is how the grant shows up again in changes(); times are in milliseconds, and expiresAt 0
// is a grant that never expires. The id goes in unescaped, so it must hold no quotes or
// backslashes.
QString device(int recordByte, qint64 time, qint64 expiresAt, const char* id) {
  return QStringLiteral(R"({"record_id":[%1,7],"time":%2,"expires_at":%3,"id":"%4","name":"user-%4","platform":"Linux"})")
      .arg(recordByte)
      .arg(time)
      .arg(expiresAt)
      .arg(QLatin1String(id));
}

// Opens the dialog on window_ with now_ as its clock. Usual order in a test: seed() the grants,
// open(), click, then compare changes() and heldIds() with what was ticked. The ASSERTs inside the
// helpers leave only the helper; the test itself runs on.
class TrustedDevicesTest : public UiInstanceTest {
 protected:
  void SetUp() override {
    UiInstanceTest::SetUp();
    ASSERT_TRUE(script("{}"));
    started();
    window_.resize(900, 700);
    dialogs_.setOverlayState(&window_);
    window_.show();
  }
  void TearDown() override {
    dialogs_.dismissAll();
    settle();
    seed({});
    await(core().mainClearTrustedDevices());
    await(core().mainSetOption(QStringLiteral("trusted-device-expiration-days"), QString()));
    UiInstanceTest::TearDown();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  // Two rounds, because handling a reply can post events, and those can send a further call whose
  // reply must also arrive.
  void settle() {
    drainReplies();
    drainEvents();
    drainReplies();
    drainEvents();
  }
  // The grants the stand-in holds from now on.
  void seed(const QStringList& devices, const QString& extra = {}) {
    // `extra` lands after the trusted_devices object, so it must be empty or begin with a comma.
    // Both markers are filled by one arg() call, so a percent sign in the device text is not taken
    // for a marker.
    const QString text = QStringLiteral(R"({"trusted_devices":{"devices":[%1]}%2})")
                             .arg(devices.join(QLatin1Char(',')), extra);
    ASSERT_TRUE(script(text.toUtf8().constData()));
    // changes() counts from here, so seeding again halfway through a test drops the earlier calls
    // from its result.
    logStart_ = callLog().size();
  }
  void open() {
    // The clock is read through `this` at each call, so a test that wants another time sets now_
    // before it opens the dialog.
    dialog::manageTrustedDeviceDialog(dialogs_, instance_->ffi(), [this] { return now_; });
    ASSERT_TRUE(processUntil([&] { return table() != nullptr; }));
    settle();
  }
  QWidget* table() { return shown<QWidget>(window_, QStringLiteral("trustedDevicesTable")); }
  QCheckBox* box(const QString& name) { return shown<QCheckBox>(window_, name); }
  // Rows count in display order, newest grant first, not in the order they were seeded.
  QCheckBox* row(int i) { return box(QStringLiteral("trustedRow%1").arg(i)); }
  QCheckBox* all() { return box(QStringLiteral("trustedSelectAll")); }
  QPushButton* deleteButton() { return shown<QPushButton>(window_, QStringLiteral("trustedDelete")); }
  QString days(int i) {
    auto* l = shown<QLabel>(window_, QStringLiteral("trustedDays%1").arg(i));
    return l ? l->text() : QStringLiteral("<none>");
  }
  QString rowId(int i) {
    // The ID column of row i: the label right of the platform.
    auto* grid = static_cast<QGridLayout*>(table()->layout());
    // Grid row 0 is the header, so row 0 of the list sits at grid row 1. The table must be on
    // screen when this is called.
    auto* item = grid->itemAtPosition(i + 1, 2);
    return item ? static_cast<QLabel*>(item->widget())->text() : QStringLiteral("<none>");
  }
  // Settling may rebuild the rows, so look a box up again after each click instead of keeping its
  // pointer.
  void click(QCheckBox* b) {
    ASSERT_NE(b, nullptr);
    b->click();
    settle();
  }
  void confirmDelete() {
    ASSERT_TRUE(deleteButton()->isEnabled());
    deleteButton()->click();
    settle();
    auto* ok = shown<QPushButton>(window_, QStringLiteral("confirmOk"));
    ASSERT_NE(ok, nullptr);
    ok->click();
    settle();
  }
  // The calls that change grants, as "name json".
  QStringList changes() {
    QStringList out;
    for (const QJsonObject& line : callLog(logStart_)) {
      const QString name = line.value(QStringLiteral("call")).toString();
      // Reads are left out, so the dialog's own loading and heldIds() do not disturb the
      // comparison. The clear call has no json argument; trimmed() removes the space that would be
      // left after its name.
      if (name == QLatin1String("main_remove_trusted_devices") || name == QLatin1String("main_renew_trusted_devices") ||
          name == QLatin1String("main_clear_trusted_devices"))
        out << (name + QLatin1Char(' ') + line.value(QStringLiteral("args")).toObject().value(QStringLiteral("json")).toString()).trimmed();
    }
    return out;
  }
  // Asks the core, not the dialog, so it shows what is really left after a delete.
  QStringList heldIds() {
    const QJsonObject o = QJsonDocument::fromJson(await(core().mainGetTrustedDevices()).value->toUtf8()).object();
    QStringList ids;
    for (const QJsonValue& d : o.value(QStringLiteral("devices")).toArray()) ids << d[QStringLiteral("id")].toString();
    return ids;
  }

  qint64 now_ = 1'700'000'000'000;
  QWidget window_;
  OverlayDialogManager dialogs_;
  qsizetype logStart_ = 0;
};

TEST_F(TrustedDevicesTest, AnEmptyListShowsTheHeaderOnly) {
  seed({});
  open();
  EXPECT_EQ(row(0), nullptr);
  EXPECT_FALSE(deleteButton()->isEnabled());
  click(all());
  EXPECT_FALSE(all()->isChecked()) << "ticking selects nothing and stays unticked";
  EXPECT_FALSE(deleteButton()->isEnabled());
}

TEST_F(TrustedDevicesTest, RowsNewestFirstWithTheirDaysAndRenewButtons) {
  // Seeded out of order on purpose: times 300, 200, 100, 50 give rows a, b, c, d. Days round to
  // the nearest whole: 1.5 shows 2 and 0.4 shows 0, yet that last grant is still valid. The grant
  // without an expiry has nothing to renew.
  seed({device(1, 100, now_ + kDay * 3 / 2, "c-1.5-days"), device(2, 300, 0, "a-forever"),
        device(3, 200, now_ - 1, "b-expired"), device(4, 50, now_ + kDay * 4 / 10, "d-under-half")});
  open();
  const char* ids[] = {"a-forever", "b-expired", "c-1.5-days", "d-under-half"};
  const char* shownDays[] = {"Forever", "0", "2", "0"};
  const bool renewable[] = {false, true, true, true};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rowId(i), QString::fromLatin1(ids[i]));
    EXPECT_EQ(days(i), QString::fromLatin1(shownDays[i]));
    auto* renew = shown<QToolButton>(window_, QStringLiteral("trustedRenew%1").arg(i));
    EXPECT_EQ(renew != nullptr, renewable[i]);
    if (renew) {
      EXPECT_EQ(renew->toolTip(), QStringLiteral("Renew trust"));
    }
  }
}

TEST_F(TrustedDevicesTest, SelectAllFollowsTheRowsAndDeletingEverythingClears) {
  seed({device(1, 100, 0, "one"), device(2, 200, 0, "two"), device(3, 300, 0, "three")});
  open();
  click(all());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(row(i)->isChecked()) << i;
  click(row(1));
  EXPECT_FALSE(all()->isChecked());
  EXPECT_TRUE(deleteButton()->isEnabled());
  click(row(1));
  EXPECT_TRUE(all()->isChecked());
  click(all());
  EXPECT_FALSE(row(0)->isChecked());
  EXPECT_FALSE(deleteButton()->isEnabled());

  click(all());
  confirmDelete();
  // With every held grant selected, a single clear call is expected instead of a list of ids.
  EXPECT_EQ(changes(), QStringList{QStringLiteral("main_clear_trusted_devices")});
  EXPECT_EQ(row(0), nullptr);
  EXPECT_TRUE(heldIds().isEmpty());
}

TEST_F(TrustedDevicesTest, DeleteRemovesExactlyTheSelectedGrants) {
  seed({device(1, 100, 0, "one"), device(2, 200, 0, "two")});
  open();
  click(all());
  // A device trusted while the dialog is open is not among what the user chose.
  seed({device(1, 100, 0, "one"), device(2, 200, 0, "two"), device(9, 900, 0, "new")});
  confirmDelete();
  // All shown rows were ticked, but the core now holds a third grant, so a clear would take "new"
  // with it. The two ids must be named, in row order: time 200 before time 100.
  EXPECT_EQ(changes(), QStringList{QStringLiteral("main_remove_trusted_devices [[2,7],[1,7]]")});
  EXPECT_EQ(heldIds(), QStringList{QStringLiteral("new")});
  EXPECT_EQ(row(0), nullptr) << "the shown list held only the removed two";

  // Some rows, in the order they were ticked.
  seed({device(1, 100, 0, "one"), device(2, 200, 0, "two"), device(3, 300, 0, "three")});
  // The old dialog must be gone first, or open() would find its table and stop waiting at once.
  dialogs_.dismissAll();
  settle();
  open();
  click(row(2));  // "one"
  click(row(0));  // "three"
  confirmDelete();
  EXPECT_EQ(changes(), QStringList{QStringLiteral("main_remove_trusted_devices [[1,7],[3,7]]")});
  EXPECT_EQ(rowId(0), QStringLiteral("two"));
  EXPECT_EQ(row(1), nullptr);
  EXPECT_FALSE(deleteButton()->isEnabled());

  // A refusal keeps the list and the selection.
  seed({device(1, 100, 0, "one"), device(2, 200, 0, "two")},
       QStringLiteral(R"(,"main_remove_trusted_devices":{"error":{"code":"E","message":"refused"}})"));
  dialogs_.dismissAll();
  settle();
  open();
  click(row(0));
  confirmDelete();
  EXPECT_TRUE(row(0)->isChecked());
  EXPECT_EQ(rowId(1), QStringLiteral("one"));
  EXPECT_NE(shown<QLabel>(window_, QStringLiteral("toast")), nullptr);
}

TEST_F(TrustedDevicesTest, RenewReloadsNewestFirstAndEmptiesTheSelection) {
  // The core sets the new expiry on renewal, while the dialog counts days from now_. The two must
  // be close for the renewed row to show 7.
  now_ = QDateTime::currentMSecsSinceEpoch();
  await(core().mainSetOption(QStringLiteral("trusted-device-expiration-days"), QStringLiteral("7")));
  seed({device(1, 100, now_ + kDay, "old"), device(2, 200, now_ - kDay, "new")});
  open();
  EXPECT_EQ(days(1), QStringLiteral("1"));
  // Ticks a row other than the one renewed, so the empty selection at the end comes from the
  // reload.
  click(row(0));
  auto* renew = shown<QToolButton>(window_, QStringLiteral("trustedRenew1"));
  ASSERT_NE(renew, nullptr);
  renew->click();
  settle();
  EXPECT_EQ(changes(), QStringList{QStringLiteral("main_renew_trusted_devices [[1,7]]")});
  // The reload came after the renew.
  QStringList order;
  for (const QJsonObject& line : callLog(logStart_)) order << line.value(QStringLiteral("call")).toString();
  const auto renewAt = order.indexOf(QStringLiteral("main_renew_trusted_devices"));
  // The last read is compared because open() already made one before the renew.
  EXPECT_GT(order.lastIndexOf(QStringLiteral("main_get_trusted_devices")), renewAt);
  EXPECT_EQ(rowId(0), QStringLiteral("new"));
  EXPECT_EQ(days(1), QStringLiteral("7"));
  // A day past its expiry still shows 0, not -1, and renewing the other row left this one alone.
  EXPECT_EQ(days(0), QStringLiteral("0"));
  EXPECT_FALSE(row(0)->isChecked());
  EXPECT_FALSE(deleteButton()->isEnabled());
}

TEST_F(TrustedDevicesTest, AListThatCannotBeReadOpensNoDialog) {
  for (const char* bad : {R"({"main_get_trusted_devices":{"error":{"code":"E","message":"no list"}}})",
                          R"({"main_get_trusted_devices":{"answer":"{\"devices\":[{\"id\":\"x\"}]}"}})"}) {
    SCOPED_TRACE(bad);
    ASSERT_TRUE(script(bad));
    const auto before = dialogs_.shownCount();
    dialog::manageTrustedDeviceDialog(dialogs_, instance_->ffi(), [this] { return now_; });
    settle();
    EXPECT_EQ(dialogs_.shownCount(), before);
    EXPECT_NE(shown<QLabel>(window_, QStringLiteral("toast")), nullptr);
    // Removes this round's toast, so the next bad answer has to show its own.
    for (QLabel* t : window_.findChildren<QLabel*>(QStringLiteral("toast"))) delete t;
  }
}

TEST_F(TrustedDevicesTest, TheDurationComboShowsKnownKeysAndStoresThePick) {
  struct Case {
    const char* stored;
    const char* shown;
  };
  // A stored value the list does not offer (14) and an unset one both show 90; 0 shows as Forever.
  for (const Case& c : {Case{"14", "90"}, Case{"", "90"}, Case{"7", "7"}, Case{"0", "Forever"}}) {
    SCOPED_TRACE(c.stored);
    await(core().mainSetOption(QStringLiteral("trusted-device-expiration-days"), QString::fromLatin1(c.stored)));
    std::unique_ptr<QWidget> row(dialog::trustedDeviceExpiration(dialogs_, instance_->ffi(), true, {}));
    auto* combo = row->findChild<dialog::ComboBox*>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->currentText(), QString::fromLatin1(c.shown));
    EXPECT_EQ(combo->size(), QSize(140, 36));
  }
  int changed = 0;
  std::unique_ptr<QWidget> row(dialog::trustedDeviceExpiration(dialogs_, instance_->ffi(), true, [&] { ++changed; }));
  auto* combo = row->findChild<dialog::ComboBox*>();
  EXPECT_EQ(row->findChild<QLabel*>()->text(), QStringLiteral("Trust duration (days)"));
  // The loop above left "0" stored, so the combo starts on Forever and index 1 is a real change.
  // Index 4 then goes back to Forever, which is stored as "0".
  combo->pickIndex(1);
  settle();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(*await(core().mainGetOption(QStringLiteral("trusted-device-expiration-days"))).value, QStringLiteral("7"));
  combo->pickIndex(4);
  settle();
  EXPECT_EQ(changed, 2);
  EXPECT_EQ(*await(core().mainGetOption(QStringLiteral("trusted-device-expiration-days"))).value, QStringLiteral("0"));
  std::unique_ptr<QWidget> disabled(dialog::trustedDeviceExpiration(dialogs_, instance_->ffi(), false, {}));
  EXPECT_FALSE(disabled->findChild<dialog::ComboBox*>()->isEnabled());
}

}  // namespace
}  // namespace kestrine::ui::settings::testing
