#include "utils/native_model.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QSysInfo>

#include <stdexcept>

#include "generated_bridge/bridge_errors.h"

Q_LOGGING_CATEGORY(lcFfi, "kestrine.ui.ffi")

namespace kestrine::ui {

namespace {

constexpr int64_t kMaxFrameLength = (int64_t{1} << 62) - 1;

QString errorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

}  // namespace

PlatformServices PlatformServices::system() {
  PlatformServices s;
  s.documentsDir = [](QString* error) {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() && error) *error = QStringLiteral("the platform has no documents location");
    return dir;
  };
  s.computerName = [] { return QSysInfo::machineHostName(); };
  s.systemGuid = [] { return QString::fromUtf8(QSysInfo::machineUniqueId()); };
  s.localeName = [] { return QLocale::system().name(); };
  return s;
}

PlatformFFI::PlatformFFI(int windowId, PlatformServices services, QObject* parent)
    : QObject(parent), windowId_(windowId), services_(std::move(services)) {}

// Whoever owns the binding without an instance: its owed calls end while it is whole.
PlatformFFI::~PlatformFFI() { endOwedCalls(); }

void PlatformFFI::endOwedCalls() {
  if (ffiBind_) ffiBind_->platform().endOwedCalls();
}

QCoro::Task<void> PlatformFFI::init(QString appType) {
  if (initStarted_) {
    qCWarning(lcFfi).noquote() << "initializing FFI twice is ignored:" << appType;
    co_return;
  }
  initStarted_ = true;
  appType_ = appType;
  qCInfo(lcFfi).noquote() << QStringLiteral("initializing FFI ") + appType_;
  try {
    // A core without the frame function still serves every call; only frames are unavailable
    // (getRgba answers nothing), so its absence must not cost the window its binding.
    QString lookupError;
    frameFetcher_ = reinterpret_cast<FrameFetcher>(services_.lookup("session_get_rgba", &lookupError));
    if (!frameFetcher_) qCWarning(lcFfi).noquote() << QStringLiteral("session_get_rgba not found: ") + lookupError;

    QString dirError;
    documentsDir_ = services_.documentsDir ? services_.documentsDir(&dirError) : QString();
    if (documentsDir_.isEmpty()) {
      qCWarning(lcFfi).noquote() << QStringLiteral("Failed to get documents directory: ") + dirError;
    }

    try {
      ffiBind_ = bridge::KestrineImpl::create(bindingRecord_, services_.lookup);
    } catch (const std::exception& e) {
      bindingError_ = QString::fromUtf8(e.what());
      emit bindingFailed(bindingError_);
      throw;
    }

    if (isMain()) {
      // Not awaited: the URL-link server runs beside the rest of the start.
      auto server = ffiBind_->mainStartIpcUrlServer();
      (void)server;
    }
    openGlobalEventStream();

    const QString name = services_.computerName ? services_.computerName() : QString();
    const QString guid = services_.systemGuid ? services_.systemGuid() : QString();
    qCInfo(lcFfi).noquote() << QStringLiteral("_appType:") + appType_ + QStringLiteral(",info1-id:") + guid +
                                   QStringLiteral(",info2-name:") + name + QStringLiteral(",dir:") + documentsDir_;

    if (appType_ == QStringLiteral("cm")) {
      auto cmInit = ffiBind_->cmInit();
      co_await std::move(cmInit);
    }
    auto deviceId = ffiBind_->mainDeviceId(guid);
    co_await std::move(deviceId);
    auto deviceName = ffiBind_->mainDeviceName(name);
    co_await std::move(deviceName);
    auto homeDir = ffiBind_->mainSetHomeDir();  // the catalogue fixes the empty home directory
    co_await std::move(homeDir);
    auto mainInit = ffiBind_->mainInit(documentsDir_);
    co_await std::move(mainInit);
  } catch (const std::exception& e) {
    qCWarning(lcFfi).noquote() << QStringLiteral("initialize failed: ") + QString::fromUtf8(e.what());
  }
}

bridge::KestrineImpl& PlatformFFI::bind() {
  if (!ffiBind_) {
    throw bridge::BindingError(bindingError_.isEmpty() ? QStringLiteral("The core binding is not initialized")
                                                       : QStringLiteral("The core binding failed: ") + bindingError_);
  }
  return *ffiBind_;
}

const QString& PlatformFFI::localeName() {
  if (!localeName_) localeName_ = services_.localeName ? services_.localeName() : QLocale::system().name();
  return *localeName_;
}

PlatformFFI::Named* PlatformFFI::handlersOf(const QString& name) {
  for (Named& n : handlerRegistry_) {
    if (n.name == name) return &n;
  }
  return nullptr;
}

bool PlatformFFI::registerEventHandler(const QString& name, const QString& tag, EventHandler handler, bool replace) {
  qCDebug(lcFfi).noquote() << QStringLiteral("registerEventHandler ") + name + QLatin1Char(' ') + tag;
  Named* named = handlersOf(name);
  if (!named) named = &handlerRegistry_.emplace_back(Named{name, {}});
  for (Tagged& t : named->handlers) {
    if (t.tag == tag) {
      if (!replace) return false;
      t.handler = std::move(handler);
      return true;
    }
  }
  named->handlers.push_back(Tagged{tag, std::move(handler)});
  return true;
}

void PlatformFFI::unregisterEventHandler(const QString& name, const QString& tag) {
  qCDebug(lcFfi).noquote() << QStringLiteral("unregisterEventHandler ") + name + QLatin1Char(' ') + tag;
  if (Named* named = handlersOf(name)) {
    std::erase_if(named->handlers, [&](const Tagged& t) { return t.tag == tag; });
  }
}

void PlatformFFI::setEventCallback(EventHandler fallback) { fallbackHandler_ = std::move(fallback); }

QCoro::Task<bool> PlatformFFI::tryHandle(QJsonObject event) {
  if (!event.contains(QStringLiteral("name"))) co_return false;
  const Named* named = handlersOf(event.value(QStringLiteral("name")).toString());
  if (!named || named->handlers.empty()) co_return false;
  // A copy: handlers may register or remove others while this walk waits. Nothing of `this` is
  // touched after the first wait, so a window closing meanwhile is harmless.
  const std::vector<Tagged> handlers = named->handlers;
  for (const Tagged& t : handlers) {
    auto done = t.handler(event);
    co_await std::move(done);
  }
  co_return true;
}

QCoro::Task<void> PlatformFFI::dispatchGlobalEvent(QPointer<PlatformFFI> self, QString text) {
  try {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) throw std::runtime_error(parseError.errorString().toStdString());
    if (!doc.isObject()) throw std::runtime_error("the event is not a JSON object");
    if (!self) co_return;
    const QJsonObject event = doc.object();
    auto handled = self->tryHandle(event);
    if (co_await std::move(handled)) co_return;
    if (!self || !self->fallbackHandler_) co_return;
    const EventHandler fallback = self->fallbackHandler_;
    auto done = fallback(event);
    co_await std::move(done);
  } catch (...) {
    qCWarning(lcFfi).noquote() << QStringLiteral("json.decode fail(): ") + errorText(std::current_exception());
  }
}

QString PlatformFFI::globalStreamAppType() const {
  if (appType_ == QStringLiteral("remote")) return QStringLiteral("remote,") + QString::number(windowId_);
  return appType_;
}

void PlatformFFI::openGlobalEventStream() {
  auto stream = ffiBind_->startGlobalEventStream(globalStreamAppType());
  // Each event gets its own task, started at once: a handler that waits does not hold back the next.
  globalEvents_ = stream.listen([self = QPointer<PlatformFFI>(this)](QString item) {
    auto task = dispatchGlobalEvent(self, std::move(item));
    (void)task;
  });
}

uint64_t PlatformFFI::getRgbaSize(const bridge::SessionId& session, uint64_t display) {
  return bind().sessionGetRgbaSize(session, display);
}

std::optional<QByteArrayView> PlatformFFI::getRgba(const bridge::SessionId& session, int32_t display, int64_t length) {
  if (!frameFetcher_) return std::nullopt;
  const QByteArray sessionText = session.text().toUtf8();  // NUL-terminated, freed on return
  const uint8_t* data = frameFetcher_(sessionText.constData(), display);
  if (!data) return std::nullopt;
  if (length < 0 || length > kMaxFrameLength) {
    throw std::invalid_argument("length must be in the range [0, 4611686018427387903].");
  }
  return QByteArrayView(data, static_cast<qsizetype>(length));
}

void PlatformFFI::nextRgba(const bridge::SessionId& session, uint64_t display) {
  bind().sessionNextRgba(session, display);
}

void PlatformFFI::registerGpuTexture(const bridge::SessionId& session, uint64_t display, uint64_t address) {
  bind().sessionRegisterGpuTexture(session, display, address);
}

void PlatformFFI::registerPixelbufferTexture(const bridge::SessionId& session, uint64_t display, uint64_t address) {
  bind().sessionRegisterPixelbufferTexture(session, display, address);
}

QString PlatformFFI::translate(const QString& name, const QString& locale) { return bind().translate(name, locale); }

}  // namespace kestrine::ui
