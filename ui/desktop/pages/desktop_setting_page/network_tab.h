// The Network tab: on an installed product the lock card, then the "Network" card with the server
// and proxy rows and the transport switches. While locked the card takes no click, key or focus
// and every row is greyed out; only the lock card's unlock clears the lock, which then holds while
// the settings page lives.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

#include "desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "desktop/pages/desktop_setting_page/network_rules.h"
#include "desktop/pages/desktop_setting_page/settings_lock.h"

namespace kestrine::ui::settings {

inline constexpr int kListTileTipWaitMs = 1000;

// An on/off switch; without a handler it only shows its value.
class SwitchButton : public QAbstractButton {
 public:
  explicit SwitchButton(bool on, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
  bool inert() const { return !onChanged_; }
  QSize sizeHint() const override { return {40, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(bool)> onChanged_;
};

// One row of the card: the icon in the accent blue, the translated title, with `showTooltip` a
// help icon, title and icon carrying the translated tip after the pointer rested 1 s, and
// `trailing` at the end. Disabled while the tab is locked; a tap runs `onTap`.
class ListTile : public QWidget {
 public:
  struct Options {
    QByteArray icon;  // an SVG drawn in one colour
    QString title;    // a translation key
    std::function<void()> onTap;
    bool showTooltip = false;
    QString tooltipMessage;  // translated when shown
    QWidget* trailing = nullptr;
  };
  ListTile(const SettingPageEnv& env, bool locked, Options options, QWidget* parent = nullptr);
  QLabel* title() const { return title_; }
  QLabel* help() const { return help_; }  // null without a tooltip
  QString tip() const { return tip_; }
  QWidget* trailing() const { return trailing_; }
  const QTimer& tipTimer() const { return tipTimer_; }
  void tap();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onTap_;
  QLabel* title_;
  QLabel* help_ = nullptr;
  QWidget* trailing_ = nullptr;
  QString tip_;
  QTimer tipTimer_;
};

ListTile* listTile(const SettingPageEnv& env, bool locked, ListTile::Options options);

class NetworkTab : public QWidget {
 public:
  explicit NetworkTab(const SettingPageEnv& env, QWidget* parent = nullptr);

  bool locked() const { return locked_; }
  SettingsLockCard* lockCard() const { return lockCard_; }
  // The card of the last build; null when every part of it is hidden.
  QWidget* card() const { return card_; }
  const QList<NetworkRow>& rows() const { return rows_; }
  ListTile* tile(NetworkRow row) const { return tiles_.value(row); }
  SwitchButton* switchOf(NetworkRow row) const;
  // Whether the public-server test answered since the last build asked it.
  bool publicServerKnown() const { return publicAsked_ == publicAnswered_; }
  int builds() const { return builds_; }

 private:
  void rebuild();
  void scheduleRebuild();
  QCoro::Task<void> askPublicServer(int generation);
  QCoro::Task<void> writeThenRebuild(QCoro::Task<void> write);
  QWidget* buildCard();
  ListTile* switchWidget(NetworkRow row, const QByteArray& icon, const QString& title, const QString& tip,
                         const QString& key);
  ListTile* disableUdp();

  SettingPageEnv env_;
  bool locked_ = true;
  std::optional<bool> publicServer_;
  int publicAsked_ = 0, publicAnswered_ = 0;
  QScrollArea* scroll_ = nullptr;
  QPointer<SettingsLockCard> lockCard_;
  QPointer<QWidget> card_;
  QList<NetworkRow> rows_;
  QMap<NetworkRow, ListTile*> tiles_;
  bool rebuildPending_ = false;
  int builds_ = 0;
};

}  // namespace kestrine::ui::settings
