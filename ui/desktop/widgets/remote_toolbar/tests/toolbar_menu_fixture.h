// Session bundles of the stand-in core dressed as a given peer, for the toolbar menu builders.
#pragma once

#include "models/shared_state.h"
#include "common/widgets/toolbar/menu_entries.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi_model.h"
#include "utils/native_model.h"
#include "session_fixture.h"

namespace kestrine::ui::toolbar::menu_testing {

using namespace kestrine::bridge::testing;
using model::FFI;
using model::testing::SessionModelTest;

const QString kPeer = QStringLiteral("123456789");
const QString kDivider = QStringLiteral("---");

// The labels in order, a divider as "---".
inline QStringList labels(const MenuEntries& entries) {
  QStringList out;
  for (const MenuEntry& e : entries) {
    if (std::holds_alternative<TDivider>(e.item)) out << kDivider;
    if (const auto* t = std::get_if<TTextMenu>(&e.item)) out << t->text;
    if (const auto* t = std::get_if<TToggleMenu>(&e.item)) out << t->text;
    if (const auto* t = std::get_if<TRadioMenu>(&e.item)) out << t->text;
  }
  return out;
}

template <typename T>
const T* findEntry(const MenuEntries& entries, const QString& text) {
  for (const MenuEntry& e : entries)
    if (const auto* t = std::get_if<T>(&e.item); t && t->text == text) return t;
  return nullptr;
}

inline const TTextMenu* find(const MenuEntries& entries, const QString& text) {
  return findEntry<TTextMenu>(entries, text);
}

struct Peer {
  const char* platform = "Windows";
  const char* version = "1.4.6";
  bool wayland = false;
  model::ConnType conn = model::ConnType::defaultConn;
  bool viewOnly = false;
  QMap<QString, bool> permissions{};
  bool sasEnabled = false;
};

class ToolbarMenuTest : public SessionModelTest {
 protected:
  void SetUp() override {
    SessionModelTest::SetUp();
    // The stand-in keeps options for the whole program; each test starts from none.
    ASSERT_TRUE(await(core().mainSetPeerOption(kPeer, QStringLiteral("allow-wayland-keyboard"), QString())).done);
    for (const char* key : {"keyboard-shortcuts", "access_token", "wayland-keyboard-issue-url"})
      ASSERT_TRUE(await(core().mainSetLocalOption(QString::fromLatin1(key), QString())).done);
    logStart_ = ui::testing::callLog().size();
  }
  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }

  FFI& session(const Peer& p, model::FfiEnv e = {}) {
    FFI& b = bundle(std::nullopt, std::move(e));
    b.id = kPeer;
    b.connType = p.conn;
    model::PeerInfo& pi = b.ffiModel().pi();
    pi.platform = QString::fromLatin1(p.platform);
    pi.version = QString::fromLatin1(p.version);
    pi.sasEnabled = p.sasEnabled;
    if (p.wayland) pi.platformAdditions.insert(QStringLiteral("is_wayland"), true);
    b.ffiModel().viewOnly = p.viewOnly;
    b.ffiModel().setPermissions(p.permissions);
    KeyboardEnabledState::init(states(), kPeer);
    BlockInputState::init(states(), kPeer);
    return b;
  }
  // Answers of the core that the menu asks for.
  static void answers(int sessionsCount, bool screenshot, bool accountsDisabled = false) {
    const QString json =
        QStringLiteral(R"({"peer_get_sessions_count":{"answer":%1},"session_get_common_sync":{"answer":%2},)"
                       R"("is_disable_account":{"answer":%3}})")
            .arg(sessionsCount)
            .arg(screenshot ? QStringLiteral("\"true\"") : QStringLiteral("null"))
            .arg(accountsDisabled ? QStringLiteral("true") : QStringLiteral("false"));
    ASSERT_TRUE(ui::testing::script(json.toUtf8().constData()));
  }
  QString sessionOption(FFI& b, const char* key) {
    const auto read = await(core().sessionGetOption(b.sessionId, QString::fromLatin1(key)));
    return read.value && *read.value ? **read.value : QString();
  }
  // A session the stand-in core runs: it keeps the session's own options.
  FFI& started(const Peer& p) {
    FFI& b = startWithPeer(session(p), kPeer);
    b.ffiModel().pi().platform = QString::fromLatin1(p.platform);
    return b;
  }
  bool keyboardEnabled() { return KeyboardEnabledState::find(states(), kPeer)->value(); }
};

}  // namespace kestrine::ui::toolbar::menu_testing
