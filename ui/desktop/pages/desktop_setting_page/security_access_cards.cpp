#include "desktop/pages/desktop_setting_page/security_access_cards.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/widgets/dialog/change_id_dialog.h"
#include "common/widgets/dialog/common_confirm_dialog.h"
#include "common/widgets/dialog/trusted_devices.h"
#include "common/widgets/dialog/two_factor_dialogs.h"
#include "common/widgets/dialog/unlock_pin_dialog.h"
#include "common/widgets/dialog/whitelist_dialogs.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/flows/flow_clock.h"
#include "models/model/ffi.h"
#include "models/server_model.h"
#include "ui_instance.h"

namespace kestrine::ui::settings {

Q_LOGGING_CATEGORY(lcAccessCards, "kestrine.ui.settings.security")

// ---- rules ----------------------------------------------------------------------------------

bool PortNumberValidator::accepts(const QString& text) {
  static const QRegularExpression number(QStringLiteral(
      "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$"));
  return number.match(text).hasMatch();
}

QValidator::State PortNumberValidator::validate(QString& input, int&) const {
  return input.isEmpty() || accepts(input) ? Acceptable : Invalid;
}

TfaRows tfaRows(bool has2fa, const QString& enableTrustedDevices) {
  if (!has2fa) return {};
  return {true, true, option2bool(QStringLiteral("enable-trusted-devices"), enableTrustedDevices)};
}

MoreRows moreRows(bool installed, bool unlockPinDisabled) { return {installed, installed && !unlockPinDisabled}; }

// ---- the number field -----------------------------------------------------------------------

NumberApplyField::NumberApplyField(const SettingPageEnv& env, const QString& label, const QString& key,
                                   const QString& hint, bool enabled, QWidget* parent)
    : QWidget(parent), env_(env), key_(key), enabled_(enabled) {
  auto* inner = new QWidget;
  auto* row = new QHBoxLayout(inner);
  row->setContentsMargins(0, 0, 0, 0);
  field_ = new QLineEdit(inner);
  field_->setObjectName(key + QStringLiteral("-field"));
  field_->setFixedWidth(95);
  field_->setPlaceholderText(hint);
  field_->setValidator(new PortNumberValidator(field_));
  QString stored;
  try {
    stored = env_.instance->ffi().bind().mainGetOptionSync(key);
  } catch (const std::exception& e) {
    qCWarning(lcAccessCards) << "reading" << key << "failed:" << e.what();
  }
  field_->setText(stored);
  field_->setEnabled(enabled_);
  apply_ = new QPushButton(env_.tr(QStringLiteral("Apply")), inner);
  apply_->setObjectName(key + QStringLiteral("-apply"));
  row->addWidget(field_);
  row->addWidget(apply_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(subLabeledWidget(env_, label, inner, enabled_));
  connect(field_, &QLineEdit::textEdited, this, [this] {
    edited_ = true;
    refresh();
  });
  connect(apply_, &QPushButton::clicked, this, [this] {
    if (!edited_ || !enabled_) return;
    edited_ = false;
    refresh();
    [](PlatformFFI& ffi, QString key, QString value) -> QCoro::Task<void> {
      auto call = models::tryCall(ffi.bind().mainSetOption(key, value));
      const auto set = co_await std::move(call);
      if (!set) qCWarning(lcAccessCards).noquote() << "storing" << key << "failed:" << set.error();
    }(env_.instance->ffi(), key_, field_->text());
  });
  refresh();
}

void NumberApplyField::refresh() { apply_->setEnabled(edited_ && enabled_); }

// ---- the cards ------------------------------------------------------------------------------

namespace {

// A free coroutine, so what it needs after the core answered lives in its own frame: the box whose
// setter starts it may be rebuilt away before then.
QCoro::Task<void> storeTrustedDevicesSwitch(QPointer<OverlayDialogManager> dialogs, OptionHelpers* helpers,
                                            QString key, bool value) {
  try {
    auto set = helpers->mainSetBoolOption(key, value);
    co_await std::move(set);
  } catch (const std::exception& e) {
    if (dialogs) dialog::settingsToast(*dialogs, models::errorText(e));
  }
}

// A row whose text acts as its box on a tap.
class TapRow : public QWidget {
 public:
  void setOnTap(std::function<void()> onTap) { onTap_ = std::move(onTap); }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onTap_) onTap_();
  }

 private:
  std::function<void()> onTap_;
};

// A check box row showing a state it does not own: a change asks `onChange`, which decides and
// refreshes the tab.
QWidget* actionBox(const SettingPageEnv& env, const QString& name, const QString& label, bool checked, bool enabled,
                   const QString& tip, std::function<void(bool wanted)> onChange, QWidget* icon = nullptr,
                   int indent = 0, bool rowTapsWhileBoxDisabled = false) {
  auto* row = new TapRow;
  row->setObjectName(name);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(indent, 0, 0, 0);
  auto* box = new QCheckBox(row);
  box->setObjectName(name + QStringLiteral("Box"));
  box->setChecked(checked);
  box->setEnabled(enabled);
  auto* text = new QLabel(env.tr(label), row);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setEnabled(enabled);
  layout->addWidget(box);
  if (icon) layout->addWidget(icon);
  layout->addWidget(text, 1);
  if (!tip.isEmpty()) row->setToolTip(env.tr(tip));
  QObject::connect(box, &QCheckBox::clicked, box, [box, onChange](bool now) {
    const QSignalBlocker quiet(box);
    box->setChecked(!now);
    if (onChange) onChange(now);
  });
  row->setOnTap([box, onChange, rowTapsWhileBoxDisabled] {
    if ((rowTapsWhileBoxDisabled || box->isEnabled()) && onChange) onChange(!box->isChecked());
  });
  return row;
}

bool syncCheck(bool (bridge::KestrineImpl::*check)(), bridge::KestrineImpl& core) {
  try {
    return (core.*check)();
  } catch (const std::exception& e) {
    qCWarning(lcAccessCards) << "asking the two-factor state failed:" << e.what();
    return false;
  }
}

QWidget* indentedRow(QWidget* a, QWidget* b, int indent) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(indent, 0, 0, 0);
  layout->addWidget(a);
  if (b) layout->addWidget(b);
  layout->addStretch(1);
  return row;
}

QWidget* tfaCard(const SettingPageEnv& env, bool locked, const std::function<void()>& rebuildTab) {
  auto& core = env.instance->ffi().bind();
  OptionHelpers& helpers = env.instance->options();
  PlatformFFI& ffi = env.instance->ffi();
  OverlayDialogManager* dialogs = env.dialogs;
  const bool has2fa = syncCheck(&bridge::KestrineImpl::mainHasValid2FaSync, core);
  const TfaRows rows = tfaRows(has2fa, core.mainGetOptionSync(QStringLiteral("enable-trusted-devices")));
  // The refresh callbacks re-read through the rebuild, which asks the core again.
  auto refresh = [rebuildTab] { QTimer::singleShot(0, [rebuildTab] { rebuildTab(); }); };
  QList<QWidget*> children;
  children << actionBox(env, QStringLiteral("tfa2fa"), QStringLiteral("enable-2fa-title"), has2fa, !locked, {},
                        [dialogs, &ffi, refresh](bool wanted) {
                          if (!dialogs) return;
                          if (wanted) {
                            dialog::change2fa(*dialogs, ffi, refresh);
                            return;
                          }
                          QPointer<OverlayDialogManager> m(dialogs);
                          dialog::CommonConfirmDialog(*dialogs, QStringLiteral("cancel-2fa-confirm-tip"),
                                                      [m, &ffi, refresh] {
                                                        if (m) dialog::change2fa(*m, ffi, refresh);
                                                      });
                        });
  if (rows.bot) {
    const bool hasBot = syncCheck(&bridge::KestrineImpl::mainHasValidBotSync, core);
    children << actionBox(env, QStringLiteral("tfaBot"), QStringLiteral("Telegram bot"), hasBot, !locked,
                          QStringLiteral("enable-bot-tip"),
                          [dialogs, &ffi, refresh](bool wanted) {
                            if (!dialogs) return;
                            if (wanted) {
                              dialog::changeBot(*dialogs, ffi, refresh);
                              return;
                            }
                            QPointer<OverlayDialogManager> m(dialogs);
                            dialog::CommonConfirmDialog(*dialogs, QStringLiteral("cancel-bot-confirm-tip"),
                                                        [m, &ffi, refresh] {
                                                          if (m) dialog::changeBot(*m, ffi, refresh);
                                                        });
                          },
                          nullptr, 30);
  }
  if (rows.trustedDevices) {
    OptionCheckBoxModel::Options o;
    o.enabled = !locked;
    QPointer<OverlayDialogManager> m(dialogs);
    OptionHelpers* h = &helpers;
    o.optSetter = [m, h](QString key, bool value) { return storeTrustedDevicesSwitch(m, h, std::move(key), value); };
    o.update = [refresh](bool) { refresh(); };
    QPushButton* manage = nullptr;
    if (rows.manage) {
      manage = settingButton(env, QStringLiteral("Manage trusted devices"), [m, &ffi] {
        if (m) dialog::manageTrustedDeviceDialog(*m, ffi);
      }, !locked);
      manage->setObjectName(QStringLiteral("manageTrustedDevices"));
    }
    auto* box = new OptionCheckBox(env, QStringLiteral("Enable trusted devices"),
                                   QStringLiteral("enable-trusted-devices"), std::move(o), manage);
    box->setObjectName(QStringLiteral("enable-trusted-devices"));
    box->setToolTip(env.tr(QStringLiteral("enable-trusted-devices-tip")));
    children << indentedRow(box, nullptr, 30);
    if (rows.manage && dialogs) {
      const bool fixed = helpers.isOptionFixed(QStringLiteral("trusted-device-expiration-days"));
      auto* duration = dialog::trustedDeviceExpiration(*dialogs, ffi, !locked && !fixed, refresh);
      children << indentedRow(duration, nullptr, 30);
    }
  }
  auto* card = new SettingCard(env.tr(QStringLiteral("2FA")), children);
  card->setObjectName(QStringLiteral("tfaCard"));
  return card;
}

// The button follows the core's connection status: ready (above 0) while the tab is unlocked.
QWidget* changeIdCard(const SettingPageEnv& env, bool locked) {
  PlatformFFI& ffi = env.instance->ffi();
  QPointer<OverlayDialogManager> m(env.dialogs);
  utils::UiClock* clock = env.clock;
  QPushButton* button = settingButton(env, QStringLiteral("Change ID"), [m, &ffi, clock] {
    if (m) dialog::changeIdDialog(*m, ffi, clock);
  });
  button->setObjectName(QStringLiteral("changeIdButton"));
  ServerModel* server = env.instance->globalBundle() ? &env.instance->globalBundle()->serverModel() : nullptr;
  auto follow = [button, server, locked] { button->setEnabled(!locked && server && server->connectStatus() > 0); };
  follow();
  if (server) QObject::connect(server, &ServerModel::changed, button, follow);
  auto* card = new SettingCard(env.tr(QStringLiteral("ID")), {button});
  card->setObjectName(QStringLiteral("changeIdCard"));
  return card;
}

QWidget* moreCard(const SettingPageEnv& env, bool locked, const std::function<void()>& rebuildTab) {
  auto& core = env.instance->ffi().bind();
  OptionHelpers& helpers = env.instance->options();
  PlatformFFI& ffi = env.instance->ffi();
  QPointer<OverlayDialogManager> m(env.dialogs);
  auto refresh = [rebuildTab] { QTimer::singleShot(0, [rebuildTab] { rebuildTab(); }); };
  auto rebuildAfter = [refresh] {
    OptionCheckBoxModel::Options o;
    o.update = [refresh](bool) { refresh(); };
    return o;
  };
  auto plain = [&](const char* label, const char* key, OptionCheckBoxModel::Options o) {
    o.enabled = !locked;
    auto* box = new OptionCheckBox(env, QString::fromLatin1(label), QString::fromLatin1(key), std::move(o));
    box->setObjectName(QString::fromLatin1(key));
    return box;
  };
  QList<QWidget*> children;
  OptionCheckBoxModel::Options lan;
  lan.reverse = true;
  children << plain("Deny LAN discovery", "enable-lan-discovery", std::move(lan));

  children << plain("Enable direct IP access", "direct-server", rebuildAfter());
  const bool direct = option2bool(QStringLiteral("direct-server"), core.mainGetOptionSync(QStringLiteral("direct-server")));
  if (direct) {
    const QString key = QStringLiteral("direct-access-port");
    auto* port = new NumberApplyField(env, QStringLiteral("Port"), key, QStringLiteral("21118"),
                                      !locked && !helpers.isOptionFixed(key));
    port->setObjectName(QStringLiteral("directPort"));
    children << port;
  }

  auto whitelistRow = [&](const QString& name, const QString& key, bool inUse, const QString& label,
                          const QString& tip, bool ip) {
    auto* icon = new QLabel;
    icon->setTextFormat(Qt::PlainText);
    icon->setObjectName(name + QStringLiteral("Warning"));
    icon->setPixmap(icon->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    icon->setStyleSheet(QStringLiteral("color: #F59E0B;"));
    icon->setVisible(inUse);
    const bool enabled = !locked && !helpers.isOptionFixed(key);
    // A fixed list keeps its box disabled, but a tap on the row while unlocked still opens the
    // dialog, which then only shows the list.
    return actionBox(env, name, label, inUse, enabled, tip, [m, &ffi, refresh, ip](bool) {
      if (!m) return;
      if (ip) {
        dialog::changeWhiteList(*m, ffi, refresh);
      } else {
        dialog::changeIdWhiteList(*m, ffi, refresh);
      }
    }, icon, 0, !locked);
  };
  children << whitelistRow(QStringLiteral("whitelist"), QStringLiteral("whitelist"), helpers.whitelistNotEmpty(),
                           QStringLiteral("Use IP Whitelisting"), QStringLiteral("whitelist_tip"), true);
  children << whitelistRow(QStringLiteral("idWhitelist"), QStringLiteral("id-whitelist"), helpers.idWhitelistNotEmpty(),
                           QStringLiteral("Use ID whitelisting"), QStringLiteral("id_whitelist_tip"), false);

  children << plain("auto_disconnect_option_tip", "allow-auto-disconnect", rebuildAfter());
  const bool autoDisconnect =
      option2bool(QStringLiteral("allow-auto-disconnect"), core.mainGetOptionSync(QStringLiteral("allow-auto-disconnect")));
  if (autoDisconnect) {
    const QString key = QStringLiteral("auto-disconnect-timeout");
    auto* timeout = new NumberApplyField(env, QStringLiteral("Timeout in minutes"), key, QStringLiteral("10"),
                                         !locked && !helpers.isOptionFixed(key));
    timeout->setObjectName(QStringLiteral("disconnectTimeout"));
    children << timeout;
  }
  children << plain("keep-awake-during-incoming-sessions-label", "keep-awake-during-incoming-sessions", {});

  bool installed = false;
  try {
    installed = core.mainIsInstalled();
  } catch (const std::exception& e) {
    qCWarning(lcAccessCards) << "asking whether installed failed:" << e.what();
  }
  const MoreRows rows = moreRows(installed, helpers.isUnlockPinDisabled());
  if (rows.connWindowOnly) children << plain("allow-only-conn-window-open-tip", "allow-only-conn-window-open", {});
  if (rows.unlockPin) {
    QString pin;
    try {
      pin = core.mainGetUnlockPin();
    } catch (const std::exception& e) {
      qCWarning(lcAccessCards) << "reading whether a PIN is set failed:" << e.what();
    }
    const bool pinSet = !pin.isEmpty();
    pin.fill(QChar(u'0'));  // the PIN itself is not kept
    // Only the lock disables this box: it has no option of its own to be fixed.
    children << actionBox(env, QStringLiteral("unlockPin"), QStringLiteral("Unlock with PIN"), pinSet, !locked, {},
                          [m, &core, pinSet, refresh](bool) {
                            if (m) dialog::changeUnlockPinDialog(*m, core, pinSet, refresh);
                          });
  }
  auto* card = new SettingCard(env.tr(QStringLiteral("Security")), children);
  card->setObjectName(QStringLiteral("moreCard"));
  return card;
}

}  // namespace

SecurityAccessCards buildSecurityAccessCards(const SettingPageEnv& env, bool locked,
                                             std::function<void()> rebuildTab) {
  SecurityAccessCards out;
  out.tfa = tfaCard(env, locked, rebuildTab);
  if (!env.instance->options().isChangeIdDisabled()) {
    out.changeId = changeIdCard(env, locked);
  }
  out.more = moreCard(env, locked, rebuildTab);
  return out;
}

}  // namespace kestrine::ui::settings
