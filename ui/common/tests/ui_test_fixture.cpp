// The fixture's functions, compiled once for every UI test program rather than in each test file.
#include "ui_test_fixture.h"

namespace kestrine::ui::testing {

void* standinCore() {
  static void* handle = dlopen(KESTRINE_STANDIN_CORE_PATH, RTLD_NOW | RTLD_GLOBAL);
  return handle;
}

bool script(const char* json) { return hook<KestrineStandinScriptFn>("kestrine_standin_script")(json); }
void emitGlobal(const char* json) {
  hook<KestrineStandinEmitGlobalFn>("kestrine_standin_emit_global_event")(json);
}

QList<QJsonObject> callLog(qsizetype from) {
  QFile file(callLogPath());
  if (!file.open(QIODevice::ReadOnly)) return {};
  QList<QJsonObject> lines;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QJsonObject entry = QJsonDocument::fromJson(line).object();
    if (entry.contains(QStringLiteral("call"))) lines.append(entry);
  }
  return lines.mid(from);
}

QStringList callNames(const QList<QJsonObject>& lines) {
  QStringList names;
  for (const QJsonObject& l : lines) names << l.value(QStringLiteral("call")).toString();
  return names;
}

LogCapture::LogCapture() {
  current() = this;
  previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
    if (current()) current()->lines_ << m;
  });
}
LogCapture::~LogCapture() {
  qInstallMessageHandler(previous_);
  current() = nullptr;
}
bool LogCapture::contains(const QString& part) const {
  for (const QString& l : lines_) {
    if (l.contains(part)) return true;
  }
  return false;
}
LogCapture*& LogCapture::current() {
  static LogCapture* c = nullptr;
  return c;
}

PlatformServices testServices() {
  PlatformServices s;  // the process's symbols, as the host exposes them
  s.documentsDir = [](QString*) { return QStringLiteral("/tmp/kestrine-test-documents"); };
  s.computerName = [] { return QStringLiteral("test-host"); };
  s.systemGuid = [] { return QStringLiteral("guid-0001"); };
  s.localeName = [] { return QStringLiteral("en_US"); };
  return s;
}

MyTheme::Platform testThemePlatform(bool systemDark, QStringList* hostThemes) {
  MyTheme::Platform p;
  p.systemIsDark = [systemDark] { return systemDark; };
  p.setWindowTheme = [hostThemes](QString theme) -> QCoro::Task<void> {
    if (hostThemes) hostThemes->append(theme);
    co_return;
  };
  return p;
}

std::unique_ptr<UiInstance> makeInstance(const QString& appType, int windowId, PlatformServices services,
                                         MyTheme::Platform theme) {
  UiInstance::Config config;
  config.appType = appType;
  config.windowId = windowId;
  config.services = std::move(services);
  config.themePlatform = std::move(theme);
  return std::make_unique<UiInstance>(std::move(config));
}

void drainReplies() {
  processUntil([] { return bridge::ReplyPortTable::global().owedReplies() == 0; });
}

void UiInstanceTest::SetUp() { ASSERT_NE(standinCore(), nullptr) << dlerror(); }
void UiInstanceTest::TearDown() {
  drainReplies();
  drainEvents();
  // Those events may have run a poll of the instance: its call is answered too before it goes.
  drainReplies();
  script("{}");
}
UiInstance& UiInstanceTest::started(const QString& appType, int windowId) {
  instance_ = makeInstance(appType, windowId);
  EXPECT_TRUE(await(instance_->start()).done);
  return *instance_;
}

}  // namespace kestrine::ui::testing
