// The file-transfer window's tabs: one file manager page per peer, the window methods that add and
// remove them, the window title of the selected peer, and what closing a tab or the window asks.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "desktop/pages/file_manager_page.h"

namespace kestrine::ui::desktop {

class DesktopTabController;

// What the window's close button does with `tabs` tabs: ask the only tab's end-of-connection
// note, or (with several and "enable-confirm-closing-tabs" on) the close confirmation.
struct WindowCloseSteps {
  bool askNote = false;
  bool askConfirmation = false;
  bool operator==(const WindowCloseSteps&) const = default;
};
WindowCloseSteps fileWindowCloseSteps(int tabs, bool confirmClosingTabs);

// The arguments of "new_file_transfer": nothing unless a JSON object with a text "id".
std::optional<FileManagerPageArgs> newFileTransferArgs(const QVariant& argument);

class FileManagerTabPage : public QObject {
  Q_OBJECT
 public:
  struct Services {
    DesktopTabController* tabs = nullptr;  // required
    int windowId = 0;
    std::function<void()> windowOnTop;
    std::function<void()> closeWindow;  // the last tab went
    std::function<void(const QString& peerId)> selected;  // the window title
    // The tab's end-of-connection note; true when the user cancelled the close.
    std::function<QCoro::Task<bool>(QString key)> auditCancelled;
    std::function<QCoro::Task<bool>()> confirmCloseTabs;
    std::function<bool()> confirmClosingTabs;  // "enable-confirm-closing-tabs" on (unless "N")
    // A page for a tab; required.
    std::function<FileManagerPage*(const FileManagerPageArgs&)> makePage;
    // Counts the pages whose end still runs; optional.
    std::shared_ptr<int> closing;
  };

  explicit FileManagerTabPage(Services services, QObject* parent = nullptr);
  // Pages still there go with their tab bar, without their close sequence.
  ~FileManagerTabPage() override;

  // Adds a tab for the peer of the arguments, or selects its tab; false without a text "id".
  bool addFromArguments(const QJsonObject& arguments);
  // A window method; nothing for the methods this window does not answer. A "new_file_transfer"
  // whose arguments name no peer fails.
  QCoro::Task<std::optional<QVariant>> handle(QString method, QVariant argument, int fromWindowId);
  QCoro::Task<void> closeTab(QString key);
  QCoro::Task<bool> handleWindowCloseButton(bool ask = true);
  // Removes every tab at once and ends their sessions.
  void clear();
  // The tabs, with their pages and sessions, going on in a rebuilt window (its controller, close
  // step and count of ending pages).
  void moveTo(DesktopTabController* tabs, std::function<void()> closeWindow, std::shared_ptr<int> closing);

  FileManagerPage* page(const QString& key) const;
  QStringList keys() const;

 private:
  void bindTabs();
  void addTab(const FileManagerPageArgs& args);
  void dropRemoved();

  Services services_;
  std::map<QString, QPointer<FileManagerPage>> pages_;
};

}  // namespace kestrine::ui::desktop
