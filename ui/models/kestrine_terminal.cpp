#include "models/kestrine_terminal.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringDecoder>

#include "utils/terminal_emulator/vterm_terminal.h"
#include "models/model/model_log.h"
#include "models/terminal_copy_shortcut.h"

namespace kestrine::ui::model {

namespace {

void logRejection(const char* what) { qCInfo(lcSession).noquote() << QStringLiteral("[KestrineTerminal] ") + QLatin1String(what); }

const QRegularExpression& osc52Selection() {
  static const QRegularExpression pattern(QStringLiteral("^[cpqs0-7]*$"));
  return pattern;
}

}  // namespace

TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option, bool canAsk,
                                                                  bool clipboardAllowed) {
  if (!clipboardAllowed) return TerminalClipboardWritePermission::denied;
  if (option == QLatin1String("Y")) return TerminalClipboardWritePermission::allowed;
  if (option.isEmpty() && canAsk) return TerminalClipboardWritePermission::unconfigured;
  return TerminalClipboardWritePermission::denied;
}

KestrineTerminal::KestrineTerminal(std::unique_ptr<terminal::ITerminalEmulator> emulator, PermissionSource permission,
                                   TextRelay blockedWrite, TextRelay written, ClipboardWriter writer)
    : emulator_(emulator ? std::move(emulator)
                         : std::make_unique<terminal::VtermTerminal>(terminal::ITerminalEmulator::kMaxLines)),
      permission_(std::move(permission)),
      relays_(std::make_shared<Relays>(
          Relays{std::move(blockedWrite), std::move(written), writer ? std::move(writer) : ClipboardWriter(writeTerminalClipboard)})) {
  emulator_->setPrivateOscHook([this](const QString& command, const QStringList& args) { _handlePrivateOsc(command, args); });
  emulator_->setEraseSavedLinesHook([this] { eraseScrollbackOnly(); });
}

KestrineTerminal::~KestrineTerminal() {
  emulator_->setPrivateOscHook({});
  emulator_->setEraseSavedLinesHook({});
  *relays_ = Relays{};
}

void KestrineTerminal::_handlePrivateOsc(const QString& command, const QStringList& arguments) {
  if (command != QLatin1String("52")) return;
  if (arguments.size() != 2 || !osc52Selection().match(arguments[0]).hasMatch()) {
    logRejection("Rejected malformed OSC 52 command");
    return;
  }
  const QString& selection = arguments[0];
  if (arguments[1] == QLatin1String("?")) {
    logRejection("Rejected OSC 52 clipboard query");
    return;
  }
  const TerminalClipboardWritePermission permission =
      permission_ ? permission_() : TerminalClipboardWritePermission::denied;
  if (permission == TerminalClipboardWritePermission::denied) {
    logRejection("Rejected unauthorized OSC 52 write");
    return;
  }
  if (!selection.isEmpty() && !selection.contains(QLatin1Char('c'))) {
    logRejection("Ignored unsupported OSC 52 selection");
    return;
  }
  // An empty selection means the clipboard; other selections beside it are not kept.
  if (selection.contains(QRegularExpression(QStringLiteral("[^c]")))) logRejection("Ignored unsupported OSC 52 selections");
  const std::optional<QString> text = _decodeClipboardPayload(arguments[1]);
  if (!text) return;
  if (permission == TerminalClipboardWritePermission::unconfigured) {
    logRejection("Blocked OSC 52 write pending consent");
    if (relays_->blockedWrite) relays_->blockedWrite(*text);
    return;
  }
  _writeClipboard(relays_, *text);
}

std::optional<QString> KestrineTerminal::_decodeClipboardPayload(const QString& payload) {
  // Checked before decoding, so an oversized request costs no memory.
  if (payload.size() > kMaxOsc52EncodedChars) {
    logRejection("Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  bool ascii = true;
  for (const QChar c : payload) ascii = ascii && c.unicode() < 128;
  // Qt's decoder passes a lone trailing character that no base64 text can end with.
  if (!ascii || !decoded || payload.size() % 4 == 1) {
    logRejection("Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  if (decoded.decoded.size() > kMaxOsc52DecodedBytes) {
    logRejection("Rejected oversized OSC 52 payload");
    return std::nullopt;
  }
  // Strict: a malformed or cut-off sequence rejects the whole payload.
  QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = strict.decode(decoded.decoded);
  if (strict.hasError()) {
    logRejection("Rejected malformed OSC 52 payload");
    return std::nullopt;
  }
  return text;
}

QCoro::Task<> KestrineTerminal::_writeClipboard(std::shared_ptr<Relays> relays, QString text) {
  if (!relays->writer) co_return;
  auto write = relays->writer(text);
  const bool written = co_await std::move(write);
  if (written) {
    if (relays->written) relays->written(text);
    co_return;
  }
  logRejection("OSC 52 clipboard write requires interaction");
  if (relays->blockedWrite) relays->blockedWrite(text);
}

void KestrineTerminal::eraseScrollbackOnly() {
  const int excess = emulator_->lines().lineCount() - emulator_->viewHeight();
  if (excess > 0) emulator_->removeOldestLines(excess);
}

}  // namespace kestrine::ui::model
