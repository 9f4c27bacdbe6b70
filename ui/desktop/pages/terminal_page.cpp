#include "desktop/pages/terminal_page.h"

#include <QLoggingCategory>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "common/overlay_dialogs.h"
#include "common/terminal_emulator/terminal_view.h"
#include "desktop/pages/terminal_tab_page.h"
#include "models/tab_controller.h"
#include "models/model/ffi.h"
#include "models/terminal_copy_shortcut.h"
#include "desktop/widgets/terminal_mouse_handler.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcTerminalPage, "kestrine.ui.terminal_page")

TerminalPage::TerminalPage(TerminalPageArgs args, TerminalPageEnv env, QWidget* parent)
    : QWidget(parent), args_(std::move(args)), env_(std::move(env)) {
  QPointer<TerminalPage> self(this);
  tabState_ = connect(env_.tabs, &DesktopTabController::changed, this, [this] { requestFocusIfSelected(); });
  bundle_ = &env_.connections->getConnection(args_.peerId, args_.connection);
  // The first page of the peer shows its dialogs (connecting, the login prompts, errors) until
  // another of its tabs is selected.
  if (!bundle_->dialogManager().ownOverlay()) bundle_->dialogManager().setOverlayState(this);
  dialogState_ = connect(env_.tabs, &DesktopTabController::changed, this, [this] { takeDialogsIfSelected(); });
  model::TerminalModel::Options options;
  if (env_.emulator) options.emulator = env_.emulator();
  options.clipboardWriter = env_.clipboardWriter;
  options.windowId = env_.windowId;
  options.frameScheduler = env_.frameScheduler;
  if (!options.frameScheduler) {
    // Held-back output waits for the first frame the view really painted.
    options.frameScheduler = [self](std::function<void()> check) {
      if (self && self->interaction_) {
        self->interaction_->runAfterNextPaint(std::move(check));
      } else if (self && !self->disposed_) {
        // The view is being built and already sized the terminal: it waits for its first frame too.
        self->earlyFrameChecks_.push_back(std::move(check));
      } else {
        QTimer::singleShot(0, std::move(check));  // no view to wait for: it checks and gives up
      }
    };
  }
  model_ = std::make_unique<model::TerminalModel>(*bundle_, args_.terminalId, std::move(options));
  model_->onBlockedWrite = env_.onBlockedWrite;
  model_->onWritten = env_.onWritten;
  qCInfo(lcTerminalPage).noquote() << QStringLiteral("[TerminalPage] Terminal model created for terminal %1").arg(args_.terminalId);
  model_->onResize = [this](int c, int r, int w, int h) { onResize(c, r, w, h); };
  bundle_->registerTerminalModel(args_.terminalId, model_.get());
  // Later: the model reporting it is still running.
  model_->onClosed = [self] {
    QTimer::singleShot(0, self, [self] {
      if (self && !self->disposed_ && self->env_.tabs) self->env_.tabs->closeBy(self->args_.tabKey);
    });
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  model::TerminalMouseInteraction::Options mouse;
  mouse.textStyle = terminalTextStyle();
  mouse.backgroundOpacity = 0.7;
  mouse.padding = calculateTerminalPadding(height(), cellHeight_);
  mouse.focusPolicy = Qt::NoFocus;  // until the terminal has a size
  mouse.secondaryClick = [this] { secondaryClick(); };
  // No fallback here: every key reaches the view's own handling.
  mouse.keyHandler = model::terminalCopyHandler(model_->terminal().emulator(), model_->terminalController());
  interaction_ = new model::TerminalMouseInteraction(model_->terminal().emulator(), model_->terminalController(),
                                                     std::move(mouse), this);
  for (auto& check : std::exchange(earlyFrameChecks_, {})) interaction_->runAfterNextPaint(std::move(check));
  layout->addWidget(interaction_);
  setFocusProxy(interaction_);

  // A new session says "Connecting..." until the peer's information opens the terminal. Shown now,
  // before any of the session's events can arrive: a prompt of the peer then takes its place, where
  // one shown after the first frame would cover a prompt that came first.
  if (!(env_.connections->hasConnection(args_.peerId) && env_.connections->getTerminalCount(args_.peerId) > 1))
    showConnecting();
  // The first frame of the page.
  QTimer::singleShot(0, this, [this] { firstFrame(); });
}

TerminalPage::~TerminalPage() {
  dispose();
  // The view draws the model's terminal: it goes first, and the interaction gives the terminal
  // its earlier mouse handler back.
  delete interaction_;
  interaction_ = nullptr;
}

terminal::TerminalView* TerminalPage::view() const { return interaction_ ? interaction_->view() : nullptr; }

void TerminalPage::firstFrame() {
  if (disposed_ || !bundle_) return;
  if (env_.selected) env_.selected(args_.peerId);
  if (env_.connections->hasConnection(args_.peerId) && env_.connections->getTerminalCount(args_.peerId) > 1) {
    // The session is connected already: no new peer information will come.
    auto opened = model_->openTerminal();
    (void)opened;
    return;
  }
}

void TerminalPage::showConnecting() {
  QPointer<model::FFI> bundle = bundle_;
  bundle_->dialogManager().showLoading(bundle_->dialogManager().translate(QStringLiteral("Connecting...")), [bundle] {
    if (bundle && bundle->env().closeConnection) bundle->env().closeConnection(bundle->id);
  });
}

void TerminalPage::takeDialogsIfSelected() {
  if (disposed_ || !bundle_ || !env_.tabs) return;
  const int s = env_.tabs->selected();
  if (s >= 0 && s < env_.tabs->length() && env_.tabs->tabs()[s].key == args_.tabKey)
    bundle_->dialogManager().setOverlayState(this);
}

void TerminalPage::handDialogsOn() {
  if (!bundle_ || bundle_->dialogManager().ownOverlay() != this) return;
  TerminalPage* next = nullptr;
  if (env_.tabs) {
    const int selected = env_.tabs->selected();
    for (int i = 0; i < env_.tabs->length(); ++i) {
      auto* page = qobject_cast<TerminalPage*>(env_.tabs->tabs()[i].page.data());
      if (!page || page == this || page->disposed_ || page->args_.peerId != args_.peerId) continue;
      if (!next || i == selected) next = page;
    }
  }
  // Without another tab of the peer, the window's overlay takes them.
  bundle_->dialogManager().setOverlayState(next);
}

void TerminalPage::onResize(int columns, int rows, int, int cellHeight) {
  cellHeight_ = cellHeight;
  if (!focusAllowed_ && interaction_ && columns > 0 && rows > 0) {
    focusAllowed_ = true;
    interaction_->setViewFocusPolicy(Qt::StrongFocus);
    requestFocusIfSelected();
  }
  QTimer::singleShot(0, this, [this] { updatePadding(); });
}

void TerminalPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updatePadding();
}

void TerminalPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  requestFocusIfSelected();
}

void TerminalPage::setTopInset(int pixels) {
  pixels = std::max(0, pixels);
  if (pixels == topInset_) return;
  topInset_ = pixels;
  layout()->setContentsMargins(0, topInset_, 0, 0);
  updatePadding();
}

void TerminalPage::updatePadding() {
  if (interaction_) interaction_->setPadding(calculateTerminalPadding(height() - topInset_, cellHeight_));
}

void TerminalPage::requestFocusIfSelected() {
  if (!focusAllowed_ || disposed_ || !env_.tabs) return;
  // At once when the page shows already, so that no key typed meanwhile goes elsewhere; again
  // after the events in hand, which may still move the focus.
  focusIfSelected();
  QTimer::singleShot(0, this, [this] { focusIfSelected(); });
}

void TerminalPage::focusIfSelected() {
  terminal::TerminalView* v = view();
  if (disposed_ || !focusAllowed_ || !isVisible() || !v || v->hasFocus() || !env_.tabs) return;
  // A dialog over the page keeps the keyboard; it hands it back when it closes.
  if (bundle_ && !bundle_->dialogManager().tags().isEmpty()) return;
  const int s = env_.tabs->selected();
  if (s >= 0 && s < env_.tabs->length() && env_.tabs->tabs()[s].key == args_.tabKey) v->setFocus();
}

void TerminalPage::secondaryClick() {
  if (model_->terminalController().hasSelection()) {
    view()->copySelection();
    model_->terminalController().clearSelection();
  } else {
    view()->pasteClipboard();
  }
}

void TerminalPage::setTabs(DesktopTabController* tabs) {
  disconnect(tabState_);
  disconnect(dialogState_);
  env_.tabs = tabs;
  if (!disposed_ && tabs) {
    tabState_ = connect(tabs, &DesktopTabController::changed, this, [this] { requestFocusIfSelected(); });
    dialogState_ = connect(tabs, &DesktopTabController::changed, this, [this] { takeDialogsIfSelected(); });
  }
}

void TerminalPage::dispose() {
  if (disposed_) return;
  disposed_ = true;
  disconnect(tabState_);
  disconnect(dialogState_);
  handDialogsOn();
  if (bundle_) bundle_->unregisterTerminalModel(args_.terminalId);
  if (model_) model_->dispose();
  env_.connections->releaseConnection(args_.peerId);
  bundle_ = nullptr;
}

}  // namespace kestrine::ui::desktop
