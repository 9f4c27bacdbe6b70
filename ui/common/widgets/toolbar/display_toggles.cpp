#include "common/widgets/toolbar/display_toggles.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include "models/shared_state.h"
#include "utils/text_helpers.h"
#include "common/widgets/toolbar/privacy_menu.h"
#include "common/widgets/toolbar/shortcut_entries.h"
#include "common/overlay_dialogs.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/canvas_model.h"
#include "models/model/ffi.h"
#include "utils/native_model.h"
#include "utils/session_windows.h"
#include "models/model/ffi_model.h"
#include "models/model/quality_monitor_model.h"

namespace kestrine::ui::toolbar {
namespace {

using Guard = QPointer<model::FFI>;

QString togglesTx(model::FFI& ffi, const char* text) { return ffi.dialogManager().translate(QString::fromLatin1(text)); }
bool toggleOn(model::FFI& ffi, const char* option) {
  return ffi.platform().bind().sessionGetToggleOptionSync(ffi.sessionId, QString::fromLatin1(option));
}
bool atLeast(model::FFI& ffi, const char* version) {
  return versionCmp(ffi.platform(), ffi.ffiModel().pi().version, QString::fromLatin1(version)) >= 0;
}
bool rightNotDenied(model::FFI& ffi, const char* right) {
  return ffi.ffiModel().permissions().value(QString::fromLatin1(right), true);
}
QString privacyOf(model::FFI& ffi, const QString& peerId) {
  const auto* s = PrivacyModeState::find(ffi.states(), peerId);
  return s ? s->value() : QString();
}
void setFlag(utils::ObservableFlag* flag, bool v) {
  if (flag) flag->set(v);
}

QCoro::Task<void> toggleThen(Guard b, QString option, std::function<void(model::FFI&)> then) {
  if (!b) co_return;
  auto toggle = b->platform().bind().sessionToggleOption(b->sessionId, option);
  co_await std::move(toggle);
  if (b && then) then(*b);
}
// Flips the option, then mirrors what the core now says into the peer state.
QCoro::Task<void> toggleIntoState(Guard b, QString option, QString peerId, bool zoom) {
  if (!b) co_return;
  auto toggle = b->platform().bind().sessionToggleOption(b->sessionId, option);
  co_await std::move(toggle);
  if (!b) co_return;
  const bool now = b->platform().bind().sessionGetToggleOptionSync(b->sessionId, option);
  setFlag(zoom ? ZoomCursorState::find(b->states(), peerId) : ShowRemoteCursorState::find(b->states(), peerId), now);
}
QCoro::Task<void> followRemoteCursor(Guard b, QString peerId, bool showWasOn) {
  if (!b) co_return;
  const QString follow = QStringLiteral("follow-remote-cursor");
  auto toggle = b->platform().bind().sessionToggleOption(b->sessionId, follow);
  co_await std::move(toggle);
  if (!b) co_return;
  setFlag(ShowRemoteCursorLockState::find(b->states(), peerId),
          b->platform().bind().sessionGetToggleOptionSync(b->sessionId, follow));
  if (!showWasOn) {
    auto showToggle = toggleIntoState(b, QStringLiteral("show-remote-cursor"), peerId, false);
    co_await std::move(showToggle);
  }
}

std::function<void(bool)> plainToggle(Guard b, const char* option) {
  return [b, option = QString::fromLatin1(option)](bool) {
    if (b) b->platform().bind().sessionToggleOption(b->sessionId, option);
  };
}

}  // namespace

std::vector<TToggleMenu> toolbarDisplayToggle(const QString& peerId, model::FFI& ffi) {
  Guard b(&ffi);
  auto& core = ffi.platform().bind();
  const model::FfiModel& m = ffi.ffiModel();
  const model::PeerInfo& pi = m.pi();
  const bool remote = ffi.connType == model::ConnType::defaultConn;
  const bool viewOnly = m.viewOnly;
  std::vector<TToggleMenu> out;

  out.push_back({togglesTx(ffi, "Show quality monitor"), toggleOn(ffi, "show-quality-monitor"),
                 [b](bool) {
                   toggleThen(b, QStringLiteral("show-quality-monitor"), [](model::FFI& f) {
                     f.qualityMonitorModel().checkShowQualityMonitor(f.sessionId);
                   });
                 },
                 QStringLiteral("toggle_quality_monitor")});
  if (remote && rightNotDenied(ffi, "audio"))
    out.push_back({togglesTx(ffi, "Mute"), toggleOn(ffi, "disable-audio"), plainToggle(b, "disable-audio"),
                   QStringLiteral("toggle_mute")});
  const bool fileClipboard = atLeast(ffi, "1.2.4") && core.mainHasFileClipboard() &&
                             pi.platformAdditions.contains(QStringLiteral("has_file_clipboard"));
  if (remote && m.keyboard() && rightNotDenied(ffi, "file") && fileClipboard)
    out.push_back({togglesTx(ffi, "Enable file copy and paste"), toggleOn(ffi, "enable-file-copy-paste"),
                   viewOnly ? nullptr : plainToggle(b, "enable-file-copy-paste"),
                   QStringLiteral("toggle_enable_file_copy_paste")});
  if (remote && m.keyboard() && rightNotDenied(ffi, "clipboard"))
    out.push_back({togglesTx(ffi, "Disable clipboard"), viewOnly || toggleOn(ffi, "disable-clipboard"),
                   viewOnly ? nullptr : plainToggle(b, "disable-clipboard"), QStringLiteral("toggle_disable_clipboard")});
  if (remote && m.keyboard() && pi.platform != QLatin1String("Android"))
    out.push_back({togglesTx(ffi, "Lock after session end"), toggleOn(ffi, "lock-after-session-end"),
                   viewOnly ? nullptr : plainToggle(b, "lock-after-session-end"),
                   QStringLiteral("toggle_lock_after_session_end")});

  const QString privacy = privacyOf(ffi, peerId);
  if (pi.isSupportMultiUiSession && (privacy.isEmpty() || allowDisplaySwitchInPrivacyMode(ffi, privacy)) &&
      pi.displays().size() > 1 && core.mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) == "Y")
    out.push_back({togglesTx(ffi, "Show displays as individual windows"),
                   core.sessionGetDisplaysAsIndividualWindows(ffi.sessionId).value_or(QString()) == "Y",
                   [b](bool v) {
                     if (b)
                       b->platform().bind().sessionSetDisplaysAsIndividualWindows(b->sessionId, v ? "Y" : "N");
                   },
                   {}});
  if (pi.isSupportMultiUiSession && getScreenRectList(ffi.platform()).size() > 1)
    out.push_back({togglesTx(ffi, "Use all my displays for the remote session"),
                   core.sessionGetUseAllMyDisplaysForTheRemoteSession(ffi.sessionId).value_or(QString()) == "Y",
                   [b](bool v) {
                     if (b)
                       b->platform().bind().sessionSetUseAllMyDisplaysForTheRemoteSession(b->sessionId, v ? "Y" : "N");
                   },
                   {}});
  const std::optional<QString>& codec = ffi.qualityMonitorModel().data().codecFormat;
  if (atLeast(ffi, "1.2.4") && codec && (*codec == QLatin1String("AV1") || *codec == QLatin1String("VP9")))
    out.push_back({togglesTx(ffi, "True color (4:4:4)"), toggleOn(ffi, "i444"),
                   [b](bool) {
                     toggleThen(b, QStringLiteral("i444"),
                                [](model::FFI& f) { f.platform().bind().sessionChangePreferCodec(f.sessionId); });
                   },
                   QStringLiteral("toggle_true_color")});

  return registerToggleMenuShortcuts(
      ffi, std::move(out),
      {QStringLiteral("toggle_quality_monitor"), QStringLiteral("toggle_mute"),
       QStringLiteral("toggle_enable_file_copy_paste"), QStringLiteral("toggle_disable_clipboard"),
       QStringLiteral("toggle_lock_after_session_end"), QStringLiteral("toggle_true_color")});
}

std::vector<TToggleMenu> toolbarCursor(const QString& peerId, model::FFI& ffi) {
  Guard b(&ffi);
  auto& core = ffi.platform().bind();
  const model::PeerInfo& pi = ffi.ffiModel().pi();
  const bool viewOnly = ffi.ffiModel().viewOnly;
  auto* shown = ShowRemoteCursorState::find(ffi.states(), peerId);
  auto* locked = ShowRemoteCursorLockState::find(ffi.states(), peerId);
  std::vector<TToggleMenu> out;

  const bool cursorBasis = pi.platform != QLatin1String("Android") && !ffi.canvasModel().cursorEmbedded() &&
                           !pi.platformAdditions.value(QStringLiteral("is_wayland")).toBool(false);
  if (cursorBasis) {
    const bool multiUi = core.sessionIsMultiUiSession(ffi.sessionId);
    if (pi.currentDisplay == -1 || multiUi) setFlag(locked, false);
    const bool lockedNow = locked && locked->value();
    out.push_back({togglesTx(ffi, "Show remote cursor"), shown && shown->value(),
                   viewOnly || lockedNow ? std::function<void(bool)>{}
                                         : [b, peerId](bool) {
                                             toggleIntoState(b, QStringLiteral("show-remote-cursor"), peerId, false);
                                           },
                   QStringLiteral("toggle_show_remote_cursor")});
    const bool followBasis = atLeast(ffi, "1.2.4") && pi.displays().size() > 1 && pi.currentDisplay != -1 && !multiUi;
    if (followBasis) {
      const bool follow = toggleOn(ffi, "follow-remote-cursor");
      const bool show = toggleOn(ffi, "show-remote-cursor");
      setFlag(locked, follow);
      if (follow && !show) toggleIntoState(b, QStringLiteral("show-remote-cursor"), peerId, false);
      out.push_back({togglesTx(ffi, "Follow remote cursor"), follow,
                     [b, peerId, show](bool) { followRemoteCursor(b, peerId, show); },
                     QStringLiteral("toggle_follow_remote_cursor")});
      out.push_back({togglesTx(ffi, "Follow remote window focus"), toggleOn(ffi, "follow-remote-window"),
                     [b](bool) { toggleThen(b, QStringLiteral("follow-remote-window"), {}); },
                     QStringLiteral("toggle_follow_remote_window")});
    }
  }
  if (pi.platform != QLatin1String("Android") && ffi.canvasModel().viewStyle().style != QLatin1String("original")) {
    auto* zoom = ZoomCursorState::find(ffi.states(), peerId);
    out.push_back({togglesTx(ffi, "Zoom cursor"), zoom && zoom->value(),
                   [b, peerId](bool) { toggleIntoState(b, QStringLiteral("zoom-cursor"), peerId, true); },
                   QStringLiteral("toggle_zoom_cursor")});
  }
  return registerToggleMenuShortcuts(ffi, std::move(out),
                                     {QStringLiteral("toggle_show_remote_cursor"),
                                      QStringLiteral("toggle_follow_remote_cursor"),
                                      QStringLiteral("toggle_follow_remote_window"), QStringLiteral("toggle_zoom_cursor")});
}

bool showVirtualDisplayMenu(model::FFI& ffi) {
  const model::PeerInfo& pi = ffi.ffiModel().pi();
  return pi.platform == QLatin1String("Windows") && pi.isInstalled() && (pi.isKestrineIdd() || pi.isAmyuniIdd());
}

MenuEntries getVirtualDisplayMenuChildren(model::FFI& ffi, const QString& peerId, std::function<void()> onClicked) {
  if (!showVirtualDisplayMenu(ffi)) return {};
  Guard b(&ffi);
  const model::PeerInfo& pi = ffi.ffiModel().pi();
  const bool privacy = !privacyOf(ffi, peerId).isEmpty();
  auto request = [b, onClicked](int index, bool on) {
    if (!b) return;
    b->platform().bind().sessionToggleVirtualDisplay(b->sessionId, index, on);
    if (onClicked) onClicked();
  };
  MenuEntries out;
  if (pi.isKestrineIdd()) {
    const QList<int> plugged = pi.KestrineVirtualDisplays();
    for (int n = 1; n <= 4; ++n) {
      TToggleMenu e{togglesTx(ffi, "Virtual display") + QLatin1Char(' ') + QString::number(n), plugged.contains(n), {}};
      if (!privacy) e.onChanged = [request, n](bool v) { request(n, v); };
      out.push_back(e);
    }
    out.push_back(TDivider{});
    out.push_back(TTextMenu{togglesTx(ffi, "Plug out all"),
                            privacy ? std::function<void()>{} : [request] { request(-1, false); }});
    return out;
  }
  const int count = pi.amyuniVirtualDisplayCount();
  out.push_back(TWidget{[request, privacy, count] {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("virtual_display_count"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 2, 8, 2);
    auto button = [&](const char* text, bool enabled, bool on) {
      auto* t = new QToolButton(row);
      t->setText(QString::fromLatin1(text));
      t->setEnabled(enabled);
      QObject::connect(t, &QToolButton::clicked, t, [request, on] { request(0, on); });
      layout->addWidget(t);
      return t;
    };
    button("-", !privacy && count != 0, false)->setObjectName(QStringLiteral("minus"));
    auto* shown = new QLabel(QString::number(count), row);
    shown->setTextFormat(Qt::PlainText);
    layout->addWidget(shown, 0, Qt::AlignCenter);
    button("+", !privacy && count != 4, true)->setObjectName(QStringLiteral("plus"));
    return row;
  }});
  out.push_back(TDivider{});
  out.push_back(TTextMenu{togglesTx(ffi, "Plug out all"),
                          privacy || count == 0 ? std::function<void()>{} : [request] { request(-1, false); }});
  return out;
}

}  // namespace kestrine::ui::toolbar
