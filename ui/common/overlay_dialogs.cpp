#include "common/overlay_dialogs.h"

#include <QApplication>
#include <QChildEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <exception>

#include "common/theme.h"
#include "common/widgets/focus_return.h"
#include "utils/native_model.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcDialogs, "kestrine.ui.dialogs")

namespace {

// A full-window mask over the overlay, holding the dialog's view in its centre.
class DialogMask : public QWidget {
 public:
  DialogMask(QWidget* overlay, bool dark, std::function<void()> onOutsideRelease)
      : QWidget(overlay), alpha_(dark ? 0.45 : 0.12), onOutsideRelease_(std::move(onOutsideRelease)) {
    setObjectName(QStringLiteral("overlayDialogMask"));
    // The window's style sheet gives every widget its background; the mask has only its shade.
    setStyleSheet(QStringLiteral("#overlayDialogMask { background-color: transparent; }"));
    setGeometry(overlay->rect());
    overlay->installEventFilter(this);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
  }
  void setContent(QWidget* content) {
    content_ = content;
    static_cast<QGridLayout*>(layout())->addWidget(content, 0, 0, Qt::AlignCenter);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(alpha_ * 255)));
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    const bool inner = content_ && content_->geometry().contains(e->position().toPoint());
    if (!inner && onOutsideRelease_) onOutsideRelease_();
    e->accept();
  }

 private:
  double alpha_;
  QPointer<QWidget> content_;
  std::function<void()> onOutsideRelease_;
};

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// The dialog's frame inside a mask, which takes its keys (Escape, Enter, Tab).
QWidget* overlayDialogFrameOf(QWidget* mask) {
  for (QWidget* w : mask->findChildren<QWidget*>()) {
    if (dynamic_cast<CustomAlertDialog*>(w)) return w;
  }
  return nullptr;
}

// Scrolls a dialog's content only when it is taller than the dialog may be: otherwise the area
// is exactly as tall as the content. The content's size is read when asked, not when built,
// because the window's style sheet (padding of fields) reaches it only once the dialog is shown,
// and it changes later when a line (an error, more lines of a note) comes or goes.
class DialogScrollArea : public QScrollArea {
 public:
  DialogScrollArea(QWidget* box, int maxWidth) : maxWidth_(maxWidth) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(box);
    box->installEventFilter(this);
  }
  QSize sizeHint() const override { return fit(); }
  QSize minimumSizeHint() const override { return fit(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The content's layout asks again: its size may have changed, and so may ours.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }

 private:
  static constexpr int kMaxHeight = 400;
  QSize fit() const {
    const QWidget* box = widget();
    if (!box) return QScrollArea::minimumSizeHint();
    const QSize content = box->sizeHint();
    const int frame = frameWidth() * 2;
    const int width = std::min({maxWidth_, content.width(), roomInMask()});
    // Wrapped texts need the height for the width they get, which may be more than the hint's:
    // short of it they are cut, or a scroll bar shows that is not needed.
    int height = content.height();
    if (box->hasHeightForWidth()) height = std::max(height, box->heightForWidth(width));
    return {width + 2 + frame, std::min(kMaxHeight, height) + frame};
  }
  // What the window leaves between the mask's margins and the dialog's frame: a narrow window (the
  // connection manager's 300 px) wraps the text instead of cutting it at its edge.
  int roomInMask() const {
    const auto* dialog = qobject_cast<const QFrame*>(parentWidget());
    const QWidget* mask = dialog ? dialog->parentWidget() : nullptr;
    if (!mask || mask->objectName() != QLatin1String("overlayDialogMask") || !mask->layout()) return maxWidth_;
    const QMargins m = mask->layout()->contentsMargins();
    const int frame = frameWidth() * 2 + 2 + dialog->frameWidth() * 2;
    return std::max(100, mask->width() - m.left() - m.right() - frame);
  }
  int maxWidth_;
};

}  // namespace

void Dialog::complete(const QVariant& result) {
  if (!completed_) {
    completed_ = true;
    emit finished(result);
  }
  if (entry) {
    entry->hide();
    entry->deleteLater();  // the close may come from a button inside the entry
    entry = nullptr;
  }
}

OverlayDialogManager::OverlayDialogManager(QObject* parent) : DialogManager(parent) {}

OverlayDialogManager::~OverlayDialogManager() {
  destroying_ = true;
  dismissAll();
}

bool OverlayDialogManager::darkTheme() const { return theme_ && theme_->windowMode() == ThemeMode::dark; }

QWidget* OverlayDialogManager::overlay() const {
  if (overlay_) return overlay_;
  return navigator_ ? navigator_() : nullptr;
}

QStringList OverlayDialogManager::tags() const { return order_; }

Dialog* OverlayDialogManager::dialog(const QString& tag) const {
  const auto it = dialogs_.find(tag);
  return it == dialogs_.end() ? nullptr : it->dialog.get();
}

void OverlayDialogManager::completeDialog(Dialog& dialog, const QVariant& result) {
  try {
    dialog.complete(result);
  } catch (const std::exception& e) {
    qCWarning(lcDialogs).noquote() << QStringLiteral("Dialog complete catch error: ") + QString::fromUtf8(e.what());
    if (dialog.entry) dialog.entry->deleteLater();
  }
}

void OverlayDialogManager::closeDialog(const QString& tag, const std::shared_ptr<Dialog>& dialog, const QVariant& result) {
  // Only this dialog's own entry and interceptor: the tag may have passed to a newer dialog.
  const auto it = dialogs_.find(tag);
  if (it != dialogs_.end() && it->dialog == dialog) {
    dialogs_.erase(it);
    order_.removeAll(tag);
  }
  finishDialog(*dialog, result);
}

void OverlayDialogManager::finishDialog(Dialog& dialog, const QVariant& result) {
  const bool heldFocus = !dialog.isCompleted() && dialog.entry && focusIsOnLayer(dialog.entry);
  completeDialog(dialog, result);
  if (heldFocus) handFocusBack(dialog);
}

void OverlayDialogManager::handFocusBack(const Dialog& closed) {
  if (destroying_) return;
  QWidget* previous = closed.previousFocus;
  for (qsizetype i = order_.size() - 1; i >= 0; --i) {
    const Dialog* top = dialog(order_[i]);
    QWidget* mask = top ? top->entry.data() : nullptr;
    if (!canTakeFocusBack(mask)) continue;
    if (canTakeFocusBack(previous) && mask->isAncestorOf(previous)) {
      previous->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* frame = overlayDialogFrameOf(mask)) {
      frame->setFocus(Qt::OtherFocusReason);
    } else {
      mask->setFocus(Qt::OtherFocusReason);
    }
    return;
  }
  if (canTakeFocusBack(previous)) {
    previous->setFocus(Qt::OtherFocusReason);
    return;
  }
  QWidget* host = closed.host;
  if (host && host->focusProxy() && canTakeFocusBack(host)) host->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<QVariant> OverlayDialogManager::show(DialogBuilder builder, std::optional<QString> tag, bool clickMaskDismiss,
                                                 bool /*backDismiss*/) {
  QWidget* host = overlay();
  if (!host) throw OverlayError(kNoOverlayError.toStdString());
  QString dialogTag;
  if (tag) {
    dialogTag = *tag;
  } else {
    dialogTag = QString::number(tagCounter_++);
  }
  // A reused tag: the older dialog is closed rather than left on screen out of reach.
  if (dialogs_.contains(dialogTag)) dismissByTag(dialogTag);

  auto dialog = std::make_shared<Dialog>();
  dialog->host = host;
  dialog->previousFocus = host->window()->focusWidget();
  ++shownCount_;
  dialogs_.insert(dialogTag, Entry{dialog});
  order_.append(dialogTag);
  QPointer<OverlayDialogManager> self(this);
  std::weak_ptr<Dialog> weak = dialog;
  const DialogClose close = [self, dialogTag, weak](const QVariant& result) {
    const auto d = weak.lock();
    if (!d) return;
    if (self) {
      self->closeDialog(dialogTag, d, result);
    } else {
      completeDialog(*d, result);
    }
  };
  auto* mask = new DialogMask(host, darkTheme(), [close, clickMaskDismiss] {
    if (clickMaskDismiss) close(QVariant());
  });
  dialog->entry = mask;
  mask->setContent(builder(close, host));
  mask->show();
  mask->raise();

  if (!dialog->isCompleted()) {
    auto finished = qCoro(dialog.get(), &Dialog::finished);
    const QVariant result = co_await std::move(finished);
    co_return result;
  }
  co_return QVariant();
}

void OverlayDialogManager::dismissByTag(const QString& tag) {
  const auto it = dialogs_.find(tag);
  if (it == dialogs_.end()) return;
  const std::shared_ptr<Dialog> dialog = it->dialog;
  dialogs_.erase(it);
  order_.removeAll(tag);
  finishDialog(*dialog, QVariant());
}

void OverlayDialogManager::dismissAll() {
  const auto all = dialogs_;
  const QStringList order = order_;
  dialogs_.clear();
  order_.clear();
  // Newest first, so that the keyboard ends where it was before the oldest.
  for (qsizetype i = order.size() - 1; i >= 0; --i) {
    if (const auto it = all.find(order[i]); it != all.end()) finishDialog(*it->dialog, QVariant());
  }
  for (const Entry& e : all) finishDialog(*e.dialog, QVariant());  // completed ones are skipped
}

QString OverlayDialogManager::showLoading(const QString& text, std::function<void()> onCancel) {
  const QString tag = QString::number(tagCounter_++);
  QPointer<OverlayDialogManager> self(this);
  const auto cancel = [self, onCancel] {
    if (self) self->dismissAll();
    if (onCancel) onCancel();
  };
  auto shown = show(
      [this, text, cancel](DialogClose, QWidget*) -> QWidget* {
        auto* column = new QWidget;
        column->setMaximumWidth(240);
        auto* v = new QVBoxLayout(column);
        v->addSpacing(30);
        auto* progress = new QProgressBar;
        progress->setRange(0, 0);  // busy
        progress->setTextVisible(false);
        v->addWidget(progress);
        v->addSpacing(20);
        auto* label = new QLabel(translate(text));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QFont f = label->font();
        f.setPixelSize(15);
        label->setFont(f);
        v->addWidget(label);
        v->addSpacing(20);
        v->addWidget(dialogButton(*this, QStringLiteral("Cancel"), cancel), 0, Qt::AlignHCenter);
        CustomAlertDialog::Options o;
        o.content = column;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
      },
      tag);
  Q_UNUSED(shown);
  return tag;
}

QCoro::Task<void> OverlayDialogManager::setMobileActionsOverlayVisible(PlatformFFI* ffi, bool visible, bool store) {
  mobileActionsVisible_.set(visible);
  if (store && ffi && ffi->isBound()) {
    auto write = ffi->bind().setLocalOvrinOption(QStringLiteral("showMobileActions"), visible ? QStringLiteral("Y") : QStringLiteral("N"));
    co_await std::move(write);
  }
}

void OverlayDialogManager::loadMobileActionsOverlayVisible(PlatformFFI& ffi) {
  QString stored;
  if (ffi.isBound()) stored = ffi.bind().getLocalOvrinOption(QStringLiteral("showMobileActions"));
  mobileActionsVisible_.set(stored != QLatin1String("N"));
}

QCoro::Task<void> OverlayDialogManager::hideMobileActionsOverlay(PlatformFFI* ffi, bool store) {
  if (!mobileActionsEntry_) co_return;
  mobileActionsEntry_->deleteLater();
  mobileActionsEntry_ = nullptr;
  auto set = setMobileActionsOverlayVisible(ffi, false, store);
  co_await std::move(set);
}

// ---------------------------------------------------------------------------------------------

CustomAlertDialog::CustomAlertDialog(Options options, QWidget* parent) : QFrame(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("customAlertDialog"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  if (!options_.title.isEmpty()) {
    auto* title = new QLabel(options_.title);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("dialogTitle"));
    QFont f = title->font();
    f.setPixelSize(21);
    title->setFont(f);
    title->setContentsMargins(dialogTitlePadding);
    v->addWidget(title);
  }
  if (options_.content) {
    auto* box = new QWidget;
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(dialogContentPadding(!options_.actions.empty()));
    options_.content->setMaximumWidth(options_.contentMaxWidth);
    bl->addWidget(options_.content);
    v->addWidget(new DialogScrollArea(box, options_.contentMaxWidth));
  }
  if (!options_.actions.empty()) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(dialogActionsPadding);
    // Its own gap: a nested layout would take the column's spacing of 0, and the buttons touch.
    row->setSpacing(10);
    row->addStretch(1);
    for (QWidget* a : options_.actions) row->addWidget(a);
    v->addLayout(row);
  }
  watch(this);
  for (QObject* child : findChildren<QObject*>()) watch(child);
  setFocus(Qt::OtherFocusReason);
}

void CustomAlertDialog::watch(QObject* object) {
  if (object->isWidgetType() && object != this) object->installEventFilter(this);
}

void CustomAlertDialog::childEvent(QChildEvent* event) {
  if (event->added() && event->child()->isWidgetType()) watch(event->child());
  QFrame::childEvent(event);
}

void CustomAlertDialog::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  // Again after the first frame, in case something took the focus while the dialog was built.
  QPointer<CustomAlertDialog> self(this);
  QTimer::singleShot(0, this, [self] {
    // Not once it closed meanwhile: the window would keep a focus on a widget that is going.
    if (self && self->isVisible() && !self->isAncestorOf(QApplication::focusWidget()) &&
        QApplication::focusWidget() != self) {
      self->setFocus(Qt::OtherFocusReason);
    }
  });
  if (!isAncestorOf(QApplication::focusWidget())) setFocus(Qt::OtherFocusReason);
}

bool CustomAlertDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ChildAdded) {
    if (QObject* c = static_cast<QChildEvent*>(event)->child(); c->isWidgetType()) watch(c);
  }
  // An open list of a child (a drop-down's popup, a completer) is a window of its own and takes its
  // keys itself: Escape closes only the list, Enter picks from it.
  if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() != window())
    return QFrame::eventFilter(watched, event);
  return filterKey(event) || QFrame::eventFilter(watched, event);
}

bool CustomAlertDialog::event(QEvent* event) {
  // Before QWidget::event, which would move the focus on Tab by the window's chain.
  return filterKey(event) || QFrame::event(event);
}

bool CustomAlertDialog::filterKey(QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress &&
      event->type() != QEvent::KeyRelease) {
    return false;
  }
  auto* key = static_cast<QKeyEvent*>(event);
  if (event->type() == QEvent::KeyPress) return handleKey(key);
  const int k = key->key();
  // The other events of a key the dialog acts on are consumed too; an accepted shortcut override
  // lets the key press through to the dialog instead of a shortcut.
  if (k == Qt::Key_Escape || k == Qt::Key_Tab || (isEnter(k) && options_.onSubmit && !tabPressed_)) {
    if (event->type() == QEvent::ShortcutOverride) key->accept();
    return true;
  }
  return false;
}

bool CustomAlertDialog::handleKey(QKeyEvent* event) {
  const int k = event->key();
  if (k == Qt::Key_Escape) {
    if (options_.onCancel) options_.onCancel();
    return true;
  }
  if (isEnter(k)) {
    if (options_.onSubmit && !tabPressed_) {
      options_.onSubmit();
      return true;
    }
    return false;
  }
  if (k == Qt::Key_Tab) {
    tabPressed_ = true;
    focusNextControl();
    return true;
  }
  return false;
}

void CustomAlertDialog::focusNextControl() {
  QList<QWidget*> controls;
  for (QWidget* w : findChildren<QWidget*>()) {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(this)) controls << w;
  }
  if (controls.isEmpty()) return;
  const qsizetype at = controls.indexOf(QApplication::focusWidget());
  controls[(at + 1) % controls.size()]->setFocus(Qt::TabFocusReason);
}

// ---------------------------------------------------------------------------------------------

QPushButton* dialogButton(const OverlayDialogManager& dialogs, const QString& label, std::function<void()> onPressed,
                          bool isOutline, const QString& buttonStyle) {
  auto* b = new QPushButton(dialogs.translate(label));
  b->setObjectName(isOutline ? QStringLiteral("outlinedButton") : QStringLiteral("raisedButton"));
  b->setProperty("outlined", isOutline);
  // The theme draws outlined buttons by this property; without it a Cancel looks like the OK beside it.
  if (isOutline) b->setProperty("buttonStyle", QStringLiteral("outlined"));
  b->setAutoDefault(true);  // Enter presses the focused button
  b->setFocusPolicy(Qt::StrongFocus);
  if (!buttonStyle.isEmpty()) b->setStyleSheet(buttonStyle);
  if (onPressed) QObject::connect(b, &QPushButton::clicked, b, [onPressed] { onPressed(); });
  return b;
}

CountdownButton::CountdownButton(QString label, std::function<void()> onPressed, int seconds, bool autoPress,
                                 QWidget* parent)
    : QPushButton(parent), label_(std::move(label)), onPressed_(std::move(onPressed)), count_(seconds),
      autoPress_(autoPress) {
  setObjectName(QStringLiteral("outlinedButton"));
  setProperty("outlined", true);
  setProperty("buttonStyle", QStringLiteral("outlined"));
  setAutoDefault(true);
  setFocusPolicy(Qt::StrongFocus);
  timer_.setInterval(std::chrono::seconds(1));
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  if (onPressed_) QObject::connect(this, &QPushButton::clicked, this, [this] { onPressed_(); });
  updateLabel();
}

void CountdownButton::showEvent(QShowEvent* event) {
  QPushButton::showEvent(event);
  if (!started_) {
    started_ = true;
    timer_.start();
  }
}

void CountdownButton::tick() {
  if (count_ > 0) {
    --count_;
    updateLabel();
    return;
  }
  timer_.stop();
  if (autoPress_ && onPressed_) onPressed_();
}

void CountdownButton::updateLabel() { setText(QStringLiteral("%1 (%2s)").arg(label_).arg(count_)); }

TestCountdownButton::TestCountdownButton(QString idleLabel, std::function<void()> onPressed, QWidget* parent)
    : QPushButton(idleLabel, parent), idleLabel_(std::move(idleLabel)), onPressed_(std::move(onPressed)) {
  timer_.setInterval(std::chrono::seconds(1));
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
  QObject::connect(this, &QPushButton::clicked, this, [this] { press(); });
}

void TestCountdownButton::press() {
  if (onPressed_) onPressed_();
  setEnabled(false);
  count_ = 5;
  setText(QStringLiteral("%1 s").arg(count_));
  timer_.start();
}

void TestCountdownButton::tick() {
  if (count_ > 0) {
    --count_;
    setText(QStringLiteral("%1 s").arg(count_));
    return;
  }
  timer_.stop();
  setText(idleLabel_);
  setEnabled(true);
}

QWidget* showToast(QWidget* navigator, const QString& text, MyTheme* theme, double alignmentY,
                   std::chrono::milliseconds timeout) {
  if (!navigator) return nullptr;
  const ColorThemeExtension colors = theme ? theme->color() : ColorThemeExtension::light();
  auto* toast = new QLabel(text, navigator);
  toast->setTextFormat(Qt::PlainText);
  toast->setObjectName(QStringLiteral("toast"));
  toast->setAttribute(Qt::WA_TransparentForMouseEvents);
  toast->setAlignment(Qt::AlignCenter);
  toast->setWordWrap(true);
  toast->setStyleSheet(QStringLiteral("QLabel#toast { background: %1; color: %2; border-radius: 8px; padding: 10px 16px;"
                                      " font-size: 18px; font-weight: 300; }")
                           .arg(colors.toastBackgroundColor.name(QColor::HexArgb), colors.toastTextColor.name(QColor::HexArgb)));
  // Measured with the style sheet's font and padding (applied on polish), the height for the width
  // it gets: a wrapped text keeps its first and last lines.
  toast->ensurePolished();
  const int maxWidth = std::max(100, navigator->width() - 40);
  toast->setMaximumWidth(maxWidth);
  // As wide as the text on one line, up to the window's width: a wrapped label's own hint is a
  // narrow box that breaks even a short text into three lines.
  toast->setWordWrap(false);
  const int oneLine = toast->sizeHint().width();
  toast->setWordWrap(true);
  const int width = std::min(oneLine, maxWidth);
  const int height = std::max(toast->heightForWidth(width), toast->minimumSizeHint().height());
  toast->resize(width, height);
  const QSize s = toast->size();
  const int x = (navigator->width() - s.width()) / 2;
  const int y = static_cast<int>((navigator->height() - s.height()) / 2.0 * (1.0 + alignmentY));
  toast->move(x, y);
  toast->show();
  toast->raise();
  QPointer<QLabel> guard(toast);
  QTimer::singleShot(timeout, navigator, [guard] {
    if (guard) guard->deleteLater();
  });
  return toast;
}

}  // namespace kestrine::ui
