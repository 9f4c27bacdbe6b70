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

// Cleans, checks and stores the record. `form` may be null (no dialog). The caller keeps `ffi`,
// `form` and `account` alive until the task ends.
QCoro::Task<bool> setServerConfig(PlatformFFI& ffi, ServerConfigForm* form, AccountSession& account,
                                  ServerConfig config);

// Decodes the clipboard's text and applies it; the decoded record is answered at once, the result
// of storing it is toasted later.
std::optional<ServerConfig> importConfig(PlatformFFI& ffi, ServerConfigForm& form, AccountSession& account,
                                         const std::optional<QString>& text);

}  // namespace kestrine::ui::utils
