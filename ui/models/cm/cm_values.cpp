#include "models/cm/cm_values.h"

#include "models/json_read.h"

namespace kestrine::models {

InstallChoices decodeInstallOptions(const QString& text) {
  InstallChoices c;
  const auto object = json::parseObject(text);
  if (!object) return c;
  auto text_of = [&](const char* key) { return object->value(QLatin1String(key)).toString(); };
  c.startMenu = text_of("STARTMENUSHORTCUTS") != QLatin1String("0");
  c.desktopIcon = text_of("DESKTOPSHORTCUTS") != QLatin1String("0");
  c.printer = text_of("PRINTER") == QLatin1String("1");
  return c;
}

QString installOptionsText(const InstallChoices& choices) {
  QString out;
  if (choices.startMenu) out += QLatin1String(" startmenu");
  if (choices.desktopIcon) out += QLatin1String(" desktopicon");
  if (choices.printer) out += QLatin1String(" printer");
  return out;
}

}  // namespace kestrine::models
