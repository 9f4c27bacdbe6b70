#include "utils/server_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

#include "common/text_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/native_model.h"
#include "utils/http_service.h"

namespace kestrine::ui::utils {

namespace {

QString stripOneSlash(QString text) {
  text = text.trimmed();
  if (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

QCoro::Task<> applyImported(PlatformFFI& ffi, ServerConfigForm& form, AccountSession& account, ServerConfig config) {
  auto set = setServerConfig(ffi, &form, account, std::move(config));
  const bool ok = co_await std::move(set);
  form.showToast(translate(ffi, ok ? QStringLiteral("Import server configuration successfully")
                                   : QStringLiteral("Invalid server configuration")));
}

}  // namespace

QCoro::Task<bool> setServerConfig(PlatformFFI& ffi, ServerConfigForm* form, AccountSession& account,
                                  ServerConfig config) {
  config.idServer = stripOneSlash(config.idServer);
  config.relayServer = stripOneSlash(config.relayServer);
  config.apiServer = stripOneSlash(config.apiServer);
  config.key = config.key.trimmed();
  if (form) form->setFields(config);
  auto& impl = ffi.bind();

  const std::pair<const QString*, int> servers[] = {{&config.idServer, 0}, {&config.relayServer, 1}};
  for (const auto& [server, index] : servers) {
    if (server->isEmpty()) continue;
    auto test = impl.mainTestIfValidServer(*server, true);
    const QString answer = co_await std::move(test);
    const QString error = answer.isEmpty() ? QString() : translate(ffi, answer);
    if (form) form->setError(index, error);
    if (!error.isEmpty()) co_return false;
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

  auto before = impl.mainGetApiServer();
  const QString oldApi = co_await std::move(before);
  const std::pair<const char*, const QString*> writes[] = {{kOptionIdServer, &config.idServer},
                                                           {kOptionRelayServer, &config.relayServer},
                                                           {kOptionApiServer, &config.apiServer},
                                                           {kOptionKey, &config.key}};
  for (const auto& [key, value] : writes) {
    auto write = impl.mainSetOption(QString::fromLatin1(key), *value);
    co_await std::move(write);
  }
  auto after = impl.mainGetApiServer();
  const QString newApi = co_await std::move(after);
  if (!oldApi.isEmpty() && oldApi != newApi && !account.userName().isEmpty()) {
    auto logOut = account.logOut(oldApi);
    co_await std::move(logOut);
  }
  co_return true;
}

std::optional<ServerConfig> importConfig(PlatformFFI& ffi, ServerConfigForm& form, AccountSession& account,
                                         const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) {
    form.showToast(translate(ffi, QStringLiteral("Clipboard is empty")));
    return std::nullopt;
  }
  const std::optional<ServerConfig> config = decodeServerConfigText(text->trimmed());
  if (!config || config->idServer.isEmpty()) {
    form.showToast(translate(ffi, QStringLiteral("Invalid server configuration")));
    return config;
  }
  applyImported(ffi, form, account, *config);
  return config;
}

}  // namespace kestrine::ui::utils
