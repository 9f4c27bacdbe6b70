#include "desktop/pages/desktop_setting_page/settings_page_state.h"

#include <QGuiApplication>

#include <cmath>

#include "utils/host_channel.h"
#include "models/shared_state.h"

namespace kestrine::ui::settings {

SettingsPageState::SettingsPageState(SharedStateRegistry& registry, QList<SettingsTabKey> tabKeys,
                                     SettingsTabKey initialPage, QObject* parent)
    : QObject(parent), registry_(registry), tabKeys_(std::move(tabKeys)) {
  const qsizetype found = tabKeys_.indexOf(initialPage);
  const int index = found < 0 ? 0 : static_cast<int>(found);
  // The about tab is always visible, so the list is never empty.
  const SettingsTabKey first = tabKeys_.isEmpty() ? SettingsTabKey::about : tabKeys_[index];
  registry_.put<ObservableTabKey>(kSettingPageTabKeyTag, std::make_unique<ObservableTabKey>(first));
  selected_ = registry_.find<ObservableTabKey>(kSettingPageTabKeyTag);
  registry_.put<SettingsPageController>(kSettingPageControllerTag, std::make_unique<SettingsPageController>(index));
  controller_ = registry_.find<SettingsPageController>(kSettingPageControllerTag);
  connect(controller_, &SettingsPageController::pageChanged, this, &SettingsPageState::followController);
}

SettingsPageState::~SettingsPageState() { end(); }

void SettingsPageState::followController() {
  if (!controller_ || !selected_) return;
  const std::optional<double> page = controller_->page();
  if (!page || !std::isfinite(*page)) return;
  const double whole = std::trunc(*page);
  if (whole < 0 || whole >= static_cast<double>(tabKeys_.size())) return;
  selected_->set(tabKeys_[static_cast<qsizetype>(whole)]);
}

void SettingsPageState::selectEntry(SettingsTabKey key) {
  if (!selected_ || !controller_) return;
  if (key != selected_->value()) {
    const qsizetype index = tabKeys_.indexOf(key);
    if (index < 0) return;
    controller_->jumpToPage(static_cast<int>(index));
  }
  selected_->set(key);
}

QCoro::Task<void> SettingsPageState::poll(QPointer<SettingsPageState> self, CanBeBlocked canBeBlocked) {
  if (!self || !self->mounted()) co_return;
  auto ask = canBeBlocked();
  const bool answer = co_await std::move(ask);
  // The page may have closed while the core answered.
  if (self && self->mounted()) self->canBeBlocked_.set(answer);
}

void SettingsPageState::start(CanBeBlocked canBeBlocked, std::chrono::milliseconds period) {
  if (started_ || ended_) return;
  started_ = true;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    lifecycle_ = connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
      if (s == Qt::ApplicationActive) emit resumed();
    });
  }
  QPointer<SettingsPageState> self(this);
  timer_ = periodicImmediate(period, [self, canBeBlocked] { return poll(self, canBeBlocked); }, this);
}

void SettingsPageState::end() {
  if (ended_) return;
  ended_ = true;
  if (timer_) {
    timer_->stop();
    delete timer_.data();
  }
  if (lifecycle_) disconnect(lifecycle_);
  // A rebuilt window may have registered its new page already: remove only our own entries.
  if (controller_ && registry_.find<SettingsPageController>(kSettingPageControllerTag) == controller_)
    registry_.remove<SettingsPageController>(kSettingPageControllerTag);
  if (selected_ && registry_.find<ObservableTabKey>(kSettingPageTabKeyTag) == selected_)
    registry_.remove<ObservableTabKey>(kSettingPageTabKeyTag);
  controller_ = nullptr;
  selected_ = nullptr;
}

}  // namespace kestrine::ui::settings
