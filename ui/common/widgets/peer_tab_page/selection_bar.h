// The toolbar row while peers are being selected: the actions on the selection at the left, the
// count, "Select All" and "Close" at the right.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

#include "common/widgets/peer_tab_page/peer_tab_page_controller.h"

namespace kestrine::ui {
class HoverIconButton;
}

namespace kestrine::ui::peer_tab {

class SelectionBar : public QWidget {
 public:
  struct Hooks {
    std::function<void()> remove, addFav, addToAb, editTag, selectAll, close;
    std::function<QString(const QString&)> translate;
  };
  explicit SelectionBar(Hooks hooks, QWidget* parent = nullptr);

  void apply(const SelectionPlan& plan, int selected);

  HoverIconButton* removeButton() const { return remove_; }
  HoverIconButton* addFavButton() const { return addFav_; }
  HoverIconButton* addToAbButton() const { return addToAb_; }
  HoverIconButton* editTagButton() const { return editTag_; }
  QPushButton* selectAllButton() const { return selectAll_; }
  HoverIconButton* closeButton() const { return close_; }
  QLabel* countLabel() const { return count_; }

 private:
  Hooks hooks_;
  HoverIconButton* remove_ = nullptr;
  HoverIconButton* addFav_ = nullptr;
  HoverIconButton* addToAb_ = nullptr;
  HoverIconButton* editTag_ = nullptr;
  QLabel* count_ = nullptr;
  QPushButton* selectAll_ = nullptr;
  HoverIconButton* close_ = nullptr;
};

}  // namespace kestrine::ui::peer_tab
