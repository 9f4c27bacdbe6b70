// The audio input chooser: the local input devices (with "System Sound" first where the core can
// capture the system's own sound), the chosen one, and storing a new choice either as the global
// input ("audio-input") or as the voice-call input the core keeps. The default device is stored as
// the empty text.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kestrine::ui {
class PlatformFFI;
}

namespace kestrine::ui::audio_input {

inline const QString kAudioInputOption = QStringLiteral("audio-input");
inline const QString kSystemSound = QStringLiteral("System Sound");

struct DevicesInfo {
  QStringList devices;
  QString current;
};

// The translated "System Sound" where loopback is supported, else the empty text.
QString getDefault(PlatformFFI& ffi);
// The stored choice: the core's voice-call device for a voice call, else the option.
QCoro::Task<QString> getAudioInput(PlatformFFI& ffi, bool isCm, bool voiceCall);
// The stored choice, or the default's name when nothing is stored.
QCoro::Task<QString> getValue(PlatformFFI& ffi, bool isCm, bool voiceCall);
QCoro::Task<DevicesInfo> getDevicesInfo(PlatformFFI& ffi, bool isCm, bool voiceCall);
QCoro::Task<void> setDevice(PlatformFFI& ffi, QString device, bool isCm, bool voiceCall);

// Shows an empty box until the devices are known, then nothing when there are none, else what the
// builder makes of (devices, current, a setter that stores the choice).
class AudioInput : public QWidget {
 public:
  using Setter = std::function<void(const QString& device)>;
  using Builder = std::function<QWidget*(const QStringList& devices, const QString& current, Setter set)>;
  AudioInput(PlatformFFI& ffi, Builder builder, bool isVoiceCall = false, QWidget* parent = nullptr);

  bool loaded() const { return loaded_; }
  QWidget* content() const { return content_; }
 private:
  QCoro::Task<void> load();

  PlatformFFI& ffi_;
  Builder builder_;
  bool isVoiceCall_;
  bool loaded_ = false;
  QPointer<QWidget> content_;
  std::shared_ptr<QCoro::Task<void>> store_;
};

}  // namespace kestrine::ui::audio_input
