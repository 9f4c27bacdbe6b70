// The id of one UI session: a UUID held as its lower-case canonical text.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrine::bridge {

class SessionId {
 public:
  // A new random (version-4) id.
  static SessionId generate();
  // Checks that the text is a UUID in canonical form (any case) and lower-cases it.
  static std::optional<SessionId> fromText(const QString& text);

  const QString& text() const { return text_; }
  // The 16 bytes in the order of the text, as the core takes them.
  QByteArray bytes() const { return uuid_.toRfc4122(); }

  friend bool operator==(const SessionId& a, const SessionId& b) { return a.text_ == b.text_; }

 private:
  explicit SessionId(const QUuid& uuid);
  QUuid uuid_;
  QString text_;
};

}  // namespace kestrine::bridge
