#include "models/server_config.h"

#include <QLoggingCategory>
#include <QUrl>

#include <array>
#include <exception>

#include "utils/text_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"
#include "utils/http_service.h"

namespace kestrine::ui::utils {

Q_LOGGING_CATEGORY(lcServerConfig, "kestrine.ui.server_config")

namespace {

// Qt's logging macros declare a holder whose type lives in an anonymous namespace; in a coroutine's
// frame that holder gives the frame a member of internal linkage (which GCC warns about once the
// file is compiled in a unity batch), so coroutines log through this plain function.
void serverConfigWarning(const QString& text) { qCWarning(lcServerConfig).noquote() << text; }

QString stripOneSlash(QString text) {
  text = text.trimmed();
  if (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

const std::array<const char*, 4> kStoredKeys{kOptionIdServer, kOptionRelayServer, kOptionApiServer, kOptionKey};

QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// Writes the values back in order; a write that fails again is logged and the rest still go.
QCoro::Task<> restoreOptions(PlatformFFI& ffi, std::array<QString, 4> values) {
  auto& impl = ffi.bind();
  for (size_t i = 0; i < kStoredKeys.size(); ++i) {
    std::exception_ptr failed;
    try {
      auto write = impl.mainSetOption(QString::fromLatin1(kStoredKeys[i]), values[i]);
      co_await std::move(write);
    } catch (...) {
      failed = std::current_exception();
    }
    if (failed) {
      serverConfigWarning(
          QStringLiteral("Failed to restore %1: %2").arg(QString::fromLatin1(kStoredKeys[i]), errorText(failed)));
    }
  }
}

}  // namespace

ServerConfig cleanServerConfig(ServerConfig config) {
  config.idServer = stripOneSlash(config.idServer);
  config.relayServer = stripOneSlash(config.relayServer);
  config.apiServer = stripOneSlash(config.apiServer);
  config.key = config.key.trimmed();
  return config;
}

QCoro::Task<bool> checkServerConfig(PlatformFFI& ffi, ServerConfigForm* form, const ServerConfig& config) {
  auto& impl = ffi.bind();
  // What an earlier check said no longer holds for these values.
  if (form) {
    for (int index = 0; index < 3; ++index) form->setError(index, QString());
  }
  const std::pair<const QString*, int> servers[] = {{&config.idServer, 0}, {&config.relayServer, 1}};
  for (const auto& [server, index] : servers) {
    if (server->isEmpty()) continue;
    auto test = impl.mainTestIfValidServer(*server, true);
    const QString answer = co_await std::move(test);
    if (answer.isEmpty()) continue;
    if (form) form->setError(index, translate(ffi, answer));
    co_return false;
  }
  const QString& api = config.apiServer;
  if (!api.isEmpty()) {
    QString problem;
    if (!api.startsWith(QLatin1String("http://")) && !api.startsWith(QLatin1String("https://"))) {
      problem = translate(ffi, QStringLiteral("invalid_http"));
    } else if (isPlainHttpOutsideLoopback(QUrl(api))) {
      problem = translate(ffi, QString::fromLatin1(kInsecureApiServer));
    }
    if (!problem.isEmpty()) {
      if (form) form->setError(2, translate(ffi, QStringLiteral("API Server")) + QStringLiteral(": ") + problem);
      co_return false;
    }
  }
  co_return true;
}

QCoro::Task<bool> setServerConfig(PlatformFFI& ffi, ServerConfigForm* form, AccountSession& account,
                                  ServerConfig config) {
  config = cleanServerConfig(std::move(config));
  if (form) form->setFields(config);
  auto check = checkServerConfig(ffi, form, config);
  const bool valid = co_await std::move(check);
  if (!valid) co_return false;
  auto& impl = ffi.bind();

  auto before = impl.mainGetApiServer();
  const QString oldApi = co_await std::move(before);
  std::array<QString, 4> previous;
  for (size_t i = 0; i < kStoredKeys.size(); ++i) {
    auto read = impl.mainGetOption(QString::fromLatin1(kStoredKeys[i]));
    previous[i] = co_await std::move(read);
  }
  const std::array<const QString*, 4> values{&config.idServer, &config.relayServer, &config.apiServer, &config.key};
  std::exception_ptr failed;
  try {
    for (size_t i = 0; i < kStoredKeys.size(); ++i) {
      auto write = impl.mainSetOption(QString::fromLatin1(kStoredKeys[i]), *values[i]);
      co_await std::move(write);
    }
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    serverConfigWarning("Storing the server settings failed, restoring them: " + errorText(failed));
    auto restore = restoreOptions(ffi, previous);
    co_await std::move(restore);
    std::rethrow_exception(failed);
  }
  auto after = impl.mainGetApiServer();
  const QString newApi = co_await std::move(after);
  if (!oldApi.isEmpty() && oldApi != newApi && !account.userName().isEmpty()) {
    auto logOut = account.logOut(oldApi);
    co_await std::move(logOut);
  }
  co_return true;
}

QCoro::Task<bool> importConfig(PlatformFFI& ffi, ServerConfigForm& form, std::optional<QString> text) {
  if (!text || text->trimmed().isEmpty()) {
    form.showToast(translate(ffi, QStringLiteral("Clipboard is empty")));
    co_return false;
  }
  const std::optional<ServerConfig> decoded = decodeServerConfigText(text->trimmed());
  if (!decoded || decoded->idServer.isEmpty()) {
    form.showToast(translate(ffi, QStringLiteral("Invalid server configuration")));
    co_return false;
  }
  const ServerConfig config = cleanServerConfig(*decoded);
  form.setFields(config);
  auto check = checkServerConfig(ffi, &form, config);
  const bool ok = co_await std::move(check);
  form.showToast(translate(ffi, ok ? QStringLiteral("Import server configuration successfully")
                                   : QStringLiteral("Invalid server configuration")));
  co_return ok;
}

}  // namespace kestrine::ui::utils
