#include "desktop/widgets/list_search_action_listener.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "utils/ui_clock.h"

namespace kestrine::ui::desktop {

TimeoutStringBuffer::TimeoutStringBuffer(utils::UiClock& clock) : clock_(clock), lastInput_(clock.nowMs()) {}

ListSearchAction TimeoutStringBuffer::input(const QString& character) {
  const QString c = character.toLower();
  const qint64 now = clock_.nowMs();
  ListSearchAction action = ListSearchAction::search;
  if (now - lastInput_ > kTimeoutMs) {
    text_ = c;
  } else if (c == text_) {
    action = ListSearchAction::next;
  } else {
    text_ += c;
  }
  lastInput_ = now;
  return action;
}

ListSearchActionListener::ListSearchActionListener(QWidget* focusNode, TimeoutStringBuffer& buffer, QWidget* child,
                                                   std::function<void(const QString&)> onSearch,
                                                   std::function<void(const QString&)> onNext, QWidget* parent)
    : QWidget(parent),
      focusNode_(focusNode ? focusNode : this),
      buffer_(buffer),
      onSearch_(std::move(onSearch)),
      onNext_(std::move(onNext)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
  if (focusNode_->focusPolicy() == Qt::NoFocus) focusNode_->setFocusPolicy(Qt::StrongFocus);
  focusNode_->installEventFilter(this);
}

void ListSearchActionListener::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!focused_ && focusNode_) {
    focused_ = true;
    focusNode_->setFocus(Qt::OtherFocusReason);
  }
}

bool ListSearchActionListener::eventFilter(QObject* watched, QEvent* event) {
  if (watched == focusNode_ && event->type() == QEvent::KeyPress) {
    const QString text = static_cast<QKeyEvent*>(event)->text();
    if (text.isEmpty()) return QWidget::eventFilter(watched, event);
    if (text.size() == 1) {
      const ushort u = text.at(0).unicode();
      if (u <= 31 || (u >= 127 && u <= 159)) return QWidget::eventFilter(watched, event);  // control characters
    }
    if (buffer_.input(text) == ListSearchAction::next) {
      if (onNext_) onNext_(buffer_.text());
    } else if (onSearch_) {
      onSearch_(buffer_.text());
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kestrine::ui::desktop
