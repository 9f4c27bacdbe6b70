// A list of peers that the core loads by event. Stand-in: keeps its load event and list name.
#pragma once

#include <QObject>
#include <QString>

namespace kestrine::ui::model {

class Peers : public QObject {
  Q_OBJECT
 public:
  Peers(QString loadEvent, QString name) : loadEvent_(std::move(loadEvent)), name_(std::move(name)) {}
  const QString& loadEvent() const { return loadEvent_; }
  const QString& name() const { return name_; }

 private:
  QString loadEvent_;
  QString name_;
};

}  // namespace kestrine::ui::model
