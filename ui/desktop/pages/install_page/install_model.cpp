#include "desktop/pages/install_page/install_model.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>

#include "desktop/widgets/install_directory_confirmation/install_directory_check.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/flows/cm_flows.h"
#include "models/flows/flow_clock.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcInstallPage, "kestrine.install")

InstallModel::InstallModel(InstallEnv env, QObject* parent) : QObject(parent), env_(std::move(env)) {
  try {
    installPath_ = env_.core->installInstallPath();
  } catch (const std::exception& e) {
    qCWarning(lcInstallPage) << "install path unknown:" << e.what();
  }
  QString options;
  try {
    options = env_.core->installInstallOptions();
  } catch (const std::exception& e) {
    qCWarning(lcInstallPage) << "install options unknown:" << e.what();
  }
  choices_ = models::decodeInstallOptions(options);
}

utils::UiClock& InstallModel::clock() { return env_.clock ? *env_.clock : utils::UiClock::system(); }

void InstallModel::start() {
  if (choices_.printer) _loadPrinterStatus();  // runs on by itself
}

bool InstallModel::option(InstallOption which) const {
  switch (which) {
    case InstallOption::startMenu: return choices_.startMenu;
    case InstallOption::desktopIcon: return choices_.desktopIcon;
    case InstallOption::printer: return choices_.printer;
  }
  return false;
}

bool InstallModel::hidesRunWithoutInstall() {
  try {
    return env_.core->installShowRunWithoutInstall();
  } catch (const std::exception& e) {
    qCWarning(lcInstallPage) << "install_show_run_without_install:" << e.what();
    return false;
  }
}

void InstallModel::flip(InstallOption which) {
  if (!controlsEnabled_) return;
  switch (which) {
    case InstallOption::startMenu: choices_.startMenu = !choices_.startMenu; break;
    case InstallOption::desktopIcon: choices_.desktopIcon = !choices_.desktopIcon; break;
    case InstallOption::printer: choices_.printer = !choices_.printer; break;
  }
  emit changed();
}

void InstallModel::setControlsEnabled(bool on) {
  if (controlsEnabled_ == on) return;
  controlsEnabled_ = on;
  emit changed();
}

void InstallModel::setBusy(bool on) {
  if (busy_ == on) return;
  busy_ = on;
  emit changed();
}

QCoro::Task<void> InstallModel::_loadPrinterStatus() {
  QPointer<InstallModel> self(this);
  setControlsEnabled(false);
  setBusy(true);
  bool installed = false;
  bool failed = false;
  QString reason;
  try {
    auto ask = utils::withTimeout(clock(), env_.core->mainGetCommon(QString::fromLatin1(kPrinterCheckKey)),
                                  kPrinterCheckTimeout);
    const auto answer = co_await std::move(ask);
    if (!answer) {
      failed = true;
      reason = QStringLiteral("no answer within %1 ms").arg(kPrinterCheckTimeout.count());
    } else {
      installed = *answer == QLatin1String("true");
      failed = !installed && *answer != QLatin1String("false");
      reason = *answer;
    }
  } catch (const std::exception& e) {
    failed = true;
    reason = models::errorText(e);
  }
  if (!self) co_return;
  if (failed) qCDebug(lcInstallPage).noquote() << QString::fromLatin1(kPrinterCheckFailedLog) + reason;
  choices_.printer = installed;
  busy_ = false;
  controlsEnabled_ = true;
  emit changed();
}

QCoro::Task<void> InstallModel::selectInstallPath() {
  if (!controlsEnabled_ || !env_.pickFolder) co_return;
  QPointer<InstallModel> self(this);
  const QString picked = env_.pickFolder(installPath_);
  if (!self || picked.isEmpty()) co_return;
  auto ask = models::tryCall(env_.core->mainGetAppName());
  const auto name = co_await std::move(ask);
  if (!self) co_return;
  if (!name || name->isEmpty()) {
    qCWarning(lcInstallPage) << "main_get_app_name:" << (name ? QStringLiteral("empty") : name.error());
    co_return;
  }
  // cleanPath keeps a picked root from giving a doubled separator.
  installPath_ = QDir::toNativeSeparators(QDir::cleanPath(picked + QLatin1Char('/') + *name));
  emit changed();
}

QCoro::Task<void> InstallModel::install() {
  if (!controlsEnabled_) co_return;
  QPointer<InstallModel> self(this);
  const QString path = installPath_;
  setControlsEnabled(false);
  bool go = false;
  try {
    const QFileInfo target(path);
    if (!host_) {
      qCWarning(lcInstallPage) << "no page to confirm the installation folder";
    } else if (path.trimmed().isEmpty()) {
      // Nothing to install into: the core is never asked with an empty path.
      auto refuse = host_->showDirectoryDialog(host_->translate(QStringLiteral("No installation folder is chosen")), true);
      co_await std::move(refuse);
    } else if (target.exists() && !target.isDir()) {
      // The core would only fail later on a file; say so before it is asked.
      auto refuse = host_->showDirectoryDialog(host_->translate(QStringLiteral("Not a folder")) +
                                                   QStringLiteral(": ") + path,
                                               true);
      co_await std::move(refuse);
    } else {
      auto confirm = confirmInstallDirectory(*host_, path);
      go = co_await std::move(confirm);
    }
    if (self && go && host_ && host_->mounted()) {
      auto step = installStep(path);
      co_await std::move(step);
    }
  } catch (const std::exception& e) {
    qCWarning(lcInstallPage) << "install:" << e.what();
  }
  if (self && host_ && host_->mounted() && !busy_) setControlsEnabled(true);
}

QCoro::Task<void> InstallModel::installStep(QString path) {
  QPointer<InstallModel> self(this);
  controlsEnabled_ = false;
  cancelEnabled_ = false;
  busy_ = true;
  emit changed();
  auto call = models::installInto(*env_.core, choices_, path);
  const auto done = co_await std::move(call);
  if (!self || done) co_return;  // installed: what follows is the core's
  // A failed installation must not leave a window that can neither retry nor close.
  qCWarning(lcInstallPage).noquote() << "install_install_me:" << done.error();
  busy_ = false;
  cancelEnabled_ = true;
  emit changed();
  if (host_ && host_->mounted()) {
    auto shown = host_->showDirectoryDialog(done.error(), true);
    co_await std::move(shown);
  }
}

QCoro::Task<void> InstallModel::runWithoutInstall() {
  if (!controlsEnabled_) co_return;
  auto call = models::tryCall(env_.core->installRunWithoutInstall());
  const auto done = co_await std::move(call);
  if (!done) qCWarning(lcInstallPage).noquote() << "install_run_without_install:" << done.error();
}

}  // namespace kestrine::ui::desktop
