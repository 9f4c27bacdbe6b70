#include "utils/keep_awake.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcKeepAwake, "kestrine.ui.keep_awake")

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
}  // namespace

DisplayKeepAwake::DisplayKeepAwake(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {}

DisplayKeepAwake::~DisplayKeepAwake() {
  if (cookie_) uninhibit(*cookie_);
}

void DisplayKeepAwake::hold(bool on) {
  wanted_ = on;
  if (on) {
    if (!cookie_ && !pending_) inhibit();
  } else if (cookie_) {
    uninhibit(*cookie_);
    cookie_.reset();
  }
}

void DisplayKeepAwake::inhibit() {
  if (!bus_.isConnected()) {
    reachedDesktop_ = false;
    qCInfo(lcKeepAwake) << "no session bus; keep-awake recorded only";
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
  call << QStringLiteral("Kestrine") << QStringLiteral("Outgoing remote session");
  pending_ = true;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    pending_ = false;
    QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      reachedDesktop_ = false;
      qCInfo(lcKeepAwake).noquote() << "screen saver inhibit unavailable; keep-awake recorded only:"
                                    << reply.error().message();
      return;
    }
    reachedDesktop_ = true;
    // Released while the answer was on its way.
    if (!wanted_) {
      uninhibit(reply.value());
      return;
    }
    cookie_ = reply.value();
  });
}

void DisplayKeepAwake::uninhibit(uint cookie) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
  call << cookie;
  bus_.asyncCall(call);
}

}  // namespace kestrine::ui
