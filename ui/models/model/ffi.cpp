#include "models/model/ffi.h"

#include <QJsonDocument>
#include <QTimer>

#include <limits>

#include "generated_bridge/frame_pull.h"
#include "utils/option_helpers.h"
#include "models/shared_state.h"
#include "utils/text_helpers.h"
#include "models/ab_model.h"
#include "models/desktop_render_texture.h"
#include "models/group_model.h"
#include "models/model/canvas_math.h"
#include "models/model/canvas_model.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/model/cursor_model.h"
#include "models/model/elevation_model.h"
#include "models/model/ffi_model.h"
#include "models/file_model.h"
#include "models/file_model_jobs.h"
#include "models/model/image_model.h"
#include "models/input_model.h"
#include "models/model/model_log.h"
#include "models/peer_tab_model.h"
#include "models/model/quality_monitor_model.h"
#include "models/model/recording_model.h"
#include "models/model/shortcut_model.h"
#include "models/terminal_model.h"
#include "utils/native_model.h"
#include "models/server_model.h"
#include "models/peer_model.h"
#include "models/user_model.h"

namespace kestrine::ui::model {

namespace {

// Parameters, not captures: the frame may outlive whatever made the call.
QCoro::Task<std::optional<bridge::CursorShape>> coreCursorShape(QPointer<FFI> bundle, bridge::SessionId sid,
                                                                QString id) {
  if (!bundle) co_return std::nullopt;
  auto asked = bundle->platform().bind().sessionGetCursorShape(sid, id);
  co_return co_await std::move(asked);
}

}  // namespace

FFI::FFI(FfiEnv env, std::optional<bridge::SessionId> sid, QObject* parent)
    : QObject(parent), sessionId(sid ? *sid : bridge::SessionId::generate()), env_(std::move(env)) {
  if (env_.pixelbufferTextures == nullptr) {
    ownPixelbuffer_ = std::make_shared<MemoryPixelbufferTextures>();
    env_.pixelbufferTextures = ownPixelbuffer_.get();
  }
  if (env_.gpuTextures == nullptr) {
    ownGpu_ = std::make_shared<UnsupportedGpuTextures>();
    env_.gpuTextures = ownGpu_.get();
  }
  if (env_.options == nullptr) {
    ownOptions_ = std::make_unique<OptionHelpers>(*env_.platform);
    env_.options = ownOptions_.get();
  }
  QPointer<FFI> self(this);
  imageModel_ = std::make_unique<ImageModel>(self, sessionId);
  ffiModel_ = std::make_unique<FfiModel>(self);
  cursorModel_ = std::make_unique<CursorModel>(self);
  // A shape the model no longer holds is asked of the core again.
  cursorModel_->fetchCursorShape = [self, sid = sessionId](QString id) {
    return coreCursorShape(self, sid, std::move(id));
  };
  canvasModel_ = std::make_unique<CanvasModel>(self);
  serverModel_ = std::make_unique<ServerModel>(platform(), EventHandler{}, this);
  chatModel_ = std::make_unique<ChatModel>(self);
  fileModel_ = std::make_unique<FileModel>(self);
  // The session's own dialogs ask; a page may still set others.
  if (const auto& views = defaultBundleDialogViews(); views.fileDialogs) fileModel_->dialogs = views.fileDialogs(self);
  abModel_ = std::make_unique<AbModel>(platform(), options(), this);
  groupModel_ = std::make_unique<GroupModel>(platform(), options(), this);
  userModel_ = std::make_unique<UserModel>(platform(), options(), *abModel_, *groupModel_, this);
  abModel_->setUserModel(*userModel_);
  groupModel_->setUserModel(*userModel_);
  abModel_->setGroupPeers([groups = groupModel_.get()] { return groups->peers; });
  peerTabModel_ = std::make_unique<PeerTabModel>(PeerTabSettings::fromCore(platform()));
  qualityMonitorModel_ = std::make_unique<QualityMonitorModel>(self);
  recordingModel_ = std::make_unique<RecordingModel>(self);
  inputModel_ = std::make_unique<InputModel>(self);
  elevationModel_ = std::make_unique<ElevationModel>();
  cmFileModel_ = std::make_unique<CmFileModel>(this);
  textureModel_ = std::make_unique<TextureModel>(self);
  shortcutModel_ = std::make_unique<ShortcutModel>(self);
  recentPeersModel_ = std::make_unique<Peers>(platform(), nullptr, QStringLiteral("load_recent_peers"),
                                              QStringLiteral("recent peer"));
  favoritePeersModel_ = std::make_unique<Peers>(platform(), nullptr, QStringLiteral("load_fav_peers"),
                                                QStringLiteral("fav peer"));
  lanPeersModel_ = std::make_unique<Peers>(platform(), nullptr, QStringLiteral("load_lan_peers"),
                                           QStringLiteral("discovered peer"));
}

std::shared_ptr<PixelbufferTexturePlugin> FFI::pixelbufferTextures() const {
  if (ownPixelbuffer_) return ownPixelbuffer_;
  return std::shared_ptr<PixelbufferTexturePlugin>(std::shared_ptr<void>(), env_.pixelbufferTextures);
}

std::shared_ptr<GpuTexturePlugin> FFI::gpuTextures() const {
  if (ownGpu_) return ownGpu_;
  return std::shared_ptr<GpuTexturePlugin>(std::shared_ptr<void>(), env_.gpuTextures);
}

FFI::~FFI() {
  // No item of this session may reach the models while they go.
  stream_.cancel();
}

DialogManager& FFI::dialogs() {
  if (!dialogManager_) {
    const DialogManagerFactory& make = env_.makeDialogs ? env_.makeDialogs : defaultBundleDialogViews().makeDialogs;
    if (!make) qFatal("No dialog manager: the view layer installs one when it loads");
    dialogManager_ = make(env_);
  }
  return *dialogManager_;
}

void FFI::start(StartArgs a) {
  closed = false;
  if (a.isFileTransfer) {
    connType = ConnType::fileTransfer;
  } else if (a.isViewCamera) {
    connType = ConnType::viewCamera;
  } else if (a.isPortForward) {
    connType = ConnType::portForward;  // an RDP tunnel too
  } else if (a.isTerminal) {
    connType = ConnType::terminal;
  } else {
    chatModel_->resetClientMode();
    connType = ConnType::defaultConn;
    canvasModel_->id = a.id;
    cursorModel_->peerId = a.id;
  }
  auto& core = platform().bind();
  if (!a.tabWindowId) {
    (void)core.sessionAddSync(sessionId, a.id, a.isFileTransfer, a.isViewCamera, a.isPortForward, a.isRdp,
                              a.isTerminal, a.switchUuid, a.forceRelay, a.password, a.isSharedPassword, a.connToken,
                              a.loginMethod);
  } else if (a.display) {
    if (!a.displays) {
      qCDebug(lcSession).noquote() << QStringLiteral(
                                          "Unreachable, failed to add existed session to %1, the displays is null while "
                                          "display is %2")
                                          .arg(a.id)
                                          .arg(*a.display);
      return;
    }
    const QString result = core.sessionAddExistedSync(a.id, sessionId, *a.displays, a.isViewCamera);
    if (!result.isEmpty()) {
      qCDebug(lcSession).noquote()
          << QStringLiteral("Unreachable, failed to add existed session to %1, %2").arg(a.id, result);
      return;
    }
    ffiModel_->pi().currentDisplay = *a.display;
  }
  if (connType == ConnType::defaultConn || connType == ConnType::viewCamera)
    textureModel_->updateCurrentDisplay(a.display.value_or(0));
  auto trackpad = inputModel_->updateTrackpadSpeed();
  (void)trackpad;

  auto stream = (a.tabWindowId && a.display && a.displays)
                    ? core.sessionStartWithDisplays(sessionId, a.id, *a.displays)
                    : core.sessionStart(sessionId, a.id);
  imageModel_->updateUserTextureRender();
  hasGpuTextureRender_ = core.mainHasGpuTextureRender();
  restoreStarted_ = false;
  tabWindowId_ = a.tabWindowId;
  startDisplay_ = a.display;
  const QString peerId = a.id;
  stream_ = stream.listen([self = QPointer<FFI>(this)](bridge::EventToUI item) {
    if (self) self->handleStreamItem(std::move(item));
  });
  id = peerId;
}

void FFI::handleStreamItem(bridge::EventToUI item) {
  if (closed) {
    // Still acknowledged: after a moved tab the core session goes on under this session id, and
    // an unacknowledged frame would hold its display back in the new window.
    if (const auto* rgba = item.rgba()) {
      try {
        platform().nextRgba(sessionId, rgba->field0);
      } catch (const std::exception& error) {
        qCDebug(lcSession) << "session_next_rgba failed:" << error.what();
      }
    }
    return;
  }
  if (tabWindowId_ && !restoreStarted_) {
    restoreStarted_ = true;
    const int window = *tabWindowId_;
    const bool closeOld = !startDisplay_.has_value();
    QTimer::singleShot(0, this, [self = QPointer<FFI>(this), window, closeOld] {
      if (!self) return;
      auto restore = restoreMovedTab(self, window, self->id, closeOld);
      (void)restore;
    });
  }
  // Each item is its own task: the work of several items interleaves at its waits.
  auto work = itemWork(QPointer<FFI>(this), std::move(item));
  (void)work;
}

QCoro::Task<void> FFI::itemWork(QPointer<FFI> self, bridge::EventToUI item) {
  // Nobody awaits an item's task: its failure ends here, in the log.
  try {
    auto work = itemWorkUnguarded(self, std::move(item));
    co_await work;
  } catch (const std::exception& error) {
    qCDebug(lcSession).noquote() << QStringLiteral("session item failed: ") + QString::fromUtf8(error.what());
  }
}

QCoro::Task<void> FFI::itemWorkUnguarded(QPointer<FFI> self, bridge::EventToUI item) {
  if (!self) co_return;
  if (const auto* event = item.event()) {
    if (event->field0 == QLatin1String("close")) {
      self->closed = true;
      qCDebug(lcSession) << "Exit session event loop";
      co_return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(event->field0.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      qCDebug(lcSession).noquote() << QStringLiteral("json.decode fail1(): %1, %2")
                                          .arg(error.error != QJsonParseError::NoError ? error.errorString()
                                                                                       : QStringLiteral("not an object"),
                                               event->field0);
      co_return;
    }
    auto handled = self->ffiModel_->dispatch(doc.object(), self->sessionId, self->id);
    co_await handled;
  } else if (const auto* rgba = item.rgba()) {
    auto pulled = rgbaWork(self, rgba->field0);
    co_await pulled;
  } else if (const auto* texture = item.texture()) {
    qCDebug(lcSession).noquote() << QStringLiteral("EventToUI_Texture display:%1, gpuTexture:%2")
                                        .arg(texture->field0)
                                        .arg(texture->field1 ? QStringLiteral("true") : QStringLiteral("false"));
    if (!texture->field1 || self->hasGpuTextureRender_) {
      self->textureModel_->setTextureType(static_cast<int>(texture->field0), texture->field1);
      auto first = self->onEvent2UIRgba();
      (void)first;
    } else {
      qCDebug(lcSession) << "the gpuTexture is not supported.";
    }
  } else if (const auto* cursor = item.cursor()) {
    auto handled = self->ffiModel_->handleCursorData(*cursor);
    co_await handled;
  }
}

QCoro::Task<void> FFI::rgbaWork(QPointer<FFI> self, uint64_t display) {
  PlatformFFI& core = self->platform();
  const bridge::SessionId sid = self->sessionId;
  const int index = static_cast<int>(display);
  int width = 0;
  int height = 0;
  if (const auto rect = self->ffiModel_->pi().getDisplayRect(index)) {
    width = static_cast<int>(rect->width());
    height = static_cast<int>(rect->height());
  }
  uint64_t size = 0;
  // A failed acknowledgement is logged: the frame, once copied, is still shown.
  const bridge::FrameCalls calls{
      [&core, &size](const bridge::SessionId& s, uint64_t d) { return size = core.getRgbaSize(s, d); },
      [&core, &sid, &size](const char*, int32_t d) -> const uint8_t* {
        const auto bytes = core.getRgba(sid, d, static_cast<int64_t>(size));
        return bytes ? reinterpret_cast<const uint8_t*>(bytes->data()) : nullptr;
      },
      [&core](const bridge::SessionId& s, uint64_t d) {
        try {
          core.nextRgba(s, d);
        } catch (const std::exception& error) {
          qCDebug(lcSession).noquote() << QStringLiteral("session_next_rgba failed: ") +
                                              QString::fromUtf8(error.what());
        }
      },
  };
  std::optional<QCoro::Task<void>> shown;
  bridge::FramePull pulled = bridge::FramePull::NoFrame;
  try {
    pulled = bridge::pullFrame(calls, sid, display, width, height, [&](const bridge::FrameView& view) {
      auto first = self->onEvent2UIRgba();
      (void)first;
      // onRgba copies the frame before it returns to the pull, which then acknowledges it; a
      // frame it cannot decode it logs and clears itself.
      shown.emplace(self->imageModel_->onRgba(index, QByteArrayView(view.data, static_cast<qsizetype>(view.size))));
      return true;
    });
  } catch (const std::exception& error) {
    qCDebug(lcSession).noquote() << QStringLiteral("frame of display %1 not fetched: ").arg(display) +
                                        QString::fromUtf8(error.what());
    co_return;
  }
  if (pulled == bridge::FramePull::SizeMismatch) {
    auto first = self->onEvent2UIRgba();
    (void)first;
    shown.emplace(self->imageModel_->onDroppedRgba(index, size));
  }
  if (!shown) co_return;
  co_await *shown;
  if (self) emit self->frameHandled(index);
}

QCoro::Task<void> FFI::onEvent2UIRgba() {
  FfiModel& m = *ffiModel_;
  if (m.waitForImageDialogShow.value()) {
    m.waitForImageDialogShow.set(false);
    m.waitForImageTimer.stop();
    clearWaitingForImage(dialogs(), sessionId);
  }
  if (!m.waitForFirstImage.value()) co_return;
  m.waitForFirstImage.set(false);
  auto work = firstImageWork(QPointer<FFI>(this));
  co_await work;
}

QCoro::Task<void> FFI::firstImageWork(QPointer<FFI> self) {
  std::exception_ptr failure;
  try {
    FfiModel& m = *self->ffiModel_;
    m.pendingMonitorRestoreTimer.stop();
    m.resetRestartReconnectState();
    self->dialogs().dismissAll();
    auto viewStyle = self->canvasModel_->updateViewStyle();
    co_await viewStyle;
    if (self) {
      auto scrollStyle = self->canvasModel_->updateScrollStyle();
      co_await scrollStyle;
    }
    if (self) {
      auto edge = self->canvasModel_->initializeEdgeScrollEdgeThickness();
      co_await edge;
    }
    if (self) {
      const auto callbacks = self->imageModel_->callbacksOnFirstImage();
      for (const auto& callback : callbacks) callback(self->id);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) self->applyPendingMonitorRestore();
  if (failure) std::rethrow_exception(failure);
}

void FFI::applyPendingMonitorRestore() {
  FfiModel& m = *ffiModel_;
  const std::optional<int> value = m.pendingMonitorRestore;
  m.pendingMonitorRestoreTimer.stop();
  m.pendingMonitorRestore.reset();
  if (!value || closed) return;
  const int count = static_cast<int>(m.pi().displays().size());
  if (!((*value == -1 && count > 0) || (*value >= 0 && *value < count))) return;
  // The restore is the session's own choice, not the user's: it records nothing.
  auto restore = openMonitorInTheSameTab(QPointer<FFI>(this), *value, false, false);
  (void)restore;
}

QCoro::Task<void> openMonitorInTheSameTab(QPointer<FFI> bundle, int display, bool recordSelection,
                                          bool updateCursorPos) {
  if (!bundle || !bundle->platform().isBound()) co_return;
  FfiModel& m = bundle->ffiModel();
  const PeerInfo& pi = m.pi();
  if (recordSelection) {
    m.lastSelectedDisplay = display;
    m.cancelPendingMonitorRestore();
  }
  QList<int32_t> displays;
  if (display == -1) {
    for (int i = 0; i < pi.displays().size(); ++i) displays << i;
  } else {
    displays << display;
  }
  // Leaving the all-displays picture: the next frame is a first image again.
  if (pi.currentDisplay == -1 && display != -1) bundle->imageModel().disposeImage();
  const bridge::SessionId sid = bundle->sessionId;
  const QString peerId = bundle->id;
  try {
    auto switched = bundle->platform().bind().sessionSwitchDisplay(sid, displays);
    co_await switched;
  } catch (const std::exception& e) {
    qCWarning(lcSession).noquote() << QStringLiteral("session_switch_display failed: ") + QString::fromUtf8(e.what());
    co_return;
  }
  if (!bundle || bundle->closed) co_return;
  bundle->ffiModel().switchToNewDisplay(display, sid, peerId, updateCursorPos);
}

QCoro::Task<void> FFI::restoreMovedTab(QPointer<FFI> self, int tabWindowId, QString peerId, bool closeOld) {
  if (!self) co_return;
  std::optional<QString> answer;
  if (self->env_.callWindow) {
    const QString argument = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("id"), peerId}, {QStringLiteral("close"), closeOld}})
            .toJson(QJsonDocument::Compact));
    auto asked = self->env_.callWindow(tabWindowId, QStringLiteral("get_cached_session_data"), argument);
    answer = co_await asked;
  }
  if (!self) co_return;
  if (!answer) {
    qCDebug(lcSession) << "Unreachable, the cached data is empty.";
    co_return;
  }
  const auto data = CachedPeerData::fromString(*answer);
  if (!data) {
    qCDebug(lcSession) << "Unreachable, the cached data cannot be decoded.";
    co_return;
  }
  self->ffiModel_->setPermissions(data->permissions);
  auto replayed = self->ffiModel_->handleCachedPeerData(*data, peerId);
  co_await replayed;
  if (!self) co_return;
  auto& core = self->platform().bind();
  const bridge::SessionId sid = self->sessionId;
  const PeerInfo& pi = self->ffiModel_->pi();
  QList<uint64_t> refresh;
  if (pi.currentDisplay == -1) {
    for (int i = 0; i < pi.displays().size(); ++i) refresh.append(static_cast<uint64_t>(i));
  } else {
    refresh.append(static_cast<uint64_t>(pi.currentDisplay));
  }
  for (uint64_t d : refresh) {
    auto refreshed = core.sessionRefresh(sid, d);
    co_await refreshed;
    if (!self) co_return;
  }
  auto init = core.sessionRequestNewDisplayInitMsgs(sid, static_cast<uint64_t>(std::max(0, self->ffiModel_->pi().currentDisplay)));
  co_await init;
}

QCoro::Task<void> FFI::close(bool closeSession) {
  QPointer<FFI> self(this);
  closed = true;
  chatModel_->close();
  for (auto& [terminalId, terminal] : terminalModels_) terminal->dispose();
  terminalModels_.clear();
  if (imageModel_->image()) {
    const PeerInfo& pi = ffiModel_->pi();
    const auto rect = pi.getDisplayRect(pi.currentDisplay);
    const double originX = rect ? rect->x() : 0;
    const double originY = rect ? rect->y() : 0;
    auto stored = setCanvasConfig(*this, pi.currentDisplay, cursorModel_->x - originX, cursorModel_->y - originY,
                                  canvasModel_->x(), canvasModel_->y(), canvasModel_->scale());
    co_await stored;
    if (!self) co_return;
  }
  imageModel_->clearCallbacksOnFirstImage();
  shortcutModel_->clear();
  auto dropped = imageModel_->update(std::nullopt);
  co_await dropped;
  if (!self) co_return;
  cursorModel_->clear();
  ffiModel_->clear();
  canvasModel_->clear();
  inputModel_->resetModifiers();
  inputModel_->disposeRelativeMouseMode();
  inputModel_->disposeSideButtonTracking();
  if (closeSession) {
    try {
      auto ended = platform().bind().sessionClose(sessionId);
      co_await ended;
    } catch (const std::exception& error) {
      qCDebug(lcSession) << "session_close failed:" << error.what();
    }
    if (!self) co_return;
  }
  // Nothing of the closed session reaches the models from here on.
  stream_.cancel();
  qCDebug(lcSession).noquote() << QStringLiteral("model %1 closed").arg(id);
  id.clear();
}

void FFI::login(const QString& osUsername, const QString& osPassword, const bridge::SessionId& sid,
                const QString& password, bool remember) {
  auto sent = platform().bind().sessionLogin(sid, osUsername, osPassword, password, remember);
  (void)sent;
}

void FFI::send2FA(const bridge::SessionId& sid, const QString& code, bool trustThisDevice) {
  auto sent = platform().bind().sessionSend2Fa(sid, code, trustThisDevice);
  (void)sent;
}

void FFI::registerTerminalModel(int terminalId, TerminalModel* model) {
  qCDebug(lcSession).noquote() << QStringLiteral("[FFI] Registering terminal model for terminal %1").arg(terminalId);
  terminalModels_[terminalId] = model;
}

void FFI::unregisterTerminalModel(int terminalId) {
  qCDebug(lcSession).noquote() << QStringLiteral("[FFI] Unregistering terminal model for terminal %1").arg(terminalId);
  terminalModels_.erase(terminalId);
}

void FFI::routeTerminalResponse(const QJsonObject& event) {
  const auto it = terminalModels_.find(TerminalModel::getTerminalIdFromEvt(event));
  if (it != terminalModels_.end()) it->second->handleTerminalResponse(event);
}

QCoro::Task<void> setCanvasConfig(FFI& bundle, int currentDisplay, double xCursor, double yCursor, double xCanvas,
                                  double yCanvas, double scale) {
  // Reals keep a fraction part in the text, so a reader tells them from integers.
  const auto real = realText;
  const QString text = QStringLiteral("{\"xCursor\":%1,\"yCursor\":%2,\"xCanvas\":%3,\"yCanvas\":%4,\"scale\":%5,"
                                      "\"currentDisplay\":%6}")
                           .arg(real(xCursor), real(yCursor), real(xCanvas), real(yCanvas), real(scale),
                                QString::number(currentDisplay));
  auto stored = bundle.platform().bind().sessionSetOvrinOption(bundle.sessionId, QStringLiteral("canvas"), text);
  co_await stored;
}

QCoro::Task<void> initializeCursorAndCanvas(QPointer<FFI> bundle) {
  if (!bundle) co_return;
  const auto& rect = bundle->ffiModel().rect;
  bundle->cursorModel().updateDisplayOrigin(rect ? rect->left() : 0, rect ? rect->top() : 0);
}

void clearWaitingForImage(DialogManager& dialogManager, const bridge::SessionId& sessionId) {
  dialogManager.dismissByTag(sessionId.text() + QStringLiteral("-waiting-for-image"));
}

}  // namespace kestrine::ui::model
