#include "common/print_screenshot.h"

#include <QFileDialog>
#include <QScrollArea>

#include "common/msg_box.h"
#include "utils/option_helpers.h"
#include "common/overlay_dialogs.h"
#include "common/widgets/incoming_print_job.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/model_log.h"
#include "common/msg_box_handling.h"
#include "utils/native_model.h"
#include "utils/text_helpers.h"

namespace kestrine::ui::model {

namespace {
const QString kActionOption = QStringLiteral("printer-incomming-job-action");
const QString kPrinterOption = QStringLiteral("printer-selected-name");

const QString kSaveOption = QStringLiteral("allow-printer-dialog-save");
const QString kAutoPrintOption = QStringLiteral("allow-printer-auto-print");

// Local option writes are not awaited by the dialog; a failure goes to the debug log.
QCoro::Task<void> store(QPointer<FFI> bundle, QString key, QString value) {
  if (!bundle) co_return;
  try {
    auto set = bundle->platform().bind().mainSetLocalOption(key, value);
    co_await std::move(set);
  } catch (const std::exception& error) {
    qCDebug(lcSession).noquote() << QStringLiteral("storing %1 failed: %2").arg(key, QString::fromUtf8(error.what()));
  }
}
void storeOption(QPointer<FFI> bundle, const QString& key, const QString& value) {
  auto stored = store(std::move(bundle), key, value);
  (void)stored;
}
QString boolOption(FFI& bundle, const QString& key, bool value) { return bundle.options().toOption(key, value); }

QCoro::Task<void> coreCall(QPointer<FFI> bundle, std::function<QCoro::Task<void>(bridge::KestrineImpl&)> call,
                           const char* what) {
  if (!bundle) co_return;
  try {
    auto sent = call(bundle->platform().bind());
    co_await std::move(sent);
  } catch (const std::exception& error) {
    qCDebug(lcSession).noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                                        QString::fromUtf8(error.what());
  }
}

QCoro::Task<void> screenshotAction(QPointer<FFI> bundle, bridge::SessionId sid, QString action) {
  if (!bundle) co_return;
  try {
    auto sent = bundle->platform().bind().sessionHandleScreenshot(sid, action);
    co_await std::move(sent);  // copy and discard results are not shown
  } catch (const std::exception& error) {
    qCDebug(lcSession).noquote() << QStringLiteral("session_handle_screenshot failed: ") + QString::fromUtf8(error.what());
  }
}
}  // namespace


QCoro::Task<std::optional<QString>> systemSaveFileDialog(QString title, QString fileName, QStringList extensions) {
  QStringList patterns;
  for (const QString& e : extensions) patterns << QStringLiteral("*.") + e;
  const QString path = QFileDialog::getSaveFileName(nullptr, title, fileName,
                                                    QStringLiteral("(%1)").arg(patterns.join(QLatin1Char(' '))));
  co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
}

QString screenshotFileName(qint64 msSinceEpoch) {
  return QStringLiteral("screenshot_%1.png").arg(msSinceEpoch / 1000);
}

void MsgBoxHandling::handlePrinterRequest(const QJsonObject& e, const SessionId& sid) {
  QPointer<FFI> b = bundle();
  if (!b) return;
  OverlayDialogManager& m = b->dialogManager();
  // The core's printers, the product's own left out: it sends jobs to peers, never takes theirs.
  const PrinterOptions options = PrinterOptions::load(b->platform(), b->options());
  const bool saveSettings = b->options().mainGetLocalBoolOptionSync(kSaveOption);
  const QJsonValue id = e.value(QLatin1String("id"));
  const QJsonValue path = e.value(QLatin1String("path"));
  QPointer<OverlayDialogManager> dialogs(&m);
  auto shown = m.show(
      [&m, b, sid, options, saveSettings, id, path](DialogClose close, QWidget*) -> QWidget* {
        auto* view = new IncomingPrintJobView([&m](const QString& t) { return m.translate(t); }, options, saveSettings);
        view->onSaveSettingsChanged = [b](bool on) {
          if (b) storeOption(b, kSaveOption, boolOption(*b, kSaveOption, on));
        };
        QPointer<IncomingPrintJobView> v(view);
        const auto ok = [b, sid, id, path, v, close] {
          if (!b || !v) return;
          const bool validId = id.isDouble() && id.toDouble() == double(id.toInteger()) &&
                               id.toInteger() >= INT32_MIN && id.toInteger() <= INT32_MAX;
          if (!validId || !path.isString()) {
            qCDebug(lcSession) << "printer request without an integer id or a text path";
            return;  // the dialog stays open
          }
          const QString choice = v->choice();
          const QString name = choice.isEmpty() ? QString() : v->chosenPrinter();
          auto sent = coreCall(
              b,
              [sid, id, path, name](bridge::KestrineImpl& core) {
                return core.sessionPrinterResponse(sid, static_cast<int32_t>(id.toInteger()), path.toString(), name);
              },
              "session_printer_response");
          (void)sent;
          if (v->saveSettings() || v->dontShowAgain()) {
            storeOption(b, kPrinterOption, name);
            storeOption(b, kActionOption, choice);
          }
          if (v->dontShowAgain()) storeOption(b, kAutoPrintOption, boolOption(*b, kAutoPrintOption, true));
          close(QVariant());
        };
        const auto cancel = [b, v, close] {
          if (b && v && v->dontShowAgain()) storeOption(b, kActionOption, QStringLiteral("dismiss"));
          close(QVariant());
        };
        CustomAlertDialog::Options o;
        o.title = m.translate(QStringLiteral("Incoming Print Job"));
        o.content = view;
        o.contentMaxWidth = 500;
        o.actions = {dialogButton(m, QStringLiteral("Cancel"), cancel, true), dialogButton(m, QStringLiteral("OK"), ok)};
        o.onSubmit = ok;
        o.onCancel = cancel;
        auto* dialog = new CustomAlertDialog(std::move(o));
        // The frame sizes its content area without the content's padding; the 500-wide printer list
        // needs all of it.
        if (auto* scroll = dialog->findChild<QScrollArea*>(); scroll && scroll->widget())
          scroll->setMinimumWidth(scroll->widget()->sizeHint().width() + 2);
        return dialog;
      });
  (void)shown;
}

void MsgBoxHandling::handleScreenshot(const QJsonObject& e, const SessionId& sid) {
  model_.screenshotTimer.stop();
  QPointer<FFI> b = bundle();
  if (!b) return;
  OverlayDialogManager& m = b->dialogManager();
  const QJsonValue msgValue = e.value(QLatin1String("msg"));
  const QString msg = msgValue.isString() ? msgValue.toString() : QString();
  if (!msg.isEmpty()) {
    msgBox(sid, kScreenshotBoxType, kScreenshotTitle, msg, QString(), m, msgBoxEnv());
    return;
  }
  m.dismissAll();
  QPointer<MsgBoxHandling> self(this);
  QPointer<OverlayDialogManager> dialogs(&m);
  const auto closeAll = [dialogs] {
    if (dialogs) dialogs->dismissAll();
  };
  const auto saveAs = [self, sid, closeAll] {
    closeAll();
    if (!self) return;
    // Its own task: the dialog's buttons are gone by the time the file dialog answers.
    QTimer::singleShot(0, self, [self, sid] {
      if (!self) return;
      auto saved = self->saveScreenshot(sid);
      (void)saved;
    });
  };
  const auto copy = [b, sid, closeAll] {
    auto sent = screenshotAction(b, sid, QStringLiteral("1"));
    (void)sent;
    closeAll();
  };
  const auto discard = [b, sid, closeAll] {
    auto sent = screenshotAction(b, sid, QStringLiteral("2"));
    (void)sent;
    closeAll();
  };
  const auto openUrl = hooks_.openUrl;
  auto shown = m.show(
      [&m, saveAs, copy, discard, openUrl](DialogClose, QWidget*) -> QWidget* {
        CustomAlertDialog::Options o;
        o.content = msgboxContent(m, kScreenshotBoxType, kScreenshotTitle, QStringLiteral("screenshot-action-tip"),
                                  openUrl);
        o.contentMaxWidth = 500;
        auto* save = new QPushButton(m.translate(QStringLiteral("Save as")) + QStringLiteral("..."));
        save->setObjectName(QStringLiteral("saveAsButton"));
        QObject::connect(save, &QPushButton::clicked, save, saveAs);
        o.actions = {save, dialogButton(m, QStringLiteral("Copy to clipboard"), copy),
                     dialogButton(m, QStringLiteral("Cancel"), discard)};
        return new CustomAlertDialog(std::move(o));
      },
      kScreenshotDialogTag);
  (void)shown;
}

QCoro::Task<void> MsgBoxHandling::saveScreenshot(SessionId sid) {
  QPointer<MsgBoxHandling> self(this);
  QPointer<FFI> b = bundle();
  if (!b || !hooks_.saveFile) co_return;
  const QString title = b->dialogManager().translate(kScreenshotTitle);
  auto picked = hooks_.saveFile(title, screenshotFileName(b->clock().nowMs()), {QStringLiteral("png")});
  const std::optional<QString> path = co_await std::move(picked);
  if (!self || !b) co_return;
  if (!path) {
    auto sent = screenshotAction(b, sid, QStringLiteral("2"));
    co_await std::move(sent);
    co_return;
  }
  QString result;
  try {
    auto saved = b->platform().bind().sessionHandleScreenshot(sid, QStringLiteral("0:") + *path);
    result = co_await std::move(saved);
  } catch (const std::exception& error) {
    result = QString::fromUtf8(error.what());
  }
  if (!self || !b || result.isEmpty()) co_return;
  msgBox(sid, kScreenshotBoxType + QStringLiteral("-error"), kScreenshotTitle, result, QString(), b->dialogManager(),
         msgBoxEnv());
}

}  // namespace kestrine::ui::model
