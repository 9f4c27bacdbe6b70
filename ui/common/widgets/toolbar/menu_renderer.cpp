#include "common/widgets/toolbar/menu_renderer.h"

#include <QActionGroup>
#include <QFontMetrics>
#include <QHash>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QMouseEvent>
#include <QWidgetAction>

#include <cmath>

namespace kestrine::ui::toolbar {
namespace {

// Hands every pointer move over the watched widgets to the hook.
class PointerTracker : public QObject {
 public:
  PointerTracker(std::function<void(QPointF)> hook, QObject* parent) : QObject(parent), hook_(std::move(hook)) {}
  void watch(QWidget* w) {
    w->setMouseTracking(true);
    w->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseMove && hook_) hook_(static_cast<QMouseEvent*>(event)->globalPosition());
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(QPointF)> hook_;
};

// Runs the radio entries that keep their menu open: Qt closes a menu on every picked action, so
// this filter takes the click (or the key) before the menu does and runs the entry itself. Every
// radio is an action, so all of them are drawn the same way.
class StayOpenRadios : public QObject {
 public:
  static StayOpenRadios& of(QMenu& menu) {
    for (QObject* child : menu.children())
      if (auto* f = dynamic_cast<StayOpenRadios*>(child)) return *f;
    auto* f = new StayOpenRadios(&menu);
    menu.installEventFilter(f);
    return *f;
  }
  void add(QAction* action, std::function<void()> run) { runs_.insert(action, std::move(run)); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu) return false;
    QAction* picked = nullptr;
    if (event->type() == QEvent::MouseButtonRelease) {
      const auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) picked = menu->actionAt(me->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) picked = menu->activeAction();
    } else if (event->type() == QEvent::MouseButtonDblClick) {
      picked = menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      return picked && runs_.contains(picked);
    }
    const auto it = picked ? runs_.constFind(picked) : runs_.constEnd();
    if (it == runs_.constEnd()) return false;
    if (picked->isEnabled()) {
      picked->setChecked(true);  // its group unchecks the others
      // A copy: the entry's action may rebuild this menu, which deletes the action and this table.
      const std::function<void()> run = *it;
      run();
    }
    return true;
  }

 private:
  using QObject::QObject;
  QHash<QAction*, std::function<void()>> runs_;
};

QString label(const QMenu& menu, const QString& text, int maxWidth) {
  if (maxWidth <= 0) return text;
  return QFontMetrics(menu.font()).elidedText(text, Qt::ElideRight, maxWidth);
}

// A row with a label and a small button at its end; each part runs its own action and closes the menu.
class TrailingRow : public QWidget {
 public:
  TrailingRow(QMenu& menu, const TTextMenu& entry, const MenuHooks& hooks) : menu_(&menu) {
    setObjectName(QStringLiteral("trailingRow"));
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 6, 0);
    layout->setSpacing(16);
    label_ = new QLabel(entry.text, this);
    label_->setTextFormat(Qt::PlainText);
    layout->addWidget(label_, 1);
    if (!entry.suffix.isEmpty()) {
      auto* suffix = new QLabel(entry.suffix, this);
      suffix->setTextFormat(Qt::PlainText);
      suffix->setEnabled(false);  // the hint colour
      layout->addWidget(suffix);
    }
    auto* icon = new QToolButton(this);
    icon->setObjectName(QStringLiteral("trailingIcon"));
    icon->setAutoRaise(true);
    const int side = static_cast<int>(std::lround(20 * entry.trailing->scale));
    icon->setIconSize(QSize(side, side));
    icon->setIcon(entry.trailing->icon);
    icon->setEnabled(static_cast<bool>(entry.trailing->onPressed));
    layout->addWidget(icon);
    setMinimumHeight(32);
    setEnabled(static_cast<bool>(entry.onPressed) || static_cast<bool>(entry.trailing->onPressed));
    label_->setEnabled(static_cast<bool>(entry.onPressed));
    const auto run = [m = menu_, hooks](const std::function<void()>& f) {
      if (!f) return;
      if (m) m->close();
      if (hooks.dismiss) hooks.dismiss();
      f();
    };
    onPressed_ = [run, f = entry.onPressed] { run(f); };
    QObject::connect(icon, &QToolButton::clicked, this, [run, f = entry.trailing->onPressed] { run(f); });
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onPressed_();
  }
  void paintEvent(QPaintEvent*) override {
    if (!underMouse() || !label_->isEnabled()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().color(QPalette::Highlight).lighter(170));
    p.drawRoundedRect(QRectF(rect()), 3, 3);
  }

 private:
  QPointer<QMenu> menu_;
  QLabel* label_;
  std::function<void()> onPressed_;
};

void addTrailingRow(QMenu& menu, const TTextMenu& entry, const MenuHooks& hooks, PointerTracker* tracker) {
  auto* action = new QWidgetAction(&menu);
  auto* row = new TrailingRow(menu, entry, hooks);
  action->setDefaultWidget(row);
  action->setText(entry.text);
  menu.addAction(action);
  if (tracker) tracker->watch(row);
}

void fill(QMenu& menu, const MenuEntries& entries, const MenuHooks& hooks, PointerTracker* tracker) {
  // The radios of one section, those that close the menu and those that keep it open alike.
  QActionGroup* radios = nullptr;
  for (const MenuEntry& entry : entries) {
    if (const auto* t = std::get_if<TTextMenu>(&entry.item); t && t->trailing) {
      addTrailingRow(menu, *t, hooks, tracker);
    } else if (t) {
      // Qt draws the part after the tab as the entry's shortcut text, on the same line.
      QAction* a = menu.addAction(t->suffix.isEmpty() ? t->text : t->text + QLatin1Char('\t') + t->suffix);
      a->setEnabled(static_cast<bool>(t->onPressed));
      QObject::connect(a, &QAction::triggered, &menu, [hooks, f = t->onPressed] {
        if (hooks.dismiss) hooks.dismiss();
        f();
      });
    } else if (const auto* c = std::get_if<TToggleMenu>(&entry.item)) {
      QAction* a = menu.addAction(c->text);
      a->setCheckable(true);
      a->setChecked(c->value);
      a->setEnabled(static_cast<bool>(c->onChanged));
      QObject::connect(a, &QAction::triggered, &menu, [hooks, f = c->onChanged, v = c->value] {
        if (hooks.dismiss) hooks.dismiss();
        f(!v);
      });
    } else if (const auto* r = std::get_if<TRadioMenu>(&entry.item)) {
      if (!radios) radios = new QActionGroup(&menu);
      QAction* a = menu.addAction(label(menu, r->text, r->maxTextWidth));
      a->setCheckable(true);
      a->setChecked(r->value == r->groupValue);
      a->setEnabled(static_cast<bool>(r->onChanged));
      radios->addAction(a);
      if (r->closeOnActivate) {
        QObject::connect(a, &QAction::triggered, &menu, [hooks, f = r->onChanged, v = r->value] {
          if (hooks.dismiss) hooks.dismiss();
          f(v);
        });
      } else {
        // Picking it changes the choice and the menu stays open, without a dismiss.
        StayOpenRadios::of(menu).add(a, [f = r->onChanged, v = r->value] {
          if (f) f(v);
        });
      }
    } else if (std::holds_alternative<TDivider>(entry.item)) {
      menu.addSeparator();
      // Each section is its own choice: picking a scroll style must not clear the view style.
      radios = nullptr;
    } else if (const auto* w = std::get_if<TWidget>(&entry.item)) {
      if (QWidget* row = w->make ? w->make() : nullptr) {
        auto* action = new QWidgetAction(&menu);
        action->setDefaultWidget(row);
        menu.addAction(action);
        if (tracker) tracker->watch(row);
      }
    } else if (const auto* s = std::get_if<TSubmenu>(&entry.item)) {
      QMenu* sub = menu.addMenu(s->text);
      if (tracker) tracker->watch(sub);
      fill(*sub, s->children, hooks, tracker);
    }
    if (!std::holds_alternative<TRadioMenu>(entry.item)) radios = nullptr;
  }
}

}  // namespace

void renderMenu(QMenu& menu, const MenuEntries& entries, const MenuHooks& hooks) {
  menu.clear();
  for (QObject* child : menu.children()) {
    if (auto* old = dynamic_cast<PointerTracker*>(child)) old->deleteLater();
    // Its table names the actions cleared above; it may be running the entry that rebuilds.
    if (auto* old = dynamic_cast<StayOpenRadios*>(child)) {
      menu.removeEventFilter(old);
      old->setParent(nullptr);
      old->deleteLater();
    }
  }
  PointerTracker* tracker = nullptr;
  if (hooks.pointer) {
    tracker = new PointerTracker(hooks.pointer, &menu);
    tracker->watch(&menu);
  }
  fill(menu, entries, hooks, tracker);
}

RebuildingMenu::RebuildingMenu(Getter getter, MenuHooks hooks, QWidget* parent)
    : QMenu(parent), getter_(std::move(getter)), hooks_(std::move(hooks)) {
  connect(this, &QMenu::aboutToShow, this, &RebuildingMenu::rebuild);
}

void RebuildingMenu::rebuild() {
  // The entries may ask for a rebuild from inside an action, after the current event.
  const std::function<void()> again = [self = QPointer<RebuildingMenu>(this)] {
    if (self) QMetaObject::invokeMethod(self, &RebuildingMenu::rebuild, Qt::QueuedConnection);
  };
  renderMenu(*this, getter_(again), hooks_);
}

}  // namespace kestrine::ui::toolbar
