// Typed values of the installation calls.
#pragma once

#include <QString>

namespace kestrine::models {

// ---- installation -------------------------------------------------------------------------

struct InstallChoices {
  bool startMenu = true;
  bool desktopIcon = true;
  bool printer = false;
  bool operator==(const InstallChoices&) const = default;
};

// The presets of the install page's boxes from the core's install options object.
InstallChoices decodeInstallOptions(const QString& text);
// " startmenu", " desktopicon", " printer" for the boxes that are on, in that order.
QString installOptionsText(const InstallChoices& choices);

}  // namespace kestrine::models
