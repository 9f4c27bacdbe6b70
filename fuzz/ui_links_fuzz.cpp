// Links and launch arguments anyone can hand the program: a link through its parts to launch
// switches and the session request they ask for, the launch plan of an instance, the redaction of
// passwords before a log, and the message a later start passes to the running program. The first
// byte picks the form; arguments are the lines of the rest.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "utils/launch.h"
#include "utils/uri_links.h"
#include "link_delivery.h"

namespace {

using namespace kestrine::ui;

size_t fromArgs(const QStringList& args) {
  size_t n = 0;
  if (const auto request = walkSwitches(args)) n += static_cast<size_t>(request->session.id.size());
  const LaunchPlan plan = parseLaunch(args);
  n += static_cast<size_t>(plan.error.size() + plan.windowArgs.size()) + plan.windowId.has_value();
  // Redaction replaces values, never drops or adds an argument.
  if (redactLaunchArgs(args).size() != args.size()) __builtin_trap();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  const QString text = QString::fromUtf8(bytes);
  size_t n = 0;
  switch (data[0] % 4) {
    case 0:
      if (const auto link = parseLink(text)) {
        n += link->query.size();
        if (const auto args = urlLinkToCmdArgs(*link)) n += fromArgs(*args);
      }
      n += static_cast<size_t>(redactLink(text).size());
      break;
    case 1:
      n += fromArgs(text.split(QLatin1Char('\n')));
      break;
    case 2:
      n += static_cast<size_t>(redactJsonArgs(text).size());
      n += static_cast<size_t>(desktopTabLabel(QStringLiteral("123456789"), QString(), text).size());
      break;
    case 3:
      if (const auto args = kestrine::host::decodeLinkMessage(bytes)) n += fromArgs(*args);
      break;
  }
  if (n == static_cast<size_t>(-1)) __builtin_trap();
  return 0;
}
