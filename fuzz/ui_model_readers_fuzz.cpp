// Texts the App module's models read: a session's folder listings ("file_dir" values from the core),
// a server's /api/login-options list and a terminal's "terminal_response" events. The first byte picks the reader, the rest is the text
// (UTF-8). A reader answers a value or its error, never a crash.
#include <cstddef>
#include <cstdint>
#include <exception>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QString>

#include "models/file_model.h"
#include "models/login_options.h"
#include "models/terminal_events.h"
#include "models/terminal_model.h"

namespace {

using namespace kestrine::ui;

size_t run(uint8_t selector, const QString& text) {
  size_t n = 0;
  switch (selector % 3) {
    case 0: {
      const DecodedDirectory decoded = decodeDirectory(text);
      // A listing is either read whole or carries its error.
      if (decoded.directory.has_value() == !decoded.error.isEmpty()) __builtin_trap();
      if (decoded.directory && (!decoded.identified || decoded.directory->path != decoded.path)) __builtin_trap();
      if (decoded.directory) {
        for (const EntryPtr& e : decoded.directory->entries) n += static_cast<size_t>(e->name.size());
      }
      break;
    }
    case 1: {
      const QJsonArray list = QJsonDocument::fromJson(text.toUtf8()).array();
      try {
        n += static_cast<size_t>(oidcOptionsFromList(list).size());
      } catch (const std::exception&) {
        // A list that does not read is the caller's error to show.
      }
      break;
    }
    case 2: {
      using kestrine::ui::model::TerminalModel;
      const QJsonObject event = QJsonDocument::fromJson(text.toUtf8()).object();
      n += static_cast<size_t>(TerminalModel::getTerminalIdFromEvt(event) + TerminalModel::getExitCodeFromEvt(event)) +
           TerminalModel::getSuccessFromEvt(event);
      for (auto it = event.begin(); it != event.end(); ++it) {
        n += static_cast<size_t>(kestrine::ui::model::terminalValueText(it.value()).size() +
                                 kestrine::ui::model::terminalValueTypeName(it.value()).size()) +
             kestrine::ui::model::terminalInteger(it.value()).has_value();
      }
      break;
    }
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The readers log what they drop; a line per input would only slow the fuzzing down.
  static const bool quiet = (QLoggingCategory::setFilterRules(QStringLiteral("kestrine.*.debug=false")), true);
  (void)quiet;
  if (size < 1) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  if (run(data[0], text) == static_cast<size_t>(-1)) __builtin_trap();
  return 0;
}
