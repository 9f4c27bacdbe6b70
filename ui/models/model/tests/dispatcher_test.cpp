// Every event of the session catalogue reaches its handler; the window-role and field rules.
#include <QLabel>

#include "models/file_model.h"
#include "common/overlay_dialogs.h"
#include "models/file_model_jobs.h"
#include "models/input_model.h"
#include "models/chat_model.h"
#include "models/model/cursor_model.h"
#include "models/model/elevation_model.h"
#include "common/widgets/incoming_print_job.h"
#include "common/print_screenshot.h"
#include "models/model/quality_monitor_model.h"
#include "models/model/recording_model.h"
#include "models/terminal_model.h"
#include "fake_terminal_emulator.h"
#include "models/server_model.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {
namespace {

const QString kPeer = QStringLiteral("987654321");

class Dispatcher : public SessionModelTest {
 protected:
  FFI& sessionBundle(DesktopType role = DesktopType::remote) {
    FFI& global = bundle();
    global.closed = true;  // never started
    FfiEnv e = env(role);
    e.globalBundle = &global;
    FFI& b = bundle(std::nullopt, e);
    b.closed = true;  // fed directly, no core session to end
    initSharedStates(states(), kPeer);
    ConnectionTypeState::init(states(), kPeer);
    return b;
  }
  void dispatch(FFI& b, const QString& json) {
    auto done = await(b.ffiModel().dispatch(QJsonDocument::fromJson(json.toUtf8()).object(), b.sessionId, kPeer));
    ASSERT_TRUE(done.done) << json.toStdString();
    if (done.error) std::rethrow_exception(done.error);
  }
};

TEST_F(Dispatcher, EveryCatalogueEventReachesItsHandler) {
  FFI& b = sessionBundle();
  TerminalModel::Options terminalOptions;
  auto emulator = std::make_unique<FakeTerminalEmulator>();
  FakeTerminalEmulator* shown = emulator.get();
  terminalOptions.emulator = std::move(emulator);
  terminalOptions.frameScheduler = [](std::function<void()> check) { check(); };
  TerminalModel terminal(b, 2, std::move(terminalOptions));
  shown->layOut(80, 24);
  b.registerTerminalModel(2, &terminal);
  b.inputModel().relativeMouseMode.set(true);  // the exit event releases the modifier keys
  using Check = std::function<bool(FFI&)>;
  struct Row {
    const char* json;
    const char* line;  // what the handler that only logs wrote, or nullptr
    Check check;       // what the handler changed, or nullptr
    bool quiet = false;  // recognised and passed to no model here
    std::function<void(FFI&)> before = {};  // what the row needs in place first
  };
  auto flag = [this](auto find) { return [this, find](FFI&) { return find(states()); }; };
  // cancel_msgbox closes the session's dialog of that tag; a dialog tagged without the session stays.
  // (Shown just before that row: peer_info closes every dialog of the session.)
  const DialogBuilder plain = [](DialogClose, QWidget*) { return new QWidget; };
  std::optional<QCoro::Task<QVariant>> cancelled, kept;
  const auto showDialogs = [&](FFI& b) {
    cancelled.emplace(b.dialogManager().show(plain, b.sessionId.text() + QStringLiteral("-x")));
    kept.emplace(b.dialogManager().show(plain, QStringLiteral("x")));
    ASSERT_TRUE(b.dialogManager().existing(b.sessionId.text() + QStringLiteral("-x")));
  };
  // One transfer job with id 1, in progress, as the job events below expect.
  const auto transferJob = [](FFI& b) {
    auto& jobs = b.fileModel().jobController();
    jobs.jobTable.clear();
    JobProgress job;
    job.id = 1;
    job.state = JobState::inProgress;
    jobs.jobTable.append(job);
  };
  const Row rows[] = {
      {R"({"name":"msgbox","type":"input-2fa","title":"t","text":"x","link":""})", nullptr,
       [this](FFI&) { return window_.findChild<QWidget*>(QStringLiteral("twoFactorDialog")) != nullptr; }},
      {R"({"name":"toast","text":"hello"})", nullptr,
       [this](FFI&) {
         const auto* toast = window_.findChild<QLabel*>(QStringLiteral("toast"));
         return toast && toast->text() == QLatin1String("hello");
       }},
      {R"({"name":"set_multiple_windows_session","windows_sessions":"[{\"sid\":\"1\",\"name\":\"Console\"}]"})",
       nullptr, [this](FFI&) { return window_.findChild<QWidget*>(QStringLiteral("windowsSessionsDialog")) != nullptr; }},
      {R"({"name":"peer_info","version":"1.4.8","platform":"Windows","sas_enabled":"true","current_display":"0","displays":"[{\"x\":0,\"y\":0,\"width\":800,\"height\":600}]","features":"{\"privacy_mode\":true}","resolutions":"[]","platform_additions":"{\"is_installed\":true}"})",
       nullptr,
       [](FFI& b) {
         const PeerInfo& pi = b.ffiModel().pi();
         return pi.isSet.value() && pi.version == QLatin1String("1.4.8") && pi.displays().size() == 1 &&
                pi.features.privacyMode && pi.isInstalled() && pi.primaryDisplay == 0 &&
                !b.ffiModel().cachedPeerData.peerInfo.contains(QLatin1String("resolutions")) &&
                !b.elevationModel().canElevate;
       }},
      {R"({"name":"sync_peer_info","displays":"[{\"width\":1},{\"width\":2}]"})", nullptr,
       [](FFI& b) { return b.ffiModel().pi().displaysCount.value() == 2; }},
      {R"({"name":"sync_platform_additions","platform_additions":"{\"is_wayland\":true}"})", nullptr,
       [](FFI& b) { return b.ffiModel().pi().isWayland(); }},
      {R"({"name":"connection_ready","secure":"true","direct":"false","stream_type":"TCP"})", nullptr,
       [this](FFI& b) {
         return ConnectionTypeState::find(states(), kPeer)->isValid() &&
                ConnectionTypeState::find(states(), kPeer)->direct.value() == QLatin1String("_relay") &&
                b.ffiModel().secure == true && b.ffiModel().cachedPeerData.streamType == QLatin1String("TCP");
       }},
      {R"({"name":"switch_display","display":"1","x":"0","y":"0","width":"640","height":"480","cursor_embedded":"1","resolutions":"[]"})",
       nullptr,
       [](FFI& b) {
         const PeerInfo& pi = b.ffiModel().pi();
         return pi.displays().size() == 2 && pi.displays()[1].width == 640 && pi.displays()[1].cursorEmbedded;
       }},
      {R"({"name":"cursor_id","id":"42"})", nullptr,
       [](FFI& b) {
         return b.ffiModel().cachedPeerData.lastCursorId.value(QLatin1String("id")) == QLatin1String("42") &&
                b.cursorModel().id() == QLatin1String("42");
       }},
      {R"({"name":"cursor_position","x":"5","y":"6"})", nullptr,
       [](FFI& b) { return b.cursorModel().x == 5 && b.cursorModel().y == 6; }},
      {R"({"name":"clipboard","content":"copied text"})", nullptr,
       [this](FFI&) { return clipboard_ == QLatin1String("copied text"); }},
      {R"({"name":"permission","keyboard":"false","audio":"true"})", nullptr,
       [this](FFI& b) {
         return !b.ffiModel().keyboard() && !KeyboardEnabledState::find(states(), kPeer)->value() &&
                b.ffiModel().permissions().value(QStringLiteral("audio"));
       }},
      {R"({"name":"chat_client_mode","text":"hi"})", nullptr,
       [](FFI& b) {
         const MessageBody* body = b.chatModel().body({b.id, ChatModel::clientModeID});
         const bool stored = body && body->messages.value(0).text == QLatin1String("hi");
         const bool shown = b.chatModel().isShowChatWindow();
         b.chatModel().hideChatWindow();
         b.id.clear();
         return stored && shown;
       },
       false, [](FFI& b) { b.id = kPeer; }},
      // No incoming connection 5 in a session bundle: the id was read and looked up.
      {R"({"name":"chat_server_mode","id":"5","text":"yo"})", "Failed to receive msg, peerId is null", {}},
      {R"({"name":"terminal_response","terminal_id":2,"type":"data","data":"aGk="})", nullptr,
       [shown](FFI&) { return shown->written == QStringList{QStringLiteral("hi")}; }},
      {R"({"name":"file_dir","value":"{}","is_local":"true"})", "tryCompleteJob err: ", {}},
      {R"({"name":"empty_dirs","value":"{}","is_local":"false"})", "tryCompleteJob err: ", {}},
      {R"({"name":"job_progress","id":"1","file_num":"0","speed":"1","finished_size":"2"})", nullptr,
       [](FFI& b) {
         const auto& jobs = b.fileModel().jobController();
         return jobs.getJob(1) >= 0 && jobs.jobTable[jobs.getJob(1)].finishedSize == 2 &&
                jobs.jobTable[jobs.getJob(1)].reported;
       },
       false, transferJob},
      {R"({"name":"job_done","id":"1","file_num":"0","speed":"1"})", nullptr,
       [this](FFI& b) {
         const auto& jobs = b.fileModel().jobController();
         return countCalls(QStringLiteral("session_read_local_dir_sync")) == 1 &&
                jobs.jobTable[jobs.getJob(1)].state == JobState::done;
       },
       false, transferJob},
      {R"({"name":"job_error","id":"1","err":"e","file_num":"0"})", "jobError ",
       [](FFI& b) {
         const auto& jobs = b.fileModel().jobController();
         return jobs.jobTable[jobs.getJob(1)].state == JobState::error && jobs.jobTable[jobs.getJob(1)].err == "e";
       },
       false, transferJob},
      {R"({"name":"override_file_confirm","id":"1","file_num":"0","read_path":"/a","is_upload":"true","is_identical":"false"})",
       "Ignore stale override confirm event: ", {}},
      {R"({"name":"load_last_job","value":"{}"})", "load last job: ", {}},
      {R"({"name":"update_folder_files","info":"{\"id\":1,\"num_entries\":3,\"total_size\":10.5}"})", nullptr,
       [](FFI& b) {
         const auto& jobs = b.fileModel().jobController();
         return jobs.jobTable[jobs.getJob(1)].numEntries == 3 && jobs.jobTable[jobs.getJob(1)].totalSize == 10;
       },
       false, transferJob},
      {R"({"name":"add_connection","client":"{\"id\":3,\"authorized\":true,\"is_file_transfer\":false,\"is_view_camera\":false,\"port_forward\":\"\",\"name\":\"Ann\",\"peer_id\":\"555\",\"keyboard\":true,\"clipboard\":true,\"audio\":true,\"file\":true,\"restart\":true,\"recording\":true,\"block_input\":false,\"disconnected\":false,\"from_switch\":false,\"in_voice_call\":false,\"incoming_voice_call\":false}"})", nullptr,
       [](FFI& b) { return b.serverModel().clients().size() == 1 && b.serverModel().clients()[0]->id == 3; }},
      {R"({"name":"update_voice_call_state","client":"{\"id\":3,\"authorized\":true,\"is_file_transfer\":false,\"is_view_camera\":false,\"port_forward\":\"\",\"name\":\"Ann\",\"peer_id\":\"555\",\"keyboard\":true,\"clipboard\":true,\"audio\":true,\"file\":true,\"restart\":true,\"recording\":true,\"block_input\":false,\"disconnected\":false,\"from_switch\":false,\"in_voice_call\":true,\"incoming_voice_call\":false}"})", nullptr,
       [](FFI& b) { return b.serverModel().clientById(3) && b.serverModel().clientById(3)->inVoiceCall; }},
      {R"({"name":"on_client_remove","id":"3","close":"true"})", nullptr,
       [](FFI& b) { return b.serverModel().clients().isEmpty(); }},
      {R"({"name":"update_quality_status","delay":"12"})", nullptr,
       [](FFI& b) { return b.qualityMonitorModel().data().delay == QLatin1String("12"); }},
      {R"({"name":"update_block_input_state","input_state":"on"})", nullptr,
       flag([](SharedStateRegistry& r) { return BlockInputState::find(r, kPeer)->value(); })},
      {R"({"name":"update_privacy_mode"})", nullptr,
       flag([](SharedStateRegistry& r) { return PrivacyModeState::find(r, kPeer)->value().isEmpty(); }), false,
       [this](FFI&) { PrivacyModeState::find(states(), kPeer)->set(QStringLiteral("stale")); }},
      {R"({"name":"show_elevation","show":"true"})", nullptr, [](FFI& b) { return b.serverModel().showElevation(); }},
      {R"({"name":"cancel_msgbox","tag":"x"})", nullptr,
       [](FFI& b) {
         return !b.dialogManager().existing(b.sessionId.text() + QStringLiteral("-x")) &&
                b.dialogManager().existing(QStringLiteral("x"));
       },
       false, showDialogs},
      {R"({"name":"switch_back","peer_id":"555"})", nullptr,
       [this](FFI&) { return closedTabs_ == QStringList{"555"} && countCalls(QStringLiteral("session_switch_sides")) == 1; }},
      {R"({"name":"portable_service_running","running":"true"})", nullptr,
       [](FFI& b) { return b.elevationModel().portableServiceRunning; }},
      {R"({"name":"on_url_scheme_received","url":"kestrine://x"})", "MsgBoxHandling.windowOnTop: ", {}},
      {R"({"name":"on_voice_call_waiting"})", nullptr,
       [](FFI& b) { return b.chatModel().voiceCallStatus() == VoiceCallStatus::waitingForResponse; }},
      {R"({"name":"on_voice_call_started"})", nullptr,
       [](FFI& b) { return b.chatModel().voiceCallStatus() == VoiceCallStatus::connected; }},
      {R"({"name":"on_voice_call_closed","reason":""})", nullptr,
       [](FFI& b) { return b.chatModel().voiceCallStatus() == VoiceCallStatus::notStarted; }},
      // A session window hears of incoming calls from its toolbar's menu, not from this event.
      {R"({"name":"on_voice_call_incoming"})", nullptr,
       [](FFI& b) { return b.chatModel().voiceCallStatus() == VoiceCallStatus::connected; }, false,
       [](FFI& b) { b.chatModel().onVoiceCallStarted(); }},
      {R"({"name":"fingerprint","fingerprint":"aa:bb"})", nullptr,
       flag([](SharedStateRegistry& r) { return FingerprintState::find(r, kPeer)->value() == QLatin1String("aa:bb"); })},
      // Outside the main window: recognised and not passed on.
      {R"({"name":"sync_peer_hash_password_to_personal_ab","id":"1","hash":"h"})", nullptr, {}, true},
      // Connection 0 has no log: the record reached the process-wide file log and was dropped.
      {R"({"name":"cm_file_transfer_log","transfer":"{}"})", "jobTable should not be null", {}},
      {R"({"name":"sync_peer_option","k":"view-only","v":true})", nullptr, [](FFI& b) { return b.ffiModel().viewOnly; }},
      {R"({"name":"follow_current_display","display_idx":"0"})", nullptr,
       [this](FFI& b) {
         return b.ffiModel().pi().currentDisplay == 0 && CurrentDisplayState::find(states(), kPeer)->value() == 0 &&
                countCalls(QStringLiteral("session_switch_display")) == 1;
       },
       false, [](FFI& b) { b.ffiModel().pi().currentDisplay = 1; }},
      {R"({"name":"use_texture_render","v":"Y"})", nullptr,
       [this](FFI& b) {
         return b.imageModel().useTextureRender() && b.ffiModel().refreshingRender &&
                b.dialogManager().existing(b.sessionId.text() + QStringLiteral("-waiting-for-image")) &&
                countCalls(QStringLiteral("session_on_waiting_for_image_dialog_show")) == 1;
       }},
      {R"({"name":"selected_files"})", nullptr, {}, true},
      {R"({"name":"send_emptry_dirs"})", nullptr, {}, true},
      {R"({"name":"record_status","start":"true"})", nullptr, [](FFI& b) { return b.recordingModel().start(); }},
      {R"({"name":"printer_request","id":1,"path":"/tmp/job.pdf"})", nullptr,
       [this](FFI&) { return window_.findChild<IncomingPrintJobView*>() != nullptr; }},
      {R"({"name":"screenshot","msg":""})", nullptr,
       [](FFI& b) { return b.dialogManager().existing(kScreenshotDialogTag) && !b.ffiModel().screenshotTimer.isActive(); }},
      {R"({"name":"exit_relative_mouse_mode"})", nullptr,
       [this](FFI& b) {
         return !b.inputModel().relativeMouseMode.value() && countCalls(QStringLiteral("session_input_key")) == 8;
       },
       false, [](FFI& b) { b.inputModel().relativeMouseMode.set(true); }},
      // Reaches the shortcut model, which ignores it for a closed bundle (shortcut tests drive it live).
      {R"({"name":"shortcut_triggered","action":"lock_screen"})", nullptr, {}, true},
  };
  ASSERT_EQ(std::size(rows), 51u);
  QSet<QString> names;
  for (const Row& row : rows) {
    const QString json = QString::fromUtf8(row.json);
    names.insert(QJsonDocument::fromJson(row.json).object().value(QStringLiteral("name")).toString());
    if (row.before) row.before(b);
    LogCapture log;
    dispatch(b, json);
    EXPECT_FALSE(log.contains(QStringLiteral("Event is not handled in the fixed branch"))) << row.json;
    if (row.line) { EXPECT_TRUE(log.contains(QString::fromUtf8(row.line))) << row.json; }
    if (row.check) { EXPECT_TRUE(row.check(b)) << row.json; }
    if (row.quiet) { EXPECT_TRUE(standinLines(log).isEmpty()) << row.json; }
    if (!row.line && !row.check && !row.quiet) ADD_FAILURE() << "row checks nothing: " << row.json;
  }
  EXPECT_EQ(names.size(), 51);
  b.dialogManager().dismissAll();
  ASSERT_TRUE(cancelled && kept);
  EXPECT_TRUE(await(std::move(*cancelled)).done);
  EXPECT_TRUE(await(std::move(*kept)).done);
}

TEST_F(Dispatcher, ChatServerModeWithANonDecimalIdIsDropped) {
  FFI& b = sessionBundle();
  for (const char* json : {R"({"name":"chat_server_mode","id":"5x","text":"yo"})",
                           R"({"name":"chat_server_mode","text":"yo"})", R"({"name":"chat_server_mode","id":"","text":"yo"})"}) {
    LogCapture log;
    dispatch(b, QString::fromUtf8(json));
    EXPECT_FALSE(log.contains(QStringLiteral("Failed to receive msg"))) << json;
    EXPECT_FALSE(log.contains(QStringLiteral("Event is not handled in the fixed branch"))) << json;
  }
}

TEST_F(Dispatcher, UnknownOrMissingNamesOnlyWriteTheDebugLine) {
  FFI& b = sessionBundle();
  for (const char* json : {R"({"name":"Peer_Info","version":"9"})", R"({"version":"9"})"}) {
    LogCapture log;
    dispatch(b, QString::fromUtf8(json));
    EXPECT_TRUE(log.contains(QStringLiteral("Event is not handled in the fixed branch: "))) << json;
    EXPECT_TRUE(standinLines(log).isEmpty()) << json;
  }
  EXPECT_TRUE(b.ffiModel().pi().version.isEmpty());
  LogCapture quiet;
  dispatch(b, QStringLiteral(R"({"name":"selected_files"})"));
  dispatch(b, QStringLiteral(R"({"name":"send_emptry_dirs"})"));
  EXPECT_TRUE(quiet.lines().isEmpty());
}

TEST_F(Dispatcher, PermissionsSkipTheNameKeyAndShareTheSnapshotMap) {
  FFI& b = sessionBundle();
  b.ffiModel().setPermissions({{QStringLiteral("clipboard"), false}});
  dispatch(b, QStringLiteral(R"({"name":"permission","":"true","file":"false"})"));
  const QMap<QString, bool> expected{{QStringLiteral("clipboard"), false}, {QStringLiteral("file"), false}};
  EXPECT_EQ(b.ffiModel().permissions(), expected);
  EXPECT_TRUE(CachedPeerData::fromString(b.ffiModel().cachedPeerData.toString())->permissions == expected);
  EXPECT_TRUE(b.ffiModel().keyboard());  // missing means granted
  b.ffiModel().clear();
  EXPECT_TRUE(b.ffiModel().cachedPeerData.permissions.isEmpty());
}

TEST_F(Dispatcher, WindowRolesGateRecordingAndTheAddressBookHash) {
  struct Row {
    DesktopType role;
    bool records;
    bool storesHash;
  };
  const Row rows[] = {{DesktopType::main, false, true},
                      {DesktopType::cm, false, false},
                      {DesktopType::remote, true, false},
                      {DesktopType::viewCamera, true, false},
                      {DesktopType::fileTransfer, false, false}};
  for (const Row& row : rows) {
    FFI& b = sessionBundle(row.role);
    LogCapture log;
    dispatch(b, QStringLiteral(R"({"name":"record_status","start":"true"})"));
    dispatch(b, QStringLiteral(R"({"name":"sync_peer_hash_password_to_personal_ab","id":"77","hash":"secret"})"));
    dispatch(b, QStringLiteral(R"({"name":"sync_peer_hash_password_to_personal_ab","id":"78"})"));
    EXPECT_EQ(b.recordingModel().start(), row.records) << static_cast<int>(row.role);
    EXPECT_EQ(log.contains(QStringLiteral("AbModel.changePersonalHashPassword: 77")), row.storesHash)
        << static_cast<int>(row.role);
    EXPECT_FALSE(log.contains(QStringLiteral("78")));
    EXPECT_FALSE(log.contains(QStringLiteral("secret")));
  }
}

TEST_F(Dispatcher, LinesOfHandlersNotBuiltYetCarryNoSecrets) {
  FFI& b = sessionBundle();
  LogCapture log;
  dispatch(b, QStringLiteral(R"({"name":"on_url_scheme_received","url":"kestrine://connection/new/1?password=hunter2"})"));
  dispatch(b, QStringLiteral(R"({"name":"msgbox","type":"input-password","title":"t","text":"x","password":"hunter3"})"));
  EXPECT_TRUE(log.contains(QStringLiteral("MsgBoxHandling.windowOnTop: ")));
  EXPECT_TRUE(processUntil([this] { return window_.findChild<QWidget*>(QStringLiteral("connectDialog")) != nullptr; }));
  EXPECT_FALSE(log.contains(QStringLiteral("hunter2")));
  EXPECT_FALSE(log.contains(QStringLiteral("hunter3")));
}

TEST_F(Dispatcher, ShortcutTriggersNeedATextAction) {
  FFI& b = sessionBundle();
  LogCapture log;
  dispatch(b, QStringLiteral(R"({"name":"shortcut_triggered","action":7})"));
  dispatch(b, QStringLiteral(R"({"name":"shortcut_triggered"})"));
  EXPECT_TRUE(standinLines(log).isEmpty());
}

TEST_F(Dispatcher, TheLastInstalledListenerTakesUnhandledGlobalEvents) {
  FFI& first = sessionBundle();
  FFI& second = sessionBundle();
  first.ffiModel().updateEventListener(first.sessionId, QStringLiteral("first-peer"));
  second.ffiModel().updateEventListener(second.sessionId, QStringLiteral("second-peer"));
  emitGlobal(R"({"name":"cursor_position","x":"1","y":"2"})");
  ASSERT_TRUE(processUntil([&] { return second.cursorModel().x == 1; }));
  EXPECT_EQ(second.cursorModel().y, 2);
  EXPECT_EQ(first.cursorModel().x, -10000);
}

}  // namespace
}  // namespace kestrine::ui::model::testing
