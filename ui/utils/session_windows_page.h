// The tab page of a session window at this stage: a strip of tabs keyed by peer id over a simple
// page per tab, and the window's handler of inter-window methods for adding and finding tabs. The
// session views come with the session pages.
#pragma once

#include <QStackedWidget>
#include <QTabBar>
#include <QVariant>
#include <QJsonObject>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

#include "common/window_state.h"

namespace kestrine::ui {

class SessionWindowPage : public QWidget {
 public:
  struct Services {
    std::function<void()> windowOnTop;
    // The window title for the selected tab's peer.
    std::function<void(const QString& peerId)> selected;
  };
  SessionWindowPage(WindowType type, int windowId, Services services, QWidget* parent = nullptr);

  // Adds the session of the window arguments as a tab (or selects its tab); false for arguments
  // without a peer id.
  bool addFromArguments(const QJsonObject& arguments);
  bool jumpToByKey(const QString& key);
  // The tabs of `other` (the page this one replaces in a rebuilt window), the same one selected.
  void takeTabsFrom(const SessionWindowPage& other);
  QStringList keys() const;
  QString selectedKey() const;
  void clear();

  QCoro::Task<QVariant> handle(QString method, QVariant argument, int fromWindowId);

  QTabBar* tabBar() const { return tabs_; }

 private:
  void addTab(const QString& key, const QString& text, const QString& pageText);
  QString logPrefix() const;
  QString newMethod() const;  // the method that adds a tab to this kind of window

  WindowType type_;
  int windowId_;
  Services services_;
  QTabBar* tabs_;
  QStackedWidget* pages_;
  int nextTerminalId_ = 1;
};

}  // namespace kestrine::ui
