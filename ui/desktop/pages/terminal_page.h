// One tab of the terminal window: one remote terminal of the peer's shared terminal session, shown
// in the terminal view. Removing the page never closes its remote terminal; it only lets the shared
// session go, and the last page of a peer ends it.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/widgets/dialog/audit_dialog.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "models/terminal_model.h"

namespace kestrine::ui::terminal {
class TerminalView;
}

namespace kestrine::ui::model {
class TerminalMouseInteraction;
}

namespace kestrine::ui::desktop {

class DesktopTabController;

struct TerminalPageArgs {
  QString peerId;
  TerminalConnectionArgs connection;
  int terminalId = 1;
  QString tabKey;
};

struct TerminalPageEnv {
  TerminalConnectionManager* connections = nullptr;  // required
  DesktopTabController* tabs = nullptr;              // required
  std::optional<int> windowId;
  model::TerminalModel::FrameScheduler frameScheduler;       // the view's next painted frame when empty
  model::KestrineTerminal::ClipboardWriter clipboardWriter;  // the system clipboard when empty
  std::function<void(const QString&)> onBlockedWrite;        // none: an undecided write is refused
  std::function<void(const QString&)> onWritten;
  std::function<void(const QString& peerId)> selected;       // the window title
  // The emulator; libvterm when empty (tests give a recording one).
  std::function<std::unique_ptr<terminal::ITerminalEmulator>()> emulator;
};

class TerminalPage : public QWidget, public dialog::SessionBundlePage {
  Q_OBJECT

 public:
  TerminalPage(TerminalPageArgs args, TerminalPageEnv env, QWidget* parent = nullptr);
  ~TerminalPage() override;

  model::FFI* ffi() const override { return bundle_; }
  model::TerminalModel* model() const { return model_.get(); }
  // The view is rebuilt when the interaction gets another terminal or controller: ask each time.
  terminal::TerminalView* view() const;
  model::TerminalMouseInteraction* interaction() const { return interaction_; }
  const TerminalPageArgs& args() const { return args_; }
  std::optional<double> cellHeight() const { return cellHeight_; }
  // The tab controller of the window the page moved to.
  void setTabs(DesktopTabController* tabs);
  // Lets the shared session go; idempotent, and the remote terminal stays as it is.
  void dispose();
  // Gives the keyboard to the terminal once the page has a size and its tab is the selected one.
  void requestFocusIfSelected();
  void focusIfSelected();
  // Room kept free above the terminal (for the window's notice), in pixels.
  void setTopInset(int pixels);
  int topInset() const { return topInset_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The tab bar shows a page after its selection settled: the keyboard follows the shown tab.
  void showEvent(QShowEvent* event) override;

 private:
  void firstFrame();
  void showConnecting();
  // The peer's dialogs open over the tab the user looks at: this one when its tab is selected.
  void takeDialogsIfSelected();
  // A page that goes hands its peer's dialogs to another tab of that peer, else to the window.
  void handDialogsOn();
  void onResize(int columns, int rows, int cellWidth, int cellHeight);
  void updatePadding();
  void secondaryClick();

  TerminalPageArgs args_;
  TerminalPageEnv env_;
  QPointer<model::FFI> bundle_;
  std::unique_ptr<model::TerminalModel> model_;
  model::TerminalMouseInteraction* interaction_ = nullptr;
  std::vector<std::function<void()>> earlyFrameChecks_;
  std::optional<double> cellHeight_;
  int topInset_ = 0;
  bool focusAllowed_ = false;
  bool disposed_ = false;
  QMetaObject::Connection tabState_;
  QMetaObject::Connection dialogState_;
};

}  // namespace kestrine::ui::desktop
