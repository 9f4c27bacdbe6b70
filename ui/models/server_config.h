// The four server settings: built, validated and stored, exported to and imported from one line
// of text.
#pragma once

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

#include "models/global/global_values.h"

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::utils {

using models::ServerConfig;

inline constexpr const char* kOptionIdServer = "custom-rendezvous-server";
inline constexpr const char* kOptionRelayServer = "relay-server";
inline constexpr const char* kOptionApiServer = "api-server";
inline constexpr const char* kOptionKey = "key";
// Shown after "API Server: " for an http:// address that is not on this machine.
inline constexpr const char* kInsecureApiServer = "plain http:// is allowed only for this machine; use https://";

// The four fields trimmed.
ServerConfig makeServerConfig(const QString& idServer, const QString& relayServer, const QString& apiServer,
                              const QString& key);
ServerConfig serverConfigFromOptions(const QMap<QString, QString>& options);
QString encodeServerConfig(const ServerConfig& config);
// A JSON object or an exported text; the fields are taken as they are.
std::optional<ServerConfig> decodeServerConfigText(const QString& text);

// What the server dialog offers: its four fields, its three error texts (id, relay, API) and a toast.
class ServerConfigForm {
 public:
  virtual ~ServerConfigForm() = default;
  virtual void setFields(const ServerConfig& config) = 0;
  virtual void setError(int index, const QString& text) = 0;
  virtual void showToast(const QString& text) = 0;
};

// The logged-in user, logged out when the API server changes under it.
class AccountSession {
 public:
  virtual ~AccountSession() = default;
  virtual QString userName() const = 0;
  virtual QCoro::Task<> logOut(QString apiServer) = 0;
};

// The four values trimmed and one trailing "/" taken off each of the three addresses.
ServerConfig cleanServerConfig(ServerConfig config);

// Checks a cleaned record as a store would (the ID and relay servers through the core, the API
// server's scheme) and writes the three error texts; stores nothing. `form` may be null.
QCoro::Task<bool> checkServerConfig(PlatformFFI& ffi, ServerConfigForm* form, const ServerConfig& cleaned);

// Cleans, checks and stores the record. `form` may be null (no dialog). The caller keeps `ffi`,
// `form` and `account` alive until the task ends. When a write fails, the four options are put
// back as they were read before the writes and the error is rethrown: no half-written servers.
QCoro::Task<bool> setServerConfig(PlatformFFI& ffi, ServerConfigForm* form, AccountSession& account,
                                  ServerConfig config);

// Decodes the clipboard's text into the form's fields (cleaned) and checks it; the result is
// toasted. Nothing is stored: any program can put text on the clipboard, so the user confirms
// what the fields show with OK. True when the fields were filled and the checks passed.
QCoro::Task<bool> importConfig(PlatformFFI& ffi, ServerConfigForm& form, std::optional<QString> text);

}  // namespace kestrine::ui::utils
