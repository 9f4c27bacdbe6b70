// The row of tab buttons over the peer lists: one per shown tab in the stored order, the current
// one underlined, a drag sideways moves a tab, a secondary press anywhere on the bar asks for the
// visibility menu.
#pragma once

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>

namespace kestrine::ui::model {
class PeerTabModel;
}

namespace kestrine::ui::peer_tab {

class PeerTabButton : public QToolButton {
 public:
  PeerTabButton(int tab, QWidget* parent);
  int tab() const { return tab_; }
  bool current = false;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int tab_;
};

class PeerTabBar : public QWidget {
 public:
  struct Hooks {
    std::function<void(int tab)> clicked;
    std::function<void(QPoint global)> menu;
  };
  PeerTabBar(model::PeerTabModel& tabs, Hooks hooks, QWidget* parent = nullptr);

  // The buttons in their order on screen.
  QList<PeerTabButton*> buttons() const { return buttons_; }
  void rebuild();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QPointer<model::PeerTabModel> tabs_;
  Hooks hooks_;
  QList<PeerTabButton*> buttons_;
  QPoint pressAt_;
  int pressed_ = -1;  // position of the pressed button
  bool dragging_ = false;
};

}  // namespace kestrine::ui::peer_tab
