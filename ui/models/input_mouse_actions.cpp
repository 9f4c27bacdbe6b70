#include "models/input_mouse_actions.h"

#include <chrono>
#include <cmath>

#include "utils/text_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/input_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"

namespace kestrine::ui::model {

using input::MouseButtons;

namespace {

int truncated(double v) { return static_cast<int>(std::trunc(v)); }

}  // namespace

QCoro::Task<void> InputModel::sendMouse(QString type, MouseButtons button) {
  if (!keyboardPerm() || isCameraView()) co_return;
  auto sent = sendMouseUnchecked(std::move(type), button);
  co_await std::move(sent);
}

QCoro::Task<void> InputModel::sendMouseUnchecked(QString type, MouseButtons button) {
  auto* core = this->core();
  if (core == nullptr) co_return;
  auto sent = core->sessionSendMouse(sessionId, session::mouseButton(type == QLatin1String("down"), button, modifiers));
  co_await std::move(sent);
}

QCoro::Task<void> InputModel::tap(MouseButtons button) {
  QPointer<InputModel> self(this);
  auto down = sendMouse(QStringLiteral("down"), button);
  co_await std::move(down);
  if (!self) co_return;
  auto up = sendMouse(QStringLiteral("up"), button);
  co_await std::move(up);
}

QCoro::Task<void> InputModel::moveMouse(double x, double y) {
  if (!keyboardPerm() || isCameraView()) co_return;
  auto* core = this->core();
  if (core == nullptr) co_return;
  auto sent = core->sessionSendMouse(sessionId, session::mouseMove(truncated(x), truncated(y), modifiers));
  co_await std::move(sent);
}

QCoro::Task<void> InputModel::onMobileHome() {
  auto tapped = tap(MouseButtons::Wheel);
  co_await std::move(tapped);
}

// A long press of the middle button.
QCoro::Task<void> InputModel::onMobileApps() {
  QPointer<InputModel> self(this);
  if (!parent) co_return;
  auto down = sendMouse(QStringLiteral("down"), MouseButtons::Wheel);
  (void)down;
  auto wait = parent->clock().sleep(std::chrono::milliseconds(input::kMobileAppsPressMs));
  co_await std::move(wait);
  if (!self) co_return;
  auto up = sendMouse(QStringLiteral("up"), MouseButtons::Wheel);
  (void)up;
}

void InputModel::onMobileBack() {
  if (!parent) return;
  QString version = peerVersion();
  if (version.isEmpty()) version = QStringLiteral("1.3.8");
  // Peers before 1.3.8 know no back button; they take the right one for it.
  const bool older = versionCmp(parent->platform(), version, QStringLiteral("1.3.8")) < 0;
  auto tapped = tap(older ? MouseButtons::Right : MouseButtons::Back);
  (void)tapped;
}

QCoro::Task<void> InputModel::onMobilePower() {
  auto tapped = tapHidKey(input::kHidPower);
  co_await std::move(tapped);
}

QCoro::Task<void> InputModel::onMobileVolumeUp() {
  auto tapped = tapHidKey(input::kHidVolumeUp);
  co_await std::move(tapped);
}

QCoro::Task<void> InputModel::onMobileVolumeDown() {
  auto tapped = tapHidKey(input::kHidVolumeDown);
  co_await std::move(tapped);
}

QCoro::Task<void> InputModel::tapHidKey(int32_t usbHid) {
  QPointer<InputModel> self(this);
  if (!parent) co_return;
  const QString character = QStringLiteral("ovrin_key");
  newKeyboardMode(character, usbHid, true);
  auto wait = parent->clock().sleep(std::chrono::milliseconds(input::kHidKeyTapMs));
  co_await std::move(wait);
  if (!self) co_return;
  newKeyboardMode(character, usbHid, false);
}

}  // namespace kestrine::ui::model
