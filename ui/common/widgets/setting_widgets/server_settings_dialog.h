// "ID/Relay Server": the ID, relay and API servers and the server key, checked through the core and
// stored together on OK; exported to and imported from the clipboard as one line of text. An
// import only fills the fields: nothing changes until the user confirms them with OK.
#pragma once

#include <QMargins>
#include <QString>

#include <array>
#include <functional>
#include <optional>

#include "models/server_config.h"

class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;

namespace kestrine::ui {
class OverlayDialogManager;
class PlatformFFI;
}  // namespace kestrine::ui

namespace kestrine::ui::settings {

// What the dialog needs of its window; the pointers must outlive the dialog's stores.
struct ServerSettingsEnv {
  PlatformFFI* ffi = nullptr;
  OverlayDialogManager* dialogs = nullptr;
  utils::AccountSession* account = nullptr;              // the logged-in user (UserModel); null: nobody
  std::function<QString(const QString&)> translate;      // unset: the dialog manager's
  std::function<std::optional<QString>()> readClipboard;  // unset: the system clipboard's plain text
  std::function<void(const QString&)> writeClipboard;     // unset: the system clipboard
  std::function<void(const QString&)> toast;              // unset: a 3 s toast over the dialogs' overlay
};

// Reads the stored options and opens the dialog with them (four empty fields when they cannot be
// read). `onSaved` runs after a successful OK, while the dialog's window is still there.
void showServerSettings(ServerSettingsEnv env, std::function<void()> onSaved);
void showServerSettingsWithValue(utils::ServerConfig config, ServerSettingsEnv env,
                                 std::function<void()> onSaved = {});

// One row: the label in a 120-point column, an 8-point gap, the field with its error line below
// (none for a null `error`). The field takes no autocorrection or suggestions.
QWidget* serverSettingsTextFormField(QLineEdit* field, const QString& label, QLabel* error, bool autofocus,
                                     QMargins padding = QMargins(8, 12, 8, 12));

// The four fields (ID, relay, API, key) and the three error lines (ID, relay, API) of a dialog.
struct ServerConfigFields {
  std::array<QLineEdit*, 4> fields{};
  std::array<QLabel*, 3> errors{};
};

struct ServerConfigButtons {
  QToolButton* importButton = nullptr;
  QToolButton* exportButton = nullptr;
};

// The paste (import) and copy (export) buttons of the title row. The fields must outlive them.
ServerConfigButtons ServerConfigImportExportWidgets(ServerConfigFields fields, const ServerSettingsEnv& env);

}  // namespace kestrine::ui::settings
