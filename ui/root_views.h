// The root views of the window kinds at this stage: the main window's home frame with the own id and
// the one-time password, and the frames of the other kinds, whose pages come with their own work.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

namespace kestrine::ui {

class HomeFrame : public QWidget {
 public:
  explicit HomeFrame(QWidget* parent = nullptr);
  void setId(const QString& id);
  void setPassword(const QString& password);
  QString idText() const { return id_->text(); }
  QString passwordText() const { return password_->text(); }

 private:
  QLabel* id_;
  QLabel* password_;
};

// A titled frame with one line of description.
QWidget* makeFrame(const QString& heading, const QString& detail);

}  // namespace kestrine::ui
