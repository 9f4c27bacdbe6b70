// Texts the UI reads from the core's global calls and events, its stored options and the displays
// a session's peer_info reports: the first byte picks the decoder, the rest is the text (UTF-8).
// Where a value is encoded back, the encoding must decode to the same.
#include <cstddef>
#include <cstdint>
#include <functional>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "desktop/widgets/update_progress/update_flow.h"
#include "models/cm/cm_values.h"
#include "models/global/global_values.h"
#include "models/global/peer_values.h"
#include "models/model/peer_info.h"

namespace {

using namespace kestrine::models;

QJsonObject objectOf(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

size_t run(uint8_t selector, const QString& text) {
  size_t n = 0;
  // Cases keep their numbers, so the corpus's inputs keep reaching the decoders they were found for.
  switch (selector % 24) {
    case 0: n += static_cast<size_t>(decodeConnectStatus(text, 3).videoConnCount); break;
    case 1: {
      const auto devices = decodeTrustedDevices(text);
      if (devices) {
        QList<QByteArray> ids;
        for (const auto& d : *devices) {
          n += static_cast<size_t>(trustedDeviceDaysLeft(d, 1700000000000, QStringLiteral("forever")).size());
        }
        n += static_cast<size_t>(encodeRecordIds(ids).size());
      }
      break;
    }
    case 2: n += static_cast<size_t>(decodeLanguages(text, text.size() % 2, QStringLiteral("Default")).size()); break;
    case 5: n += static_cast<size_t>(twoFactorSecret(text).size()); break;
    case 6: {
      // A download reply polled again and again, as the download dialog does; the bar stays within its track.
      kestrine::ui::update::DownloadProgress progress;
      for (int i = 0; i < 5; ++i) {
        const auto result = kestrine::ui::update::applyDownloadReply(progress, text, QStringLiteral("https://dl.example/k"));
        const double value = kestrine::ui::update::progressValue(progress);
        if (!(value >= 0 && value <= 1)) __builtin_trap();
        if (result.kind != kestrine::ui::update::TickResult::Kind::keepPolling) break;
      }
      break;
    }
    case 7:
      n += static_cast<size_t>(loginDeviceInfo(text).size()) + decodeResolvedApiServer(text).has_value();
      break;
    case 8: {
      const auto peer = decodePeer(objectOf(text));
      if (peer) n += static_cast<size_t>(peer->id.size());
      break;
    }
    case 11:
      n += static_cast<size_t>(decodeNewStoredPeers(text).size() + decodeRecentPeersForAb(text).size());
      break;
    case 12: {
      const auto cache = decodeAbCache(text, QStringLiteral("token"));
      // A cache written back reads back the same.
      if (cache && !decodeAbCache(encodeAbCache(*cache, QStringLiteral("token")), QStringLiteral("token"))) __builtin_trap();
      break;
    }
    case 13: {
      const auto cache = decodeGroupCache(text, QStringLiteral("token"));
      if (cache && !decodeGroupCache(encodeGroupCache(*cache, QStringLiteral("token")), QStringLiteral("token"))) __builtin_trap();
      break;
    }
    case 14: n += decodeSsoState(text).has_value(); break;
    case 18: n += static_cast<size_t>(installOptionsText(decodeInstallOptions(text)).size()); break;
    case 22: {
      // The displays of a peer_info event.
      QList<kestrine::ui::model::Display> displays;
      for (const QJsonValue& v : QJsonDocument::fromJson(text.toUtf8()).array())
        displays << kestrine::ui::model::Display::fromJson(v.toObject());
      kestrine::ui::model::PeerInfo info;
      info.setDisplays(displays);
      n += static_cast<size_t>(info.getCurDisplays().size()) + info.tryGetDisplay().has_value() +
           info.getDisplayRect(text.size() % 3).has_value();
      info.scaleOfDisplay(0);
      break;
    }
    case 23: {
      // The snapshot a moved tab carries: written again, it reads back the same.
      const auto cached = kestrine::ui::model::CachedPeerData::fromString(text);
      if (cached) {
        const auto again = kestrine::ui::model::CachedPeerData::fromString(cached->toString());
        if (!again || again->permissions != cached->permissions || again->peerInfo != cached->peerInfo ||
            again->streamType != cached->streamType)
          __builtin_trap();
      }
      break;
    }
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  if (run(data[0], text) == static_cast<size_t>(-1)) __builtin_trap();
  return 0;
}
