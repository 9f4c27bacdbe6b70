// The requests of the books and the pull of the book list: the personal book's guid, the
// settings, the shared books' profiles, then the current book.
#include "models/ab_model.h"

#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <exception>

#include "models/ab_model_internal.h"
#include "models/account_pages.h"
#include "utils/account_paging.h"

namespace kestrine::ui {

namespace {
// Raised by a request that resumes after its model went: whoever awaits it ends without touching
// the model.
struct AbModelGone : std::runtime_error {
  AbModelGone() : std::runtime_error("the address books are gone") {}
};
}  // namespace

QCoro::Task<utils::HttpResponse> AbModel::request(utils::HttpMethod method, QString path,
                                                  QList<QPair<QString, QString>> query, std::optional<QString> body) {
  QPointer<AbModel> self(this);
  auto apiCall = ffi_.bind().mainGetApiServer();
  const QString api = co_await std::move(apiCall);
  if (!self) throw AbModelGone();
  QUrl url(api + path);
  if (!query.isEmpty()) {
    QUrlQuery q;
    for (const auto& [k, v] : query) q.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
    url.setQuery(q);
  }
  utils::HttpHeaders headers = utils::getHttpHeaders(ffi_);
  // A login that ended while this request was on its way: a bare "Bearer " would only earn a 401,
  // which ends the login again and empties the books.
  if (headers.value(QStringLiteral("Authorization")).trimmed() == QLatin1String("Bearer")) {
    qCInfo(lcAbModel).noquote() << "no request without a login: " + path;
    throw AbRequestError(QStringLiteral("Not logged in"), std::nullopt);
  }
  headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  if (!body) _setEmptyBody(headers);
  utils::HttpService service(ffi_, options_);
  service.setDirectTimeout(directTimeout_);
  auto send = service.sendRequest(std::move(url), method, std::move(headers), std::move(body));
  co_return co_await std::move(send);
}

QCoro::Task<void> AbModel::readPages(QString path, QList<QPair<QString, QString>> query,
                                     std::function<void(const utils::HttpResponse&)> onPage) {
  QPointer<AbModel> self(this);
  qint64 total = 0;
  for (int page = 1;; ++page) {
    QList<QPair<QString, QString>> q{{QStringLiteral("current"), QString::number(page)},
                                     {QStringLiteral("pageSize"), QString::number(kAbPageSize)}};
    q.append(query);
    auto post = request(utils::HttpMethod::post, path, q, std::nullopt);
    const utils::HttpResponse r = co_await std::move(post);
    if (!self) throw AbModelGone();
    onPage(r);
    const AccountPageHead head = accountPageHead(utils::decodeHttpResponse(r));
    if (total == 0) total = head.total.value_or(0);
    const utils::PageEnd end = utils::pagingEnds(page, total, head.entries, kAbPageSize, pageLimit_);
    if (!end.why.isEmpty()) qCWarning(lcAbModel).noquote() << path + ": " + end.why;
    if (end.stop) co_return;
  }
}

QCoro::Task<void> AbModel::pullAb(std::optional<ForcePullAb> force) {
  if (ffi_.bind().isDisableAb()) co_return;
  if (!account_ || !account_->isLogin() || !account_->networkError().isEmpty()) co_return;
  if (pullRunning || (!force && pulledOnce)) co_return;
  QPointer<AbModel> self(this);
  pullRunning = true;
  listPullError.clear();
  current().pullError.clear();
  emit changed();
  try {
    auto pull = _pullAb(force, false);
    co_await std::move(pull);
    if (!self) co_return;
    _refreshTab();
  } catch (...) {
    if (!self) co_return;
    qCWarning(lcAbModel).noquote() << "pullAb: " + abFailureText(std::current_exception());
  }
  pullRunning = false;
  pulledOnce = true;
  emit changed();
}

void AbModel::removeBooksIf(const std::function<bool(const BaseAb&)>& drop) {
  std::erase_if(books_, [&](const auto& entry) { return drop(*entry.second); });
}

QString AbModel::keyOf(const AbProfile& profile, bool personal) {
  if (personal) return kPersonalAbName;
  // A shared book named like the user's own book is held beside it, under a name of its own.
  if (profile.name == kPersonalAbName || profile.name == kLegacyAbName) {
    return profile.name + QStringLiteral(" (") + profile.owner + QLatin1Char(')');
  }
  return profile.name;
}

QCoro::Task<void> AbModel::_pullAb(std::optional<ForcePullAb> force, bool quiet) {
  if (!force && listLoaded && current().initialized) co_return;
  const QString forceText = !force ? QStringLiteral("null")
                            : *force == ForcePullAb::listAndCurrent ? QStringLiteral("listAndCurrent")
                                                                    : QStringLiteral("current");
  QPointer<AbModel> self(this);
  qCInfo(lcAbModel).noquote() << "pullAb, force: " + forceText + ", quiet: " + (quiet ? "true" : "false");
  if (!listLoaded || force == ForcePullAb::listAndCurrent) {
    try {
      personalGuid.reset();
      auto personal = _getPersonalAbGuid(quiet);
      if (!co_await std::move(personal) || !self) co_return;
      legacyMode = !personalGuid.has_value();
      if (!legacyMode && maxPeerOneAb == 0) {
        auto settings = _getAbSettings(quiet);
        co_await std::move(settings);
        if (!self) co_return;
      }
      if (legacyMode) {
        removeBooksIf([](const BaseAb& ab) { return ab.name() != kLegacyAbName; });
        if (books_.empty()) books_.emplace_back(kLegacyAbName, std::make_shared<LegacyAb>(*this));
      } else {
        qCInfo(lcAbModel) << "pull ab list";
        QList<AbProfile> profiles;
        AbProfile mine;
        mine.guid = *personalGuid;
        mine.name = kPersonalAbName;
        mine.owner = account_ ? account_->userName() : QString();
        mine.rule = ShareRule::read;
        profiles.append(mine);
        auto shared = _getSharedAbProfiles(profiles, quiet);
        co_await std::move(shared);
        if (!self) co_return;
        QStringList keys;
        for (const AbProfile& p : profiles) keys << keyOf(p, p.guid == *personalGuid);
        std::erase_if(books_, [&](const auto& entry) {
          const auto* server = dynamic_cast<const Ab*>(entry.second.get());
          if (!server) return true;
          // The personal book stays only while it is the same book on the server.
          if (server->isPersonal() && server->profile().guid != *personalGuid) return true;
          return !keys.contains(entry.first);
        });
        for (int i = 0; i < profiles.size(); ++i) {
          const bool isMine = profiles[i].guid == *personalGuid;
          if (auto* held = dynamic_cast<Ab*>(book(keys[i])); held && held->isPersonal() == isMine) {
            held->setSharedProfile(profiles[i]);
          } else if (!held) {
            books_.emplace_back(keys[i], std::make_shared<Ab>(*this, profiles[i], isMine, keys[i]));
          }
        }
      }
      emit booksChanged();
      if (!listLoaded) {
        listLoaded = true;
        trySetCurrentToLast();
      }
      if (!book(currentName)) {
        auto select = setCurrentName(legacyMode ? kLegacyAbName : kPersonalAbName);
        Q_UNUSED(select);  // not waited for
      }
      std::shared_ptr<BaseAb> cur;
      for (const auto& [key, ab] : books_) {
        if (key == currentName) cur = ab;
      }
      if (cur) {
        auto pull = cur->pullAb(quiet);
        co_await std::move(pull);
        if (!self) co_return;
      }
      std::shared_ptr<BaseAb> mineBook;
      for (const auto& [key, ab] : books_) {
        if (ab->isPersonal() && dynamic_cast<Ab*>(ab.get())) mineBook = ab;
      }
      if (cur && !cur->isPersonal() && mineBook && !mineBook->initialized) {
        auto pull = mineBook->pullAb(quiet);
        co_await std::move(pull);
        if (!self) co_return;
      }
    } catch (...) {
      if (!self) co_return;
      const QString error = abFailureText(std::current_exception());
      qCWarning(lcAbModel).noquote() << "pull ab list error: " + error;
      _setListPullError(error, quiet, std::nullopt);
    }
  } else if (!current().initialized || force == ForcePullAb::current) {
    try {
      std::shared_ptr<BaseAb> cur;
      for (const auto& [key, ab] : books_) {
        if (key == currentName) cur = ab;
      }
      if (cur) {
        auto pull = cur->pullAb(quiet);
        co_await std::move(pull);
      }
    } catch (...) {
      qCWarning(lcAbModel).noquote() << "pull current Ab error: " + abFailureText(std::current_exception());
    }
    if (!self) co_return;
  }
  _callbackPeerUpdate();
  if (listLoaded && current().initialized) _saveCache();
}

QCoro::Task<bool> AbModel::_getPersonalAbGuid(bool quiet) {
  QPointer<AbModel> self(this);
  std::optional<int> status;
  try {
    auto post = request(utils::HttpMethod::post, QStringLiteral("/api/ab/personal"), {}, std::nullopt);
    const utils::HttpResponse r = co_await std::move(post);
    if (!self) co_return false;
    status = r.statusCode;
    if (r.statusCode == 404) {
      qCInfo(lcAbModel) << "HTTP 404, current api server is legacy mode";
      co_return true;
    }
    const QJsonObject reply = _jsonDecodeRespMap(utils::decodeHttpResponse(r), r.statusCode);
    if (reply.contains(QStringLiteral("error"))) throw AbRequestError(abMemberText(reply.value(QStringLiteral("error"))), status);
    if (r.statusCode != 200) throw AbRequestError(QStringLiteral("HTTP %1").arg(r.statusCode), status);
    const QJsonValue guid = reply.value(QStringLiteral("guid"));
    if (guid.isString()) {
      personalGuid = guid.toString();
    } else if (!guid.isUndefined() && !guid.isNull()) {
      throw AbRequestError(QStringLiteral("\"guid\" is not a text"), status);
    }
    co_return true;
  } catch (...) {
    if (!self) co_return false;
    const QString error = abFailureText(std::current_exception());
    qCWarning(lcAbModel).noquote() << "get personal ab err: " + error;
    _setListPullError(error, quiet, status);
  }
  co_return false;
}

QCoro::Task<bool> AbModel::_getAbSettings(bool quiet) {
  QPointer<AbModel> self(this);
  std::optional<int> status;
  try {
    auto post = request(utils::HttpMethod::post, QStringLiteral("/api/ab/settings"), {}, std::nullopt);
    const utils::HttpResponse r = co_await std::move(post);
    if (!self) co_return false;
    status = r.statusCode;
    if (r.statusCode == 404) {
      qCInfo(lcAbModel) << "HTTP 404, api server doesn't support shared address book";
      co_return false;
    }
    const QJsonObject reply = _jsonDecodeRespMap(utils::decodeHttpResponse(r), r.statusCode);
    if (reply.contains(QStringLiteral("error"))) throw AbRequestError(abMemberText(reply.value(QStringLiteral("error"))), status);
    if (r.statusCode != 200) throw AbRequestError(QStringLiteral("HTTP %1").arg(r.statusCode), status);
    maxPeerOneAb = int(models::json::integer(reply.value(QStringLiteral("max_peer_one_ab"))).value_or(0));
    co_return true;
  } catch (...) {
    if (!self) co_return false;
    const QString error = abFailureText(std::current_exception());
    qCWarning(lcAbModel).noquote() << "get ab settings err: " + error;
    _setListPullError(error, quiet, status);
  }
  co_return false;
}

QCoro::Task<bool> AbModel::_getSharedAbProfiles(QList<AbProfile>& profiles, bool quiet) {
  QPointer<AbModel> self(this);
  std::optional<int> status;
  bool notSupported = false;
  try {
    const QString mine = personalGuid.value_or(QString());
    auto pages = readPages(QStringLiteral("/api/ab/shared/profiles"), {}, [&](const utils::HttpResponse& r) {
      status = r.statusCode;
      if (r.statusCode == 404) {
        notSupported = true;
        throw AbRequestError(QStringLiteral("HTTP 404"), r.statusCode);
      }
      auto page = decodeAbProfilePage(utils::decodeHttpResponse(r), r.statusCode);
      if (!page) throw AbRequestError(page.error().text, r.statusCode);
      for (const AbProfile& profile : page->records) {
        // Shared books never take the personal book's place, whatever they are named.
        const QString key = keyOf(profile, profile.guid == mine && !mine.isEmpty());
        auto same = std::find_if(profiles.begin(), profiles.end(),
                                 [&](const AbProfile& p) { return keyOf(p, p.guid == mine) == key; });
        if (same != profiles.end()) {
          *same = profile;
        } else {
          profiles.append(profile);
        }
      }
    });
    co_await std::move(pages);
    co_return true;
  } catch (...) {
    if (!self) co_return false;
    if (notSupported) {
      qCInfo(lcAbModel) << "HTTP 404, api server doesn't support shared address book";
      co_return false;
    }
    const QString error = abFailureText(std::current_exception());
    qCWarning(lcAbModel).noquote() << "_getSharedAbProfiles err: " + error;
    _setListPullError(error, quiet, status);
  }
  co_return false;
}

void AbModel::_setListPullError(const QString& error, bool quiet, std::optional<int> status) {
  if (!quiet) {
    listPullError = tr(QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + tr(error);
    emit changed();
  }
  if (status == 401) {
    auto end = endLogin();
    Q_UNUSED(end);
  }
}

}  // namespace kestrine::ui
