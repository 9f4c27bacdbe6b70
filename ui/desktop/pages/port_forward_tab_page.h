// The port-forward window's rules: one tab per peer, each a PortForwardPage (tunnels or RDP, as
// the arguments that made the tab say), the window methods, and a close button that ends every
// tab without asking. The session window page hands it its controller, method calls and close.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "desktop/pages/port_forward_page.h"

class QIcon;

namespace kestrine::ui::desktop {

class DesktopTabController;

// The forward icon: filled for the selected tab, outlined otherwise.
QIcon portForwardIcon(bool filled);

class PortForwardTabPage : public QObject {
  Q_OBJECT

 public:
  struct Services {
    DesktopTabController* tabs = nullptr;  // required
    // A tab's page; its bundle is the window's.
    std::function<PortForwardPage*(const PortForwardPageArgs&)> makePage;  // required
    std::function<void()> windowOnTop;
    std::function<void(const QString& label)> selected;  // the window title
    std::function<void()> closeWindow;                    // the last tab went
    int windowId = -1;
  };

  explicit PortForwardTabPage(Services services, QObject* parent = nullptr);
  // Pages still there go without their close sequence.
  ~PortForwardTabPage() override;

  // A tab for the arguments' peer, or only the selection of its tab; false without a text "id".
  bool addFromArguments(const QJsonObject& arguments);
  // A window method; every method is answered here (the others with nothing). Bad
  // "new_port_forward" arguments fail the call and add no tab.
  QCoro::Task<QVariant> handle(QString method, QVariant argument, int fromWindowId);
  // The window's close button: every tab goes, no question asked.
  bool handleWindowCloseButton();
  // Removes every tab and ends their sessions.
  void clear();
  // The tabs in a rebuilt window: its controller, its own close and its pages for new tabs.
  void moveTo(DesktopTabController* tabs, std::function<void()> closeWindow,
              std::function<PortForwardPage*(const PortForwardPageArgs&)> makePage);

  PortForwardPage* page(const QString& key) const;
  QStringList keys() const;
  // Pages whose end is still running.
  int closing() const { return *closing_; }

 private:
  void bindTabs();
  // Ends the pages whose tabs are gone.
  void dropRemoved();

  Services services_;
  std::map<QString, QPointer<PortForwardPage>> pages_;
  std::shared_ptr<int> closing_ = std::make_shared<int>(0);
};

}  // namespace kestrine::ui::desktop
