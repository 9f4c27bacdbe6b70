#include "models/peer_tab_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include "utils/text_helpers.h"
#include "utils/native_model.h"

namespace kestrine::ui::model {

Q_LOGGING_CATEGORY(lcPeerTab, "kestrine.ui.peer_tab_model")

namespace {

const QString kVisibleKey = QStringLiteral("peer-tab-visible");
const QString kOrderKey = QStringLiteral("peer-tab-order");
const QString kIndexKey = QStringLiteral("peer-tab-index");

const std::array<const char*, kPeerTabCount> kTitles{"Recent sessions", "Favorites", "Discovered", "Address book",
                                                     "Accessible devices"};

// The stored list, or why it could not be read.
QJsonArray readList(const QString& text, QString* error) {
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parse);
  if (parse.error != QJsonParseError::NoError) {
    *error = parse.errorString();
    return {};
  }
  if (!doc.isArray()) {
    *error = QStringLiteral("not a list");
    return {};
  }
  return doc.array();
}

}  // namespace

PeerTabSettings PeerTabSettings::fromCore(PlatformFFI& ffi) {
  PeerTabSettings s;
  if (!ffi.isBound()) return s;
  auto& core = ffi.bind();
  const bool noAccount = core.isDisableAccount();
  s.enabled[2] = core.mainGetLocalOption(QStringLiteral("disable-discovery-panel")) != QLatin1String("Y");
  s.enabled[3] = !core.isDisableAb() && !noAccount;
  s.enabled[4] = !core.isDisableGroupPanel() && !noAccount;
  QPointer<PlatformFFI> platform(&ffi);
  s.read = [platform](const QString& key) {
    return platform && platform->isBound() ? platform->bind().getLocalOvrinOption(key) : QString();
  };
  s.write = [platform](const QString& key, const QString& value) {
    if (!platform || !platform->isBound()) return;
    auto store = platform->bind().setLocalOvrinOption(key, value);
    (void)store;
  };
  s.translate = [platform](const QString& text) { return platform ? ui::translate(*platform, text) : text; };
  return s;
}

PeerTabModel::PeerTabModel(PeerTabSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), enabled_(settings_.enabled) {
  load();
}

void PeerTabModel::restore(PeerTabSettings settings) {
  settings_ = std::move(settings);
  enabled_ = settings_.enabled;
  visible_ = {true, true, true, true, true};
  order_ = {0, 1, 2, 3, 4};
  load();
  emit changed();
}

void PeerTabModel::load() {
  const auto read = [this](const QString& key) { return settings_.read ? settings_.read(key) : QString(); };

  if (const QString text = read(kVisibleKey); !text.isEmpty()) {
    QString error;
    const QJsonArray list = readList(text, &error);
    if (!error.isEmpty()) {
      qCDebug(lcPeerTab).noquote() << "failed to get peer tab visible list:" << error;
    } else if (list.size() == kPeerTabCount) {
      for (int i = 0; i < kPeerTabCount; ++i) {
        if (list[i].isBool()) visible_[i] = list[i].toBool();
      }
    }
  }

  if (const QString text = read(kOrderKey); !text.isEmpty()) {
    QString error;
    const QJsonArray list = readList(text, &error);
    if (!error.isEmpty()) {
      qCDebug(lcPeerTab).noquote() << "failed to get peer tab order list: " + error;
    } else if (list.size() == kPeerTabCount) {
      std::array<int, kPeerTabCount> order{};
      bool ok = true;
      for (int i = 0; i < kPeerTabCount && ok; ++i) {
        const double v = list[i].toDouble(-1);
        ok = list[i].isDouble() && v == static_cast<int>(v);
        order[i] = static_cast<int>(v);
      }
      auto sorted = order;
      std::sort(sorted.begin(), sorted.end());
      if (ok && sorted == std::array<int, kPeerTabCount>{0, 1, 2, 3, 4}) order_ = order;
    }
  }

  bool ok = false;
  const int index = read(kIndexKey).toInt(&ok);
  currentTab_ = ok && index >= 0 && index < kPeerTabCount ? index : 0;

  const QList<int> shown = visibleEnabledOrderedIndexs();
  if (!shown.contains(currentTab_) && !shown.isEmpty()) currentTab_ = shown.first();
}

std::array<bool, kPeerTabCount> PeerTabModel::isVisibleEnabled() const {
  std::array<bool, kPeerTabCount> out{};
  for (int i = 0; i < kPeerTabCount; ++i) out[i] = visible_[i] && enabled_[i];
  return out;
}

QList<int> PeerTabModel::visibleEnabledOrderedIndexs() const {
  const auto flags = isVisibleEnabled();
  QList<int> out;
  for (int index : order_) {
    if (flags[index]) out.append(index);
  }
  return out;
}

QString PeerTabModel::tabTooltip(int index) const {
  if (index < 0 || index >= kPeerTabCount) return QString::number(index);
  const QString key = QString::fromLatin1(kTitles[index]);
  return settings_.translate ? settings_.translate(key) : key;
}

void PeerTabModel::setCurrentTab(int index) {
  if (index == currentTab_) return;
  currentTab_ = index;
  emit changed();
}

void PeerTabModel::setTabVisible(int index, bool visible) {
  if (index < 0 || index >= kPeerTabCount || visible_[index] == visible) return;
  visible_[index] = visible;
  const QList<int> shown = visibleEnabledOrderedIndexs();
  if (!visible && index == currentTab_) {
    if (!shown.isEmpty()) currentTab_ = shown.first();
  } else if (visible && shown.size() == 1) {
    currentTab_ = index;
  }
  QJsonArray flags;
  for (bool v : visible_) flags.append(v);
  if (settings_.write) settings_.write(kVisibleKey, QString::fromUtf8(QJsonDocument(flags).toJson(QJsonDocument::Compact)));
  emit changed();
}

void PeerTabModel::reorder(int oldIndex, int newIndex) {
  const QList<int> shown = visibleEnabledOrderedIndexs();
  if (oldIndex < 0 || oldIndex >= shown.size()) return;
  if (oldIndex < newIndex) --newIndex;
  if (newIndex < 0 || newIndex >= shown.size()) return;
  const int moved = shown[oldIndex];
  const int target = shown[newIndex];
  QList<int> order(order_.begin(), order_.end());
  const qsizetype from = order.indexOf(moved);
  const qsizetype to = order.indexOf(target);
  order.removeAt(from);
  order.insert(to, moved);
  std::copy(order.begin(), order.end(), order_.begin());
  QJsonArray stored;
  for (int v : order_) stored.append(v);
  if (settings_.write) settings_.write(kOrderKey, QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
  emit changed();
}

void PeerTabModel::clearSelection() {
  selected_.clear();
  selectedCount_.clear();
}

void PeerTabModel::addSelected(const std::shared_ptr<Peer>& peer) {
  selected_.append(peer);
  ++selectedCount_[peer->id];
}

void PeerTabModel::removeSelected(const QHash<QString, int>& ids) {
  selected_.removeIf([&ids](const std::shared_ptr<Peer>& p) { return ids.contains(p->id); });
  for (auto it = ids.cbegin(); it != ids.cend(); ++it) selectedCount_.remove(it.key());
}

void PeerTabModel::setMultiSelectionMode(bool on) {
  multiSelection_ = on;
  if (!on) {
    clearSelection();
    lastSelectedId_.clear();
  }
  emit changed();
}

void PeerTabModel::select(const std::shared_ptr<Peer>& peer) {
  if (!multiSelection_ || !peer) return;
  qsizetype clicked = -1;
  qsizetype last = -1;
  for (qsizetype i = 0; i < cached_.size() && (clicked < 0 || last < 0); ++i) {
    const QString& id = cached_[i]->id;
    if (clicked < 0 && id == peer->id) clicked = i;
    if (last < 0 && id == lastSelectedId_) last = i;
  }
  if (!shiftDown_ || clicked < 0 || last < 0) {
    if (isPeerSelected(peer->id)) {
      removeSelected({{peer->id, 0}});
    } else {
      addSelected(peer);
    }
  } else {
    const bool wasSelected = isPeerSelected(peer->id);
    const qsizetype from = std::min(clicked, last);
    const qsizetype to = std::max(clicked, last);
    if (wasSelected) {
      QHash<QString, int> ids;
      for (qsizetype i = from; i <= to; ++i) ids.insert(cached_[i]->id, 0);
      removeSelected(ids);
    } else {
      for (qsizetype i = from; i <= to; ++i) {
        if (!isPeerSelected(cached_[i]->id)) addSelected(cached_[i]);
      }
    }
  }
  lastSelectedId_ = peer->id;
  emit changed();
}

void PeerTabModel::selectAll() {
  clearSelection();
  for (const auto& p : cached_) addSelected(p);
  emit changed();
}

void PeerTabModel::setCurrentTabCachedPeers(PeerList peers) {
  QTimer::singleShot(0, this, [this, peers = std::move(peers)]() mutable {
    const bool wasEmpty = cached_.isEmpty();
    cached_ = std::move(peers);
    if (wasEmpty != cached_.isEmpty()) emit changed();
  });
}

void PeerTabModel::setShiftDown(bool down) {
  if (down == shiftDown_) return;
  shiftDown_ = down;
  if (multiSelection_) emit changed();
}

}  // namespace kestrine::ui::model
