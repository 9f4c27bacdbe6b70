#include "desktop/widgets/remote_toolbar/end_menus.h"
#include "common/overlay_dialogs.h"

#include <QHBoxLayout>

#include "common/widgets/toolbar/toolbar_elements.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/chat_model.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/recording_model.h"
#include "utils/native_model.h"

namespace kestrine::ui::desktop {
namespace {

QString endMenusTx(model::FFI& ffi, const char* text) { return ffi.dialogManager().translate(QString::fromLatin1(text)); }

// Swaps the single child of a control; the old one may be running the press that caused this.
void replaceChild(QWidget* holder, QWidget*& current, QWidget* next) {
  if (current) {
    current->hide();
    current->deleteLater();
  }
  current = next;
  if (next) holder->layout()->addWidget(next);
  holder->setVisible(next != nullptr);
}

QHBoxLayout* bareRow(QWidget* w) {
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  return row;
}

}  // namespace

toolbar::MenuEntries chatMenuEntries(model::FFI& ffi, const QString& peerId,
                                     std::function<std::optional<QPointF>()> chatButtonTopLeft) {
  QPointer<model::FFI> bundle(&ffi);
  toolbar::MenuEntries entries;
  entries.push_back(toolbar::TTextMenu{endMenusTx(ffi, "Text chat"), [bundle, peerId, chatButtonTopLeft] {
                                         if (!bundle) return;
                                         std::optional<QPointF> start;
                                         if (chatButtonTopLeft) start = chatButtonTopLeft();
                                         if (start) *start += QPointF(0, 12);
                                         bundle->chatModel().changeCurrentKey(peerId, model::ChatModel::clientModeID);
                                         bundle->chatModel().toggleChatOverlay(start);
                                       }});
  entries.push_back(toolbar::TTextMenu{endMenusTx(ffi, "Voice call"), [bundle] {
                                         if (bundle) bundle->platform().bind().sessionRequestVoiceCall(bundle->sessionId);
                                       }});
  return entries;
}

toolbar::MenuEntries voiceCallMenuEntries(model::FFI& ffi, const AudioInputs& inputs) {
  QPointer<model::FFI> bundle(&ffi);
  toolbar::MenuEntries entries;
  for (const QString& device : inputs.devices) {
    toolbar::TRadioMenu r;
    r.text = device;
    r.value = device;
    r.groupValue = inputs.current;
    r.maxTextWidth = 250;
    if (inputs.set) r.onChanged = [set = inputs.set](const QString& v) { set(v); };
    entries.push_back(r);
  }
  entries.push_back(toolbar::TDivider{});
  entries.push_back(toolbar::TTextMenu{endMenusTx(ffi, "End call"), [bundle] {
                                         if (bundle) bundle->platform().bind().sessionCloseVoiceCall(bundle->sessionId);
                                       }});
  return entries;
}

bool recordButtonShown(const QString& hideRecordingButton, bool recording, const QMap<QString, bool>& permissions) {
  if (hideRecordingButton == QLatin1String("Y")) return false;
  if (!recording && !permissions.value(QStringLiteral("recording"), true)) return false;
  return true;
}

ChatMenu::ChatMenu(model::FFI& ffi, QString peerId, QWidget* page, QWidget* parent) : QWidget(parent) {
  bareRow(this);
  QPointer<QWidget> host(page);
  auto* button = new IconSubmenuButton(
      ffi,
      [bundle = QPointer<model::FFI>(&ffi), peerId, host, self = QPointer<ChatMenu>(this)](const std::function<void()>&) {
        if (!bundle) return toolbar::MenuEntries{};
        return chatMenuEntries(*bundle, peerId, [host, self]() -> std::optional<QPointF> {
          if (!host || !self || !self->isVisible()) return std::nullopt;
          return QPointF(self->button()->mapTo(host, QPoint(0, 0)));
        });
      },
      QStringLiteral("assets/chat.svg"), endMenusTx(ffi, "Chat"), this);
  button_ = button->button();
  layout()->addWidget(button);
}

VoiceCallMenu::VoiceCallMenu(model::FFI& ffi, EndMenuHooks hooks, QWidget* parent)
    : QWidget(parent), ffi_(&ffi), hooks_(std::move(hooks)) {
  bareRow(this);
  connect(&ffi.chatModel(), &model::ChatModel::changed, this, &VoiceCallMenu::rebuild);
  rebuild();
}

void VoiceCallMenu::rebuild() {
  QWidget* next = nullptr;
  if (ffi_) {
    model::FFI& ffi = *ffi_;
    switch (ffi.chatModel().voiceCallStatus()) {
      case model::VoiceCallStatus::waitingForResponse: {
        IconButtonLook look;
        look.asset = QStringLiteral("assets/call_wait.svg");
        look.tooltip = endMenusTx(ffi, "Waiting");
        look.color = toolbar_theme::red;
        look.hoverColor = toolbar_theme::hoverRed;
        look.onPressed = [b = ffi_] {
          if (b) b->platform().bind().sessionCloseVoiceCall(b->sessionId);
        };
        next = new IconMenuButton(look);
        break;
      }
      case model::VoiceCallStatus::connected:
        next = new IconSubmenuButton(
            ffi,
            [b = ffi_, hooks = hooks_](const std::function<void()>&) {
              if (!b) return toolbar::MenuEntries{};
              return voiceCallMenuEntries(*b, hooks.audioInputs ? hooks.audioInputs(*b) : AudioInputs{});
            },
            QStringLiteral("assets/voice_call.svg"), endMenusTx(ffi, "Voice call"));
        break;
      case model::VoiceCallStatus::notStarted:
      case model::VoiceCallStatus::incoming:
        break;
    }
  }
  replaceChild(this, current_, next);
}

RecordMenu::RecordMenu(model::FFI& ffi, QWidget* parent) : QWidget(parent), ffi_(&ffi) {
  bareRow(this);
  connect(&ffi.recordingModel(), &model::RecordingModel::changed, this, &RecordMenu::rebuild);
  connect(&ffi.ffiModel(), &model::FfiModel::changed, this, &RecordMenu::rebuild);
  rebuild();
}

void RecordMenu::rebuild() {
  QWidget* next = nullptr;
  if (ffi_) {
    model::FFI& ffi = *ffi_;
    const bool recording = ffi.recordingModel().start();
    const QString hide = ffi.platform().bind().mainGetLocalOption(QStringLiteral("hide-recording-button"));
    if (recordButtonShown(hide, recording, ffi.ffiModel().permissions())) {
      IconButtonLook look;
      look.asset = QStringLiteral("assets/rec.svg");
      look.tooltip = endMenusTx(ffi, recording ? "Stop session recording" : "Start session recording");
      look.color = recording ? toolbar_theme::red : toolbar_theme::blue;
      look.hoverColor = recording ? toolbar_theme::hoverRed : toolbar_theme::hoverBlue;
      look.onPressed = [b = ffi_] {
        if (b) b->recordingModel().toggle();
      };
      next = new IconMenuButton(look);
    }
  }
  replaceChild(this, current_, next);
}

CloseMenu::CloseMenu(model::FFI& ffi, QString peerId, EndMenuHooks hooks, QWidget* parent)
    : QWidget(parent), ffi_(&ffi), peerId_(std::move(peerId)), hooks_(std::move(hooks)) {
  bareRow(this);
  IconButtonLook look;
  look.asset = QStringLiteral("assets/close.svg");
  look.tooltip = endMenusTx(ffi, "Close");
  look.color = toolbar_theme::red;
  look.hoverColor = toolbar_theme::hoverRed;
  look.onPressed = [this] { close(); };
  layout()->addWidget(new IconMenuButton(look));
}

QCoro::Task<void> CloseMenu::close() {
  QPointer<CloseMenu> self(this);
  QPointer<model::FFI> bundle = ffi_;
  if (!bundle) co_return;
  if (hooks_.noteCancelled) {
    auto noteDialog = hooks_.noteCancelled(*bundle);
    const bool cancelled = co_await std::move(noteDialog);
    if (cancelled || !self || !bundle) co_return;
  }
  if (bundle->env().closeConnection) bundle->env().closeConnection(self->peerId_);
}

}  // namespace kestrine::ui::desktop
