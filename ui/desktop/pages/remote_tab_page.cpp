#include "desktop/pages/remote_tab_page.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <cmath>

#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "models/shared_state.h"
#include "utils/state_global.h"
#include "utils/window_state.h"
#include "common/widgets/dialog/audit_dialog.h"
#include "common/widgets/overlay/session_overlays.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/view_camera_page.h"
#include "common/widgets/popup_menu.h"
#include "common/widgets/toolbar/toolbar_state.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/input_model.h"
#include "models/model/peer_info.h"
#include "ui_instance.h"
#include "common/widgets/brand_views.h"
#include "utils/observable.h"
#include "utils/session_windows.h"
#include "desktop/pages/session_windows_page.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcRemoteTabs, "kestrine.ui.remote_tabs")

// ---- Label rules -----------------------------------------------------------------------------

QString tabFingerprintText(const QString& fingerprint) {
  if (fingerprint.isEmpty()) return QStringLiteral("N/A");
  if (fingerprint.size() <= kFingerprintLineLength) return fingerprint;
  return fingerprint.left(kFingerprintLineLength - 1) + QLatin1Char('\n') + fingerprint.mid(kFingerprintLineLength);
}

QString connectionImagePath(const model::ConnectionType& type) {
  return QStringLiteral("assets/") + type.secure.value() + type.direct.value() + QStringLiteral(".svg");
}

QString connectionTooltip(const Translator& tr, const model::ConnectionType& type, const QString& fingerprint) {
  const QString connection = getConnectionText(tr, type.secure.value() == QLatin1String("secure"),
                                               type.direct.value().isEmpty(), type.streamType.value());
  return connection + QLatin1Char('\n') + tr(QStringLiteral("Fingerprint")) + QStringLiteral(":\n") +
         tabFingerprintText(fingerprint);
}

bool opensTabMenu(QPointingDevice::PointerType pointer, Qt::MouseButtons buttons, bool peerInfoSet) {
  return pointer == QPointingDevice::PointerType::Generic && buttons == Qt::MouseButtons(Qt::RightButton) &&
         peerInfoSet;
}

namespace {

// A padlock (green when encrypted, orange when not) with a relay mark for relayed connections.
QByteArray connectionSvg(bool secure, bool relay) {
  const QByteArray color = secure ? "#3eb46b" : "#f0a030";
  QByteArray body = R"(<rect x="3" y="8" width="12" height="9" rx="2" fill=")" + color + R"("/>)";
  body += R"(<path d="M5.5 8V5.5a3.5 3.5 0 0 1 7 0V8" fill="none" stroke=")" + color + R"(" stroke-width="2"/>)";
  if (relay) body += R"(<circle cx="14" cy="14" r="3.6" fill="#2f65ba" stroke="#fff" stroke-width="1"/>)";
  return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 18 18">)" + body + "</svg>";
}

QPixmap paintSvg(const QByteArray& svg, int size) {
  QSvgRenderer renderer(svg);
  QPixmap pixmap(size * 2, size * 2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  renderer.render(&p);
  p.end();
  pixmap.setDevicePixelRatio(2);
  return pixmap;
}

}  // namespace

QIcon connectionImage(const QString& path) {
  static const QMap<QString, QByteArray> kImages{
      {QStringLiteral("assets/secure.svg"), connectionSvg(true, false)},
      {QStringLiteral("assets/secure_relay.svg"), connectionSvg(true, true)},
      {QStringLiteral("assets/insecure.svg"), connectionSvg(false, false)},
      {QStringLiteral("assets/insecure_relay.svg"), connectionSvg(false, true)},
  };
  const auto it = kImages.find(path);
  return it == kImages.end() ? QIcon() : QIcon(paintSvg(*it, 18));
}

QIcon monitorIcon(bool filled) {
  const QByteArray fill = filled ? R"(fill="#8c8c8c")" : R"(fill="none")";
  const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 18 18">)"
                         R"(<rect x="2" y="3" width="14" height="9.5" rx="1.2" stroke="#8c8c8c" stroke-width="1.4" )" +
                         fill +
                         R"(/><path d="M6 15.5h6M9 12.5v3" stroke="#8c8c8c" stroke-width="1.4"/></svg>)";
  return QIcon(paintSvg(svg, 18));
}

// ---- The tab menu ----------------------------------------------------------------------------

RemoteTabMenuEntry RemoteMenuEntry::insertLock(const Translator& tr, std::function<void()> lockScreen,
                                               std::function<void()> cancel) {
  return {RemoteTabMenuEntry::Kind::button, QStringLiteral("lock"), tr(QStringLiteral("Insert Lock")), true,
          [lockScreen = std::move(lockScreen), cancel = std::move(cancel)] {
            if (lockScreen) lockScreen();
            if (cancel) cancel();
          }};
}

RemoteTabMenuEntry RemoteMenuEntry::insertCtrlAltDel(const Translator& tr, std::function<void()> ctrlAltDel,
                                                     std::function<void()> cancel) {
  return {RemoteTabMenuEntry::Kind::button, QStringLiteral("ctrlAltDel"), tr(QStringLiteral("Insert Ctrl + Alt + Del")),
          true, [ctrlAltDel = std::move(ctrlAltDel), cancel = std::move(cancel)] {
            if (ctrlAltDel) ctrlAltDel();
            if (cancel) cancel();
          }};
}

std::vector<RemoteTabMenuEntry> remoteTabMenuEntries(const Translator& tr, const RemoteTabMenuFacts& facts,
                                                     RemoteTabMenuActions actions, std::function<void()> cancel) {
  using Kind = RemoteTabMenuEntry::Kind;
  auto then = [cancel](std::function<void()> action) {
    return [action = std::move(action), cancel] {
      if (action) action();
      if (cancel) cancel();
    };
  };
  const auto granted = [&](const char* permission) {
    return facts.permissions.value(QString::fromLatin1(permission), true);
  };
  std::vector<RemoteTabMenuEntry> out;
  out.push_back({Kind::button, QStringLiteral("toolbar"),
                 tr(facts.toolbarHidden ? QStringLiteral("Show Toolbar") : QStringLiteral("Hide Toolbar")), false,
                 then(actions.switchToolbar)});
  if (facts.tabCount > 1) {
    // The move waits for its call, then closes the menu itself.
    out.push_back({Kind::button, QStringLiteral("move"), tr(QStringLiteral("Move tab to new window")), false,
                   actions.moveToNewWindow});
  }
  static const QStringList kRestartPlatforms{QStringLiteral("Linux"), QStringLiteral("Windows"),
                                             QStringLiteral("Mac OS")};
  if (granted("restart") && kRestartPlatforms.contains(facts.platform)) {
    out.push_back({Kind::button, QStringLiteral("restart"), tr(QStringLiteral("Restart remote device")), true,
                   actions.restart});
  }
  if (granted("keyboard") && !facts.viewOnly) {
    out.push_back(RemoteMenuEntry::insertLock(tr, actions.lockScreen, cancel));
    if (facts.platform == QLatin1String("Linux") || facts.sasEnabled) {
      out.push_back(RemoteMenuEntry::insertCtrlAltDel(tr, actions.ctrlAltDel, cancel));
    }
  }
  out.push_back({Kind::divider, QStringLiteral("divider"), QString(), false, {}});
  out.push_back({Kind::button, QStringLiteral("copyFingerprint"), tr(QStringLiteral("Copy Fingerprint")), true,
                 then(actions.copyFingerprint)});
  out.push_back({Kind::button, QStringLiteral("close"), tr(QStringLiteral("Close")), false, actions.close});
  return out;
}

std::vector<RemoteTabMenuEntry> cameraTabMenuEntries(const Translator& tr, const RemoteTabMenuFacts& facts,
                                                     RemoteTabMenuActions actions, std::function<void()> cancel) {
  // The shared entries without the remote actions, which a camera session cannot take.
  actions.restart = nullptr;
  actions.lockScreen = nullptr;
  actions.ctrlAltDel = nullptr;
  std::vector<RemoteTabMenuEntry> out = remoteTabMenuEntries(tr, facts, std::move(actions), std::move(cancel));
  static const QStringList kRemoteOnly{QStringLiteral("restart"), QStringLiteral("lock"),
                                       QStringLiteral("ctrlAltDel")};
  std::erase_if(out, [](const RemoteTabMenuEntry& e) { return kRemoteOnly.contains(e.name); });
  return out;
}

QString moveTabText(int windowId, const QString& key, const QString& sessionId, bool camera) {
  return QStringLiteral("%1,%2,%3,%4")
      .arg(windowId)
      .arg(key, sessionId, camera ? QStringLiteral("ViewCamera") : QStringLiteral("RemoteDesktop"));
}

QWidget* renderTabMenu(const MenuStyle& style, const std::vector<RemoteTabMenuEntry>& entries) {
  QList<QWidget*> items;
  for (const RemoteTabMenuEntry& entry : entries) {
    if (entry.kind == RemoteTabMenuEntry::Kind::divider) {
      auto* divider = new PopupMenuDivider(style, 12);
      divider->setObjectName(QStringLiteral("tabMenu:divider"));
      items << divider;
      continue;
    }
    auto* text = new QLabel(entry.label);
    text->setTextFormat(Qt::PlainText);
    text->setContentsMargins(8, 0, 5, 0);
    text->setFont(style.font);
    setTextColor(text, style.text);
    auto* item = new PopupMenuItem(style, text, entry.onTap, QMarginsF(0, 0, 0, 0));
    item->setMinimumHeight(20);
    item->setObjectName(QStringLiteral("tabMenu:") + entry.name);
    items << item;
  }
  auto* menu = new PopupMenu(style, items);
  menu->setObjectName(QStringLiteral("remoteTabMenu"));
  return menu;
}

// ---- Closing ---------------------------------------------------------------------------------

QCoro::Task<int> loopCloseWindow(std::function<bool()> hasTabs, std::function<bool()> hidden,
                                 std::function<QCoro::Task<void>()> close, utils::UiClock& clock) {
  int requests = 0;
  for (int attempt = 0; attempt < kLoopCloseAttempts; ++attempt) {
    if (hasTabs()) break;
    if (hidden()) break;
    ++requests;
    try {
      auto closing = close();
      co_await std::move(closing);
    } catch (const std::exception& e) {
      qCDebug(lcRemoteTabs) << "closing the window failed:" << e.what();
    }
    auto wait = clock.sleep(kLoopCloseInterval);
    co_await std::move(wait);
  }
  co_return requests;
}

// ---- The tab label ---------------------------------------------------------------------------

RemoteTabLabel::RemoteTabLabel(QWidget* icon, QWidget* label, Sources sources, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), image_(new QLabel), badge_(new QLabel) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addStretch(1);
  if (icon) row->addWidget(icon);
  image_->setObjectName(QStringLiteral("connectionImage"));
  image_->setTextFormat(Qt::PlainText);
  badge_->setTextFormat(Qt::PlainText);
  image_->setFixedSize(18, 18);
  row->addWidget(image_);
  if (label) row->addWidget(label);
  badge_->setObjectName(QStringLiteral("unreadChatBadge"));
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setMinimumSize(16, 16);
  badge_->setStyleSheet(QStringLiteral("QLabel { background: #e0393e; color: white; border-radius: 8px; "
                                       "font-size: 10px; padding: 0 4px; }"));
  row->addWidget(badge_);
  row->addStretch(1);
  if (model::ConnectionType* type = sources_.connection) {
    for (QObject* o : {static_cast<QObject*>(&type->secure), static_cast<QObject*>(&type->direct),
                       static_cast<QObject*>(&type->streamType)}) {
      connect(static_cast<utils::ObservableText*>(o), &utils::ObservableText::changed, this, [this] { refresh(); });
    }
  }
  if (sources_.fingerprint) connect(sources_.fingerprint, &utils::ObservableText::changed, this, [this] { refresh(); });
  if (sources_.unread) connect(sources_.unread, &utils::ObservableCount::changed, this, [this] { refresh(); });
  refresh();
}

bool RemoteTabLabel::connectionShown() const { return sources_.connection && sources_.connection->isValid(); }

void RemoteTabLabel::refresh() {
  const bool shown = connectionShown();
  image_->setVisible(shown);
  const int unread = sources_.unread ? sources_.unread->value() : 0;
  badge_->setVisible(shown && unread >= 1);
  badge_->setText(QString::number(unread));
  if (!shown) {
    imagePath_.clear();
    return;
  }
  imagePath_ = connectionImagePath(*sources_.connection);
  image_->setPixmap(desktop::connectionImage(imagePath_).pixmap(18, 18));
  image_->setToolTip(connectionTooltip(sources_.translate, *sources_.connection,
                                       sources_.fingerprint ? sources_.fingerprint->value() : QString()));
}

bool RemoteTabLabel::pointerDown(QPointingDevice::PointerType pointer, Qt::MouseButtons buttons, QPoint globalPos) {
  if (!connectionShown()) return false;
  const bool peerInfoSet = sources_.peerInfoSet && sources_.peerInfoSet();
  if (!opensTabMenu(pointer, buttons, peerInfoSet) || !sources_.openMenu) return false;
  sources_.openMenu(globalPos);
  return true;
}

void RemoteTabLabel::mousePressEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::RightButton)) {
    QWidget::mousePressEvent(event);  // the tab item selects on a primary press
    return;
  }
  // A secondary press never reaches the tab item's own menu: the rule above decides.
  event->accept();
  const QPointingDevice* device = event->pointingDevice();
  pointerDown(device ? device->pointerType() : QPointingDevice::PointerType::Generic, event->buttons(),
              event->globalPosition().toPoint());
}

// ---- The page's remote part ------------------------------------------------------------------

namespace {

// "Restart remote device" asks first; only OK restarts.
QCoro::Task<bool> confirmRestartDialog(UiInstance& instance, QPointer<QWidget> parent, QString text, Translator tr) {
  QPointer<QDialog> dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("restartRemoteDeviceDialog"));
  dialog->setWindowTitle(tr(QStringLiteral("Restart remote device")));
  auto* column = new QVBoxLayout(dialog);
  auto* question = new QLabel(text);
  question->setTextFormat(Qt::PlainText);
  column->addWidget(question);
  auto* buttons = new QDialogButtonBox;
  buttons->addButton(tr(QStringLiteral("Cancel")), QDialogButtonBox::RejectRole);
  buttons->addButton(tr(QStringLiteral("OK")), QDialogButtonBox::AcceptRole);
  column->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  if (parent) instance.theme().attach(dialog);
  dialog->open();
  auto finished = qCoro(dialog.data(), &QDialog::finished);
  const int result = co_await std::move(finished);
  if (dialog) dialog->deleteLater();
  co_return result == QDialog::Accepted;
}

}  // namespace

RemoteTabPage::RemoteTabPage(SessionWindowPage& page) : page_(page) {
  RemoteCountState::init(page_.context_.instance.states());
}

bool RemoteTabPage::camera() const { return page_.type_ == WindowType::ViewCamera; }

QString RemoteTabPage::newMethod() const {
  return camera() ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop");
}

Translator RemoteTabPage::translator() {
  PlatformFFI* ffi = &page_.context_.instance.ffi();
  return [ffi](const QString& text) { return translate(*ffi, text); };
}

void RemoteTabPage::configureBar(DesktopTabOptions& options) {
  SessionWindowPage* page = &page_;
  options.tabBuilder = [this, page](const QString& key, QWidget* icon, QWidget* label, TabThemeConf) -> QWidget* {
    SharedStateRegistry& states = page->context_.instance.states();
    RemoteTabLabel::Sources sources;
    sources.connection = ConnectionTypeState::find(states, key);
    sources.fingerprint = FingerprintState::find(states, key);
    sources.unread = UnreadChatCountState::find(states, key);
    sources.translate = translator();
    QPointer<SessionWindowPage> self(page);
    sources.peerInfoSet = [self, key] {
      model::FFI* bundle = self ? self->session(key) : nullptr;
      return bundle && bundle->ffiModel().pi().isSet.value();
    };
    sources.openMenu = [self, key](QPoint at) {
      if (self && self->tabBar()) self->tabBar()->showTabMenu(key, at);
    };
    auto* row = new RemoteTabLabel(icon, label, std::move(sources));
    row->setObjectName(QStringLiteral("remoteTabLabel:") + key);
    return row;
  };
  options.tabMenuBuilder = [this](const QString& key) { return tabMenu(key); };
  options.onWindowCloseButton = [this](bool ask) { return handleWindowCloseButton(ask); };
  // A camera takes no pointer lock: its bar ends with the new-connection button alone.
  if (camera()) return;
  overlay::RelativeMouseModeHint::Sources hintSources;
  hintSources.isRemotePage = [](QWidget* w) { return qobject_cast<RemotePage*>(w) != nullptr; };
  hintSources.relativeModeOf = [page](const QString& key) {
    model::FFI* bundle = page->session(key);
    return bundle && bundle->inputModel().relativeMouseMode.value();
  };
  hintSources.translate = translator();
  auto* tail = new QWidget;
  auto* row = new QHBoxLayout(tail);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* hint = new overlay::RelativeMouseModeHint(*page_.controller_, std::move(hintSources), tail);
  hint->setObjectName(QStringLiteral("relativeMouseModeHint"));
  hint_ = hint;
  row->addWidget(hint);
  if (options.tail) row->addWidget(options.tail);
  options.tail = tail;
}

void RemoteTabPage::checkArguments(const QJsonObject& arguments) {
  const auto fail = [](const QString& why) { throw MultiWindowError(why.toStdString()); };
  const auto integer = [](const QJsonValue& v) { return v.isDouble() && std::trunc(v.toDouble()) == v.toDouble(); };
  const QJsonValue sid = arguments.value(QStringLiteral("session_id"));
  if (!sid.isUndefined() && !sid.isNull()) {
    if (!sid.isString() || !bridge::SessionId::fromText(sid.toString())) {
      fail(QStringLiteral("the session id is not a UUID: ") + QString::fromUtf8(QJsonDocument(QJsonArray{sid}).toJson(QJsonDocument::Compact)));
    }
  }
  for (const char* key : {"display", "tab_window_id"}) {
    const QJsonValue v = arguments.value(QLatin1String(key));
    if (!v.isUndefined() && !v.isNull() && !integer(v)) fail(QStringLiteral("\"%1\" is not an integer").arg(QLatin1String(key)));
  }
  const QJsonValue displays = arguments.value(QStringLiteral("displays"));
  if (!displays.isUndefined() && !displays.isNull()) {
    if (!displays.isArray()) fail(QStringLiteral("\"displays\" is not a list"));
    for (const QJsonValue& d : displays.toArray())
      if (!integer(d)) fail(QStringLiteral("\"displays\" holds an element that is not an integer"));
  }
}

namespace {

std::optional<int> optionalInteger(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isDouble() ? std::optional<int>(v.toInt()) : std::nullopt;
}

}  // namespace

void RemoteTabPage::newRemoteDesktop(const QJsonObject& arguments) {
  const QString id = arguments.value(QStringLiteral("id")).toString();
  if (id.isEmpty()) throw MultiWindowError(newMethod().toStdString() + ": the window arguments have no peer id");
  checkArguments(arguments);
  const int before = page_.controller_->length();
  const std::optional<Rect> rect = parseParamScreenRect(arguments);
  const std::optional<int> display = optionalInteger(arguments, "display");
  QPointer<SessionWindowPage> self(&page_);
  // The frame step runs after this call's own work.
  QTimer::singleShot(0, &page_, [self, before, rect, display, id] {
    if (!self) return;
    StateGlobal& state = self->context_.state;
    if (state.fullscreen()) {
      if (KestrineMultiWindowManager* m = self->services_.windowManager ? self->services_.windowManager() : nullptr) {
        try {
          m->host().setFullscreen(self->windowId_, false);
        } catch (const MultiWindowError& e) {
          qCDebug(lcRemoteTabs) << "leaving full screen:" << e.what();
        }
      }
      state.setFullscreen(false, false);
    }
    if (self->services_.newConnectionFrame) self->services_.newConnectionFrame(id, before, display, rect);
    QTimer::singleShot(0, self, [self] {
      if (self && self->services_.windowOnTop) self->services_.windowOnTop();
    });
  });
  page_.addFromArguments(arguments);
}

void RemoteTabPage::tabAdded(const QString& key) {
  ConnectionTypeState::init(page_.context_.instance.states(), key);
}

void RemoteTabPage::tabShown(const QString& key) {
  selected(key);
  if (model::FFI* bundle = page_.session(key); bundle && hint_) {
    auto* hint = static_cast<overlay::RelativeMouseModeHint*>(hint_.data());
    QObject::connect(&bundle->inputModel().relativeMouseMode, &utils::ObservableFlag::changed, hint,
                     &overlay::RelativeMouseModeHint::refresh);
  }
  updateRemoteCount();
}

void RemoteTabPage::tabsRemoved(const QStringList& keys) {
  for (const QString& key : keys) ConnectionTypeState::remove(page_.context_.instance.states(), key);
  updateRemoteCount();
}

void RemoteTabPage::updateRemoteCount() {
  if (utils::ObservableCount* count = RemoteCountState::find(page_.context_.instance.states())) {
    count->set(page_.controller_->length());
  }
}

void RemoteTabPage::selected(const QString& key) {
  if (model::FFI* bundle = page_.session(key); bundle && page_.context_.instance.ffi().isBound()) {
    auto sent = page_.context_.instance.ffi().bind().setCurSessionId(bundle->sessionId);
    (void)sent;
  }
  if (utils::ObservableCount* unread = UnreadChatCountState::find(page_.context_.instance.states(), key)) unread->set(0);
}

QCoro::Task<std::optional<QVariant>> RemoteTabPage::handle(QString method, QVariant argument) {
  // Replies of these four come at once, without touching the tab count.
  if (method == QLatin1String("active_display_session")) {
    const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8());
    const QJsonObject query = doc.object();
    const QJsonValue display = query.value(QStringLiteral("display"));
    if (!doc.isObject() || !display.isDouble()) throw MultiWindowError("active_display_session: {\"id\", \"display\"} expected");
    const bool found = page_.controller_->jumpToByKeyAndDisplay(query.value(QStringLiteral("id")).toString(),
                                                                display.toInt(), camera());
    if (found && page_.services_.windowOnTop) page_.services_.windowOnTop();
    co_return QVariant(found);
  }
  if (method == QLatin1String("get_session_id_list")) {
    QStringList items;
    for (const QString& key : page_.keys()) {
      model::FFI* bundle = page_.session(key);
      items << key + QLatin1Char(',') + (bundle ? bundle->sessionId.text() : QString());
    }
    co_return QVariant(items.join(QLatin1Char(';')));
  }
  std::optional<QVariant> answer;
  if (method == newMethod()) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      throw MultiWindowError(method.toStdString() + ": the window arguments are not a JSON object");
    }
    newRemoteDesktop(doc.object());
    answer = QVariant();
  } else if (method == QLatin1String("disable_grab_keyboard") || method == QLatin1String("rebuild")) {
    answer = QVariant();  // the shell rebuilds the window after this handler
  } else if (method == QLatin1String("get_cached_session_data")) {
    const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8());
    answer = cachedSessionData(doc.object());
  } else if (method == QLatin1String("set_fullscreen")) {
    page_.context_.state.setFullscreen(argument.toString() == QLatin1String("true"));
    answer = QVariant();
  }
  if (answer) updateRemoteCount();
  co_return answer;
}

QVariant RemoteTabPage::cachedSessionData(const QJsonObject& query) {
  const QJsonValue close = query.value(QStringLiteral("close"));
  if (!close.isBool()) throw MultiWindowError("get_cached_session_data: \"close\" is not a bool");
  const QString id = query.value(QStringLiteral("id")).toString();
  RemotePage* remote = page_.remotePage(id);
  ViewCameraPage* cameraPage = page_.cameraPage(id);
  model::FFI* bundle = remote ? remote->ffi() : cameraPage ? cameraPage->ffi() : nullptr;
  QString why;
  if (!remote && !cameraPage) {
    why = QStringLiteral("no tab for ") + id;
  } else if (!bundle) {
    why = QStringLiteral("the page of ") + id + QStringLiteral(" has no session");
  } else if (bundle->ffiModel().cachedPeerData.peerInfo.isEmpty()) {
    why = QStringLiteral("the peer information of ") + id + QStringLiteral(" has not arrived");
  }
  if (!why.isEmpty()) {
    qCWarning(lcRemoteTabs).noquote() << QStringLiteral("Failed to get cached session data: ") + why;
    return QVariant();
  }
  const QString data = bundle->ffiModel().cachedPeerData.toString();
  if (close.toBool()) {
    // The window taking the tab over goes on with the core session. A camera page holds no input.
    if (remote) remote->releaseMacOSInputForTabTransfer();
    page_.closeSessionOnDispose_.set(id, false);
    page_.controller_->closeBy(id);
  }
  return data;
}

QCoro::Task<bool> RemoteTabPage::noteCancelled(QString key) {
  bool cancelled = false;
  try {
    if (page_.services_.noteDialog) {
      auto ask = page_.services_.noteDialog(key);
      cancelled = co_await std::move(ask);
    } else {
      auto ask = dialog::desktopTryShowTabAuditDialogCloseCancelled(key, *page_.controller_);
      cancelled = co_await std::move(ask);
    }
  } catch (const std::exception& e) {
    // Not shown: the close goes on.
    qCWarning(lcRemoteTabs).noquote() << QStringLiteral("Failed to show audit dialog: ") << e.what();
  }
  co_return cancelled;
}

QCoro::Task<void> RemoteTabPage::closeTab(QString key) {
  QPointer<SessionWindowPage> self(&page_);
  auto ask = noteCancelled(key);
  const bool cancelled = co_await std::move(ask);
  if (!self || cancelled) co_return;
  self->controller_->closeBy(key);
}

QCoro::Task<std::optional<bool>> RemoteTabPage::handleWindowCloseButton(bool ask) {
  QPointer<SessionWindowPage> self(&page_);
  const int count = ask ? page_.controller_->length() : 0;  // without a question, straight to the close
  bool answer = true;
  if (count == 1) {
    auto note = noteCancelled(page_.controller_->tabs().first().key);
    const bool cancelled = co_await std::move(note);
    if (!self) co_return false;
    if (cancelled) co_return false;
  } else if (count >= 2) {
    if (page_.context_.instance.options().mainGetLocalBoolOptionSync(QStringLiteral("enable-confirm-closing-tabs"))) {
      if (page_.services_.confirmCloseTabs) {
        auto confirm = page_.services_.confirmCloseTabs();
        answer = co_await std::move(confirm);
      } else {
        auto confirm = closeConfirmDialog(page_.context_.instance, &page_);
        answer = co_await std::move(confirm);
      }
      if (!self) co_return false;
    }
  }
  if (answer) page_.clear();
  co_return answer;
}

std::vector<RemoteTabMenuEntry> RemoteTabPage::menuEntries(const QString& key, std::function<void()> cancel) {
  QWidget* tabPage = page_.remotePage(key);
  if (!tabPage) tabPage = page_.cameraPage(key);
  model::FFI* bundle = page_.session(key);
  if (!tabPage || !bundle) return {};
  ToolbarState* toolbar = tabPage->findChild<ToolbarState*>();
  RemoteTabMenuFacts facts;
  facts.toolbarHidden = toolbar && toolbar->hide.value();
  facts.tabCount = page_.controller_->length();
  facts.permissions = bundle->ffiModel().permissions();
  facts.platform = bundle->ffiModel().pi().platform;
  facts.viewOnly = bundle->ffiModel().viewOnly;
  facts.sasEnabled = bundle->ffiModel().pi().sasEnabled;

  QPointer<SessionWindowPage> self(&page_);
  QPointer<model::FFI> session(bundle);
  QPointer<ToolbarState> toolbarState(toolbar);
  const bridge::SessionId sid = bundle->sessionId;
  PlatformFFI* ffi = &page_.context_.instance.ffi();
  const Translator tr = translator();
  RemoteTabMenuActions actions;
  actions.switchToolbar = [toolbarState, sid] {
    if (toolbarState) toolbarState->switchHide(sid);
  };
  actions.moveToNewWindow = [self, key, sid, cancel, camera = camera()] {
    if (!self) return;
    const QString text = moveTabText(self->windowId_, key, sid.text(), camera);
    [](QPointer<SessionWindowPage> self, QString text, std::function<void()> cancel) -> QCoro::Task<void> {
      if (self && self->services_.callWindow) {
        auto call = self->services_.callWindow(kMainWindowId, QStringLiteral("move_tab_to_new_window"), text);
        co_await std::move(call);
      }
      if (cancel) cancel();
    }(self, text, cancel);
  };
  actions.restart = [self, session, key, tr] {
    if (!self || !session) return;
    const model::PeerInfo& pi = session->ffiModel().pi();
    const QString text = tr(QStringLiteral("Are you sure you want to restart")) + QStringLiteral("\n\n") + pi.username +
                         QLatin1Char('@') + pi.hostname + QStringLiteral("(") + key + QStringLiteral(")");
    [](QPointer<SessionWindowPage> self, QPointer<model::FFI> session, QString text,
       Translator tr) -> QCoro::Task<void> {
      bool ok = false;
      if (self->services_.confirmRestart) {
        auto ask = self->services_.confirmRestart(text);
        ok = co_await std::move(ask);
      } else {
        auto ask = confirmRestartDialog(self->context_.instance, QPointer<QWidget>(self.data()), text, tr);
        ok = co_await std::move(ask);
      }
      if (!ok || !self || !session || !self->context_.instance.ffi().isBound()) co_return;
      auto restart = self->context_.instance.ffi().bind().sessionRestartRemoteDevice(session->sessionId);
      co_await std::move(restart);
    }(self, session, text, tr);
  };
  actions.lockScreen = [ffi, sid] {
    if (!ffi->isBound()) return;
    auto sent = ffi->bind().sessionLockScreen(sid);
    (void)sent;
  };
  actions.ctrlAltDel = [ffi, sid] {
    if (!ffi->isBound()) return;
    auto sent = ffi->bind().sessionCtrlAltDel(sid);
    (void)sent;
  };
  actions.copyFingerprint = [self, key, ffi] {
    if (!self) return;
    utils::ObservableText* fp = FingerprintState::find(self->context_.instance.states(), key);
    utils::onCopyFingerprint(*ffi, fp ? fp->value() : QString(), [self](const QString& text) {
      if (!self) return;
      if (self->services_.toast) {
        self->services_.toast(text);
      } else {
        showToast(self->window(), text);
      }
    });
  };
  actions.close = [self, key, cancel] {
    if (!self || !self->remoteTabs_) return;
    [](QPointer<SessionWindowPage> self, QString key, std::function<void()> cancel) -> QCoro::Task<void> {
      auto close = self->remoteTabs_->closeTab(key);
      co_await std::move(close);
      if (cancel) cancel();
    }(self, key, cancel);
  };
  if (camera()) return cameraTabMenuEntries(tr, facts, std::move(actions), std::move(cancel));
  return remoteTabMenuEntries(tr, facts, std::move(actions), std::move(cancel));
}

QWidget* RemoteTabPage::tabMenu(const QString& key) {
  auto holder = std::make_shared<QPointer<QWidget>>();
  auto cancel = [holder] {
    if (*holder) {
      if (PopupMenuRoute* route = PopupMenuRoute::of(*holder)) route->pop();
    }
  };
  const std::vector<RemoteTabMenuEntry> entries = menuEntries(key, cancel);
  if (entries.empty()) return nullptr;
  QWidget* menu = renderTabMenu(MenuStyle::of(page_.context_.instance.theme().toolkit()), entries);
  *holder = menu;
  return menu;
}

QCoro::Task<void> RemoteTabPage::closeWhenEmpty() {
  QPointer<SessionWindowPage> self(&page_);
  auto hidden = std::make_shared<bool>(false);
  auto loop = loopCloseWindow(
      [self] { return !self || self->controller_->length() > 0; },
      [self, hidden] {
        if (!self) return true;
        if (self->services_.isHidden) return self->services_.isHidden();
        return *hidden;
      },
      [self, hidden]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto close = self->closeWindow();
        co_await std::move(close);
        // The tab bar's close path hides the window for reuse.
        *hidden = true;
      },
      page_.context_.clock);
  co_await std::move(loop);
}

}  // namespace kestrine::ui::desktop
