// A session bundle whose dialogs show in a test window, a clock that moves only when the test says,
// the core's audit answers scripted per test, and a fake account server on 127.0.0.1 that records
// each PUT and can hold its answer back.
#pragma once

#include <httplib.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/overlay_dialogs.h"
#include "dialog_test_support.h"
#include "manual_clock.h"
#include "session_fixture.h"

namespace kestrine::ui::model::testing {

class FakeAuditServer {
 public:
  struct Seen {
    std::string method, path, authorization, contentType, body;
  };

  FakeAuditServer() {
    server_.Put(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      seen_.push_back({request.method, request.path, request.get_header_value("Authorization"),
                       request.get_header_value("Content-Type"), request.body});
      released_.wait(lock, [this] { return !hold_; });
      response.status = status_;
      response.set_content(body_, "text/plain");
      ++answered_;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeAuditServer() {
    release();
    server_.stop();
    thread_.join();
  }
  FakeAuditServer(const FakeAuditServer&) = delete;
  FakeAuditServer& operator=(const FakeAuditServer&) = delete;

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  void hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    released_.notify_all();
  }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::vector<Seen> seen_;
  int status_ = 200;
  std::string body_ = "ok";
  bool hold_ = false;
  int answered_ = 0;
};

// What the core answers about the session's audit record and the account server.
struct AuditAnswers {
  QString server = QStringLiteral("https://audit.example");
  QString guid = QStringLiteral("guid-1");
  QString lastNote{};
  bool willClose = true;
  QString apiServer{};
  bool fixed = false;
};

class SessionDialogTest : public SessionModelTest {
 protected:
  static constexpr const char* kPeer = "123456789";

  void SetUp() override {
    SessionModelTest::SetUp();
    window_.resize(900, 700);
    window_.show();
    FfiEnv e = env();
    e.clock = &manual_;
    b_ = &bundle(std::nullopt, std::move(e));
    b_->id = QString::fromLatin1(kPeer);
    setLocal("allow-ask-for-note", "Y");
    // The UI's own HTTP client, so the fake server on 127.0.0.1 is asked directly.
    setLocal("enable-http-through-core", "N");
    setLocal("access_token", "tok-123");
  }
  void TearDown() override {
    b_->closed = true;  // its core session was never started
    manual_.endAll();
    for (const char* key : {"allow-ask-for-note", "enable-http-through-core", "access_token"}) setLocal(key, "");
    SessionModelTest::TearDown();
    settle();
  }

  bridge::KestrineImpl& core() { return instance_->ffi().bind(); }
  void setLocal(const char* key, const char* value) {
    ASSERT_TRUE(await(core().mainSetLocalOption(QString::fromLatin1(key), QString::fromLatin1(value))).done);
  }
  QString local(const char* key) {
    return core().mainGetLocalOption(QString::fromLatin1(key));
  }
  static void scriptAudit(const AuditAnswers& a, const QString& extra = {}) {
    const auto q = [](const QString& t) { return QStringLiteral("\"%1\"").arg(t); };
    const QString json =
        QStringLiteral(R"({"session_get_audit_server_sync":{"answer":%1},"session_get_audit_guid":{"answer":%2},)"
                       R"("session_get_last_audit_note":{"answer":%3},"will_session_close_close_session":{"answer":%4},)"
                       R"("main_get_api_server":{"answer":%5},"main_is_option_fixed":{"answer":%6}%7})")
            .arg(q(a.server), q(a.guid), q(a.lastNote), a.willClose ? QStringLiteral("true") : QStringLiteral("false"),
                 q(a.apiServer), a.fixed ? QStringLiteral("true") : QStringLiteral("false"),
                 extra.isEmpty() ? QString() : QStringLiteral(",") + extra);
    ASSERT_TRUE(script(json.toUtf8().constData())) << json.toStdString();
  }

  OverlayDialogManager& dm() { return b_->dialogManager(); }
  QString tag(const char* suffix) const { return b_->sessionId.text() + QString::fromLatin1(suffix); }
  QWidget* entry(const char* suffix) {
    settle();
    Dialog* d = dm().dialog(tag(suffix));
    return d ? d->entry.data() : nullptr;
  }
  static QPushButton* action(QWidget* view, const QString& label) {
    return view ? view->findChild<QPushButton*>(QStringLiteral("action:") + label) : nullptr;
  }
  static QStringList actionLabels(QWidget* view) {
    QStringList out;
    if (!view) return out;
    for (QPushButton* p : view->findChildren<QPushButton*>())
      if (p->objectName().startsWith(QLatin1String("action:"))) out << p->objectName().mid(7);
    return out;
  }
  static CustomAlertDialog* frame(QWidget* view) {
    if (!view) return nullptr;
    if (auto* f = dynamic_cast<CustomAlertDialog*>(view)) return f;
    return view->findChild<CustomAlertDialog*>();
  }
  void key(QWidget* target, Qt::Key k) {
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, k);
    settle();
  }
  bool toastShown(const char* name) {
    settle();
    for (QLabel* l : window_.findChildren<QLabel*>(QString::fromLatin1(name)))
      if (l->isVisible()) return true;
    return false;
  }
  void dropToasts() {
    for (QLabel* l : window_.findChildren<QLabel*>()) {
      if (l->objectName() == QLatin1String("failedToast") || l->objectName() == QLatin1String("toast")) delete l;
    }
  }

  utils::testing::ManualClock manual_;
  FFI* b_ = nullptr;
};

}  // namespace kestrine::ui::model::testing
