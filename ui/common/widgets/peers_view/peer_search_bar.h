// The peer lists' search: a search button that expands into a 140-wide field bound to the UI
// instance's search text; its close button clears the text and collapses the bar.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "common/widgets/peers_view/peers_view_state.h"

namespace kestrine::ui {

class HoverIconButton;

class PeerSearchBar : public QWidget {
 public:
  static constexpr int kExpandedWidth = 140;
  PeerSearchBar(PeersViewState& state, std::function<QString(const QString&)> translate, QWidget* parent = nullptr);

  bool expanded() const { return expanded_; }
  void expand();
  void close();
  QLineEdit* field() const { return field_; }
  HoverIconButton* searchButton() const { return searchButton_; }
  HoverIconButton* closeButton() const { return closeButton_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<PeersViewState> state_;
  std::function<QString(const QString&)> tr_;
  bool expanded_ = false;
  HoverIconButton* searchButton_ = nullptr;
  QWidget* box_ = nullptr;
  QLineEdit* field_ = nullptr;
  HoverIconButton* closeButton_ = nullptr;
};

}  // namespace kestrine::ui
