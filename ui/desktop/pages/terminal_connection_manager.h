// One reference-counted terminal session per peer: every terminal tab of a peer in this UI instance
// shares it, and the last tab that lets it go ends it.
#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kestrine::ui::model {
class FFI;
class ObjectRegistry;
}  // namespace kestrine::ui::model

namespace kestrine::ui::desktop {

struct TerminalConnectionArgs {
  QString password;
  bool isSharedPassword = false;
  bool forceRelay = false;
  std::optional<QString> connToken;
  QString loginMethod;
};

class TerminalConnectionManager {
 public:
  // Makes a new, not yet started bundle.
  using BundleFactory = std::function<std::unique_ptr<model::FFI>()>;

  // The registry may be null (nothing is listed).
  TerminalConnectionManager(BundleFactory factory, model::ObjectRegistry* registry);
  ~TerminalConnectionManager();
  TerminalConnectionManager(const TerminalConnectionManager&) = delete;
  TerminalConnectionManager& operator=(const TerminalConnectionManager&) = delete;

  // Where later bundles come from (the window that holds the manager now).
  void setFactory(BundleFactory factory) { factory_ = std::move(factory); }

  static QString registryTag(const QString& peerId) { return QStringLiteral("terminal_") + peerId; }

  // The peer's bundle, started as a terminal session when there was none (or a closed one); one more
  // user either way. A later caller's connection values are not used.
  model::FFI& getConnection(const QString& peerId, const TerminalConnectionArgs& args);
  // One user less; the last one ends the session.
  void releaseConnection(const QString& peerId);
  // The stored bundle, also a closed one.
  model::FFI* getExistingConnection(const QString& peerId) const;
  bool hasConnection(const QString& peerId) const;
  int getTerminalCount(const QString& peerId) const;

 private:
  BundleFactory factory_;
  model::ObjectRegistry* registry_;
  std::map<QString, std::unique_ptr<model::FFI>> connections_;
  std::map<QString, int> refCount_;
};

}  // namespace kestrine::ui::desktop
