// The settings page's General tab: service, theme, language, hardware codec, audio input,
// recording, the Wayland card, the "Other" switches with the relay fallback delay, and the
// keyboard-shortcut card. Every control reads its option when the tab is built and writes through
// the core at once; changes that affect other rows rebuild the tab on the next turn of the loop.
#pragma once

#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QVariantAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

#include "desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "desktop/pages/desktop_setting_page/general_rules.h"
#include "utils/observable.h"

namespace kestrine::ui::settings {

class GeneralTab : public QWidget {
 public:
  // The service-stopped flag the home page keeps under this tag, polled from "stop-service".
  static inline const QString kServiceStoppedTag = QStringLiteral("stop-service");

  explicit GeneralTab(const SettingPageEnv& env, QWidget* parent = nullptr);

  const GeneralBuild& build() const { return build_; }
  // A card or row of the last build; null when it is absent or not built yet.
  QWidget* row(GeneralRow r) const { return rows_.value(r).data(); }
  OptionCheckBox* box(GeneralRow r) const;
  QScrollArea* scroll() const { return scroll_; }
  QPushButton* serviceButton() const { return serviceButton_; }
  QLineEdit* relayField() const { return relayField_; }
  QPushButton* relayApply() const { return relayApply_; }
  QPushButton* testWallpaperButton() const { return testWallpaper_; }
  QVariantAnimation* scrollAnimation() const { return scrollAnimation_; }
  int builds() const { return builds_; }
  utils::ObservableFlag& serviceEnabled() { return serviceEnabled_; }
  utils::ObservableFlag* serviceStopped() const { return serviceStopped_; }

  // Builds the tab again on the next turn of the event loop (never inside the handler asking).
  void scheduleRebuild();

 private:
  void rebuild();
  // Hands where the list stands on to the next build, this tab's or the rebuilt window's.
  void carryScroll(bool scrollToMin);
  QWidget* serviceCard();
  QWidget* themeCard();
  QWidget* languageCard();
  QWidget* hwcodecCard();
  QWidget* audioInputCard();
  QWidget* recordingCard();
  QWidget* otherCard();
  QWidget* relayDelayRow(bool webrtcOn);
  QWidget* wallpaperRow();
  QWidget* shortcutsCard();
  void fillShortcuts(QWidget* holder);
  void pressService();
  void afterOtherChange(AfterChange after, bool readBack);
  void scrollToMinToolbarRow();
  bool readOn(const char* key, bool server);

  SettingPageEnv env_;
  GeneralBuild build_;
  QPointer<utils::ObservableFlag> serviceStopped_;
  // Without a home page in this window the tab keeps the flag itself, read after each change.
  utils::ObservableFlag ownServiceStopped_;
  bool ownsServiceStopped_ = false;
  utils::ObservableFlag serviceEnabled_{true};
  QScrollArea* scroll_ = nullptr;
  QMap<GeneralRow, QPointer<QWidget>> rows_;
  QPointer<QPushButton> serviceButton_;
  QPointer<QLineEdit> relayField_;
  QPointer<QPushButton> relayApply_;
  QPointer<QPushButton> testWallpaper_;
  QPointer<QVariantAnimation> scrollAnimation_;
  bool rebuildPending_ = false;
  bool scrollToMinPending_ = false;
  int builds_ = 0;
};

}  // namespace kestrine::ui::settings
