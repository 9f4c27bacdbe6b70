#include "common/widgets/dialog/trusted_devices.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/combo_box.h"
#include "common/widgets/dialog/common_confirm_dialog.h"
#include "common/widgets/dialog/two_factor_dialogs.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

namespace kestrine::ui::dialog {

Q_LOGGING_CATEGORY(lcTrustedDevices, "kestrine.ui.dialog.trusted_devices")

namespace {

const QStringList kDurationKeys = {QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("30"),
                                   QStringLiteral("90"), QStringLiteral("0")};

void detached(QCoro::Task<void> task, const char* what) {
  [](QCoro::Task<void> t, const char* w) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qCWarning(lcTrustedDevices) << w << "failed:" << e.what();
    }
  }(std::move(task), what);
}

}  // namespace

QString trustDurationKey(const QString& stored) {
  return kDurationKeys.contains(stored) ? stored : QStringLiteral("90");
}

// ---- the list and its selection -------------------------------------------------------------

void TrustedDeviceTable::tick(const QByteArray& recordId, bool ticked) {
  selection_.removeAll(recordId);
  if (ticked) selection_.append(recordId);
  updateSelectAll();
}

void TrustedDeviceTable::tickAll(bool ticked) {
  selection_.clear();
  if (ticked) {
    for (const TrustedDevice& d : devices_) selection_.append(d.recordId);
  }
  updateSelectAll();
}

void TrustedDeviceTable::setDevices(QList<TrustedDevice> devices) {
  devices_ = std::move(devices);
  updateSelectAll();
}

void TrustedDeviceTable::updateSelectAll() {
  selectAll_ = !selection_.isEmpty() && selection_.size() == devices_.size();
}

namespace {

QCoro::Task<models::Decoded<QList<TrustedDevice>>> readDevices(bridge::KestrineImpl& core) {
  auto call = models::tryCall(core.mainGetTrustedDevices());
  const auto text = co_await std::move(call);
  if (!text) co_return tl::unexpected(text.error());
  co_return models::decodeTrustedDevices(*text);
}

}  // namespace

QCoro::Task<std::optional<QString>> TrustedDeviceTable::load() {
  auto read = readDevices(core_);
  auto devices = co_await std::move(read);
  if (!devices) co_return devices.error();
  setDevices(*devices);
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> TrustedDeviceTable::renew(QByteArray recordId) {
  auto call = models::tryCall(core_.mainRenewTrustedDevices(models::encodeRecordIds({recordId})));
  const auto renewed = co_await std::move(call);
  if (!renewed) co_return renewed.error();
  auto read = readDevices(core_);
  auto devices = co_await std::move(read);
  if (!devices) co_return devices.error();
  selection_.clear();
  setDevices(*devices);
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> TrustedDeviceTable::removeSelected() {
  if (selection_.isEmpty()) co_return std::nullopt;
  const QList<QByteArray> chosen = selection_;
  bool everything = false;
  if (chosen.size() == devices_.size()) {
    // The shown list may be old: clear only what the core holds now is exactly the selection.
    auto read = readDevices(core_);
    const auto fresh = co_await std::move(read);
    if (fresh) {
      QList<QByteArray> ids;
      for (const TrustedDevice& d : *fresh) ids.append(d.recordId);
      everything = ids.size() == chosen.size() &&
                   std::all_of(ids.begin(), ids.end(), [&](const QByteArray& id) { return chosen.contains(id); });
    }
  }
  if (everything) {
    auto call = models::tryCall(core_.mainClearTrustedDevices());
    const auto cleared = co_await std::move(call);
    if (!cleared) co_return cleared.error();
    devices_.clear();
  } else {
    auto call = models::tryCall(core_.mainRemoveTrustedDevices(models::encodeRecordIds(chosen)));
    const auto removed = co_await std::move(call);
    if (!removed) co_return removed.error();
    devices_.removeIf([&](const TrustedDevice& d) { return chosen.contains(d.recordId); });
  }
  selection_.clear();
  updateSelectAll();
  co_return std::nullopt;
}

// ---- trust duration -------------------------------------------------------------------------

QWidget* trustedDeviceExpiration(OverlayDialogManager& dialogs, PlatformFFI& ffi, bool enabled,
                                 std::function<void()> onChanged, bool showLabel) {
  const QString key = QStringLiteral("trusted-device-expiration-days");
  QString stored;
  try {
    stored = ffi.bind().mainGetOptionSync(key);
  } catch (const std::exception& e) {
    qCWarning(lcTrustedDevices) << "reading the trust duration failed:" << e.what();
  }
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("trustedDeviceExpiration"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  if (showLabel) {
    auto* label = new QLabel(dialogs.translate(QStringLiteral("Trust duration (days)")), row);
    label->setTextFormat(Qt::PlainText);
    label->setEnabled(enabled);
    layout->addWidget(label);
  }
  ComboBox::Options o;
  o.keys = kDurationKeys;
  o.values = {QStringLiteral("1"), QStringLiteral("7"), QStringLiteral("30"), QStringLiteral("90"),
              dialogs.translate(QStringLiteral("Forever"))};
  o.initialKey = trustDurationKey(stored);
  o.enabled = enabled && !OptionHelpers(ffi).isOptionFixed(key);
  QPointer<OverlayDialogManager> manager(&dialogs);
  o.onChanged = [manager, &ffi, key, onChanged](const QString& picked) {
    detached(
        [](QPointer<OverlayDialogManager> m, PlatformFFI& f, QString k, QString v,
           std::function<void()> done) -> QCoro::Task<void> {
          auto call = models::tryCall(f.bind().mainSetOption(k, v));
          const auto set = co_await std::move(call);
          if (!set && m) settingsToast(*m, set.error());
          if (done) done();
        }(manager, ffi, key, picked, onChanged),
        "storing the trust duration");
  };
  auto* combo = new ComboBox(std::move(o), dialogs.theme(), row);
  combo->setObjectName(QStringLiteral("trustedDeviceExpirationCombo"));
  combo->setFixedSize(140, 36);
  layout->addWidget(combo);
  layout->addStretch(1);
  return row;
}

// ---- the management dialog ------------------------------------------------------------------

namespace {

struct ManageState : std::enable_shared_from_this<ManageState> {
  explicit ManageState(bridge::KestrineImpl& core) : table(core) {}
  TrustedDeviceTable table;
  QPointer<OverlayDialogManager> dialogs;
  QPointer<QWidget> grid;
  QPointer<QPushButton> remove;
  std::function<qint64()> now;
  bool busy = false;  // one core call at a time
  void rebuild();
};

QCoro::Task<void> runAndShow(std::shared_ptr<ManageState> s, QCoro::Task<std::optional<QString>> step) {
  s->busy = true;
  const std::optional<QString> failed = co_await std::move(step);
  s->busy = false;
  if (!s->grid) co_return;  // closed meanwhile
  if (failed && s->dialogs) settingsToast(*s->dialogs, *failed);
  s->rebuild();
}

void ManageState::rebuild() {
  if (!grid || !dialogs) return;
  auto* layout = static_cast<QGridLayout*>(grid->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // The widgets may outlive the state by a turn of the event loop after the dialog closed.
  const std::weak_ptr<ManageState> weak = weak_from_this();
  auto later = [weak, g = grid] {
    QTimer::singleShot(0, g, [weak] {
      if (auto s = weak.lock()) s->rebuild();
    });
  };
  auto* all = new QCheckBox(grid);
  all->setObjectName(QStringLiteral("trustedSelectAll"));
  all->setChecked(table.selectAll());
  layout->addWidget(all, 0, 0);
  int column = 1;
  for (const char* header : {"Platform", "ID", "Username", "Days remaining"}) {
    auto* h = new QLabel(dialogs->translate(QString::fromLatin1(header)), grid);
    h->setTextFormat(Qt::PlainText);
    QFont f = h->font();
    f.setBold(true);
    h->setFont(f);
    layout->addWidget(h, 0, column++);
  }
  const QString foreverText = dialogs->translate(QStringLiteral("Forever"));
  const qint64 nowMs = now ? now() : QDateTime::currentMSecsSinceEpoch();
  int row = 1;
  for (const TrustedDevice& d : table.devices()) {
    auto* box = new QCheckBox(grid);
    box->setObjectName(QStringLiteral("trustedRow%1").arg(row - 1));
    box->setChecked(table.selection().contains(d.recordId));
    layout->addWidget(box, row, 0);
    // What the devices said of themselves is shown as it is.
    int cellColumn = 1;
    for (const QString& text : {d.platform, d.id, d.name}) {
      auto* cell = new QLabel(text, grid);
      cell->setTextFormat(Qt::PlainText);
      layout->addWidget(cell, row, cellColumn++);
    }
    auto* days = new QWidget(grid);
    auto* daysRow = new QHBoxLayout(days);
    daysRow->setContentsMargins(0, 0, 0, 0);
    auto* left = new QLabel(models::trustedDeviceDaysLeft(d, nowMs, foreverText), days);
    left->setTextFormat(Qt::PlainText);
    left->setObjectName(QStringLiteral("trustedDays%1").arg(row - 1));
    daysRow->addWidget(left);
    if (d.canRenew()) {
      auto* renew = new QToolButton(days);
      renew->setObjectName(QStringLiteral("trustedRenew%1").arg(row - 1));
      renew->setIcon(renew->style()->standardIcon(QStyle::SP_BrowserReload));
      renew->setToolTip(dialogs->translate(QStringLiteral("Renew trust")));
      renew->setAutoRaise(true);
      daysRow->addWidget(renew);
      QObject::connect(renew, &QToolButton::clicked, renew, [weak, id = d.recordId] {
        auto s = weak.lock();
        if (!s || s->busy) return;
        detached(runAndShow(s, s->table.renew(id)), "renewing a trusted device");
      });
    }
    daysRow->addStretch(1);
    layout->addWidget(days, row, 4);
    QObject::connect(box, &QCheckBox::toggled, box, [weak, later, id = d.recordId](bool on) {
      if (auto s = weak.lock(); s && !s->busy) s->table.tick(id, on);
      later();
    });
    ++row;
  }
  QObject::connect(all, &QCheckBox::toggled, all, [weak, later](bool on) {
    if (auto s = weak.lock(); s && !s->busy) s->table.tickAll(on);
    later();
  });
  layout->setColumnStretch(3, 1);
  if (remove) remove->setEnabled(!table.selection().isEmpty());
}

}  // namespace

void manageTrustedDeviceDialog(OverlayDialogManager& dialogs, PlatformFFI& ffi, std::function<qint64()> nowMs) {
  auto state = std::make_shared<ManageState>(ffi.bind());
  state->dialogs = &dialogs;
  state->now = std::move(nowMs);
  detached(
      [](std::shared_ptr<ManageState> s) -> QCoro::Task<void> {
        auto load = s->table.load();
        const std::optional<QString> failed = co_await std::move(load);
        if (!s->dialogs) co_return;
        if (failed) {
          settingsToast(*s->dialogs, *failed);
          co_return;
        }
        auto shown = s->dialogs->show([s](DialogClose close, QWidget*) -> QWidget* {
          OverlayDialogManager& dialogs = *s->dialogs;
          auto* content = new QWidget;
          content->setObjectName(QStringLiteral("trustedDevicesTable"));
          auto* grid = new QGridLayout(content);
          grid->setContentsMargins(0, 0, 0, 0);
          grid->setHorizontalSpacing(16);
          s->grid = content;
          auto onClose = [close] { close(QVariant()); };
          QPushButton* closeButton = dialogButton(dialogs, QStringLiteral("Close"), onClose, true);
          closeButton->setObjectName(QStringLiteral("trustedClose"));
          std::weak_ptr<ManageState> weak = s;
          QPushButton* remove = dialogButton(dialogs, QStringLiteral("Delete"), [weak] {
            auto st = weak.lock();
            if (!st || !st->dialogs || st->busy || st->table.selection().isEmpty()) return;
            CommonConfirmDialog(*st->dialogs, st->dialogs->translate(QStringLiteral("Confirm Delete")) + QLatin1Char('?'),
                                [weak] {
                                  auto s2 = weak.lock();
                                  if (!s2 || s2->busy) return;
                                  detached(runAndShow(s2, s2->table.removeSelected()), "deleting trusted devices");
                                });
          });
          remove->setObjectName(QStringLiteral("trustedDelete"));
          s->remove = remove;
          s->rebuild();
          CustomAlertDialog::Options frame;
          frame.title = dialogs.translate(QStringLiteral("Manage trusted devices"));
          frame.content = content;
          frame.actions = {remove, closeButton};
          frame.onCancel = onClose;
          return new CustomAlertDialog(std::move(frame));
        });
        // Keep the state while the dialog is open.
        co_await std::move(shown);
        s->grid = nullptr;
      }(std::move(state)),
      "the trusted-device dialog");
}

}  // namespace kestrine::ui::dialog
