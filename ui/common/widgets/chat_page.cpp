#include "common/widgets/chat_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrine::ui {

ChatPage::ChatPage(model::ChatModel& chatModel, std::optional<model::ChatPageType> type,
                   std::function<bool()> readOnly, QWidget* parent)
    : QWidget(parent), model_(&chatModel), type_(type), readOnly_(std::move(readOnly)) {
  setObjectName(QStringLiteral("chatPage"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget(scroll_);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(8, 8, 8, 8);
  listLayout_->setSpacing(6);
  listLayout_->addStretch(1);
  scroll_->setWidget(list_);
  column->addWidget(scroll_, 1);

  auto* inputRow = new QWidget(this);
  auto* row = new QHBoxLayout(inputRow);
  row->setContentsMargins(6, 6, 6, 6);
  input_ = new QPlainTextEdit(inputRow);
  input_->setPlaceholderText(tr("Write a message"));
  QFont f = input_->font();
  f.setPointSize(14);
  input_->setFont(f);
  input_->setFixedHeight(48);
  input_->installEventFilter(this);
  // What is typed belongs to the conversation shown while it was typed.
  connect(input_, &QPlainTextEdit::textChanged, this, [this] {
    if (!loadingDraft_ && model_ && shownAny_) model_->setDraft(shownKey_, input_->toPlainText());
  });
  row->addWidget(input_, 1);
  send_ = new QToolButton(inputRow);
  send_->setText(QStringLiteral("\u27A4"));
  send_->setToolTip(tr("Send"));
  send_->setAutoRaise(true);
  connect(send_, &QToolButton::clicked, this, &ChatPage::submit);
  row->addWidget(send_);
  column->addWidget(inputRow);

  QPointer<QPlainTextEdit> in(input_);
  chatModel.inputHasFocus = [in] { return in && in->hasFocus(); };
  chatModel.focusInput = [in] {
    if (in && in->isEnabled() && in->isVisible()) in->setFocus();
  };
  connect(&chatModel, &model::ChatModel::changed, this, &ChatPage::follow);
  follow();
}

ChatPage::~ChatPage() {
  // The model outlives the page: leave it nothing that points here (the guards above make stale
  // calls harmless, this keeps the next page's focus its own).
  if (model_) {
    model_->inputHasFocus = {};
    model_->focusInput = {};
  }
}

QLabel* ChatPage::bubbleText(int i) const {
  return i >= 0 && i < bubbleCount() ? bubbles_[static_cast<size_t>(i)].text : nullptr;
}

QString ChatPage::timeText(const QDateTime& at) { return at.time().toString(QStringLiteral("H:mm")); }

int ChatPage::bubbleWidth() const { return std::max(60, static_cast<int>(scroll_->viewport()->width() * 0.7)); }

bool ChatPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && !(key->modifiers() & Qt::ShiftModifier)) {
      submit();
      return true;  // consumed even when empty
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ChatPage::submit() {
  if (!model_ || !input_->isEnabled()) return;
  // The input holds another conversation's draft: show the current one's instead of sending.
  if (!(shownKey_ == model_->currentKey())) {
    follow();
    return;
  }
  if (model_->submitInput(input_->toPlainText())) input_->clear();
}

void ChatPage::loadDraft() {
  loadingDraft_ = true;
  input_->setPlainText(model_->draft(shownKey_));
  input_->moveCursor(QTextCursor::End);
  loadingDraft_ = false;
}

void ChatPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int w = bubbleWidth();
  for (const Bubble& b : bubbles_) b.text->setMaximumWidth(w);
}

void ChatPage::follow() {
  if (!model_) return;
  const bool ro = type_ == model::ChatPageType::desktopCM && readOnly_ && readOnly_();
  input_->setEnabled(!ro);
  const model::MessageBody* body = model_->currentBody();
  const int count = body ? static_cast<int>(body->messages.size()) : 0;
  const bool otherConversation = !shownAny_ || !(shownKey_ == model_->currentKey());
  if (otherConversation || shownKey_.connId != model_->currentKey().connId || count < bubbleCount()) {
    rebuild();
    if (otherConversation) loadDraft();
    return;
  }
  // New messages come in at the front of the list: only they get bubbles.
  const bool atBottom = scroll_->verticalScrollBar()->value() >= scroll_->verticalScrollBar()->maximum() - 4;
  for (int i = bubbleCount(); i < count; ++i) {
    const int at = count - 1 - i;
    appendBubble(body->messages[at], at + 1 < count ? &body->messages[at + 1] : nullptr);
  }
  for (int i = 0; i < bubbleCount(); ++i) {
    Bubble& b = bubbles_[static_cast<size_t>(i)];
    const bool failed = body->messages[count - 1 - i].failed;
    if (failed != b.failed) {
      b.failed = failed;
      b.time->setText(timeText(body->messages[count - 1 - i].createdAt) + (failed ? QStringLiteral(" \u2717 ") + tr("Not delivered") : QString()));
    }
  }
  if (atBottom) {
    QPointer<QScrollArea> s(scroll_);
    QTimer::singleShot(0, this, [s] {
      if (s) s->verticalScrollBar()->setValue(s->verticalScrollBar()->maximum());
    });
  }
}

void ChatPage::rebuild() {
  bubbles_.clear();
  // Date lines are rows too; remove everything but the stretch at the top.
  while (listLayout_->count() > 1) {
    QLayoutItem* item = listLayout_->takeAt(1);
    delete item->widget();
    delete item;
  }
  shownKey_ = model_->currentKey();
  shownAny_ = true;
  const model::MessageBody* body = model_->currentBody();
  if (!body) return;
  const int count = static_cast<int>(body->messages.size());
  for (int at = count - 1; at >= 0; --at) appendBubble(body->messages[at], at + 1 < count ? &body->messages[at + 1] : nullptr);
  QPointer<QScrollArea> s(scroll_);
  QTimer::singleShot(0, this, [s] {
    if (s) s->verticalScrollBar()->setValue(s->verticalScrollBar()->maximum());
  });
}

void ChatPage::appendBubble(const model::ChatMessage& m, const model::ChatMessage* previous) {
  if (!previous || previous->createdAt.date() != m.createdAt.date()) {
    auto* date = new QLabel(QLocale().toString(m.createdAt.date(), QLocale::ShortFormat), list_);
    date->setTextFormat(Qt::PlainText);
    date->setObjectName(QStringLiteral("chatDate"));
    date->setAlignment(Qt::AlignCenter);
    date->setStyleSheet(QStringLiteral("color: #808080;"));
    listLayout_->addWidget(date);
    date->show();
  }
  const bool mine = model_ && m.author.id == model_->me().id;
  auto* row = new QWidget(list_);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  auto* text = new QLabel(row);
  text->setTextFormat(Qt::PlainText);
  text->setText(m.text);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setMaximumWidth(bubbleWidth());
  text->setContentsMargins(10, 6, 10, 6);
  text->setStyleSheet(mine ? QStringLiteral("background: #0071ff; color: white; border-radius: 8px;")
                           : QStringLiteral("background: #e8e8e8; color: black; border-radius: 8px;"));
  auto* time = new QLabel(timeText(m.createdAt) + (m.failed ? QStringLiteral(" \u2717 ") + tr("Not delivered") : QString()), row);
  time->setTextFormat(Qt::PlainText);
  time->setStyleSheet(QStringLiteral("color: #808080; font-size: 10px;"));
  col->addWidget(text, 0, mine ? Qt::AlignRight : Qt::AlignLeft);
  col->addWidget(time, 0, mine ? Qt::AlignRight : Qt::AlignLeft);
  if (mine) h->addStretch(1);
  h->addLayout(col);
  if (!mine) h->addStretch(1);
  listLayout_->addWidget(row);
  row->show();
  bubbles_.push_back(Bubble{row, text, time, m.failed});
}

}  // namespace kestrine::ui
