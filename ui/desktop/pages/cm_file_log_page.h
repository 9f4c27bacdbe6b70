// The connection manager's side page for a file-transfer client: one card per row of the
// selected connection's log, or "No transfers in progress".
#pragma once

#include <QPointer>
#include <QWidget>

#include <vector>

#include "models/cm_file_model.h"

class QLabel;
class QProgressBar;
class QStackedLayout;
class QVBoxLayout;

namespace kestrine::ui::desktop {

// The label under a row's icon ("Send", "Receive", "Delete", "Create Folder", "Rename"; none: "").
QString cmFileActionLabel(model::CmFileAction action);

class FileTransferLogPage : public QWidget {
  Q_OBJECT
 public:
  explicit FileTransferLogPage(model::CmFileModel& model, QWidget* parent = nullptr);

  int cardCount() const { return static_cast<int>(cards_.size()); }
  bool showsEmptyState() const;
  // The texts of a card, for tests and pictures: name, total, speed, state, percent.
  struct CardTexts {
    QString action, name, total, speed, state, percent;
    bool barShown = false;
  };
  CardTexts cardTexts(int i) const;

 private:
  struct Card {
    QWidget* box = nullptr;
    QLabel* icon = nullptr;
    QLabel* action = nullptr;
    QLabel* name = nullptr;
    QLabel* total = nullptr;
    QLabel* speed = nullptr;
    QLabel* state = nullptr;
    QProgressBar* bar = nullptr;
  };
  void reset();
  void follow(int connId, int from);
  void fill(Card& card, const model::CmFileLog& row);
  Card makeCard();

  QPointer<model::CmFileModel> model_;
  QStackedLayout* stack_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  std::vector<Card> cards_;
};

}  // namespace kestrine::ui::desktop
