// The objects a window's pages and dialogs find by type and tag: the instance's process-wide bundle
// (no tag, permanent) and each running session's bundle under its peer id. One per UI instance.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>

namespace kestrine::ui::model {

// Holds no object: whoever registers one owns it, and an entry whose object is gone reads as absent.
// A permanent entry survives a plain remove and a put of another object under its key.
class ObjectRegistry {
 public:
  // false when a live permanent entry of another object holds the key.
  template <typename T>
  bool put(T* object, const QString& tag = {}, bool permanent = false) {
    return putEntry(key<T>(tag), object, permanent);
  }
  template <typename T>
  T* find(const QString& tag = {}) const {
    return static_cast<T*>(findEntry(key<T>(tag)));
  }
  // Removes the entry when it holds `only` (any object when null); a permanent one only with force.
  // A page's end therefore never removes the entry of a newer page of the same peer.
  template <typename T>
  bool remove(const QString& tag = {}, const T* only = nullptr, bool force = false) {
    return removeEntry(key<T>(tag), only, force);
  }
  // The entries whose object is still there.
  size_t size() const;

 private:
  struct Entry {
    QPointer<QObject> object;
    bool permanent = false;
  };
  template <typename T>
  static QByteArray key(const QString& tag) {
    return QByteArray(T::staticMetaObject.className()) + '/' + tag.toUtf8();
  }
  bool putEntry(const QByteArray& key, QObject* object, bool permanent);
  QObject* findEntry(const QByteArray& key) const;
  bool removeEntry(const QByteArray& key, const QObject* only, bool force);

  std::map<QByteArray, Entry> entries_;
};

}  // namespace kestrine::ui::model
