#include "models/terminal_model.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <exception>
#include <limits>
#include <stdexcept>

#include "models/input_modifier_utils.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/model_log.h"
#include "models/terminal_events.h"
#include "models/terminal_mouse_handler_input.h"
#include "utils/native_model.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::model {

using namespace std::chrono_literals;

namespace {

const QString kCrLf = QStringLiteral("\r\n");

void logLine(const QString& line) { qCDebug(lcSession).noquote() << QStringLiteral("[TerminalModel] ") + line; }

QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// Input, resizes and other calls the model does not wait for: their failures are only logged.
QCoro::Task<> logFailure(QCoro::Task<void> call, QString prefix) {
  try {
    co_await std::move(call);
  } catch (...) {
    logLine(prefix + errorText(std::current_exception()));
  }
}

}  // namespace

TerminalModel::TerminalModel(FFI& bundle, int terminalId, Options options)
    : bundle_(&bundle),
      peerId_(bundle.id),
      terminalId_(terminalId),
      windowId_(options.windowId),
      frameScheduler_(std::move(options.frameScheduler)) {
  QPointer<TerminalModel> self(this);
  terminal_ = std::make_unique<KestrineTerminal>(
      std::move(options.emulator), [this] { return clipboardPermission(); },
      [self](const QString& text) {
        if (self && self->onBlockedWrite) self->onBlockedWrite(text);
      },
      [self](const QString& text) {
        if (self && self->onWritten) self->onWritten(text);
      },
      std::move(options.clipboardWriter));
  terminalController_ = std::make_unique<terminal::TerminalController>();
  // Wheel turns in the alternate screen reach the program with the protocol's codes.
  terminal_->emulator().setMouseHandler(std::make_shared<WheelButtonFixMouseHandler>());
  terminal_->emulator().setOutputCallback([this](const QString& text) {
    if (!suppressingOutput_) _handleInput(text);
  });
  terminal_->emulator().setResizeCallback(
      [this](int columns, int rows, int cellWidth, int cellHeight) { handleResize(columns, rows, cellWidth, cellHeight); });
}

TerminalModel::~TerminalModel() {
  dispose();
  if (bundle_) {
    const auto& models = bundle_->terminalModels();
    const auto it = models.find(terminalId_);
    if (it != models.end() && it->second == this) bundle_->unregisterTerminalModel(terminalId_);
  }
}

void TerminalModel::notify() {
  if (!disposed_) emit changed();
}

TerminalClipboardWritePermission TerminalModel::clipboardPermission() const {
  bool clipboardAllowed = false;
  QString option;
  if (bundle_) {
    const auto& permissions = bundle_->ffiModel().permissions();
    clipboardAllowed = !permissions.contains(QStringLiteral("clipboard")) || permissions.value(QStringLiteral("clipboard"));
    option = bundle_->platform().bind().mainGetLocalOption(QStringLiteral("allow-terminal-clipboard-write"));
  }
  return terminalClipboardWritePermission(option, static_cast<bool>(onBlockedWrite), clipboardAllowed);
}

// ---- opening and closing ----

void TerminalModel::onReady() {
  if (disposed_ || !bundle_) return;
  bundle_->dialogs().dismissAll();
  [](QPointer<TerminalModel> self, bool force) -> QCoro::Task<> {
    try {
      auto open = self->openTerminal(force);
      co_await std::move(open);
    } catch (...) {
      logLine(QStringLiteral("Error opening terminal: ") + errorText(std::current_exception()));
    }
  }(this, opened_);
}

QCoro::Task<> TerminalModel::openTerminal(bool force) {
  QPointer<TerminalModel> self(this);
  if ((opened_ && !force) || disposed_ || !bundle_) co_return;
  const auto& emulator = terminal_->emulator();
  const int rows = emulator.viewHeight() < 1 ? 24 : emulator.viewHeight();
  const int cols = emulator.viewWidth() < 1 ? 80 : emulator.viewWidth();
  openedSize_ = {cols, rows};
  logLine(QStringLiteral("Opening terminal %1, sessionId: %2, size: %3x%4")
              .arg(terminalId_)
              .arg(bundle_->sessionId.text())
              .arg(cols)
              .arg(rows));
  bool timedOut = false;
  try {
    auto open = utils::withTimeout(
        bundle_->clock(),
        bundle_->platform().bind().sessionOpenTerminal(bundle_->sessionId, terminalId_, static_cast<uint32_t>(rows),
                                                       static_cast<uint32_t>(cols)),
        5s);
    const auto opened = co_await std::move(open);
    timedOut = !opened;
    if (timedOut) throw std::runtime_error("sessionOpenTerminal timed out after 5 seconds");
    logLine(QStringLiteral("sessionOpenTerminal called successfully"));
  } catch (...) {
    logLine(QStringLiteral("Error calling sessionOpenTerminal: ") + errorText(std::current_exception()));
    if (timedOut && self) self->_writeToTerminal(QStringLiteral("Failed to open terminal: Connection timeout") + kCrLf);
  }
}

QCoro::Task<> TerminalModel::closeTerminal() {
  QPointer<TerminalModel> self(this);
  if (!opened_ || !bundle_) co_return;
  try {
    auto close = utils::withTimeout(
        bundle_->clock(), bundle_->platform().bind().sessionCloseTerminal(bundle_->sessionId, terminalId_), 3s);
    const auto closed = co_await std::move(close);
    if (!closed) throw std::runtime_error("sessionCloseTerminal timed out after 3 seconds");
    logLine(QStringLiteral("sessionCloseTerminal called successfully"));
  } catch (...) {
    logLine(QStringLiteral("Error calling sessionCloseTerminal: ") + errorText(std::current_exception()));
  }
  if (!self) co_return;
  opened_ = false;
  notify();
}

void TerminalModel::dispose() {
  if (disposed_) return;
  disposed_ = true;
  terminal_->emulator().setOutputCallback({});
  terminal_->emulator().setResizeCallback({});
  onResize = {};
  onClosed = {};
  onBlockedWrite = {};
  onWritten = {};
  isCtrlActive = {};
  onCtrlApplied = {};
  isAltActive = {};
  onAltApplied = {};
  inputBuffer_.clear();
  pendingOutput_.clear();
  pendingSuppress_.clear();
  pendingTotal_ = 0;
  viewReadyScheduled_ = false;
  suppressNextData_ = false;
}

// ---- events ----

void TerminalModel::handleTerminalResponse(const QJsonObject& event) {
  if (disposed_) return;
  const QString type = event.value(QLatin1String("type")).toString();
  const int id = getTerminalIdFromEvt(event);
  if (id != terminalId_) {
    logLine(QStringLiteral("Ignoring event for terminal %1 (not mine)").arg(id));
    return;
  }
  if (type == QLatin1String("opened")) {
    onOpened(event);
  } else if (type == QLatin1String("data")) {
    onData(event);
  } else if (type == QLatin1String("closed")) {
    _writeToTerminal(kCrLf + QStringLiteral("Terminal closed with exit code: %1").arg(getExitCodeFromEvt(event)) + kCrLf);
    opened_ = false;
    notify();
    if (onClosed) onClosed();
  } else if (type == QLatin1String("error")) {
    const QJsonValue message = event.value(QLatin1String("message"));
    const QString text = message.isString() ? message.toString() : QStringLiteral("Unknown error");
    _writeToTerminal(kCrLf + QStringLiteral("Terminal error: ") + text + kCrLf);
  }
}

void TerminalModel::onOpened(const QJsonObject& event) {
  const bool success = getSuccessFromEvt(event);
  const QJsonValue messageValue = event.value(QLatin1String("message"));
  const QString message = messageValue.isUndefined() || messageValue.isNull() ? QString() : terminalValueText(messageValue);
  const QJsonValue serviceId = event.value(QLatin1String("service_id"));
  logLine(QStringLiteral("Terminal opened response: success=%1, message=%2, service_id=%3")
              .arg(success ? QStringLiteral("true") : QStringLiteral("false"), message,
                   serviceId.isUndefined() ? QStringLiteral("null") : terminalValueText(serviceId)));
  if (!success) {
    _writeToTerminal(QStringLiteral("Failed to open terminal: ") + message + kCrLf);
    return;
  }
  opened_ = true;
  suppressNextData_ = event.value(QLatin1String("replay_terminal_output")).toBool(false) ||
                      message == QLatin1String("Reconnected to existing terminal with pending output");
  if (!viewReady_ && terminal_->emulator().viewWidth() > 0 && terminal_->emulator().viewHeight() > 0) _scheduleMarkViewReady();
  sendSizeChangedSinceOpen();
  [](QPointer<TerminalModel> self) -> QCoro::Task<> {
    try {
      auto send = _processBufferedInputAsync(self);
      co_await std::move(send);
    } catch (...) {
      logLine(QStringLiteral("Error processing buffered input: ") + errorText(std::current_exception()));
    }
    if (self) self->notify();
  }(this);
  restorePersistentSessions(event);
}

void TerminalModel::restorePersistentSessions(const QJsonObject& event) {
  const QJsonArray given = event.value(QLatin1String("persistent_sessions")).toArray();
  QJsonArray ids;
  QList<int> dropped;
  for (const QJsonValue& v : given) {
    const auto id = terminalInteger(v);
    if (!id || (bundle_ && bundle_->terminalModels().count(*id) != 0)) continue;
    // The peer names these; a sane few in a sane range, so it cannot make the window open tabs without end.
    if (*id < 1 || *id > kMaxRestoredSessionId || ids.size() >= kMaxRestoredSessions || ids.contains(*id)) {
      dropped << *id;
      continue;
    }
    ids.append(*id);
  }
  if (!dropped.isEmpty()) {
    QStringList text;
    for (int id : dropped) text << QString::number(id);
    logLine(QStringLiteral("Dropped persistent sessions out of range or over %1: %2")
                .arg(kMaxRestoredSessions)
                .arg(text.join(QStringLiteral(", "))));
  }
  if (ids.isEmpty() || !windowId_ || !bundle_ || !bundle_->env().callWindow) return;
  const QJsonObject arg{{QStringLiteral("peer_id"), peerId_}, {QStringLiteral("persistent_sessions"), ids}};
  auto told = bundle_->env().callWindow(*windowId_, QStringLiteral("restore_terminal_sessions"),
                                        QString::fromUtf8(QJsonDocument(arg).toJson(QJsonDocument::Compact)));
  (void)told;  // the window's handler opens the tabs in its own time
}

void TerminalModel::onData(const QJsonObject& event) {
  if (!event.contains(QLatin1String("data"))) return;
  const bool suppress = std::exchange(suppressNextData_, false);
  const QJsonValue data = event.value(QLatin1String("data"));
  try {
    QString text;
    if (data.isString()) {
      const QString given = data.toString();
      auto decoded = QByteArray::fromBase64Encoding(given.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
      bool ascii = true;
      for (const QChar c : given) ascii = ascii && c.unicode() < 128;
      // Qt's decoder passes a lone trailing character that no base64 text can end with.
      const bool base64 = decoded && ascii && given.size() % 4 != 1;
      text = base64 ? decoder_.decode(decoded.decoded) : given;
    } else if (data.isArray()) {
      const QJsonArray list = data.toArray();
      QByteArray bytes;
      bytes.reserve(list.size());
      for (const QJsonValue& b : list) bytes.append(static_cast<char>(b.toInt()));
      text = decoder_.decode(bytes);
    } else {
      logLine(QStringLiteral("Unknown data type: ") + terminalValueTypeName(data));
      return;
    }
    if (!text.isEmpty()) _writeToTerminal(text, suppress);
  } catch (...) {
    logLine(QStringLiteral("Failed to process terminal data: ") + errorText(std::current_exception()));
  }
}

// ---- output and view readiness ----

void TerminalModel::_writeToTerminal(const QString& text, bool suppressTerminalOutput) {
  if (viewReady_) {
    _writeTerminalChunk(text, suppressTerminalOutput);
    return;
  }
  if (disposed_) return;
  if (text.size() >= kMaxPendingOutput) {
    qsizetype from = text.size() - kMaxPendingOutput;
    // Never start the kept tail inside a surrogate pair.
    if (text.at(from).isLowSurrogate()) ++from;
    pendingOutput_ = QStringList{text.mid(from)};
    pendingSuppress_ = QList<bool>{suppressTerminalOutput};
    pendingTotal_ = pendingOutput_.front().size();
    return;
  }
  pendingOutput_.append(text);
  pendingSuppress_.append(suppressTerminalOutput);
  pendingTotal_ += text.size();
  while (pendingTotal_ > kMaxPendingOutput && pendingOutput_.size() >= 2) {
    pendingTotal_ -= pendingOutput_.front().size();
    pendingOutput_.removeFirst();
    pendingSuppress_.removeFirst();
  }
}

void TerminalModel::_writeTerminalChunk(const QString& text, bool suppress) {
  const bool previous = std::exchange(suppressingOutput_, suppress || suppressingOutput_);
  try {
    // A large event goes in slices: after each the view may paint a frame that is due, so a
    // flood of large events still shows steadily.
    qsizetype from = 0;
    while (from < text.size()) {
      qsizetype size = std::min(kWriteSlice, text.size() - from);
      // Never between the two halves of a surrogate pair.
      if (from + size < text.size() && text.at(from + size - 1).isHighSurrogate()) --size;
      terminal_->emulator().write(text.mid(from, size));
      from += size;
    }
  } catch (...) {
    suppressingOutput_ = previous;
    throw;
  }
  suppressingOutput_ = previous;
}

void TerminalModel::_scheduleMarkViewReady() {
  if (disposed_ || viewReady_ || viewReadyScheduled_) return;
  viewReadyScheduled_ = true;
  QPointer<TerminalModel> self(this);
  auto check = [self] {
    if (!self) return;
    self->viewReadyScheduled_ = false;
    if (self->disposed_ || self->viewReady_) return;
    const auto& emulator = self->terminal_->emulator();
    if (emulator.viewWidth() > 0 && emulator.viewHeight() > 0) self->_markViewReady();
  };
  if (frameScheduler_) {
    frameScheduler_(std::move(check));
  } else {
    QTimer::singleShot(0, this, std::move(check));
  }
}

void TerminalModel::_markViewReady() {
  if (viewReady_) return;
  viewReady_ = true;
  _flushOutputBuffer();
}

void TerminalModel::_flushOutputBuffer() {
  if (pendingOutput_.isEmpty()) return;
  logLine(QStringLiteral("Flushing %1 buffered chars (%2 chunks)").arg(pendingTotal_).arg(pendingOutput_.size()));
  const QStringList texts = std::exchange(pendingOutput_, {});
  const QList<bool> flags = std::exchange(pendingSuppress_, {});
  pendingTotal_ = 0;
  for (qsizetype i = 0; i < texts.size(); ++i) _writeTerminalChunk(texts[i], flags[i]);
}

// ---- input ----

void TerminalModel::_handleInput(const QString& text) {
  if (disposed_) return;
  const bool ctrl = isCtrlActive ? isCtrlActive() : false;
  const bool alt = isAltActive ? isAltActive() : false;
  const bool modifiersCount = (ctrl || alt) && input::shouldApplyTerminalInputModifiers(text);
  const QString payload = input::prepareTerminalInputPayload(text, alt, terminal_->emulator().bracketedPasteMode(), ctrl,
                                                             input::TerminalInputSource::keyboard);
  if (modifiersCount) {
    if (ctrl && onCtrlApplied) onCtrlApplied();
    if (alt && onAltApplied) onAltApplied();
  }
  _sendInputPayload(this, payload);
}

QCoro::Task<> TerminalModel::_sendInputPayload(QPointer<TerminalModel> self, QString payload) {
  if (!self || self->disposed_) co_return;
  // While held input is still being sent, newer input queues behind it so the peer gets it in order.
  if (!self->opened_ || self->sendingBuffered_) {
    if (!self->opened_) logLine(QStringLiteral("Terminal not opened yet, buffering input"));
    self->inputBuffer_.append(payload);
    co_return;
  }
  FFI* b = self->bundle_.data();
  if (b == nullptr) co_return;
  try {
    auto send = b->platform().bind().sessionSendTerminalInput(b->sessionId, self->terminalId_, payload);
    co_await std::move(send);
  } catch (...) {
    logLine(QStringLiteral("Error sending terminal input: ") + errorText(std::current_exception()));
  }
}

QCoro::Task<> TerminalModel::_processBufferedInputAsync(QPointer<TerminalModel> self) {
  if (!self || self->sendingBuffered_) co_return;
  self->sendingBuffered_ = true;
  while (self && !self->disposed_ && self->opened_ && !self->inputBuffer_.isEmpty()) {
    const QStringList texts = std::exchange(self->inputBuffer_, {});
    for (const QString& text : texts) {
      FFI* b = self ? self->bundle_.data() : nullptr;
      if (b == nullptr || self->disposed_) break;
      try {
        auto send = b->platform().bind().sessionSendTerminalInput(b->sessionId, self->terminalId_, text);
        co_await std::move(send);
      } catch (...) {
        logLine(QStringLiteral("Error sending buffered input: ") + errorText(std::current_exception()));
      }
    }
  }
  if (self) self->sendingBuffered_ = false;
}

// ---- size ----

void TerminalModel::sendSizeChangedSinceOpen() {
  // The open carried the size of its time; a view laid out since (a first tab opens before its
  // view has its real size) sent its resizes before "opened", when they could not be sent.
  const int cols = terminal_->emulator().viewWidth();
  const int rows = terminal_->emulator().viewHeight();
  if (cols < 1 || rows < 1 || !bundle_ || !openedSize_ || *openedSize_ == std::pair{cols, rows}) return;
  openedSize_ = {cols, rows};
  logLine(QStringLiteral("Sending the size changed since the open: %1x%2").arg(cols).arg(rows));
  logFailure(bundle_->platform().bind().sessionResizeTerminal(bundle_->sessionId, terminalId_, static_cast<uint32_t>(rows),
                                                               static_cast<uint32_t>(cols)),
             QStringLiteral("Error resizing terminal: "));
}

void TerminalModel::handleResize(int columns, int rows, int cellWidth, int cellHeight) {
  const QString figures =
      QStringLiteral("%1x%2 (pixel: %3x%4)").arg(columns).arg(rows).arg(cellWidth).arg(cellHeight);
  if (columns < 1 || rows < 1 || cellWidth < 1 || cellHeight < 1) {
    logLine(QStringLiteral("Invalid terminal dimensions: ") + figures);
    return;
  }
  logLine(QStringLiteral("Terminal resized to ") + figures);
  if (onResize) onResize(columns, rows, cellWidth, cellHeight);
  if (!viewReady_) _scheduleMarkViewReady();
  if (opened_ && bundle_) {
    logFailure(bundle_->platform().bind().sessionResizeTerminal(bundle_->sessionId, terminalId_,
                                                                 static_cast<uint32_t>(rows), static_cast<uint32_t>(columns)),
               QStringLiteral("Error resizing terminal: "));
  }
}

}  // namespace kestrine::ui::model
