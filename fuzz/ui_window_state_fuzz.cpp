// The stored window state: a saved position read back (and written again, which must read back
// the same), any layout of local screens, a window's screen from its launch arguments, and the
// restore plan made from all of them. The first byte picks what the rest is.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "utils/window_state.h"

namespace {

using namespace kestrine::ui;

// Every stored text is the fuzzer's.
class TextStore : public PositionStore {
 public:
  explicit TextStore(QString text) : text_(std::move(text)) {}
  QString restoreSwitch() override { return {}; }
  QString local(const QString&) override { return text_; }
  QCoro::Task<void> setLocal(QString, QString) override { co_return; }
  QString peer(const QString&, const QString&) override { return text_; }
  void setPeer(const QString&, const QString&, const QString&) override {}

 private:
  QString text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
  size_t n = 0;
  switch (data[0] % 3) {
    case 0: {
      const auto position = LastWindowPosition::loadFromString(text);
      if (position) {
        if (LastWindowPosition::loadFromString(position->toJsonText()) != position) __builtin_trap();
        n += static_cast<size_t>(mergePeerPosition(position, LastWindowPosition{}).width.has_value());
      }
      TextStore store(text);
      const std::vector<Rect> screens{{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}};
      for (const WindowType type : {WindowType::Main, WindowType::RemoteDesktop, WindowType::FileTransfer}) {
        RestoreRequest request;
        request.type = type;
        request.peerId = QStringLiteral("123456789");
        request.windowId = 1;
        const auto [result, plan] = planRestore(request, store, screens);
        n += result + plan.has_value();
      }
      break;
    }
    case 1: {
      // Up to eight screens, each four signed 16-bit edges: overlapping, empty and inverted ones too.
      std::vector<Rect> screens;
      auto edge = [&](size_t at) { return static_cast<double>(static_cast<int16_t>(data[at] | (data[at + 1] << 8))); };
      for (size_t at = 1; at + 8 <= size && screens.size() < 8; at += 8)
        screens.push_back({edge(at), edge(at + 2), edge(at + 4), edge(at + 6)});
      TextStore store(QStringLiteral(R"({"width":800,"height":600,"offsetWidth":100,"offsetHeight":100})"));
      RestoreRequest request;
      request.type = WindowType::RemoteDesktop;
      request.peerId = QStringLiteral("123456789");
      n += planRestore(request, store, screens).second.has_value();
      break;
    }
    case 2: {
      const auto screen = parseParamScreenRect(QJsonDocument::fromJson(text.toUtf8()).object());
      if (screen) n += coversTargetFrame(*screen, fullscreenTargetFrame(*screen));
      break;
    }
  }
  if (n == static_cast<size_t>(-1)) __builtin_trap();
  return 0;
}
