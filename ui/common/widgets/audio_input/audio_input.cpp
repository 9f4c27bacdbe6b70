/*
 * Reads and stores the chosen audio input and hosts the widget that a builder makes for it.
 * Loading gathers the device list and the current choice from the core, then hands both to the
 * builder with a setter that leads back to setDevice(). The default device is known by its
 * translated name in the list but is stored as empty text, so getValue() and setDevice() have to
 * convert in opposite directions.
 */
#include "common/widgets/audio_input/audio_input.h"

#include <QVBoxLayout>

#include "utils/text_helpers.h"
#include "generated_bridge/kestrine_impl.h"
#include "utils/native_model.h"

namespace kestrine::ui::audio_input {

QString getDefault(PlatformFFI& ffi) {
  return ffi.bind().mainAudioSupportLoopback() ? translate(ffi, kSystemSound) : QString();
}

QCoro::Task<QString> getAudioInput(PlatformFFI& ffi, bool isCm, bool voiceCall) {
  if (voiceCall) {
    auto deviceRead = ffi.bind().getVoiceCallInputDevice(isCm);
    co_return co_await std::move(deviceRead);
  }
  auto optionRead = ffi.bind().mainGetOption(kAudioInputOption);
  co_return co_await std::move(optionRead);
}

QCoro::Task<QString> getValue(PlatformFFI& ffi, bool isCm, bool voiceCall) {
  auto storedRead = getAudioInput(ffi, isCm, voiceCall);
  const QString stored = co_await std::move(storedRead);
  co_return stored.isEmpty() ? getDefault(ffi) : stored;
}

QCoro::Task<DevicesInfo> getDevicesInfo(PlatformFFI& ffi, bool isCm, bool voiceCall) {
  DevicesInfo info;
  auto devicesRead = ffi.bind().mainGetSoundInputs();
  info.devices = co_await std::move(devicesRead);
  // Put first under the same text that getDefault() returns, so with nothing stored the current
  // value matches an entry of the list. Without loopback the current value is then empty and
  // matches no named device.
  if (ffi.bind().mainAudioSupportLoopback()) info.devices.prepend(translate(ffi, kSystemSound));
  auto currentRead = getValue(ffi, isCm, voiceCall);
  info.current = co_await std::move(currentRead);
  co_return info;
}

QCoro::Task<void> setDevice(PlatformFFI& ffi, QString device, bool isCm, bool voiceCall) {
  // Storing empty text keeps the translated label out of the settings, so the stored choice does
  // not depend on the language.
  if (device == getDefault(ffi)) device.clear();
  if (voiceCall) {
    auto deviceWrite = ffi.bind().setVoiceCallInputDevice(isCm, device);
    co_await std::move(deviceWrite);
  } else {
    auto optionWrite = ffi.bind().mainSetOption(kAudioInputOption, device);
    co_await std::move(optionWrite);
  }
}

AudioInput::AudioInput(PlatformFFI& ffi, Builder builder, bool isVoiceCall, QWidget* parent)
    : QWidget(parent), ffi_(ffi), builder_(std::move(builder)), isVoiceCall_(isVoiceCall) {
  setObjectName(QStringLiteral("audioInput"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // The layout has to exist by now: the coroutine starts running inside this call, and load() adds
  // its content to layout().
  auto loading = load();
  Q_UNUSED(loading);
}

QCoro::Task<void> AudioInput::load() {
  QPointer<AudioInput> self(this);
  PlatformFFI& ffi = ffi_;
  const bool voiceCall = isVoiceCall_;
  auto infoRead = getDevicesInfo(ffi, false, voiceCall);
  const DevicesInfo info = co_await std::move(infoRead);
  if (!self) co_return;  // the card went while the core answered
  // Set before the early return, so loaded() with a null content() can mean that there are no
  // devices.
  loaded_ = true;
  if (info.devices.isEmpty() || !builder_) co_return;
  // The builder's widget may keep this setter for long, hence the guarded pointer.
  Setter set = [self, voiceCall](const QString& device) {
    if (!self) return;
    self->store_ = std::make_shared<QCoro::Task<void>>(setDevice(self->ffi_, device, false, voiceCall));
  };
  content_ = builder_(info.devices, info.current, std::move(set));
  if (content_) layout()->addWidget(content_);
}

}  // namespace kestrine::ui::audio_input
