// The bundle of models through which the UI sees one session (or the instance's process-wide
// bundle): the session id, every model of the session, and the loop that carries the core's
// session stream into them.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "utils/launch.h"
#include "generated_bridge/core_stream.h"
#include "generated_bridge/event_to_ui.h"
#include "generated_bridge/session_id.h"
#include "models/model/dialog_manager.h"
#include "models/model/peer_info.h"
#include "utils/ui_clock.h"

class QWidget;

namespace kestrine::ui {
class AbModel;
class FileModel;
class GroupModel;
class MyTheme;
class OptionHelpers;
class OverlayDialogManager;
class Peers;
class PlatformFFI;
class ServerModel;
class SessionWindowRequests;
class SharedStateRegistry;
class UserModel;
namespace input {
class NativeRelativeMouse;
}
}  // namespace kestrine::ui

namespace kestrine::ui::model {

class CanvasModel;
class ChatModel;
class CmFileModel;
class CursorModel;
class ElevationModel;
class FfiModel;
class GpuTexturePlugin;
class ImageModel;
class InputModel;
class ObjectRegistry;
class PeerTabModel;
class PixelbufferTexturePlugin;
class QualityMonitorModel;
class RecordingModel;
class ShortcutModel;
class TerminalModel;
class TextureModel;

// What a bundle needs of its UI instance and window.
struct FfiEnv {
  PlatformFFI* platform = nullptr;       // the instance's core binding; required
  SharedStateRegistry* states = nullptr;  // the instance's per-peer states; required
  DesktopType role = DesktopType::main;  // the window's role
  QPointer<class FFI> globalBundle;      // the instance's process-wide bundle
  // The instance's object registry, where the page running the bundle registers it; none: unlisted.
  ObjectRegistry* registry = nullptr;
  utils::UiClock* clock = nullptr;       // the system clock when null
  PixelbufferTexturePlugin* pixelbufferTextures = nullptr;  // in-memory buffers when null
  GpuTexturePlugin* gpuTextures = nullptr;                  // unsupported when null
  // Closes the window's tab of a peer.
  std::function<void(const QString& peerId)> closeConnection;
  // Calls an inter-window method on another window; nothing when it gave no answer.
  std::function<QCoro::Task<std::optional<QString>>(int windowId, QString method, QString argument)> callWindow;
  // Where the window's connect helper opens sessions (the way to the main window); none: nowhere.
  SessionWindowRequests* sessionWindows = nullptr;
  // The system clipboard when null.
  std::function<void(const QString&)> setClipboardText;
  OptionHelpers* options = nullptr;  // the instance's option helpers; the bundle's own when null
  // What the bundle's dialog manager needs: the window's navigator root, the translation of dialog
  // texts (the core's when null) and the theme.
  std::function<QWidget*()> navigator;
  DialogTranslator translate;
  MyTheme* theme = nullptr;
  // Makes the bundle's dialog manager; the view layer's installed one when unset.
  DialogManagerFactory makeDialogs;
  // The window's native pointer capture for relative mouse mode; none: the software lock only.
  input::NativeRelativeMouse* nativeRelativeMouse = nullptr;
};

struct StartArgs {
  QString id;  // peer id
  QString password;
  bool isSharedPassword = false;
  bool forceRelay = false;
  QString loginMethod;
  std::optional<QString> connToken;
  QString switchUuid;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
  std::optional<int> tabWindowId;             // the window the tab came from
  std::optional<int> display;                 // one display moved from another window
  std::optional<QList<int32_t>> displays;
};

class FFI : public QObject {
  Q_OBJECT

 public:
  // Without a session id a new random one is made.
  explicit FFI(FfiEnv env, std::optional<bridge::SessionId> sessionId = std::nullopt, QObject* parent = nullptr);
  ~FFI() override;

  QString id;  // peer id, set at the end of start, emptied by close
  ConnType connType = ConnType::defaultConn;
  bool closed = false;
  const bridge::SessionId sessionId;

  // The dialogs, toasts and message boxes of the bundle, made on first use.
  DialogManager& dialogs();
  // The same manager as the view layer sees it; defined and used by the view layer only.
  OverlayDialogManager& dialogManager();
  ImageModel& imageModel() { return *imageModel_; }
  FfiModel& ffiModel() { return *ffiModel_; }
  CursorModel& cursorModel() { return *cursorModel_; }
  CanvasModel& canvasModel() { return *canvasModel_; }
  ServerModel& serverModel() { return *serverModel_; }
  ChatModel& chatModel() { return *chatModel_; }
  FileModel& fileModel() { return *fileModel_; }
  AbModel& abModel() { return *abModel_; }
  GroupModel& groupModel() { return *groupModel_; }
  UserModel& userModel() { return *userModel_; }
  PeerTabModel& peerTabModel() { return *peerTabModel_; }
  QualityMonitorModel& qualityMonitorModel() { return *qualityMonitorModel_; }
  RecordingModel& recordingModel() { return *recordingModel_; }
  InputModel& inputModel() { return *inputModel_; }
  ElevationModel& elevationModel() { return *elevationModel_; }
  CmFileModel& cmFileModel() { return *cmFileModel_; }
  TextureModel& textureModel() { return *textureModel_; }
  ShortcutModel& shortcutModel() { return *shortcutModel_; }
  Peers& recentPeersModel() { return *recentPeersModel_; }
  Peers& favoritePeersModel() { return *favoritePeersModel_; }
  Peers& lanPeersModel() { return *lanPeersModel_; }

  const FfiEnv& env() const { return env_; }
  // The texture plug-ins, held by each texture so that a destroy still running when the bundle goes
  // can finish. One given in the environment belongs to its giver, which outlives the bundle.
  std::shared_ptr<PixelbufferTexturePlugin> pixelbufferTextures() const;
  std::shared_ptr<GpuTexturePlugin> gpuTextures() const;
  PlatformFFI& platform() { return *env_.platform; }
  OptionHelpers& options() { return *env_.options; }
  SharedStateRegistry& states() { return *env_.states; }
  utils::UiClock& clock() { return env_.clock ? *env_.clock : utils::UiClock::system(); }
  bool hasGpuTextureRender() const { return hasGpuTextureRender_; }

  // Adds the session to the core and starts the stream loop; outcomes go to the log and state.
  void start(StartArgs args);
  // Ends the session model; closeSession false keeps the core session (the tab moved away).
  QCoro::Task<void> close(bool closeSession = true);

  void login(const QString& osUsername, const QString& osPassword, const bridge::SessionId& sessionId,
             const QString& password, bool remember);
  void send2FA(const bridge::SessionId& sessionId, const QString& code, bool trustThisDevice);

  // The bundle does not own the terminals; the page unregisters one before it goes.
  void registerTerminalModel(int terminalId, TerminalModel* model);
  void unregisterTerminalModel(int terminalId);
  void routeTerminalResponse(const QJsonObject& event);
  const std::map<int, TerminalModel*>& terminalModels() const { return terminalModels_; }

  // The first-image work after a fetched frame or an applied texture item.
  QCoro::Task<void> onEvent2UIRgba();
  void applyPendingMonitorRestore();

  // One item of the session stream, as the stream loop hands it on (tests feed items directly).
  void handleStreamItem(bridge::EventToUI item);

 signals:
  // A frame was fetched and handed to the image model (also for frames that failed to decode).
  void frameHandled(int display);

 private:
  static QCoro::Task<void> itemWork(QPointer<FFI> self, bridge::EventToUI item);
  static QCoro::Task<void> itemWorkUnguarded(QPointer<FFI> self, bridge::EventToUI item);
  static QCoro::Task<void> rgbaWork(QPointer<FFI> self, uint64_t display);
  static QCoro::Task<void> restoreMovedTab(QPointer<FFI> self, int tabWindowId, QString peerId, bool closeOld);
  static QCoro::Task<void> firstImageWork(QPointer<FFI> self);

  FfiEnv env_;
  std::shared_ptr<PixelbufferTexturePlugin> ownPixelbuffer_;
  std::shared_ptr<GpuTexturePlugin> ownGpu_;
  std::unique_ptr<OptionHelpers> ownOptions_;
  std::unique_ptr<DialogManager> dialogManager_;
  std::unique_ptr<ImageModel> imageModel_;
  std::unique_ptr<FfiModel> ffiModel_;
  std::unique_ptr<CursorModel> cursorModel_;
  std::unique_ptr<CanvasModel> canvasModel_;
  std::unique_ptr<ServerModel> serverModel_;
  std::unique_ptr<ChatModel> chatModel_;
  std::unique_ptr<FileModel> fileModel_;
  std::unique_ptr<PeerTabModel> peerTabModel_;
  std::unique_ptr<AbModel> abModel_;
  std::unique_ptr<GroupModel> groupModel_;
  std::unique_ptr<UserModel> userModel_;  // refers to the two above
  std::unique_ptr<QualityMonitorModel> qualityMonitorModel_;
  std::unique_ptr<RecordingModel> recordingModel_;
  std::unique_ptr<InputModel> inputModel_;
  std::unique_ptr<ElevationModel> elevationModel_;
  std::unique_ptr<CmFileModel> cmFileModel_;
  std::unique_ptr<TextureModel> textureModel_;
  std::unique_ptr<ShortcutModel> shortcutModel_;
  std::unique_ptr<Peers> recentPeersModel_;
  std::unique_ptr<Peers> favoritePeersModel_;
  std::unique_ptr<Peers> lanPeersModel_;
  std::map<int, TerminalModel*> terminalModels_;

  std::optional<int> tabWindowId_;
  std::optional<int> startDisplay_;
  bool restoreStarted_ = false;
  bool hasGpuTextureRender_ = false;
  bridge::StreamSubscription stream_;
};

// The session's canvas, stored as its UI option "canvas".
QCoro::Task<void> setCanvasConfig(FFI& bundle, int currentDisplay, double xCursor, double yCursor, double xCanvas,
                                  double yCanvas, double scale);
QCoro::Task<void> initializeCursorAndCanvas(QPointer<FFI> bundle);
// Shows the display (-1: all of them) in the session's own tab: the core switches, then the
// session's current display follows. A choice of the user is recorded and ends a pending restore.
QCoro::Task<void> openMonitorInTheSameTab(QPointer<FFI> bundle, int display, bool recordSelection = true,
                                          bool updateCursorPos = true);
void clearWaitingForImage(DialogManager& dialogManager, const bridge::SessionId& sessionId);

}  // namespace kestrine::ui::model
