// The settings tabs: their keys in display order, which of them a build shows (decided once per UI
// instance), and opening the settings page on one of them from anywhere in the main window.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kestrine::ui {
class PlatformFFI;
class SharedStateRegistry;
}  // namespace kestrine::ui

namespace kestrine::ui::settings {

enum class SettingsTabKey { general = 0, safety, network, display, account, printer, about };

// "general", "safety", ...; none for an unknown name.
QString tabKeyName(SettingsTabKey key);
std::optional<SettingsTabKey> tabKeyFromName(const QString& name);
// The tab's label before translation ("General", "Security", ...).
QString tabLabel(SettingsTabKey key);

// What decides the visible tabs: the build switches and the built-in options set to exactly "Y".
struct TabSwitches {
  bool outgoingOnly = false;
  bool incomingOnly = false;
  bool disableSettings = false;
  bool disableAccount = false;
  bool hideGeneral = false;
  bool hideSecurity = false;
  bool hideNetwork = false;
};

QList<SettingsTabKey> visibleTabKeys(const TabSwitches& switches);
// Reads the switches from the core; a call that fails counts as not set.
TabSwitches readTabSwitches(PlatformFFI& ffi);

// The visible tabs of one UI instance, kept in its registry: computed on first read, never again.
class TabKeys : public QObject {
  Q_OBJECT
 public:
  explicit TabKeys(QList<SettingsTabKey> keys) : keys_(std::move(keys)) {}
  const QList<SettingsTabKey>& keys() const { return keys_; }
  static const QList<SettingsTabKey>& of(SharedStateRegistry& registry, PlatformFFI& ffi);

 private:
  QList<SettingsTabKey> keys_;
};

// The selected tab of an open settings page (registered under "settingPageTabKey").
class ObservableTabKey : public QObject {
  Q_OBJECT
 public:
  explicit ObservableTabKey(SettingsTabKey value) : value_(value) {}
  SettingsTabKey value() const { return value_; }
  void set(SettingsTabKey value) {
    if (value == value_) return;
    value_ = value;
    emit changed();
  }
 signals:
  void changed();

 private:
  SettingsTabKey value_;
};

// The page controller of an open settings page (registered under "settingPageController"): the
// index of the page shown, changed by the tab entries and by switch2page.
class SettingsPageController : public QObject {
  Q_OBJECT
 public:
  explicit SettingsPageController(int initialPage) : page_(initialPage) {}
  // None while no page is known (the view is not laid out yet).
  std::optional<double> page() const { return page_; }
  void jumpToPage(int index) { setPage(index); }
  // The view reports where it stands, also a fractional position while it moves.
  void setPage(double page) {
    if (page_ && *page_ == page) return;
    page_ = page;
    emit pageChanged();
  }
 signals:
  void pageChanged();

 private:
  std::optional<double> page_;
};

inline const QString kSettingPageTabKeyTag = QStringLiteral("settingPageTabKey");
inline const QString kSettingPageControllerTag = QStringLiteral("settingPageController");

// Opens the settings tab on `key`: nothing when the key is not visible; with a page open, brings
// it to the front and jumps to the key's page; otherwise adds a page that starts there. Errors are
// logged, never shown.
void switch2page(SharedStateRegistry& registry, const QList<SettingsTabKey>& tabKeys, SettingsTabKey key,
                 const std::function<void(SettingsTabKey initialPage)>& addSetting);

}  // namespace kestrine::ui::settings
