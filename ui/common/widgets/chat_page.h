// The page that shows a chat model's current conversation: a list of bubbles (plain, selectable
// text, time under each, a date line between days) above an input with a send button.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "models/chat_model.h"

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kestrine::ui {

class ChatPage : public QWidget {
  Q_OBJECT
 public:
  // `readOnly` is asked on every change (the connection manager: the client is disconnected).
  ChatPage(model::ChatModel& chatModel, std::optional<model::ChatPageType> type = std::nullopt,
           std::function<bool()> readOnly = {}, QWidget* parent = nullptr);
  ~ChatPage() override;

  QPlainTextEdit* input() const { return input_; }
  QToolButton* sendButton() const { return send_; }
  // Bubbles shown, oldest first.
  int bubbleCount() const { return static_cast<int>(bubbles_.size()); }
  QLabel* bubbleText(int i) const;
  // The H:MM text under a bubble.
  static QString timeText(const QDateTime& at);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Bubble {
    QWidget* row = nullptr;
    QLabel* text = nullptr;
    QLabel* time = nullptr;
    bool failed = false;
  };
  void follow();
  void rebuild();
  // Puts the shown conversation's draft into the input.
  void loadDraft();
  void appendBubble(const model::ChatMessage& m, const model::ChatMessage* previous);
  void submit();
  int bubbleWidth() const;

  QPointer<model::ChatModel> model_;
  std::optional<model::ChatPageType> type_;
  std::function<bool()> readOnly_;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QPlainTextEdit* input_ = nullptr;
  QToolButton* send_ = nullptr;
  std::vector<Bubble> bubbles_;
  model::MessageKey shownKey_;
  bool shownAny_ = false;
  bool loadingDraft_ = false;
};

}  // namespace kestrine::ui
