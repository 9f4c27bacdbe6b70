// The Display tab: the defaults of new sessions and this machine's privacy-mode implementation.
// Every value is read from the core on each build; a change is written, then the tab is built
// again to show what the core reads back.
#pragma once

#include <QMap>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <memory>

#include "common/widgets/setting_widgets/display_setting_widgets.h"
#include "desktop/pages/desktop_setting_page/desktop_setting_page.h"

namespace kestrine::ui::settings {

class DisplayTab : public QWidget {
 public:
  explicit DisplayTab(const SettingPageEnv& env, toolbar::TimerService* timers = nullptr, QWidget* parent = nullptr);
  ~DisplayTab() override;
  int builds() const { return builds_; }
  // The card with this translated-key title, or null when it is not shown.
  QWidget* card(const QString& title) const { return cards_.value(title); }
  QStringList cardTitles() const { return order_; }
  // The radios of a card in order, and the check rows of "Other Default Options" by key.
  QList<SettingRadio*> radios(const QString& title) const;
  QWidget* checkRow(const QString& key) const { return checks_.value(key); }
  QScrollArea* scroll() const { return scroll_; }

 private:
  void rebuild();
  void scheduleRebuild();
  void rebuildUnlessHeld();
  QCoro::Task<void> writeThenRebuild(QCoro::Task<void> write);
  QWidget* radioCard(const QString& title, const QString& key, const QList<RadioChoice>& choices, QWidget* below);
  QWidget* viewStyle();
  QWidget* scrollStyle();
  QWidget* imageQuality();
  QWidget* codec();
  QWidget* trackpadSpeed();
  QWidget* privacyModeImpl();
  QWidget* other();

  SettingPageEnv env_;
  toolbar::TimerService* timers_;
  std::shared_ptr<TrackpadSpeedState> trackpad_;
  // Cleared as the tab goes: a speed still waiting is stored then, but nothing is rebuilt.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QScrollArea* scroll_ = nullptr;
  QMap<QString, QWidget*> cards_;
  QStringList order_;
  QMap<QString, QWidget*> checks_;
  bool rebuildPending_ = false;
  int builds_ = 0;
};

}  // namespace kestrine::ui::settings
