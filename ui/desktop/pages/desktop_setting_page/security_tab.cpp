#include "desktop/pages/desktop_setting_page/security_tab.h"

#include <QLoggingCategory>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "utils/option_helpers.h"
#include "common/widgets/dialog/combo_box.h"
#include "desktop/pages/desktop_setting_page/security_access_cards.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/server_model.h"
#include "ui_instance.h"
#include "common/widgets/remote_block.h"

namespace kestrine::ui::settings {

Q_LOGGING_CATEGORY(lcSecurityTab, "kestrine.ui.settings.security")

namespace {

void securityTabRunDetached(QCoro::Task<void> task, const char* what) {
  [](QCoro::Task<void> t, const char* w) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      qCWarning(lcSecurityTab) << w << "failed:" << e.what();
    }
  }(std::move(task), what);
}

const char* const kPermissionKeys[][2] = {
    {"Enable keyboard/mouse", "enable-keyboard"},
    {"Enable clipboard", "enable-clipboard"},
    {"Enable file transfer", "enable-file-transfer"},
    {"Enable audio", "enable-audio"},
    {"Enable camera", "enable-camera"},
    {"Enable terminal", "enable-terminal"},
    {"Enable TCP tunneling", "enable-tunnel"},
    {"Enable remote restart", "enable-remote-restart"},
    {"Enable recording session", "enable-record-session"},
    {"Enable privacy mode", "enable-privacy-mode"},
    {"Enable remote configuration modification", "allow-remote-config-modification"},
};

const QStringList kMethodKeys = {QStringLiteral("use-temporary-password"), QStringLiteral("use-permanent-password"),
                                 QStringLiteral("use-both-passwords")};
const QStringList kMethodLabels = {QStringLiteral("Use one-time password"), QStringLiteral("Use permanent password"),
                                   QStringLiteral("Use both passwords")};

// Free coroutines hold their arguments in their own frames: the permanent-password dialog that
// starts `storeVerificationMethod`, and the boxes that start the others, may go before the core
// answers, and a coroutine lambda would read its captures from the gone closure.
QCoro::Task<void> storeVerificationMethod(QPointer<ServerModel> server, QString chosen) {
  if (!server) co_return;
  auto set = server->setVerificationMethod(chosen);
  co_await std::move(set);
  if (!server) co_return;
  auto update = server->updatePasswordModel();
  co_await std::move(update);
}

QCoro::Task<void> flipNumericOneTimePassword(QPointer<ServerModel> server) {
  if (!server) co_return;
  auto flip = server->switchAllowNumericOneTimePassword();
  co_await std::move(flip);
}

QWidget* indented(QWidget* child, int left, bool fill) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(left, 0, 0, 0);
  layout->addWidget(child, fill ? 1 : 0);
  if (!fill) layout->addStretch(1);
  return row;
}

}  // namespace

AccessMode accessModeOf(const QString& stored) {
  if (stored == QLatin1String("full")) return AccessMode::full;
  if (stored == QLatin1String("view")) return AccessMode::view;
  return AccessMode::custom;
}

SecurityTab::SecurityTab(const SettingPageEnv& env, QWidget* parent) : QWidget(parent), env_(env) {
  setObjectName(QStringLiteral("securityTab"));
  try {
    locked_ = env_.instance->ffi().bind().mainIsInstalled();
  } catch (const std::exception& e) {
    // Not knowing whether the product is installed, keep the guard.
    locked_ = true;
    qCWarning(lcSecurityTab) << "asking whether installed failed:" << e.what();
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (ServerModel* model = server()) {
    connect(model, &ServerModel::changed, this, [this] { fillPassword(); });
  }
  rebuild();
}

ServerModel* SecurityTab::server() const {
  if (!env_.instance || !env_.instance->globalBundle()) return nullptr;
  return &env_.instance->globalBundle()->serverModel();
}

void SecurityTab::rebuild() {
  ++builds_;
  const int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  permissionBoxes_.clear();

  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 15);
  QPointer<SecurityTab> self(this);
  auto* lock = new SettingsLockCard(env_, locked_, QStringLiteral("Unlock Security Settings"), [self] {
    if (!self) return;
    self->locked_ = false;
    // Not inside the handler of the card being replaced.
    QTimer::singleShot(0, self, [self] {
      if (self) self->rebuild();
    });
  });
  lockCard_ = lock;
  column->addWidget(lock);

  auto* cards = new QWidget;
  cards->setObjectName(QStringLiteral("securityCards"));
  auto* cardColumn = new QVBoxLayout(cards);
  cardColumn->setContentsMargins(0, 0, 0, 0);
  cardColumn->addWidget(permissions(), 0, Qt::AlignLeft);
  auto* password = new QWidget;
  password->setObjectName(QStringLiteral("passwordCardHolder"));
  auto* passwordLayout = new QVBoxLayout(password);
  passwordLayout->setContentsMargins(0, 0, 0, 0);
  passwordBody_ = password;
  cardColumn->addWidget(password, 0, Qt::AlignLeft);
  const SecurityAccessCards access = buildSecurityAccessCards(env_, locked_, [self] {
    if (self) self->rebuild();
  });
  for (QWidget* card : {access.tfa, access.changeId, access.more}) {
    if (card) cardColumn->addWidget(card, 0, Qt::AlignLeft);
  }
  column->addWidget(cards);
  column->addStretch(1);
  cards_ = cards;
  fillPassword();
  utils::preventMouseKey(cards, locked_);

  scroll_ = swapTabScroll(*this, scroll_, inner, QStringLiteral("securityScroll"));
  scroll_->verticalScrollBar()->setValue(scrolled);
}

// ---- Permissions --------------------------------------------------------------------------

QWidget* SecurityTab::permissions() {
  auto& core = env_.instance->ffi().bind();
  OptionHelpers& helpers = env_.instance->options();
  const AccessMode mode = accessModeOf(core.mainGetOptionSync(QStringLiteral("access-mode")));
  const QString custom = helpers.defaultOptionAccessMode();
  QList<QWidget*> rows;
  dialog::ComboBox::Options combo;
  combo.keys = {custom, QStringLiteral("full"), QStringLiteral("view")};
  combo.values = {env_.tr(QStringLiteral("Custom")), env_.tr(QStringLiteral("Full Access")),
                  env_.tr(QStringLiteral("Screen Share"))};
  combo.initialKey = mode == AccessMode::full ? QStringLiteral("full")
                     : mode == AccessMode::view ? QStringLiteral("view")
                                                : QString();
  combo.enabled = !locked_ && !helpers.isOptionFixed(QStringLiteral("access-mode"));
  QPointer<SecurityTab> self(this);
  combo.onChanged = [self](const QString& key) {
    if (!self) return;
    securityTabRunDetached(
        [](QPointer<SecurityTab> tab, QString k) -> QCoro::Task<void> {
          auto set = tab->env_.instance->ffi().bind().mainSetOption(QStringLiteral("access-mode"), k);
          co_await std::move(set);
          if (tab) QTimer::singleShot(0, tab, [tab] {
              if (tab) tab->rebuild();
            });
        }(self, key),
        "storing the access mode");
  };
  auto* accessCombo = new dialog::ComboBox(std::move(combo), env_.instance ? &env_.instance->theme() : nullptr);
  accessCombo->setObjectName(QStringLiteral("accessModeCombo"));
  accessCombo_ = accessCombo;
  rows << accessCombo;

  const bool privacy = core.mainSupportedPrivacyModeImpls() != QLatin1String("[]");
  for (const auto& entry : kPermissionKeys) {
    const QString key = QString::fromLatin1(entry[1]);
    if (key == QLatin1String("enable-privacy-mode") && !privacy) continue;
    OptionCheckBoxModel::Options o;
    o.enabled = !locked_;
    if (mode == AccessMode::full) o.fakeValue = true;
    if (mode == AccessMode::view) o.fakeValue = false;
    auto* box = new OptionCheckBox(env_, QString::fromLatin1(entry[0]), key, std::move(o));
    box->setObjectName(key);
    permissionBoxes_ << box;
    rows << box;
  }
  return new SettingCard(env_.tr(QStringLiteral("Permissions")), rows);
}

// ---- Password -----------------------------------------------------------------------------

void SecurityTab::fillPassword() {
  if (!passwordBody_) return;
  ServerModel* model = server();
  methodRadios_.clear();
  lengthRadios_.clear();
  numericBox_ = nullptr;
  setPasswordButton_ = nullptr;
  if (passwordCard_) passwordCard_->deleteLater();
  OptionHelpers& helpers = env_.instance->options();
  const bool custom = helpers.isCustomClient();
  const QString approve = model ? model->approveMode() : QString();
  const QString method = model ? model->verificationMethod() : QStringLiteral("use-both-passwords");
  const bool temporaryInUse = method != QLatin1String("use-permanent-password");
  const bool permanentInUse = method != QLatin1String("use-temporary-password");
  QList<QWidget*> rows;

  dialog::ComboBox::Options combo;
  combo.keys = {QStringLiteral("password"), QStringLiteral("click"), custom ? QStringLiteral("password-click") : QString()};
  combo.values = {env_.tr(QStringLiteral("Accept sessions via password")),
                  env_.tr(QStringLiteral("Accept sessions via click")),
                  env_.tr(QStringLiteral("Accept sessions via both"))};
  combo.initialKey = combo.keys.contains(approve) ? approve : helpers.defaultOptionApproveMode();
  combo.enabled = !locked_ && !helpers.isOptionFixed(QStringLiteral("approve-mode"));
  QPointer<ServerModel> server(model);
  combo.onChanged = [server](const QString& key) {
    if (server) securityTabRunDetached(server->setApproveMode(key), "storing the approve mode");
  };
  auto* approveCombo = new dialog::ComboBox(std::move(combo), &env_.instance->theme());
  approveCombo->setObjectName(QStringLiteral("approveModeCombo"));
  approveCombo_ = approveCombo;
  rows << approveCombo;

  if (approve != QLatin1String("click")) {
    QPointer<SecurityTab> self(this);
    auto onMethod = [self](const QString& label) {
      if (self) self->chooseMethod(kMethodKeys.value(kMethodLabels.indexOf(label)));
    };
    const QString groupValue = kMethodLabels.value(kMethodKeys.indexOf(method));
    auto radio = [&](int i) {
      auto* r = new SettingRadio(env_, kMethodLabels[i], groupValue, kMethodLabels[i],
                                 locked_ ? std::function<void(const QString&)>() : onMethod);
      r->setObjectName(kMethodKeys[i]);
      methodRadios_ << r;
      return r;
    };
    rows << radio(0);

    const bool lengthEnabled = !locked_ && temporaryInUse;
    auto* lengths = new QWidget;
    auto* lengthRow = new QHBoxLayout(lengths);
    lengthRow->setContentsMargins(0, 0, 0, 0);
    for (const QString& value : {QStringLiteral("6"), QStringLiteral("8"), QStringLiteral("10")}) {
      std::function<void(const QString&)> onLength;
      if (lengthEnabled) {
        onLength = [server](const QString& v) {
          if (!server) return;
          securityTabRunDetached(
              [](QPointer<ServerModel> s, QString length) -> QCoro::Task<void> {
                auto set = s->setTemporaryPasswordLength(length);
                co_await std::move(set);
                if (!s) co_return;
                auto update = s->updatePasswordModel();
                co_await std::move(update);
              }(server, v),
              "storing the one-time password length");
        };
      }
      auto* r = new SettingRadio(env_, value, model ? model->temporaryPasswordLength() : QStringLiteral("6"), value,
                                 onLength);
      lengthRadios_ << r;
      lengthRow->addWidget(r);
    }
    rows << subLabeledWidget(env_, QStringLiteral("One-time password length"), lengths, lengthEnabled);

    OptionCheckBoxModel::Options numeric;
    numeric.enabled = !locked_ && temporaryInUse;
    numeric.optGetter = [server] { return server && server->allowNumericOneTimePassword(); };
    numeric.optSetter = [server](QString, bool) { return flipNumericOneTimePassword(server); };
    numericBox_ = new OptionCheckBox(env_, QStringLiteral("Numeric one-time password"),
                                     QStringLiteral("allow-numeric-one-time-password"), std::move(numeric));
    rows << indented(numericBox_, 48, true);

    rows << radio(1);
    if (!helpers.isChangePermanentPasswordDisabled()) {
      QPointer<SecurityTab> tab(this);
      setPasswordButton_ = settingButton(
          env_, QStringLiteral("Set permanent password"),
          [tab] {
            if (!tab) return;
            if (!tab->env_.setPasswordDialog) {
              qCWarning(lcSecurityTab) << "no permanent-password dialog to open";
              return;
            }
            securityTabRunDetached(tab->env_.setPasswordDialog({}), "the permanent-password dialog");
          },
          !locked_ && permanentInUse);
      setPasswordButton_->setObjectName(QStringLiteral("setPermanentPassword"));
      rows << indented(setPasswordButton_, 48, false);
    }
    rows << radio(2);
  }
  auto* card = new SettingCard(env_.tr(QStringLiteral("Password")), rows);
  card->setObjectName(QStringLiteral("passwordCard"));
  passwordCard_ = card;
  passwordBody_->layout()->addWidget(card);
  utils::preventMouseKey(card, locked_);
}

void SecurityTab::chooseMethod(const QString& key) {
  if (key.isEmpty() || locked_) return;
  QPointer<SecurityTab> self(this);
  securityTabRunDetached(
      [](QPointer<SecurityTab> tab, QString chosen) -> QCoro::Task<void> {
        QPointer<ServerModel> server(tab->server());
        if (chosen == QLatin1String("use-permanent-password") &&
            !tab->env_.instance->options().isChangePermanentPasswordDisabled()) {
          auto ask = tab->env_.instance->ffi().bind().mainGetCommon(QStringLiteral("permanent-password-set"));
          const QString set = co_await std::move(ask);  // a failure ends the choice unchanged
          if (!tab) co_return;
          if (set != QLatin1String("true")) {
            if (!tab->env_.setPasswordDialog) {
              qCWarning(lcSecurityTab) << "no permanent-password dialog to open";
              co_return;
            }
            // The method changes only once a password was stored.
            auto open = tab->env_.setPasswordDialog([server, chosen] {
              securityTabRunDetached(storeVerificationMethod(server, chosen), "storing the method");
            });
            co_await std::move(open);
            co_return;
          }
        }
        auto run = storeVerificationMethod(server, chosen);
        co_await std::move(run);
      }(self, key),
      "choosing the verification method");
}

}  // namespace kestrine::ui::settings
