// One tab of a camera-view window: the page that owns the session's bundle from start to end and
// shows the peer's camera picture. Unlike the remote page it takes no keys at all: nothing typed in
// a camera tab reaches the session, and there is no keyboard grab to decide.
#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "desktop/pages/remote_page.h"
#include "common/widgets/remote_page_support.h"
#include "common/widgets/dialog/audit_dialog.h"
#include "models/tab_controller.h"

namespace kestrine::ui {
class SharedStateRegistry;
class StateGlobal;
}  // namespace kestrine::ui
namespace kestrine::ui::model {
class FFI;
class RemoteImageView;
}  // namespace kestrine::ui::model

namespace kestrine::ui::desktop {

class ViewCameraPage : public QWidget, public SessionDisplayPage, public dialog::SessionBundlePage {
  Q_OBJECT
 public:
  using Services = SessionPageServices;
  // args.switchUuid is not used: a camera session starts with args.connToken instead.
  ViewCameraPage(RemotePageArgs args, Services services, QWidget* parent = nullptr);
  // Without dispose (the program ends) the bundle goes without its close sequence.
  ~ViewCameraPage() override;

  const QString& id() const { return args_.id; }
  model::FFI* ffi() const override { return ffi_.get(); }
  model::RemoteImageView* imageView() const { return image_; }
  bool isCameraPage() const override { return true; }
  int currentDisplay() const override;
  DesktopTabController* tabController() const { return services_.tabController; }
  // A page whose tab moved to a rebuilt window follows that window's tab controller and map.
  void rehost(DesktopTabController* controller, CloseSessionOnDispose* closeSessionOnDispose);

  // The pointer over the picture: straight to the input model, whatever the window focus.
  void enterView();
  void leaveView(QPointF at);
  bool cursorOverImage() const { return cursorOverImage_; }

  void onWindowFocus();
  void onWindowBlur();
  void onWindowMinimize();
  void onWindowMaximize();
  void onWindowRestore();
  void onWindowEnterFullScreen();
  void onWindowLeaveFullScreen();

  // Ends the page: closes the core session unless the window marked the tab as moving away.
  QCoro::Task<void> dispose();
  bool disposed() const { return disposed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Asked to leave, the page refuses and lets the close-connection dialog decide.
  void closeEvent(QCloseEvent* event) override;

 private:
  void onFirstImage();

  RemotePageArgs args_;
  Services services_;
  std::unique_ptr<model::FFI> ffi_;
  model::RemoteImageView* image_ = nullptr;
  QString wakelockKey_;
  bool cursorOverImage_ = false;
  bool disposed_ = false;
  Liveness liveness_;
};

}  // namespace kestrine::ui::desktop
