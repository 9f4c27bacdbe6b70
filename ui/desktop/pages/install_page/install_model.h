// The install window's state: where to install, the three extras, and the steps from "Accept and
// Install" to the core's installation call.
#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

#include "models/cm/cm_values.h"

namespace kestrine::bridge {
class KestrineImpl;
}
namespace kestrine::ui::utils {
class UiClock;
}

namespace kestrine::ui::desktop {

class InstallDirectoryHost;

inline constexpr std::chrono::milliseconds kPrinterCheckTimeout{5000};
inline constexpr const char* kPrinterCheckFailedLog = "Failed to check printer installation status: ";
inline constexpr const char* kPrinterCheckKey = "is-printer-installed";

struct InstallEnv {
  bridge::KestrineImpl* core = nullptr;  // required
  utils::UiClock* clock = nullptr;       // the system clock when null
  // The folder picker, opened with an empty title in the start folder: the chosen folder, or the
  // empty text when cancelled. Required.
  std::function<QString(const QString& startDirectory)> pickFolder;
};

enum class InstallOption { startMenu, desktopIcon, printer };

class InstallModel : public QObject {
  Q_OBJECT

 public:
  explicit InstallModel(InstallEnv env, QObject* parent = nullptr);

  // The page that shows the dialogs and says whether it is still on screen.
  void setHost(InstallDirectoryHost* host) { host_ = host; }
  // The page's start: the printer check when the printer option starts on.
  void start();

  const QString& installPath() const { return installPath_; }
  const models::InstallChoices& choices() const { return choices_; }
  bool option(InstallOption which) const;
  bool busy() const { return busy_; }
  bool controlsEnabled() const { return controlsEnabled_; }
  bool cancelEnabled() const { return cancelEnabled_; }
  // The extras as the core's installation call takes them.
  QString optionsText() const { return models::installOptionsText(choices_); }
  // Whether the core hides "Run without install"; asked on every call.
  bool hidesRunWithoutInstall();

  // A click on an option row or its box: flips it while the controls are enabled.
  void flip(InstallOption which);

  QCoro::Task<void> _loadPrinterStatus();
  QCoro::Task<void> selectInstallPath();
  QCoro::Task<void> install();
  QCoro::Task<void> runWithoutInstall();

 signals:
  void changed();

 private:
  QCoro::Task<void> installStep(QString path);
  void setControlsEnabled(bool on);
  void setBusy(bool on);
  utils::UiClock& clock();

  InstallEnv env_;
  InstallDirectoryHost* host_ = nullptr;
  QString installPath_;
  models::InstallChoices choices_;
  bool busy_ = false;
  bool controlsEnabled_ = true;
  bool cancelEnabled_ = true;
};

}  // namespace kestrine::ui::desktop
