#include "common/widgets/dialog/session_action_dialogs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "common/msg_box.h"
#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "common/widgets/dialog/audit_dialog.h"
#include "common/widgets/dialog/dialog_icons.h"
#include "common/widgets/dialog/password_widget.h"
#include "common/widgets/dialog/text_controller.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/model_log.h"
#include "common/msg_box_handling.h"
#include "models/model/peer_info.h"
#include "utils/native_model.h"
#include "models/session/input_messages.h"

namespace kestrine::ui::dialog {

namespace {

inline constexpr int kActionDialogMaxWidth = 500;
inline constexpr int kOsPasswordMinWidth = 400;
inline constexpr int kOsPasswordMaxWidth = 560;

const QByteArray kSessionActionWarningIcon = QByteArrayLiteral(
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"#000\" "
    "d=\"M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z\"/></svg>");

// The font a dialog's text is drawn in: the window's theme sets the body size by style sheet, which
// reaches the text only once the dialog is placed, after it was built and measured.
QFont sessionActionDrawnFont(const OverlayDialogManager& m, QFont font) {
  if (m.theme()) font.setPixelSize(kBodySize);
  return font;
}

QColor sessionActionTextColour(const OverlayDialogManager& m) {
  return m.theme() ? m.theme()->toolkit().text : ToolkitTheme::light().text;
}

// An icon beside a translated title, centred or at the leading edge.
QWidget* titleRow(OverlayDialogManager& m, const QByteArray& icon, const QColor& colour, const QString& title,
                  bool centred) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("actionTitle"));
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 8);
  if (centred) h->addStretch();
  auto* picture = new QLabel(row);
  picture->setTextFormat(Qt::PlainText);
  picture->setPixmap(svgColor(icon, QSize(22, 22), colour));
  h->addWidget(picture);
  auto* text = new QLabel(m.translate(title), row);
  text->setTextFormat(Qt::PlainText);
  QFont f = text->font();
  f.setPixelSize(kTitleLargeSize);
  text->setFont(f);
  h->addWidget(text);
  h->addStretch();
  return row;
}

QPushButton* button(OverlayDialogManager& m, const QString& label, std::function<void()> press, bool outlined,
                    const QByteArray* icon) {
  QPushButton* b = dialogButton(m, label, std::move(press), outlined);
  b->setObjectName(QStringLiteral("action:") + label);
  if (icon) b->setIcon(QIcon(svgColor(*icon, QSize(18, 18), outlined ? sessionActionTextColour(m) : QColor(Qt::white))));
  return b;
}

void showIn(OverlayDialogManager& m, DialogBuilder builder, const QString& tag, const char* what) {
  try {
    auto shown = m.show(std::move(builder), tag);
    (void)shown;
  } catch (const std::exception& error) {
    qCWarning(model::lcSession).noquote() << QString::fromLatin1(what) + QStringLiteral(" not shown: ") +
                                                 QString::fromUtf8(error.what());
  }
}

}  // namespace

// ---- restart --------------------------------------------------------------------------------------

QString restartConfirmationText(const QString& question, const model::PeerInfo& pi, const QString& peerId) {
  return question + QStringLiteral(" \n") + pi.username + QLatin1Char('@') + pi.hostname + QLatin1Char('(') + peerId +
         QLatin1Char(')') + QStringLiteral(" ?");
}

QCoro::Task<bool> showRestartRemoteDevice(model::FFI& ffi, const model::PeerInfo& pi, QString peerId) {
  OverlayDialogManager& m = ffi.dialogManager();
  QPointer<model::FFI> b(&ffi);
  const QString body = restartConfirmationText(m.translate(QStringLiteral("Are you sure you want to restart")), pi, peerId);
  QVariant answer;
  try {
    QPointer<OverlayDialogManager> dialogs(&m);
    auto shown = m.show(
        [dialogs, body](DialogClose close, QWidget*) -> QWidget* {
          auto* content = new QWidget;
          content->setObjectName(QStringLiteral("restartRemoteDialog"));
          auto* column = new QVBoxLayout(content);
          column->setContentsMargins(0, 0, 0, 0);
          column->addWidget(titleRow(*dialogs, kSessionActionWarningIcon, QColor(0xE5, 0x39, 0x35),
                                     QStringLiteral("Restart remote device"), false));
          auto* text = new QLabel(body, content);
          text->setTextFormat(Qt::PlainText);
          text->setObjectName(QStringLiteral("restartText"));
          text->setWordWrap(true);
          text->setTextInteractionFlags(Qt::TextSelectableByMouse);
          // As wide as its longest line, up to the dialog's width: a wrapping label lays itself
          // out narrower and would break the peer's name at its hyphens.
          const QFontMetrics metrics(sessionActionDrawnFont(*dialogs, text->font()));
          int longest = 0;
          for (const QString& line : body.split(QLatin1Char('\n')))
            longest = std::max(longest, metrics.horizontalAdvance(line));
          text->setMinimumWidth(std::min(longest + 1, kActionDialogMaxWidth));
          column->addWidget(text);
          auto cancel = [close] { close(QVariant()); };
          auto ok = [close] { close(QVariant(true)); };
          CustomAlertDialog::Options frame;
          frame.content = content;
          frame.contentMaxWidth = kActionDialogMaxWidth;
          frame.actions = {button(*dialogs, QStringLiteral("Cancel"), cancel, true, &icons::close),
                           button(*dialogs, QStringLiteral("OK"), ok, false, &icons::check)};
          frame.onSubmit = ok;
          frame.onCancel = cancel;
          return new CustomAlertDialog(std::move(frame));
        },
        ffi.sessionId.text() + QStringLiteral("-restart-remote"));
    answer = co_await std::move(shown);
  } catch (const std::exception& error) {
    qCWarning(model::lcSession).noquote() << QStringLiteral("Restart confirmation not shown: ") +
                                                 QString::fromUtf8(error.what());
  }
  const bool confirmed = answer.typeId() == QMetaType::Bool && answer.toBool();
  if (confirmed && b) {
    auto sent = b->platform().bind().sessionRestartRemoteDevice(b->sessionId);
    (void)sent;
  }
  co_return confirmed;
}

// ---- switch sides ---------------------------------------------------------------------------------

void showConfirmSwitchSidesDialog(model::FFI& ffi, QString peerId) {
  OverlayDialogManager& m = ffi.dialogManager();
  QPointer<model::FFI> b(&ffi);
  QPointer<OverlayDialogManager> dialogs(&m);
  showIn(
      m,
      [b, dialogs, peerId](DialogClose close, QWidget*) -> QWidget* {
        auto running = std::make_shared<bool>(false);
        auto cancel = [close] { close(QVariant()); };
        auto ok = [b, peerId, running] {
          if (!b || *running) return;
          *running = true;
          [](QPointer<model::FFI> bundle, QString peer, std::shared_ptr<bool> busy) -> QCoro::Task<void> {
            try {
              auto switched = bundle->platform().bind().sessionSwitchSides(bundle->sessionId);
              co_await std::move(switched);
            } catch (const std::exception& error) {
              // The tab stays, and so does the question.
              qCWarning(model::lcSession).noquote() << QStringLiteral("session_switch_sides failed: ") +
                                                           QString::fromUtf8(error.what());
              *busy = false;
              co_return;
            }
            if (bundle && bundle->env().closeConnection) bundle->env().closeConnection(peer);
          }(b, peerId, running);
        };
        CustomAlertDialog::Options frame;
        frame.content = msgboxContent(*dialogs, QStringLiteral("info"), QStringLiteral("Switch Sides"),
                                      QStringLiteral("Please confirm if you want to share your desktop?"),
                                      [](const QUrl& url) { QDesktopServices::openUrl(url); });
        frame.contentMaxWidth = kActionDialogMaxWidth;
        frame.actions = {button(*dialogs, QStringLiteral("Cancel"), cancel, true, nullptr),
                         button(*dialogs, QStringLiteral("OK"), ok, false, nullptr)};
        frame.onSubmit = ok;
        frame.onCancel = cancel;
        return new CustomAlertDialog(std::move(frame));
      },
      ffi.sessionId.text() + QStringLiteral("-switch-sides"), "Switch sides confirmation");
}

// ---- OS password ----------------------------------------------------------------------------------

void showSetOSPassword(model::FFI& ffi, bool login, std::optional<QString> password, std::function<void()> onClose) {
  [](QPointer<model::FFI> b, bool login, std::optional<QString> password,
     std::function<void()> onClose) -> QCoro::Task<void> {
    // Without a password given, the stored one is looked up to say there is one and to keep it
    // when the field is left empty: a stored secret never goes back into a field the eye reveals.
    auto stored = std::make_shared<QString>();
    if (!password) {
      auto read = b->platform().bind().sessionGetOption(b->sessionId, QStringLiteral("os-password"));
      *stored = (co_await std::move(read)).value_or(QString());
      if (!b) co_return;
    }
    // Typing a password without being asked is a choice the user makes, never a default.
    auto read = b->platform().bind().sessionGetOption(b->sessionId, QStringLiteral("auto-login"));
    const bool autoLogin = (co_await std::move(read)).value_or(QString()) == QLatin1String("Y");
    if (!b) co_return;
    OverlayDialogManager& m = b->dialogManager();
    QPointer<OverlayDialogManager> dialogs(&m);
    const QString given = password.value_or(QString());
    try {
      auto shown = m.show(
          [b, login, given, stored, autoLogin, dialogs](DialogClose close, QWidget*) -> QWidget* {
            auto tr = [dialogs](const QString& t) { return dialogs ? dialogs->translate(t) : t; };
            auto* content = new QWidget;
            content->setObjectName(QStringLiteral("osPasswordDialog"));
            content->setMinimumWidth(kOsPasswordMinWidth);  // the field's hint whole, not cut short
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(titleRow(*dialogs, icons::key, sessionActionTextColour(*dialogs), QStringLiteral("OS Password"), true));
            auto* text = new TextController(given, content);
            PasswordWidget::Options po;
            po.autoFocus = true;
            if (!stored->isEmpty()) po.hint = QStringLiteral("os-password-stored-tip");
            auto* field = new PasswordWidget(*text, po, tr, dialogs->theme(), content);
            field->setObjectName(QStringLiteral("osPasswordField"));
            // Wide enough for the whole hint beside the lock and the eye.
            QLineEdit* input = field->field()->input();
            const int sideIcons = 2 * (input->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, input) + 10);
            const QFontMetrics metrics(sessionActionDrawnFont(*dialogs, input->font()));
            // With the theme's padding and frame on both sides of the text.
            input->setMinimumWidth(metrics.horizontalAdvance(input->placeholderText()) + sideIcons + 40);
            column->addWidget(field);
            auto* box = new QCheckBox(tr(QStringLiteral("Auto Login")), content);
            box->setObjectName(QStringLiteral("autoLoginBox"));
            box->setChecked(autoLogin);
            column->addWidget(box, 0, Qt::AlignLeading);
            QPointer<TextController> typed(text);
            QPointer<QCheckBox> ticked(box);
            auto forget = [typed, stored] {
              if (typed) typed->clear();
              stored->fill(QChar(u'\0'));
              stored->clear();
            };
            auto cancel = [close, forget] {
              forget();
              close(QVariant());
            };
            auto ok = [b, login, close, typed, ticked, stored, forget] {
              if (b && typed) {
                auto& core = b->platform().bind();
                // Stored for the toolbar's entry and the core's auto login, which type it later.
                const session::OsPasswordChoice chosen = session::osPasswordChoice(typed->text(), *stored);
                if (chosen.write) {
                  auto storedPassword = core.sessionPeerOption(b->sessionId, QStringLiteral("os-password"), chosen.password);
                  (void)storedPassword;
                }
                auto storedChoice = core.sessionPeerOption(b->sessionId, QStringLiteral("auto-login"),
                                                           ticked && ticked->isChecked() ? QStringLiteral("Y") : QString());
                (void)storedChoice;
                if (login && !chosen.password.isEmpty()) {
                  auto sent = core.sessionInputOsPassword(b->sessionId, chosen.password);
                  (void)sent;
                }
              }
              forget();
              close(QVariant());
            };
            CustomAlertDialog::Options frame;
            frame.content = content;
            frame.contentMaxWidth = kOsPasswordMaxWidth;  // the stored hint whole beside both icons
            frame.actions = {button(*dialogs, QStringLiteral("Cancel"), cancel, true, &icons::close),
                             button(*dialogs, QStringLiteral("OK"), ok, false, &icons::check)};
            frame.onSubmit = ok;
            frame.onCancel = cancel;
            return new CustomAlertDialog(std::move(frame));
          },
          b->sessionId.text() + QStringLiteral("-os-password"));
      co_await std::move(shown);
    } catch (const std::exception& error) {
      qCWarning(model::lcSession).noquote() << QStringLiteral("OS password dialog not shown: ") +
                                                   QString::fromUtf8(error.what());
    }
    stored->fill(QChar(u'\0'));
    if (onClose) onClose();
  }(QPointer<model::FFI>(&ffi), login, std::move(password), std::move(onClose));
}

// ---- closing --------------------------------------------------------------------------------------

QCoro::Task<void> clientClose(model::FFI& ffi) {
  QPointer<model::FFI> b(&ffi);
  if (allowAskForNoteAtEndOfConnection(&ffi, true)) {
    auto asked = showConnEndAuditDialogCloseCanceled(ffi);
    const bool cancelled = co_await std::move(asked);
    if (!cancelled && b && b->env().closeConnection) b->env().closeConnection(b->id);
    co_return;
  }
  msgBox(ffi.sessionId, QStringLiteral("info"), QStringLiteral("Close"), QStringLiteral("Are you sure to close the connection?"),
         QString(), ffi.dialogManager(), model::MsgBoxHandling::of(ffi.ffiModel()).msgBoxEnv());
}

}  // namespace kestrine::ui::dialog
