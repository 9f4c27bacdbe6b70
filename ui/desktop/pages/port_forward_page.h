// One tab of the port-forward window: its own session with the peer in port-forward mode and the
// table of the TCP tunnels the core keeps for that peer, or, for the RDP variant, one button that
// asks the core for an RDP connection through the session. The page does no networking: it adds
// and removes tunnels through core calls and reads the stored list back after every change.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "common/widgets/dialog/audit_dialog.h"

class QLineEdit;
class QVBoxLayout;

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::desktop {

class DesktopTabController;

struct Tunnel {
  int localPort = 0;
  QString remoteHost;
  int remotePort = 0;
  bool operator==(const Tunnel&) const = default;
};

// The "port_forwards" of a stored peer record: each element [integer, text, integer]. Nothing when
// the text is not an object, the member is missing or any element has another shape.
std::optional<QList<Tunnel>> parseTunnels(const QString& peerRecordJson);
// A port field's text: a decimal number from 0 to 65535 without leading zeros, else "".
QString filterPort(const QString& text);
// The tunnel the add row asks for: nothing when a port is not a port or the host is only blanks;
// the host trimmed, "localhost" when empty.
std::optional<Tunnel> tunnelToAdd(const QString& localPort, const QString& remoteHost, const QString& remotePort);

struct PortForwardPageArgs {
  QString id;
  std::optional<QString> password;
  QString loginMethod;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
  bool isRDP = false;
  // Members of the window arguments, read leniently: a member of another type counts as missing.
  static PortForwardPageArgs fromWindowArguments(const QJsonObject& arguments);
};

class PortForwardPage : public QWidget, public dialog::SessionBundlePage {
  Q_OBJECT

 public:
  struct Services {
    std::function<std::unique_ptr<model::FFI>()> makeBundle;  // required: a bundle with a new session id
    DesktopTabController* tabs = nullptr;
  };
  PortForwardPage(PortForwardPageArgs args, Services services, QWidget* parent = nullptr);
  // A page that goes without dispose drops its bundle's streams only.
  ~PortForwardPage() override;

  model::FFI* ffi() const override { return bundle_.get(); }
  const PortForwardPageArgs& args() const { return args_; }
  const QList<Tunnel>& tunnels() const { return tunnels_; }
  void setTabs(DesktopTabController* tabs) { services_.tabs = tabs; }

  // Reads the peer record; false (rows kept) when its "port_forwards" cannot be read.
  bool refreshTunnelConfig();
  // The add row's "Add"; the inputs are cleared once the core took the tunnel.
  QCoro::Task<void> addTunnel();
  QCoro::Task<void> removeTunnel(int localPort);
  // "New RDP": not waited for.
  void newRdp();
  // Closes the session, dismisses its dialogs and lets its registration go, in that order. Once.
  QCoro::Task<void> dispose();

  bool promptBarShown() const;
  // The list's items from the top: "header", "addRow" and "tunnel" (or "rdpRow").
  QList<QWidget*> listItems() const;
  QLineEdit* localPortInput() const { return localPort_; }
  QLineEdit* remoteHostInput() const { return remoteHost_; }
  QLineEdit* remotePortInput() const { return remotePort_; }

 signals:
  void tunnelsChanged();

 private:
  QString translated(const QString& key) const;
  void buildTable();
  void rebuildRows();
  QWidget* makeTunnelRow(const Tunnel& tunnel, int index);

  PortForwardPageArgs args_;
  Services services_;
  std::unique_ptr<model::FFI> bundle_;
  QList<Tunnel> tunnels_;
  QWidget* promptBar_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QLineEdit* localPort_ = nullptr;
  QLineEdit* remoteHost_ = nullptr;
  QLineEdit* remotePort_ = nullptr;
  QList<QPointer<QWidget>> rows_;
  bool disposed_ = false;
};

}  // namespace kestrine::ui::desktop
