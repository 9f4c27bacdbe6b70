#include "utils/text_helpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>

#include "utils/option_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

Q_LOGGING_CATEGORY(lcText, "kestrine.ui.common")

namespace kestrine::ui {

QString translate(PlatformFFI& ffi, const QString& text) {
  const QString separator = QStringLiteral(": ");
  if (text.startsWith(QStringLiteral("Failed to")) && text.contains(separator)) {
    QStringList parts = text.split(separator);
    for (QString& part : parts) part = translate(ffi, part);
    return parts.join(separator);
  }
  return ffi.translate(text, ffi.localeName());
}

int64_t versionCmp(PlatformFFI& ffi, const QString& a, const QString& b) {
  return ffi.bind().versionToNumber(a) - ffi.bind().versionToNumber(b);
}

QString readableFileSize(double bytes) {
  constexpr double kb = 1024.0, mb = kb * 1024.0, gb = mb * 1024.0;
  const auto fixed = [](double v, const char* unit) { return QString::number(v, 'f', 2) + QLatin1String(unit); };
  if (bytes < kb) return fixed(bytes, " B");
  if (bytes < mb) return fixed(bytes / kb, " KB");
  if (bytes >= gb) return fixed(bytes / gb, " GB");
  return fixed(bytes / mb, " MB");
}

QString formatDurationToTime(std::chrono::milliseconds duration) {
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  const auto two = [](int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
  return two(s / 3600) + QLatin1Char(':') + two(s % 3600 / 60) + QLatin1Char(':') + two(s % 60);
}

QString plainToolTip(const QString& text) {
  if (text.isEmpty()) return {};
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString getConnectionText(const Translator& tr, bool secure, bool direct, const QString& streamType) {
  QString description;
  if (secure && direct) {
    description = tr(QStringLiteral("Direct and encrypted connection"));
  } else if (secure) {
    description = tr(QStringLiteral("Relayed and encrypted connection"));
  } else if (direct) {
    description = tr(QStringLiteral("Direct and unencrypted connection"));
  } else {
    description = tr(QStringLiteral("Relayed and unencrypted connection"));
  }
  const QString shown = streamType == QStringLiteral("Relay") ? QStringLiteral("TCP") : streamType;
  if (!shown.isEmpty()) description += QStringLiteral(" (") + shown + QLatin1Char(')');
  return description;
}

bool matchPeer(const QString& search, const PeerSearchFields& peer, PeerTabIndex tab) {
  if (search.isEmpty()) return true;
  for (const QString* field : {&peer.id, &peer.hostname, &peer.username, &peer.alias}) {
    if (field->toLower().contains(search)) return true;
  }
  return (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && peer.note.toLower().contains(search);
}

QStringList getPrinterNames(PlatformFFI& ffi, OptionHelpers& options) {
  const QString names = ffi.bind().mainGetPrinterNames();
  if (names.isEmpty()) return {};
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(names.toUtf8(), &error);
  QString failure;
  if (error.error != QJsonParseError::NoError) {
    failure = error.errorString();
  } else if (!doc.isArray()) {
    failure = QStringLiteral("not a list");
  }
  QStringList out;
  if (failure.isEmpty()) {
    const QString own = options.appName() + QStringLiteral(" Printer");
    for (const QJsonValue& v : doc.array()) {
      if (!v.isString()) {
        failure = QStringLiteral("an entry is not a text");
        break;
      }
      if (v.toString() != own) out << v.toString();
    }
  }
  if (!failure.isEmpty()) {
    qCWarning(lcText).noquote() << QStringLiteral("failed to parse printer names, err: ") + failure;
    return {};
  }
  return out;
}

QColor str2color(const QString& text, int alpha) {
  uint32_t h = 0;  // only the low 24 bits are used, which wrapping in 32 bits keeps exact
  for (const QChar c : text) h = 31 * h + c.unicode();
  const QRgb rgb = (h & 0x00FF7FFFu) | (static_cast<uint32_t>(alpha & 0xFF) << 24);
  return QColor::fromRgba(rgb);
}

const QList<TagColor>& tagPalette() {
  static const QList<TagColor> palette{
      {"red", 0xFFF44336},  {"green", 0xFF4CAF50}, {"blue", 0xFF2196F3},   {"orange", 0xFFFF9800},
      {"purple", 0xFF9C27B0}, {"grey", 0xFF9E9E9E}, {"cyan", 0xFF00BCD4},   {"lime", 0xFFCDDC39},
      {"teal", 0xFF009688}, {"pink", 0xFFF48FB1},  {"indigo", 0xFF3F51B5}, {"brown", 0xFF795548}};
  return palette;
}

QColor str2color2(const QString& text, const QList<QRgb>& used) {
  const QString lower = text.toLower();
  const QList<TagColor>& palette = tagPalette();
  for (const TagColor& c : palette) {
    if (lower == QLatin1String(c.name)) return QColor::fromRgba(c.value);
  }
  if (lower == QStringLiteral("yellow")) return QColor::fromRgba(kTagYellow);
  uint64_t sum = 0;
  for (const QChar c : text) sum += c.unicode();
  const QRgb chosen = palette[static_cast<qsizetype>(sum % palette.size())].value;
  if (!used.contains(chosen)) return QColor::fromRgba(chosen);
  for (const TagColor& c : palette) {
    if (!used.contains(c.value)) return QColor::fromRgba(c.value);
  }
  return QColor::fromRgba(chosen);
}

int clampCustomScalePercent(int percent) { return std::clamp(percent, 5, 1000); }

int parseCustomScalePercent(const std::optional<QString>& text) {
  bool ok = false;
  const int percent = text ? text->trimmed().toInt(&ok) : 0;
  return clampCustomScalePercent(ok ? percent : kDefaultCustomScalePercent);
}

double percentToScale(int percent) { return percent / 100.0; }

QCoro::Task<int> getSessionCustomScalePercent(bridge::KestrineImpl& core, bridge::SessionId session) {
  auto read = core.sessionGetOvrinOption(session);  // the catalogue fixes the key "custom_scale_percent"
  const std::optional<QString> text = co_await std::move(read);
  co_return parseCustomScalePercent(text);
}

QCoro::Task<double> getSessionCustomScale(bridge::KestrineImpl& core, bridge::SessionId session) {
  auto percent = getSessionCustomScalePercent(core, std::move(session));
  co_return percentToScale(co_await std::move(percent));
}

QSize getIncomingOnlySettingsSize() { return QSize(768, 600); }

}  // namespace kestrine::ui
