#include "common/widgets/overlay/session_overlays.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "models/tab_controller.h"
#include "common/widgets/chat_page.h"
#include "models/chat_model.h"
#include "models/model/ffi.h"

namespace kestrine::ui::overlay {

QString qualityDelayText(const model::QualityMonitorData& data) {
  if (!data.delay) return QStringLiteral("-");
  QString fps = data.fps.value_or(QString());
  fps.remove(QLatin1Char(' ')).remove(QLatin1Char('0'));
  if (fps.isEmpty()) return QStringLiteral("0");
  return *data.delay;
}

std::vector<QualityRow> qualityRows(const model::QualityMonitorData& d) {
  const auto or_dash = [](const std::optional<QString>& v) { return v.value_or(QStringLiteral("-")); };
  return {
      {QStringLiteral("Speed"), or_dash(d.speed), std::nullopt},
      {QStringLiteral("FPS"), or_dash(d.fps), std::nullopt},
      {QStringLiteral("Delay"), qualityDelayText(d) + QStringLiteral("ms"), QColor(Qt::green)},
      {QStringLiteral("Target Bitrate"), or_dash(d.targetBitrate) + QStringLiteral("kb"), std::nullopt},
      {QStringLiteral("Codec"), or_dash(d.codecFormat), std::nullopt},
      {QStringLiteral("Chroma"), or_dash(d.chroma), std::nullopt},
  };
}

namespace {

// A single-line text that shrinks to its width, down to font size 12. Its size comes from its own
// style sheet: the window's style sheet sets a font size that a plain setFont would not beat. It
// asks for no width of its own, so the row's shares alone decide the columns.
class FitLabel : public QLabel {
 public:
  FitLabel(const QString& text, QColor color, Qt::Alignment align) : QLabel(text), color_(color) {
    setTextFormat(Qt::PlainText);
    setAlignment(align | Qt::AlignVCenter);
    setMinimumWidth(1);
    setPixelSize(kLargest);
  }
  QSize sizeHint() const override { return {1, QLabel::sizeHint().height()}; }
  QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }
  void setText(const QString& text) {
    QLabel::setText(text);
    fit();
  }
  int pixelSize() const { return pixelSize_; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    fit();
  }

 private:
  static constexpr int kLargest = 14, kSmallest = 12;
  void fit() {
    int size = kLargest;
    for (; size > kSmallest; --size) {
      QFont f = font();
      f.setPixelSize(size);
      if (QFontMetrics(f).horizontalAdvance(text()) <= width()) break;
    }
    if (size != pixelSize_) setPixelSize(size);
  }
  void setPixelSize(int size) {
    pixelSize_ = size;
    setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: %2px;").arg(color_.name()).arg(size));
  }
  QColor color_;
  int pixelSize_ = 0;
};

}  // namespace

QualityMonitorView::QualityMonitorView(model::QualityMonitorModel& model, QWidget* parent)
    : QWidget(parent), model_(&model) {
  setAttribute(Qt::WA_StyledBackground, true);
  setObjectName(QStringLiteral("qualityMonitor"));
  setStyleSheet(QStringLiteral("#qualityMonitor { background: rgba(0, 0, 0, 180); }"));
  setMaximumWidth(200);
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
  auto* grid = new QGridLayout(this);
  // Narrow margins leave "Target Bitrate" its whole width at the smallest size.
  grid->setContentsMargins(4, 6, 4, 6);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(2);
  grid->setColumnStretch(0, 8);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 8);
  connect(&model, &model::QualityMonitorModel::changed, this, &QualityMonitorView::refresh);
  refresh();
}

void QualityMonitorView::refresh() {
  if (!model_ || !model_->show()) {
    hide();
    return;
  }
  auto* grid = static_cast<QGridLayout*>(layout());
  const std::vector<QualityRow> rows = qualityRows(model_->data());
  if (grid->isEmpty()) {
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
      grid->addWidget(new FitLabel(rows[i].label, QColor(0xE0, 0xE0, 0xE0), Qt::AlignRight), i, 0);
      // A spacer, not a widget: the window's style sheet would paint a widget's background.
      grid->addItem(new QSpacerItem(0, 0), i, 1);
      grid->addWidget(new FitLabel(QString(), rows[i].rightColor.value_or(QColor(Qt::white)), Qt::AlignLeft), i, 2);
    }
  }
  for (int i = 0; i < static_cast<int>(rows.size()); ++i)
    static_cast<FitLabel*>(grid->itemAtPosition(i, 2)->widget())->setText(rows[i].value);
  show();
  grid->activate();
  setFixedSize(200, grid->sizeHint().height());
}

void BlockableOverlayState::addMiddleBlockedListener(std::function<void(bool)> listener) {
  connect(&middleBlocked_, &utils::ObservableFlag::changed, this,
          [this, l = std::move(listener)] { l(middleBlocked_.value()); });
}

void BlockableOverlayState::applyFfi(model::FFI& ffi, QWidget* overlay) {
  ffi.dialogManager().setOverlayState(overlay);
  model::ChatModel* chat = &ffi.chatModel();
  QPointer<model::ChatModel> guard(chat);
  sessionConnections_ << connect(&middleBlocked_, &utils::ObservableFlag::changed, this, [this, guard] {
    if (guard && !middleBlocked_.value()) guard->setChatWindowActive(false);
  });
  sessionConnections_ << connect(chat, &model::ChatModel::chatWindowActiveChanged, this,
                                 [this](bool active) { setMiddleBlocked(active); });
  middleBlockedClick = [this] { setMiddleBlocked(false); };
}

void BlockableOverlayState::renew(model::FFI& ffi, QWidget* overlay) {
  setMiddleBlocked(false);  // the chat window stops being active with it
  for (const QMetaObject::Connection& c : sessionConnections_) disconnect(c);
  sessionConnections_.clear();
  ++key_;
  applyFfi(ffi, overlay);
}

MiddleLayer::MiddleLayer(BlockableOverlayState& state, QWidget* parent) : QWidget(parent), state_(&state) {
  state.addMiddleBlockedListener([this](bool blocked) { follow(blocked); });
  follow(state.middleBlocked());
}

void MiddleLayer::follow(bool blocked) { setAttribute(Qt::WA_TransparentForMouseEvents, !blocked); }

void MiddleLayer::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (state_ && state_->middleBlockedClick) state_->middleBlockedClick();
}

ChatWindowOverlay::ChatWindowOverlay(model::ChatModel& chat, DraggableKeyPosition& position, QWidget* parent)
    : QWidget(parent), chat_(&chat), position_(position) {
  setObjectName(QStringLiteral("chatWindow"));
  setAttribute(Qt::WA_StyledBackground, true);
  setStyleSheet(QStringLiteral("#chatWindow { background: palette(window); border: 1px solid #d0d0d0; }"
                               "#chatTitle { border-bottom: 1px solid rgba(128, 128, 128, 102); }"));
  setFixedSize(static_cast<int>(kWidth), static_cast<int>(kHeight));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);

  title_ = new QWidget(this);
  title_->setObjectName(QStringLiteral("chatTitle"));
  title_->setAttribute(Qt::WA_StyledBackground, true);
  title_->setFixedHeight(38);
  title_->setCursor(Qt::SizeAllCursor);
  title_->installEventFilter(this);
  auto* row = new QHBoxLayout(title_);
  row->setContentsMargins(8, 0, 0, 0);
  titleGroup_ = new QWidget(title_);
  auto* group = new QHBoxLayout(titleGroup_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(6);
  auto* bubble = new QLabel(titleGroup_);
  bubble->setTextFormat(Qt::PlainText);
  static const QByteArray bubbleSvg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#000" )"
      R"(d="M4 4h16a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H9l-5 4v-4a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2z"/></svg>)");
  bubble->setPixmap(svgColor(bubbleSvg, QSize(20, 20), palette().color(QPalette::Highlight)));
  group->addWidget(bubble);
  auto* chatTitle = new QLabel(tr("Chat"), titleGroup_);
  chatTitle->setTextFormat(Qt::PlainText);
  group->addWidget(chatTitle);
  row->addWidget(titleGroup_);
  row->addStretch(1);
  auto* close = new QToolButton(title_);
  close->setToolTip(tr("Close"));
  close->setText(QStringLiteral("\u2715"));
  close->setIconSize(QSize(12, 12));
  close->setFixedSize(32, 32);
  close->setAutoRaise(true);
  connect(close, &QToolButton::clicked, this, [this] {
    if (chat_) chat_->hideChatWindow();
  });
  row->addWidget(close);
  column->addWidget(title_);
  column->addWidget(new ChatPage(chat, std::nullopt, {}, this), 1);

  connect(&chat, &model::ChatModel::chatWindowActiveChanged, this, &ChatWindowOverlay::followActive);
  followActive();
  place();
}

void ChatWindowOverlay::followActive() {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(titleGroup_->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(titleGroup_);
    titleGroup_->setGraphicsEffect(effect);
  }
  effect->setOpacity(chat_ && chat_->isChatWindowActive() ? 1.0 : 0.4);
}

void ChatWindowOverlay::place() {
  if (position_.isInvalid() && chat_) position_.update(chat_->chatInitPos());
  if (parentWidget()) position_.tryAdjust(kWidth, kHeight, 1, parentWidget()->size());
  move(position_.pos().toPoint());
}

void ChatWindowOverlay::pan(QPointF delta) {
  if (!parentWidget()) return;
  const QPointF to = draggedPosition(position_.pos(), delta, QSizeF(kWidth, kHeight), parentWidget()->size());
  position_.update(to);
  if (chat_) chat_->setChatWindowPosition(to);
  move(to.toPoint());
}

bool ChatWindowOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == title_) {
    if (event->type() == QEvent::MouseButtonPress) {
      dragFrom_ = static_cast<QMouseEvent*>(event)->globalPosition();
      if (chat_) chat_->setChatWindowActive(true);
      return true;
    }
    if (event->type() == QEvent::MouseMove && dragFrom_) {
      const QPointF now = static_cast<QMouseEvent*>(event)->globalPosition();
      pan(now - *dragFrom_);
      dragFrom_ = now;
      return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
      dragFrom_.reset();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ChatWindowOverlay::mousePressEvent(QMouseEvent* event) {
  if (chat_) chat_->setChatWindowActive(true);
  event->accept();
}

}  // namespace kestrine::ui::overlay

namespace kestrine::ui::overlay {

RelativeMouseModeHint::RelativeMouseModeHint(desktop::DesktopTabController& tabs, Sources sources, QWidget* parent)
    : QWidget(parent), tabs_(&tabs), sources_(std::move(sources)) {
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 8, 0);
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("relMouseHint"));
  box->setAttribute(Qt::WA_StyledBackground, true);
  box->setStyleSheet(QStringLiteral("#relMouseHint { background: #FF9800; border-radius: 4px; }"
                                    "QLabel { color: white; font-size: 11px; }"));
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(6, 2, 6, 2);
  row->setSpacing(4);
  static const QByteArray mouse(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#fff" stroke-width="2">)"
      R"(<rect x="6" y="3" width="12" height="18" rx="6"/><path d="M12 7v4"/></svg>)");
  auto* icon = new QLabel(box);
  icon->setTextFormat(Qt::PlainText);
  icon->setPixmap(svgColor(mouse, QSize(14, 14), std::nullopt));
  row->addWidget(icon);
  const QString key = QStringLiteral("rel-mouse-exit-{Cmd+G}-tip");
  auto* tip = new QLabel(sources_.translate ? sources_.translate(key) : key, box);
  tip->setTextFormat(Qt::PlainText);
  row->addWidget(tip);
  outer->addWidget(box);
  connect(&tabs, &desktop::DesktopTabController::changed, this, &RelativeMouseModeHint::refresh);
  refresh();
}

void RelativeMouseModeHint::refresh() {
  bool shown = false;
  if (tabs_ && !tabs_->tabs().isEmpty()) {
    const int index = tabs_->selected();
    if (index >= 0 && index < tabs_->tabs().size()) {
      const desktop::TabInfo& tab = tabs_->tabs()[index];
      shown = tab.page && sources_.isRemotePage && sources_.isRemotePage(tab.page) && sources_.relativeModeOf &&
              sources_.relativeModeOf(tab.key);
    }
  }
  setVisible(shown);
}

}  // namespace kestrine::ui::overlay
