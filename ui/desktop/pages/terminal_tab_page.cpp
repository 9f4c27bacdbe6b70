/*
 * Runs the tabs of one terminal window: opening and closing them, restoring a peer's earlier
 * terminals, handling shortcuts and calls from other windows, and showing the clipboard notice. A
 * tab key made of peer id and terminal number links the tab controller, the pages and their stored
 * connection values. Requests to open end in createTerminalTab; closing one tab goes through
 * closeTab, which waits for the audit dialog and the remote clean-up before the controller drops
 * the tab and tabRemoved disposes its page. Blocked clipboard writes go from a page to the
 * coordinator, which holds one current request and decides whether a notice must open. Coroutines
 * that go on using the object after a wait test a QPointer to it first.
 */
#include "desktop/pages/terminal_tab_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStyle>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QTimer>

#include "utils/option_helpers.h"
#include "utils/text_helpers.h"
#include "common/widgets/dialog/audit_dialog.h"
#include "desktop/pages/terminal_connection_manager.h"
#include "desktop/pages/terminal_page.h"
#include "common/widgets/material_mod_popup_menu.h"
#include "models/tab_controller.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/terminal_clipboard_writer.h"
#include "utils/native_model.h"
#include "utils/ui_clock.h"

#include <algorithm>
#include <cmath>

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcTerminalTabs, "kestrine.ui.terminal_tabs")

QString terminalTabKey(const QString& peerId, int terminalId) {
  // Peer abc with terminal 3 gives abc_3. The number comes last so that the key can be cut again
  // even when the peer id holds underscores.
  return peerId + QLatin1Char('_') + QString::number(terminalId);
}

// Reverses terminalTabKey by cutting at the last underscore: my_pc_2 gives peer my_pc and terminal
// 2. A key that does not fit is logged and gives nullopt, so callers must test the result.
std::optional<TerminalTabKey> parseTerminalTabKey(const QString& key) {
  const qsizetype cut = key.lastIndexOf(QLatin1Char('_'));
  // -1 means no underscore at all, 0 means an empty peer id as in _5; both are refused.
  if (cut <= 0) {
    qCWarning(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Invalid tabKey format: ") + key;
    return std::nullopt;
  }
  bool ok = false;
  const int id = key.mid(cut + 1).toInt(&ok);
  // An empty or non-numeric tail, as in abc_ or abc_x, ends here.
  if (!ok) {
    qCWarning(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Invalid terminalId in tabKey: ") + key;
    return std::nullopt;
  }
  return TerminalTabKey{key.left(cut), id};
}

// The alias replaces the peer id when there is one: alias Office and terminal 2 give "Office #2",
// without an alias it is "abc #2".
QString terminalTabLabel(const QString& alias, const QString& peerId, int terminalId) {
  return (alias.isEmpty() ? peerId : alias) + QStringLiteral(" #") + QString::number(terminalId);
}

namespace {
// The notice lies 8 pixels below the tab bar; the terminals start 8 pixels below it.
int terminalNoticeInset(const QWidget& notice) { return notice.height() + 16; }
}  // namespace

// Centres the whole rows vertically by splitting the height they leave over. With height 410 and
// cells of 17, 24 rows take 408, so 1 pixel goes above and 1 below.
terminal::TerminalPadding calculateTerminalPadding(double height, std::optional<double> cellHeight) {
  const terminal::TerminalPadding fallback{5, 2, 5, 2};
  if (!std::isfinite(height) || height <= 0) return fallback;
  // A page has no cell height until its terminal reported a first size, so a new page starts with
  // the fallback.
  if (!cellHeight || !std::isfinite(*cellHeight) || *cellHeight <= 0) return fallback;
  const double rows = std::floor(height / *cellHeight);
  // A view lower than one row would otherwise turn its whole height into padding.
  if (rows <= 0) return fallback;
  const double rest = height - rows * *cellHeight;
  if (!std::isfinite(rest) || rest < 0) return fallback;
  return {5, rest / 2, 5, rest / 2};
}

QIcon terminalIcon(bool filled) {
  // A console window with a prompt. The tab bar tints icons by their alpha, so the selected tab's
  // filled window has its prompt cut out rather than drawn in another colour.
  QPixmap pixmap(36, 36);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawing happens in an 18 by 18 grid on a 36 pixel pixmap, which keeps the icon sharp on dense
  // screens.
  p.scale(2, 2);
  const QColor grey(0x8c, 0x8c, 0x8c);
  QPen pen(grey, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  const QRectF frame(2, 3, 14, 12);
  if (filled) {
    p.setPen(Qt::NoPen);
    p.setBrush(grey);
    // The shape grows by 0.7, half of the 1.4 pen, so the filled icon reaches as far out as the
    // stroked frame of the plain one.
    p.drawRoundedRect(frame.adjusted(-0.7, -0.7, 0.7, 0.7), 2, 2);
    // From here strokes erase instead of paint: the prompt drawn below leaves transparent pixels
    // in the filled window, and the pen's colour no longer matters.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
  } else {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 1.6, 1.6);
  }
  p.setPen(pen);
  p.drawPolyline(QPolygonF{{QPointF(5, 7), QPointF(7.5, 9), QPointF(5, 11)}});
  p.drawLine(QPointF(9, 11.5), QPointF(13, 11.5));
  p.end();
  // Set after painting, because a painter on a pixmap with ratio 2 scales by itself and the
  // drawing would come out at four times its size.
  pixmap.setDevicePixelRatio(2);
  return QIcon(pixmap);
}

terminal::TerminalTextStyle terminalTextStyle() {
  terminal::TerminalTextStyle style;
  style.fontSize = 13;
  style.lineHeight = 1.2;
  style.families = {QStringLiteral("monospace"),
                    QStringLiteral("Menlo"),
                    QStringLiteral("Monaco"),
                    QStringLiteral("Consolas"),
                    QStringLiteral("Liberation Mono"),
                    QStringLiteral("Courier New"),
                    QStringLiteral("Noto Sans Mono CJK SC"),
                    QStringLiteral("Noto Sans Mono CJK TC"),
                    QStringLiteral("Noto Sans Mono CJK KR"),
                    QStringLiteral("Noto Sans Mono CJK JP"),
                    QStringLiteral("Noto Sans Mono CJK HK"),
                    QStringLiteral("Noto Color Emoji"),
                    QStringLiteral("Noto Sans Symbols"),
                    QStringLiteral("monospace"),
                    QStringLiteral("sans-serif")};
  return style;
}

// Decides what a key press means without doing it; handleKey carries out the result. A press that
// leaves handled false goes on to the terminal, and an empty select means the selection stays.
TerminalShortcutResult terminalShortcut(int key, bool command, bool alt, bool shift, int tabCount, int selected) {
  TerminalShortcutResult out;
  if (command && !shift && key == Qt::Key_T) {
    out.handled = out.newTab = true;
  } else if (command && !shift && key == Qt::Key_W) {
    // With a single tab the press stays unhandled and reaches the terminal.
    if (tabCount > 1) out.handled = out.closeSelected = true;
  } else if (alt && key == Qt::Key_Left) {
    out.handled = true;  // also on the first tab, so the terminal never gets it
    if (selected > 0) out.select = selected - 1;
  } else if (alt && key == Qt::Key_Right) {
    out.handled = true;
    // A selected of -1 means no tab is selected, so there is nothing to step from.
    if (selected >= 0 && selected < tabCount - 1) out.select = selected + 1;
  } else if (command && key >= Qt::Key_1 && key <= Qt::Key_9) {
    // The digit keys have consecutive codes, so Command+3 gives index 2. With two tabs that index
    // does not exist and the key passes on to the terminal.
    const int index = key - Qt::Key_1;
    if (index < tabCount) {
      out.handled = true;
      out.select = index;
    }
  }
  return out;
}

// Picks the terminals to reopen from the peer's list, in ascending order and without duplicates.
// With limits above 3, the list [3, 1, 3, 2.5, 0] and terminal 1 open give [3]: 2.5 is skipped
// silently, 0 goes to dropped, the second 3 is ignored. dropped may be null.
QList<int> terminalsToRestore(const QJsonArray& ids, const QSet<int>& open, QList<int>* dropped) {
  QList<int> taken;
  for (const QJsonValue& v : ids) {
    if (!v.isDouble()) continue;
    const double number = v.toDouble();
    if (number != std::floor(number)) continue;  // integer members only
    // The range is tested on the double, since converting one that does not fit an int is
    // undefined.
    const bool sane = number >= 1 && number <= kMaxRestoredTerminalId;
    const int id = sane ? static_cast<int>(number) : 0;
    // Terminals that are already open count towards the limit too, because they are taken out only
    // after this loop.
    if (!sane || taken.size() >= kMaxRestoredTerminals) {
      // Clamped so that the number fits an int for the log: 1e300 is reported as 1000000000.
      if (dropped) dropped->append(sane ? id : static_cast<int>(std::clamp(number, -1e9, 1e9)));
      continue;
    }
    if (!taken.contains(id)) taken.append(id);
  }
  // Tabs reopen in numeric order, whatever order the peer sent.
  std::sort(taken.begin(), taken.end());
  QList<int> out;
  for (int id : taken)
    if (!open.contains(id)) out.append(id);
  return out;
}

// Tells whether closing a tab also ends its remote terminal. Without persistence it does. With it,
// one of several tabs ends its terminal, while the peer's last tab, or a close of the whole window
// (persistAll), leaves the terminal running for a later restore.
bool closesRemoteTerminal(bool persistent, int peerTabCount, bool persistAll) {
  if (!persistent) return true;
  return !persistAll && peerTabCount > 1;
}

// Where the user may change the setting, a blocked write can be brought up whatever the option
// says, and recordBlocked sorts out a refusal. Where the setting is locked, a stored Y is needed.
bool canHandleTerminalClipboardWriteRequest(bool canConfigure, const QString& option) {
  return canConfigure || option == QLatin1String("Y");
}

// Takes in a blocked write and returns a request only when a notice has to be opened. Nullopt does
// not mean the write was ignored: it may have replaced the text of the notice that is already
// showing.
std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::recordBlocked(
    const CanWrite& canWrite, const QString& option, const TerminalClipboardSource& source, const QString& text) {
  if (!canWrite || !canWrite(source)) return std::nullopt;
  // Y and undecided (empty) go on; a stored N or another value refuses without a notice.
  if (option != QLatin1String("Y") && !option.isEmpty()) return std::nullopt;
  // An action has already taken its request, so the one it works on stays current until it ends.
  if (showing_ && actionInProgress_) return std::nullopt;
  // An open notice keeps its kind, because its buttons were labelled for it. If it asked for
  // consent and the option has become Y since, the new text still counts as a consent request.
  const bool asks = showing_ && current_ ? current_->asksConsent : option.isEmpty();
  current_ = TerminalClipboardNoticeRequest{source, text, asks};
  // The notice stays as it is, and its button now copies the newest text, not the one it opened
  // with.
  if (showing_) return std::nullopt;
  showing_ = true;
  return current_;
}

std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::currentForSource(
    const TerminalClipboardSource& source) const {
  if (current_ && current_->source == source) return current_;
  return std::nullopt;
}

// Hands the current request to one action and marks that action as running; changed() lets the
// notice update its buttons. The caller must finish with releaseAction or by closing the notice,
// otherwise recordBlocked takes no more writes.
std::optional<TerminalClipboardNoticeRequest> TerminalClipboardNoticeCoordinator::claimCurrentAction() {
  if (!buttonsEnabled()) return std::nullopt;
  actionInProgress_ = true;
  emit changed();
  return current_;
}

void TerminalClipboardNoticeCoordinator::releaseAction() {
  if (!actionInProgress_) return;
  actionInProgress_ = false;
  emit changed();
}

// Marks the notice as closing; clear() has to follow. False when nothing shows, so a second close
// does nothing.
bool TerminalClipboardNoticeCoordinator::beginClose() {
  if (!showing_) return false;
  actionInProgress_ = true;
  emit changed();
  return true;
}

// Emits nothing, because callers drop the notice along with the state.
void TerminalClipboardNoticeCoordinator::clear() {
  current_.reset();
  showing_ = false;
  actionInProgress_ = false;
}

// Checks, writes, then runs afterWrite, in that order: consent stored through afterWrite is saved
// only once the text reached the clipboard. False means nothing was written; an exception from
// afterWrite goes to the caller.
QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> canWrite, QString text,
                                                 std::function<bool(const QString&)> writer,
                                                 std::function<QCoro::Task<void>()> afterWrite) {
  // A missing check counts as a refusal. It is asked here, right before the write, since the tab
  // or the session may have gone since the notice opened.
  if (!canWrite || !canWrite()) co_return false;
  if (!writer || !writer(text)) co_return false;
  if (afterWrite) {
    auto after = afterWrite();
    co_await std::move(after);
  }
  co_return true;
}

// ---- TerminalTabPage ---------------------------------------------------------------------------

namespace {

// The session option that persistent() and closeTerminalSessionIfNeeded() read and setPersistent()
// flips.
constexpr char kPersistent[] = "terminal-persistent";

// Turns a caught exception into log text. A null pointer or an exception not derived from
// std::exception gives "unknown error".
QString errorText(std::exception_ptr error) {
  try {
    // Rethrowing a null exception pointer is undefined, hence the test.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

// Missing or wrongly typed members become empty strings or false instead of failing.
TerminalConnectionArgs connectionOf(const QJsonObject& o) {
  TerminalConnectionArgs a;
  a.password = o.value(QStringLiteral("password")).toString();
  a.loginMethod = o.value(QStringLiteral("loginMethod")).toString();
  a.isSharedPassword = o.value(QStringLiteral("isSharedPassword")).toBool();
  a.forceRelay = o.value(QStringLiteral("forceRelay")).toBool();
  // Left unset unless it is a string, so a missing token stays distinct from an empty one.
  if (o.value(QStringLiteral("connToken")).isString()) a.connToken = o.value(QStringLiteral("connToken")).toString();
  return a;
}

// Copies just the members that describe the connection. The result is stored per tab and reused
// for further tabs of the peer, so the id and terminal number of the call must not travel with it.
QJsonObject connectionValues(const QJsonObject& o) {
  QJsonObject out;
  for (const char* k : {"password", "loginMethod", "isSharedPassword", "forceRelay", "connToken"})
    if (o.contains(QLatin1String(k))) out.insert(QLatin1String(k), o.value(QLatin1String(k)));
  return out;
}

// What a window call's log line shows of its argument: never a password or a connection token.
QString redacted(const QVariant& argument) {
  const QString text = argument.toString();
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  // Some calls pass bare text, such as the peer id of active_session; it is logged as it is.
  if (!doc.isObject()) return text;
  QJsonObject o = doc.object();
  for (const char* k : {"password", "connToken"})
    if (o.contains(QLatin1String(k))) o.insert(QLatin1String(k), QStringLiteral("***"));
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

}  // namespace

// Needs a tab controller in services, as bindTabs uses it at once.
TerminalTabPage::TerminalTabPage(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
  bindTabs();
  QPointer<TerminalTabPage> self(this);
  if (!services_.auditCancelled) {
    services_.auditCancelled = [self](QString key) -> QCoro::Task<bool> {
      if (!self) co_return false;
      auto noteDialog = dialog::desktopTryShowTabAuditDialogCloseCancelled(key, *self->services_.tabs);
      co_return co_await std::move(noteDialog);
    };
  }
  // Installed on the application because key presses go to the focused terminal view, not to this
  // object. The destructor takes it off again.
  qApp->installEventFilter(this);
}

// Points the current controller's callbacks at this object. Runs at construction and again in
// moveTo; the destructor clears them because two of them hold a bare this.
void TerminalTabPage::bindTabs() {
  services_.tabs->onRemoved = [this](int, const QString& key) { tabRemoved(key); };
  services_.tabs->onSelected = [this](const QString& key) {
    if (!services_.selected) return;
    const int i = services_.tabs->indexOf(key);
    // A key that is no longer in the list leaves the window title alone.
    if (i >= 0) services_.selected(services_.tabs->tabs()[i].label);
  };
  QPointer<TerminalTabPage> self(this);
  services_.tabs->onCloseWindow = [self]() -> QCoro::Task<void> {
    if (!self) co_return;
    auto windowClosing = self->closeWindowFromConnection();
    co_await std::move(windowClosing);
  };
}

// Carries the tabs, their pages and an open notice over to another window without ending the
// sessions. The pages stay in pages_ under the same keys; what changes is the controller, the
// notice's host and the window callbacks.
void TerminalTabPage::moveTo(DesktopTabController* tabs, QWidget* noticeHost, std::function<void()> closeWindow,
                             std::function<QCoro::Task<bool>()> confirmCloseTabs) {
  // The window left behind must no longer close the tabs that are moving away.
  services_.tabs->onCloseWindow = nullptr;
  moveTabs(
      *services_.tabs, *tabs,
      [&] {
        services_.tabs = tabs;
        services_.noticeHost = noticeHost;
        services_.closeWindow = std::move(closeWindow);
        // An empty callback keeps the earlier one, whereas closeWindow is replaced either way.
        if (confirmCloseTabs) services_.confirmCloseTabs = std::move(confirmCloseTabs);
        bindTabs();
      },
      [&](const TabInfo& info) {
        // The page drops its connections to the old controller and follows the selection in the
        // new one.
        if (TerminalPage* p = page(info.key)) p->setTabs(tabs);
      });
  if (notice_) {
    if (noticeHost) {
      // Changing the parent hides a widget, so it is shown and raised again below, after being
      // centred for the new width.
      notice_->setParent(noticeHost);
      notice_->move((noticeHost->width() - notice_->width()) / 2, kTabBarHeight + 8);
      notice_->show();
      notice_->raise();
    } else {
      // Without a host there is no place for the notice: it goes, and its pending request with it.
      delete notice_.data();
      clipboardNoticeClosed();
    }
  }
  applyNoticeInset();
}

// Entries hold the peer id rather than the tab key, so they still work when this tab closes while
// the menu is open and the peer has another one. A key that cannot be parsed gives an empty menu.
QList<std::shared_ptr<MenuEntryBase>> TerminalTabPage::tabMenuEntries(const QString& key) {
  const auto parsed = parseTerminalTabKey(key);
  if (!parsed) return {};
  QPointer<TerminalTabPage> self(this);
  const QString peerId = parsed->peerId;
  PlatformFFI& platform = *services_.platform;
  auto newTab = std::make_shared<MenuEntryButton>();
  const QString newTabText = translate(platform, QStringLiteral("New tab"));
  newTab->labelBuilder = [newTabText](const MenuTextStyle&) -> QWidget* {
    auto* label = new QLabel(newTabText);
    label->setTextFormat(Qt::PlainText);
    return label;
  };
  newTab->action = [self, peerId] {
    if (self) self->addNewTerminal(peerId);
  };
  newTab->dismissOnClicked = true;
  newTab->padding = QMarginsF(8, 0, 8, 0);
  // A peer without a session shows the switch as off.
  auto keep = MenuEntrySwitch::create(
      translate(platform, QStringLiteral("Keep terminal sessions on disconnect")),
      [self, peerId]() -> QCoro::Task<bool> { co_return self && self->persistent(peerId).value_or(false); },
      [self, peerId](bool on) -> QCoro::Task<void> {
        if (!self) co_return;
        auto persistentWrite = self->setPersistent(peerId, on);
        co_await std::move(persistentWrite);
      },
      false, nullptr, QMarginsF(8, 0, 8, 0));
  return {newTab, std::make_shared<MenuEntryDivider>(), keep};
}

TerminalTabPage::~TerminalTabPage() {
  qApp->removeEventFilter(this);
  coordinator_.clear();
  if (notice_) delete notice_.data();
  // Cleared before the pages go, so the controller cannot call back into an object that is being
  // destroyed.
  if (services_.tabs) {
    services_.tabs->onRemoved = nullptr;
    services_.tabs->onSelected = nullptr;
    services_.tabs->onCloseWindow = nullptr;
  }
  for (auto& [key, page] : pages_) {
    if (page) {
      // Disposing at once lets the shared session go now; the widget itself is deleted from the
      // event loop, since one of its events may still be in progress.
      page->dispose();
      page->deleteLater();
    }
  }
}

// Sees the key presses of the whole application before their receivers do and keeps those that
// handleKey used.
bool TerminalTabPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  // Only keys meant for this window.
  auto* widget = qobject_cast<QWidget*>(watched);
  QWidget* host = services_.noticeHost ? services_.noticeHost->window() : nullptr;
  // Other windows keep their keys. The cast also leaves out window objects that are no widgets,
  // which get the same press before the focused widget does. Without a notice host no shortcut
  // works.
  if (!widget || !host || widget->window() != host) return QObject::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  // True stops the event here, so the terminal never sees a shortcut that was used.
  return handleKey(key->key(), key->modifiers());
}

bool TerminalTabPage::handleKey(int key, Qt::KeyboardModifiers modifiers) {
  // Command is the Meta key here.
  const TerminalShortcutResult r =
      terminalShortcut(key, modifiers & Qt::MetaModifier, modifiers & Qt::AltModifier, modifiers & Qt::ShiftModifier,
                       services_.tabs->length(), services_.tabs->selected());
  if (r.newTab) addNewTerminalForCurrentPeer();
  if (r.closeSelected) {
    // Starts right away and is not waited for; closeTab logs its own failures.
    auto closed = closeTab(selectedKey());
    (void)closed;
  }
  if (r.select) services_.tabs->jumpTo(*r.select);
  return r.handled;
}

// Empty when nothing is selected, and also when the index lies outside the list.
QString TerminalTabPage::selectedKey() const {
  const int s = services_.tabs->selected();
  return s >= 0 && s < services_.tabs->length() ? services_.tabs->tabs()[s].key : QString();
}

QStringList TerminalTabPage::keys() const {
  QStringList out;
  for (const TabInfo& t : services_.tabs->tabs()) out << t.key;
  return out;
}

// Null for an unknown key and also when the page widget has already been destroyed.
TerminalPage* TerminalTabPage::page(const QString& key) const {
  const auto it = pages_.find(key);
  return it == pages_.end() ? nullptr : it->second.data();
}

int TerminalTabPage::tabsOfPeer(const QString& peerId) const {
  int n = 0;
  for (const TabInfo& t : services_.tabs->tabs()) {
    const qsizetype cut = t.key.lastIndexOf(QLatin1Char('_'));
    // Cuts the key by hand, so a malformed one is passed over without the parser's warning. With
    // the keys abc_1, abc_2 and abc_x_1, peer abc has 2 tabs.
    if (cut > 0 && t.key.left(cut) == peerId) ++n;
  }
  return n;
}

bool TerminalTabPage::addFromArguments(const QJsonObject& arguments) {
  const QString id = arguments.value(QStringLiteral("id")).toString();
  if (id.isEmpty()) return false;
  const QJsonValue given = arguments.value(QStringLiteral("terminalId"));
  // A numeric terminalId from the caller is used; otherwise the counter supplies one.
  const int terminalId = given.isDouble() ? given.toInt() : nextTerminalId_++;
  TerminalPageEnv env;
  createTerminalTab(id, terminalId, env, connectionValues(arguments));
  return true;
}

// The one place where tabs are made. It builds the page's environment, creates the page, which
// takes its share of the peer's session in its constructor, and then adds the tab.
void TerminalTabPage::createTerminalTab(const QString& peerId, int terminalId, const TerminalPageEnv& base,
                                        const QJsonObject& connection) {
  const QString key = terminalTabKey(peerId, terminalId);
  // The terminal is open already: its tab is selected, and no second page takes another share of
  // the session.
  if (services_.tabs->jumpToByKey(key)) return;
  const QString alias = services_.platform->bind().mainGetPeerOptionSync(peerId, QStringLiteral("alias"));
  const QString label = terminalTabLabel(alias, peerId, terminalId);
  const TerminalClipboardSource source{peerId, key, terminalId};
  QPointer<TerminalTabPage> self(this);

  TerminalPageEnv env = base;
  env.connections = services_.connections;
  env.tabs = services_.tabs;
  env.windowId = services_.windowId;
  // Without this handler a write that needs a decision is refused, which is meant where settings
  // are locked and the option is not Y. Decided when the tab is made; canWriteTerminalClipboard
  // asks again later.
  if (canHandleClipboardWriteRequest()) {
    env.onBlockedWrite = [self, source](const QString& text) {
      if (self) self->handleClipboardWriteBlocked(source, text);
    };
  }
  env.onWritten = [self, source](const QString&) {
    if (self) self->handleClipboardWriteSucceeded(source);
  };
  // Runs last, so that it can replace what was set above.
  if (services_.pageEnv) services_.pageEnv(env);

  TerminalPageArgs args;
  args.peerId = peerId;
  args.connection = connectionOf(connection);
  args.terminalId = terminalId;
  args.tabKey = key;
  auto* page = new TerminalPage(std::move(args), std::move(env));
  // Recorded before the tab is added, so callbacks of the controller can already find the page.
  pages_[key] = page;
  // applyNoticeInset reached only the pages that existed when the notice opened.
  if (notice_) page->setTopInset(terminalNoticeInset(*notice_));
  // Kept so that addNewTerminal can open further terminals of the peer with the same values.
  connections_[key] = connection;

  TabInfo info;
  info.key = key;
  info.label = label;
  info.selectedIcon = terminalIcon(true);
  info.unselectedIcon = terminalIcon(false);
  info.page = page;
  info.onClose = [self, key] {
    if (!self) return;
    auto closed = self->closeTab(key);
    (void)closed;
  };
  services_.tabs->add(std::move(info));
  if (services_.selected) services_.selected(label);
}

void TerminalTabPage::addNewTerminalForCurrentPeer() {
  const auto parsed = parseTerminalTabKey(selectedKey());
  if (parsed) addNewTerminal(parsed->peerId);
}

// Opens another terminal for a peer that already has a tab here. The first such tab serves as seed
// for the connection values; without a seed, or when its page is gone, nothing opens.
void TerminalTabPage::addNewTerminal(const QString& peerId, std::optional<int> terminalId) {
  QString seed;
  for (const TabInfo& t : services_.tabs->tabs()) {
    const qsizetype cut = t.key.lastIndexOf(QLatin1Char('_'));
    if (cut > 0 && t.key.left(cut) == peerId) {
      seed = t.key;
      break;
    }
  }
  if (seed.isEmpty() || !page(seed)) return;
  int id;
  if (terminalId) {
    id = *terminalId;
    // Keeps the counter above ids given from outside: with the counter at 3, restoring terminal 7
    // moves it to 8, so the next new tab does not land on a restored one.
    if (id >= nextTerminalId_) nextTerminalId_ = id + 1;
  } else {
    id = nextTerminalId_++;
  }
  TerminalPageEnv env;
  createTerminalTab(peerId, id, env, connections_[seed]);
}

// Asks, ends the remote terminal where needed, then removes the tab. The key is passed by value
// because the coroutine outlives the caller's string.
QCoro::Task<void> TerminalTabPage::closeTab(QString key) {
  // A second close of the same tab, for instance while its dialog is open, does nothing.
  if (closing_.contains(key)) co_return;
  closing_.insert(key);
  QPointer<TerminalTabPage> self(this);
  try {
    const auto parsed = parseTerminalTabKey(key);
    // Counted before the dialog, so tabs that close while it is open do not change the outcome: a
    // persistent peer with two tabs counts 2 and this terminal is ended.
    const int count = parsed ? tabsOfPeer(parsed->peerId) : 0;
    bool cancelled = false;
    try {
      auto noteDialog = services_.auditCancelled(key);
      cancelled = co_await std::move(noteDialog);
    } catch (...) {
      cancelled = false;  // a dialog that cannot show does not stop the close
    }
    if (!self) co_return;
    if (cancelled) {
      // The tab stays and can be closed again later.
      closing_.remove(key);
      co_return;
    }
    try {
      // Has to come before closeBy: removing the tab disposes the page, and that unregisters the
      // terminal model this call needs.
      auto sessionClosing = closeTerminalSessionIfNeeded(key, count);
      co_await std::move(sessionClosing);
    } catch (...) {
      // A remote terminal that could not be closed does not keep its tab open.
      qCWarning(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Session cleanup failed for ") + key +
                                                  QStringLiteral(": ") + errorText(std::current_exception());
    }
    if (!self) co_return;
    services_.tabs->closeBy(key);
  } catch (...) {
    qCWarning(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Error closing tab ") + key +
                                                QStringLiteral(": ") + errorText(std::current_exception());
  }
  if (self) closing_.remove(key);
}

// Nullopt says that the peer has no session, which is different from the option being off.
std::optional<bool> TerminalTabPage::persistent(const QString& peerId) const {
  model::FFI* bundle = services_.connections->getExistingConnection(peerId);
  if (!bundle) return std::nullopt;
  return bundle->platform().bind().sessionGetToggleOptionSync(bundle->sessionId, QString::fromLatin1(kPersistent));
}

QCoro::Task<void> TerminalTabPage::setPersistent(QString peerId, bool on) {
  QPointer<model::FFI> bundle = services_.connections->getExistingConnection(peerId);
  // The session can only flip the option, so a value that is right already must be left alone or
  // it would turn into its opposite.
  if (!bundle || persistent(peerId) == on) co_return;
  auto toggle = bundle->platform().bind().sessionToggleOption(bundle->sessionId, QString::fromLatin1(kPersistent));
  co_await std::move(toggle);
}

// Ends the remote terminal behind a tab when closesRemoteTerminal says so. Returns quietly when
// the key is malformed, the peer has no session or no model is registered for the terminal.
QCoro::Task<void> TerminalTabPage::closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount,
                                                                bool persistAll) {
  // Covers a single close that was still waiting when the whole window began to close: persistent
  // terminals are then kept.
  if (closingAll_) persistAll = true;
  const auto parsed = parseTerminalTabKey(key);
  if (!parsed) co_return;
  QPointer<model::FFI> bundle = services_.connections->getExistingConnection(parsed->peerId);
  if (!bundle) co_return;
  const bool on = bundle->platform().bind().sessionGetToggleOptionSync(bundle->sessionId, QString::fromLatin1(kPersistent));
  // closeTab passes the count it took before its dialog; the batch passes none and relies on
  // persistAll.
  const int count = peerTabCount.value_or(tabsOfPeer(parsed->peerId));
  if (!closesRemoteTerminal(on, count, persistAll)) co_return;
  const auto& models = bundle->terminalModels();
  const auto it = models.find(parsed->terminalId);
  if (it == models.end()) co_return;
  auto terminalClosing = it->second->closeTerminal();
  co_await std::move(terminalClosing);
}

// Follows the removal of a tab by the controller: the notice, the page and the stored connection
// values of that key go together.
void TerminalTabPage::tabRemoved(const QString& key) {
  closeClipboardNoticeForTab(key);
  const auto it = pages_.find(key);
  if (it != pages_.end()) {
    if (it->second) {
      it->second->dispose();  // never closes the remote terminal
      it->second->deleteLater();
    }
    pages_.erase(it);
  }
  connections_.erase(key);
  // The window goes with its last tab.
  if (services_.tabs->length() == 0 && services_.closeWindow) services_.closeWindow();
}

// Empties the tab bar at once, cleans up the sessions within a time limit and disposes the pages
// last. Returns after the limit even when a clean-up still hangs.
QCoro::Task<void> TerminalTabPage::closeAllTabs() {
  closingAll_ = true;
  QPointer<TerminalTabPage> self(this);
  // Taken before the controller is emptied, since the clean-ups and the disposal below work from
  // these keys.
  const QStringList all = keys();
  coordinator_.clear();
  if (notice_) notice_->deleteLater();
  notice_ = nullptr;
  applyNoticeInset();
  // The sessions' clean-ups need the pages' models; they go once the clean-ups ended.
  services_.tabs->clear();
  // Captures nothing and takes its values as parameters: after a timeout the batch may still run
  // when this function has ended, and parameters are kept in its own frame.
  auto batch = [](QPointer<TerminalTabPage> self, QStringList all) -> QCoro::Task<void> {
    std::vector<QCoro::Task<void>> running;
    for (const QString& key : all) {
      // A tab in closing_ already has a closeTab that does its clean-up.
      if (!self || self->closing_.contains(key)) continue;
      // The clean-ups are all started before the first is awaited, so they overlap: three that
      // take one second each need about one second together.
      running.push_back([](QPointer<TerminalTabPage> self, QString key) -> QCoro::Task<void> {
        // Caught per terminal, so one failure does not stop the others.
        try {
          if (self) {
            auto sessionClosing = self->closeTerminalSessionIfNeeded(key, std::nullopt, true);
            co_await std::move(sessionClosing);
          }
        } catch (...) {
          qCWarning(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Session cleanup failed for ") + key +
                                                      QStringLiteral(": ") + errorText(std::current_exception());
        }
      }(self, key));
    }
    for (auto& t : running) co_await std::move(t);
  };
  auto timedBatch = utils::withTimeout(*services_.clock, batch(self, all),
                                       std::chrono::milliseconds(kTerminalBatchCloseLimitMs));
  const auto done = co_await std::move(timedBatch);
  // A timeout is only logged; the pages below are disposed all the same.
  if (!done) qCWarning(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Session cleanup timed out for batch close");
  if (!self) co_return;
  for (const QString& key : all) {
    const auto it = pages_.find(key);
    // The page was removed by another path during the wait.
    if (it == pages_.end()) continue;
    if (it->second) {
      // The last page of a peer ends the shared session, which is why this follows the clean-ups.
      it->second->dispose();
      it->second->deleteLater();
    }
    pages_.erase(it);
    connections_.erase(key);
  }
}

QCoro::Task<void> TerminalTabPage::closeWindowFromConnection() {
  QPointer<TerminalTabPage> self(this);
  auto tabsClosing = closeAllTabs();
  co_await std::move(tabsClosing);
  if (self && services_.closeWindow) services_.closeWindow();
}

// Answers whether the window may close; false means that the user backed out. Before answering
// true it has closed the tabs, so the caller only needs to close the window.
QCoro::Task<bool> TerminalTabPage::handleWindowCloseButton(bool ask) {
  QPointer<TerminalTabPage> self(this);
  const int count = services_.tabs->length();
  if (!ask) {
    auto tabsClosing = closeAllTabs();
    co_await std::move(tabsClosing);
    co_return true;
  }
  // A single tab gets its own audit dialog instead of the question about several tabs. A dialog
  // that fails counts as not cancelled.
  if (count == 1) {
    bool cancelled = false;
    try {
      auto noteDialog = services_.auditCancelled(services_.tabs->tabs().front().key);
      cancelled = co_await std::move(noteDialog);
    } catch (...) {
    }
    if (!self || cancelled) co_return false;
  }
  // Also covers a window without tabs.
  if (count <= 1) {
    auto tabsClosing = closeAllTabs();
    co_await std::move(tabsClosing);
    co_return true;
  }
  // An unset option asks as well; N alone turns the question off.
  const bool confirmFirst =
      services_.platform->bind().mainGetLocalOption(QStringLiteral("enable-confirm-closing-tabs")) != QLatin1String("N");
  if (confirmFirst && services_.confirmCloseTabs) {
    auto confirmation = services_.confirmCloseTabs();
    const bool confirmed = co_await std::move(confirmation);
    if (!self || !confirmed) co_return false;
  }
  auto tabsClosing = closeAllTabs();
  co_await std::move(tabsClosing);
  co_return true;
}

// Reopens a peer's earlier terminals from JSON: peer_id abc with persistent_sessions [1, 2] and
// the tab abc_1 open gives one new tab, abc_2.
QCoro::Task<void> TerminalTabPage::restoreSessions(QString json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    qCWarning(lcTerminalTabs).noquote() << QStringLiteral("Error parsing JSON arguments in _restoreSessions: ") +
                                                (error.error != QJsonParseError::NoError ? error.errorString()
                                                                                         : QStringLiteral("not an object"));
    co_return;
  }
  const QJsonObject o = doc.object();
  QString peerId = o.value(QStringLiteral("peer_id")).toString();
  // A message without a peer is taken to mean the peer of the selected tab.
  if (peerId.isEmpty()) {
    const QString selected = selectedKey();
    if (selected.isEmpty()) {
      qCInfo(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Skip restore: no selected tab");
      co_return;
    }
    const auto parsed = parseTerminalTabKey(selected);
    if (!parsed) co_return;
    peerId = parsed->peerId;
  }
  QSet<int> open;
  for (const TabInfo& t : services_.tabs->tabs()) {
    const qsizetype cut = t.key.lastIndexOf(QLatin1Char('_'));
    if (cut <= 0 || t.key.left(cut) != peerId) continue;
    if (const auto parsed = parseTerminalTabKey(t.key)) open.insert(parsed->terminalId);
  }
  // A tab of the peer has to exist, because addNewTerminal copies its connection values.
  if (open.isEmpty()) {
    qCInfo(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Skip restore: no seed tab for peer ") + peerId;
    co_return;
  }
  QList<int> dropped;
  // A missing or wrongly typed list reads as an empty array and opens nothing.
  const QList<int> ids = terminalsToRestore(o.value(QStringLiteral("persistent_sessions")).toArray(), open, &dropped);
  if (!dropped.isEmpty()) {
    QStringList text;
    for (int id : dropped) text << QString::number(id);
    qCWarning(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Dropped restored terminals out of range or over %1: %2")
                                               .arg(kMaxRestoredTerminals)
                                               .arg(text.join(QStringLiteral(", ")));
  }
  QPointer<TerminalTabPage> self(this);
  // Copied out of services_ so that the loop does not reach through this object for it; self is
  // tested again after each pause.
  utils::UiClock* clock = services_.clock;
  for (int id : ids) {
    if (!self) co_return;
    // A tab opened meanwhile counts as open.
    if (self->services_.tabs->indexOf(terminalTabKey(peerId, id)) >= 0) continue;
    self->addNewTerminal(peerId, id);
    // Spaces the tabs out, so their terminals are not opened all at once.
    auto pause = clock->sleep(std::chrono::milliseconds(kTerminalRestoreIntervalMs));
    co_await std::move(pause);
  }
}

// Answers calls from other windows. Nullopt means the method is not known here; an empty QVariant
// means it was handled and has no result.
QCoro::Task<std::optional<QVariant>> TerminalTabPage::handle(QString method, QVariant argument, int from) {
  qCInfo(lcTerminalTabs).noquote() << QStringLiteral("[Remote Terminal] call ") + method + QStringLiteral(" with args ") +
                                          redacted(argument) + QStringLiteral(" from window ") + QString::number(from);
  QPointer<TerminalTabPage> self(this);
  if (method == QLatin1String("new_terminal")) {
    const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8());
    // A call without a peer id counts as handled, but does not bring the window forward.
    if (!doc.isObject() || doc.object().value(QStringLiteral("id")).toString().isEmpty()) co_return QVariant();
    if (services_.windowOnTop) services_.windowOnTop();
    const QJsonObject o = doc.object();
    const QJsonValue given = o.value(QStringLiteral("terminalId"));
    const int id = given.isDouble() ? given.toInt() : nextTerminalId_++;
    TerminalPageEnv env;
    createTerminalTab(o.value(QStringLiteral("id")).toString(), id, env, connectionValues(o));
    co_return QVariant();
  }
  if (method == QLatin1String("restore_terminal_sessions")) {
    auto restoring = restoreSessions(argument.toString());  // not waited for
    (void)restoring;
    co_return QVariant();
  }
  if (method == QLatin1String("onDestroy")) {
    // Waited for, so the answer goes out once the clean-up ended or ran into its limit.
    auto tabsClosing = closeAllTabs();
    co_await std::move(tabsClosing);
    co_return QVariant();
  }
  if (method == QLatin1String("active_session")) {
    const QString key = selectedKey();
    // The empty key is excluded first, because it would match an empty argument and report a
    // session where no tab is selected.
    const bool found = !key.isEmpty() && key.left(key.lastIndexOf(QLatin1Char('_'))) == argument.toString();
    if (found && services_.windowOnTop) services_.windowOnTop();
    co_return QVariant(found);
  }
  co_return std::nullopt;
}

// ---- Clipboard -----------------------------------------------------------------------------------

bool TerminalTabPage::canConfigureClipboardPermission() const {
  // Either lock, on all settings or on this option, means that the user cannot be asked and the
  // stored value is final.
  if (services_.platform->bind().isDisableSettings()) return false;
  if (services_.options && services_.options->isOptionFixed(QString::fromLatin1(kTerminalClipboardOption))) return false;
  return true;
}

bool TerminalTabPage::canHandleClipboardWriteRequest() const {
  return canHandleTerminalClipboardWriteRequest(
      canConfigureClipboardPermission(),
      services_.platform->bind().mainGetLocalOption(QString::fromLatin1(kTerminalClipboardOption)));
}

// Asked when a write is blocked and again right before the notice's button writes, since the
// setting, the session, the tab or the terminal may have changed in between.
bool TerminalTabPage::canWriteTerminalClipboard(const TerminalClipboardSource& source) const {
  if (!canHandleClipboardWriteRequest()) return false;
  if (!services_.connections->hasConnection(source.peerId)) return false;
  model::FFI* bundle = services_.connections->getExistingConnection(source.peerId);
  // A permission the peer never reported counts as granted.
  if (!bundle->ffiModel().permissions().value(QStringLiteral("clipboard"), true)) return false;
  if (services_.tabs->indexOf(source.tabKey) < 0) return false;
  return bundle->terminalModels().count(source.terminalId) != 0;
}

void TerminalTabPage::handleClipboardWriteBlocked(const TerminalClipboardSource& source, const QString& text) {
  const QString option = services_.platform->bind().mainGetLocalOption(QString::fromLatin1(kTerminalClipboardOption));
  const auto shown = coordinator_.recordBlocked([this](const TerminalClipboardSource& s) { return canWriteTerminalClipboard(s); },
                                                option, source, text);
  // Nothing comes back when an open notice merely took over the newer text.
  if (shown) showClipboardNotice(*shown);
}

void TerminalTabPage::handleClipboardWriteSucceeded(const TerminalClipboardSource& source) {
  // A write that went through makes the pending request of the same terminal obsolete; a request
  // from another tab keeps its notice.
  if (coordinator_.currentForSource(source)) closeClipboardNotice();
}

void TerminalTabPage::showClipboardNotice(const TerminalClipboardNoticeRequest& request) {
  if (notice_) delete notice_.data();  // one of its kind
  if (!services_.noticeHost) return;
  PlatformFFI* platform = services_.platform;
  const auto text = [platform](const char* key) {
    const QString k = QString::fromLatin1(key);
    return platform ? translate(*platform, k) : k;
  };
  TerminalClipboardNotice::Texts texts;
  texts.tip = text("terminal-clipboard-write-tip");
  // While the option is undecided the buttons settle it: Enable stores Y and copies, Decline
  // stores N. With Y already stored they concern this one text and change no setting.
  texts.negative = request.asksConsent ? text("Decline") : text("Dismiss");
  texts.positive = request.asksConsent ? text("Enable") : text("Copy to clipboard");
  notice_ = new TerminalClipboardNotice(texts, coordinator_, services_.noticeHost);
  QPointer<TerminalTabPage> self(this);
  // A button takes the keyboard when it is pressed: it goes back to the terminal at once, so
  // the keys typed next are not lost.
  connect(notice_, &TerminalClipboardNotice::positive, this, [self] {
    if (!self) return;
    self->focusSelectedTerminal();
    (void)self->positiveAction();
  });
  connect(notice_, &TerminalClipboardNotice::negative, this, [self] {
    if (!self) return;
    self->focusSelectedTerminal();
    (void)self->negativeAction();
  });
  notice_->show();
  notice_->raise();
  applyNoticeInset();
}

// Copies the pending text and, for a consent request, then stores the consent. The notice closes
// on success and stays, with its action released, on failure.
QCoro::Task<void> TerminalTabPage::positiveAction() {
  const auto request = coordinator_.claimCurrentAction();
  if (!request) co_return;
  QPointer<TerminalTabPage> self(this);
  bool result = false;
  try {
    std::function<QCoro::Task<void>()> after;
    if (request->asksConsent) {
      // Held separately, because this object may be gone by the time the consent is stored.
      PlatformFFI* platform = services_.platform;
      after = [platform]() -> QCoro::Task<void> {
        auto consentWrite =
            platform->bind().mainSetLocalOption(QString::fromLatin1(kTerminalClipboardOption), QStringLiteral("Y"));
        co_await std::move(consentWrite);
      };
    }
    auto writer = services_.clipboardWriter ? services_.clipboardWriter
                                            : std::function<bool(const QString&)>(model::writeTerminalClipboardPlatform);
    const TerminalClipboardSource source = request->source;
    // Named, not temporaries: GCC 12 destroys a temporary argument of a coroutine twice.
    std::function<bool()> canWrite = [self, source] { return self && self->canWriteTerminalClipboard(source); };
    auto writing = completeTerminalClipboardWrite(std::move(canWrite), request->text, std::move(writer), std::move(after));
    result = co_await std::move(writing);
  } catch (...) {
    qCWarning(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Failed to complete terminal clipboard write: ") +
                                                errorText(std::current_exception());
    // Also reached when the text was copied but storing the consent failed: the notice stays, so
    // the user can try again.
    result = false;
  }
  if (!self) co_return;
  // Released in both outcomes; without it a failed write would leave the action claimed.
  coordinator_.releaseAction();
  if (result) closeClipboardNotice();
}

QCoro::Task<void> TerminalTabPage::negativeAction() {
  const auto request = coordinator_.claimCurrentAction();
  if (!request) co_return;
  // Decline is stored for the future, while Dismiss just closes the notice and the next blocked
  // write may open another.
  if (request->asksConsent) {
    auto declining = declineClipboardWrite();
    co_await std::move(declining);
  } else {
    closeClipboardNotice();
  }
}

QCoro::Task<void> TerminalTabPage::declineClipboardWrite() {
  QPointer<TerminalTabPage> self(this);
  try {
    auto refusalWrite =
        services_.platform->bind().mainSetLocalOption(QString::fromLatin1(kTerminalClipboardOption), QStringLiteral("N"));
    co_await std::move(refusalWrite);
  } catch (...) {
    qCWarning(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Failed to save terminal clipboard permission: ") +
                                                errorText(std::current_exception());
    // The choice was not saved, so the notice stays open for another try.
    if (self) coordinator_.releaseAction();
    co_return;
  }
  if (!self) co_return;
  coordinator_.releaseAction();
  closeClipboardNotice();
}

// Takes down the notice and resets the coordinator. Does nothing when none is showing, so callers
// need not check first.
void TerminalTabPage::closeClipboardNotice() {
  if (!coordinator_.beginClose()) return;
  if (notice_) {
    delete notice_.data();
    clipboardNoticeClosed();
  } else {
    qCWarning(lcTerminalTabs).noquote() << QStringLiteral("[TerminalTabPage] Clipboard notice controller is missing");
    // Still reset without a widget: as long as the coordinator believed a notice was showing,
    // recordBlocked would not ask for a new one.
    coordinator_.clear();
  }
}

// The order matters: with notice_ null the inset becomes 0, and with the coordinator reset the
// next blocked write can open a notice again. The keyboard goes back last, since a button of the
// notice may have held it.
void TerminalTabPage::clipboardNoticeClosed() {
  notice_ = nullptr;
  coordinator_.clear();
  applyNoticeInset();
  focusSelectedTerminal();
}

void TerminalTabPage::applyNoticeInset() {
  // A notice 40 pixels high gives 56: 8 above it, 40 for itself and 8 below.
  const int inset = notice_ ? terminalNoticeInset(*notice_) : 0;
  for (auto& [key, page] : pages_) {
    if (page) page->setTopInset(inset);
  }
}

void TerminalTabPage::focusSelectedTerminal() {
  if (TerminalPage* p = page(selectedKey())) p->requestFocusIfSelected();
}

void TerminalTabPage::closeClipboardNoticeForTab(const QString& key) {
  // Compares the request's present source, which may be a later tab than the one that first opened
  // the notice.
  if (coordinator_.current() && coordinator_.current()->source.tabKey == key) closeClipboardNotice();
}

// ---- The notice ----------------------------------------------------------------------------------

TerminalClipboardNotice::TerminalClipboardNotice(const Texts& texts,
                                                 TerminalClipboardNoticeCoordinator& coordinator, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("terminalClipboardNotice"));
  // A subclass of QWidget does not paint its style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("#terminalClipboardNotice{background:#fff3cd;border:1px solid #d6b656;border-radius:6px;}"
                               "QLabel{color:#3d3000;background:transparent;}"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  auto* icon = new QLabel(this);
  icon->setTextFormat(Qt::PlainText);
  icon->setPixmap(QIcon::fromTheme(QStringLiteral("edit-copy"), style()->standardIcon(QStyle::SP_FileDialogContentsView))
                      .pixmap(16, 16));
  tip_ = new QLabel(texts.tip, this);
  tip_->setTextFormat(Qt::PlainText);
  tip_->setWordWrap(true);
  negative_ = new QPushButton(texts.negative, this);
  positive_ = new QPushButton(texts.positive, this);
  row->addWidget(icon);
  // The stretch gives the text the width that the icon and the buttons leave.
  row->addWidget(tip_, 1);
  row->addWidget(negative_);
  row->addWidget(positive_);
  connect(negative_, &QPushButton::clicked, this, &TerminalClipboardNotice::negative);
  connect(positive_, &QPushButton::clicked, this, &TerminalClipboardNotice::positive);
  // Holds a plain pointer to the coordinator, which therefore has to outlive the notice's
  // connection.
  const auto update = [this, c = &coordinator] {
    negative_->setEnabled(c->buttonsEnabled());
    positive_->setEnabled(c->buttonsEnabled());
  };
  // Run once by hand, since changed() reports later changes only.
  update();
  connect(&coordinator, &TerminalClipboardNoticeCoordinator::changed, this, update);
  // At the top of the window, across it.
  const int width = parent ? std::max(200, parent->width() - 40) : 600;
  // Fixed before adjustSize, because the height of the wrapped text depends on the width, and the
  // pages' inset depends on that height. A parent 800 wide gives 760 with 20 free on either side;
  // the width never falls below 200.
  setFixedWidth(width);
  adjustSize();
  // Below the tab bar, so the tabs stay visible and usable.
  move(parent ? (parent->width() - width) / 2 : 0, kTabBarHeight + 8);
}

QString TerminalClipboardNotice::tipText() const { return tip_->text(); }
QString TerminalClipboardNotice::negativeLabel() const { return negative_->text(); }
QString TerminalClipboardNotice::positiveLabel() const { return positive_->text(); }
bool TerminalClipboardNotice::buttonsEnabled() const { return positive_->isEnabled() && negative_->isEnabled(); }

}  // namespace kestrine::ui::desktop
