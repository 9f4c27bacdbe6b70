// The toolbar's "Display Settings" button. Its menu asks the session afresh on every opening and
// rebuild; until the answers arrive it shows what it knew before (at the first opening only the
// sections that need no answer).
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "common/widgets/toolbar/display_menu.h"
#include "desktop/widgets/remote_toolbar/resolutions_menu.h"
#include "common/widgets/toolbar/toolbar_elements.h"

namespace kestrine::ui::desktop {

struct DisplayMenuEnv {
  std::function<void(bool)> setFullscreen;
  std::function<bool()> isFullscreen;
  toolbar::TimerService* timers = nullptr;
  std::function<void(model::FFI&, const QString& peerId)> customImageQualityDialog;
  std::function<QWidget*()> view;  // the session view the window adjustment measures
  StateGlobal* state = nullptr;    // the window's; the menu keeps its own memory when null
  std::function<std::optional<QList<double>>()> workAreaSize{};
};

class DisplaySettingsMenu : public IconSubmenuButton {
  Q_OBJECT
 public:
  DisplaySettingsMenu(model::FFI& ffi, QString peerId, DisplayMenuEnv env, QWidget* parent = nullptr);
  // The answers read for the latest build (none before the first arrives).
  const std::optional<toolbar::DisplayMenuAnswers>& answers() const { return answers_; }
  ScreenAdjustor& screenAdjustor();
  ResolutionsMenu& resolutions();

 signals:
  // The menu was rebuilt from fresh answers.
  void refreshed();

 private:
  toolbar::MenuEntries entries(const std::function<void()>& rebuild);
  void fetch();

  QPointer<model::FFI> ffi_;
  QString peerId_;
  DisplayMenuEnv env_;
  std::function<void()> rebuild_;
  std::optional<toolbar::DisplayMenuAnswers> answers_;
  bool fresh_ = false;
  bool canAdjust_ = false;
  std::unique_ptr<ScreenAdjustor> adjustor_;
  QPointer<ResolutionsMenu> resolutions_;
  std::unique_ptr<StateGlobal> ownState_;
  bool customShown_ = false;
  int generation_ = 0;
};

}  // namespace kestrine::ui::desktop
