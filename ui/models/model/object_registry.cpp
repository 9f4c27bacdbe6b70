#include "models/model/object_registry.h"

#include <algorithm>

namespace kestrine::ui::model {

bool ObjectRegistry::putEntry(const QByteArray& key, QObject* object, bool permanent) {
  const auto it = entries_.find(key);
  if (it != entries_.end() && it->second.permanent && it->second.object && it->second.object.data() != object) return false;
  entries_[key] = Entry{QPointer<QObject>(object), permanent};
  return true;
}

QObject* ObjectRegistry::findEntry(const QByteArray& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.object.data();
}

bool ObjectRegistry::removeEntry(const QByteArray& key, const QObject* only, bool force) {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  const Entry& e = it->second;
  if (only && e.object.data() != only) return false;
  if (e.permanent && e.object && !force) return false;
  entries_.erase(it);
  return true;
}

size_t ObjectRegistry::size() const {
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return !entry.second.object.isNull(); }));
}

}  // namespace kestrine::ui::model
