#include "desktop/widgets/update_progress/update_dialogs.h"

#include <QPointer>

#include <coroutine>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/msg_box.h"
#include "desktop/widgets/update_progress/update_progress.h"
#include "generated_bridge/kestrine_impl.h"
#include "generated_bridge/session_id.h"
#include "models/flows/flow_clock.h"
#include "models/flows/global_flows.h"
#include "utils/native_model.h"

namespace kestrine::ui::update {

namespace {

using namespace std::chrono_literals;

const QString kBoxType = QStringLiteral("custom-nocancel-nook-hasclose");

QCoro::Task<void> updateDialogsDone() { co_return; }

QString appNameOf(PlatformFFI& ffi) {
  try {
    return ffi.bind().mainGetAppNameSync();
  } catch (const std::exception& e) {
    qCWarning(lcUpdate).noquote() << "app name:" << models::errorText(e);
    return {};
  }
}

// Completes inside the dialog's close itself rather than at a later turn of the event loop, so a
// core answer already queued cannot overtake the user's Close.
QCoro::Task<void> closedAt(QPointer<Dialog> dialog) {
  struct Closed {
    QPointer<Dialog> dialog;
    bool await_ready() const noexcept { return !dialog || dialog->isCompleted(); }
    void await_suspend(std::coroutine_handle<> waiter) {
      QObject::connect(dialog.data(), &Dialog::finished, dialog.data(), [waiter] { waiter.resume(); },
                       Qt::SingleShotConnection);
    }
    void await_resume() const noexcept {}
  };
  Closed closed{std::move(dialog)};  // named: GCC 12 mishandles temporary awaiters
  co_await closed;
}

// The verifying dialog; what it returns completes when it closes (Close or Escape).
QCoro::Task<void> showVerifyingUpdate(OverlayDialogManager& dialogs) {
  dialogs.dismissAll();
  auto shown = dialogs.show(
      [&dialogs](DialogClose close, QWidget*) -> QWidget* {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* busy = new QProgressBar;
        busy->setObjectName(QStringLiteral("updateVerifyingBar"));
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        column->addWidget(busy);
        auto* closeButton = dialogButton(dialogs, QStringLiteral("Close"), [close] { close(QVariant()); }, true);
        closeButton->setObjectName(QStringLiteral("updateVerifyingClose"));
        CustomAlertDialog::Options o;
        o.title = dialogs.translate(QStringLiteral("Preparing for installation ..."));
        o.content = content;
        o.actions = {closeButton};
        o.onCancel = [close] { close(QVariant()); };
        return new CustomAlertDialog(std::move(o));
      },
      kVerifyingTag);
  Q_UNUSED(shown);
  return closedAt(dialogs.dialog(kVerifyingTag));
}

void showDownloadDialog(const UpdateEnv& env, const QString& updateUrl, const QString& downloadUrl,
                        DownloadCellsPtr cells) {
  OverlayDialogManager& dialogs = *env.dialogs;
  dialogs.dismissAll();
  const QString title = dialogs.translate(downloadingTitle(appNameOf(*env.ffi)));
  QPointer<UpdateProgress> view;
  auto shown = dialogs.show([&](DialogClose close, QWidget*) -> QWidget* {
    view = new UpdateProgress(env, updateUrl, downloadUrl, cells);
    auto* cancel = dialogButton(dialogs, QStringLiteral("Cancel"), {}, true);
    cancel->setObjectName(QStringLiteral("updateDownloadCancel"));
    QPointer<QPushButton> pressed(cancel);
    QObject::connect(cancel, &QPushButton::clicked, cancel, [env, cells, close, pressed] {
      if (pressed) pressed->setEnabled(false);  // one cancel at a time
      cancelDownload(env, cells, close);
    });
    CustomAlertDialog::Options o;
    o.title = title;
    o.content = view;
    o.actions = {cancel};
    return new CustomAlertDialog(std::move(o));
  });
  Q_UNUSED(shown);
  // The view lets go of its handlers when its dialog closes, not when Qt deletes it later: by then
  // a newer download may own the same tags.
  const QStringList tags = dialogs.tags();
  if (Dialog* d = tags.isEmpty() ? nullptr : dialogs.dialog(tags.last()); d && view) {
    QObject::connect(d, &Dialog::finished, view, [view] {
      if (view) view->dispose();
    });
  }
}

QCoro::Task<void> runCancel(UpdateEnv env, DownloadCellsPtr* held, DialogClose close) {
  const std::unique_ptr<DownloadCellsPtr> keep(held);
  DownloadCells& cells = **keep;
  if (cells.cancelHook) cells.cancelHook();
  // An id that has not come yet is cancelled when it comes.
  cells.pendingCancel = true;
  QPointer<PlatformFFI> ffi(env.ffi);
  if (ffi && ffi->isBound()) {
    auto cancel = models::tryCall(ffi->bind().mainSetCommon(QStringLiteral("cancel-downloader"), cells.id));
    const auto cancelled = co_await std::move(cancel);
    if (!cancelled) qCWarning(lcUpdate).noquote() << "cancel download:" << cancelled.error();
  }
  for (int i = 0; i < kCancelPolls; ++i) {
    auto wait = env.clockOrSystem().sleep(kCancelPollWait);
    co_await std::move(wait);
    if (!ffi || !ffi->isBound()) break;
    auto poll = models::tryCall(ffi->bind().mainGetCommon(QStringLiteral("download-data-") + cells.id));
    const auto answer = co_await std::move(poll);
    if (answer && *answer == kDownloaderNotFound) break;
  }
  close(QVariant());
}

void handleUpdateMe(const UpdateEnv& env, const QString& updateUrl, const QJsonObject& event) {
  env.ffi->unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
  if (event.contains(QStringLiteral("error")))
    showUpdateError(env, updateUrl, event.value(QStringLiteral("error")).toVariant().toString());
}

QCoro::Task<void> installNow(UpdateEnv env, QString updateUrl, QString downloadUrl) {
  qCInfo(lcUpdate) << "Downloaded, update to new version now";
  env.ffi->registerEventHandler(
      kUpdateMeEvent, kUpdateMeEvent,
      [env, updateUrl](const QJsonObject& event) {
        handleUpdateMe(env, updateUrl, event);
        return updateDialogsDone();
      },
      true);
  QPointer<PlatformFFI> ffi(env.ffi);
  QPointer<OverlayDialogManager> dialogs(env.dialogs);
  auto install = models::installUpdate(env.ffi->bind(), downloadUrl);
  const std::optional<QString> failed = co_await std::move(install);
  if (!failed || !ffi || !dialogs) co_return;
  ffi->unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
  showUpdateError(env, updateUrl, *failed);
}

// Counts the OK button down once a second on the env's clock and submits at zero, unless the
// box went or was submitted before.
QCoro::Task<void> countDown(QPointer<QPushButton> button, utils::UiClock* clock, QString label,
                            std::function<void()> submit) {
  for (int left = kReadySubmitSeconds; left > 0;) {
    auto wait = clock->sleep(1s);
    co_await std::move(wait);
    if (!button || !button->isEnabled()) co_return;
    --left;
    button->setText(QStringLiteral("%1 (%2s)").arg(label).arg(left));
  }
  if (button && button->isEnabled()) submit();
}

}  // namespace

QString downloadingTitle(const QString& appName) { return QStringLiteral("Downloading {") + appName + QLatin1Char('}'); }
QString readyTitle(const QString& appName) { return QLatin1Char('{') + appName + QStringLiteral("} Update"); }
QString readyText(const QString& appName) { return QLatin1Char('{') + appName + QStringLiteral("}-to-update-tip"); }

QCoro::Task<void> handleUpdate(UpdateEnv env, QString updateUrl) {
  if (!env.ffi || !env.dialogs || !env.ffi->isBound() || !env.dialogs->overlay()) {
    qCWarning(lcUpdate) << "update: no core or no window to show it in";
    co_return;
  }
  QPointer<PlatformFFI> ffi(env.ffi);
  QPointer<OverlayDialogManager> dialogs(env.dialogs);
  auto closed = showVerifyingUpdate(*env.dialogs);
  auto verify = models::verifyDownloadUrl(env.ffi->bind(), updateUrl);
  auto first = waitForUpdateVerification(std::move(verify), std::move(closed));
  const std::optional<models::Decoded<QString>> answer = co_await std::move(first);
  if (!answer) co_return;  // the user closed the dialog: nothing more
  if (!ffi || !dialogs) co_return;
  if (!*answer) {
    showUpdateError(env, updateUrl, answer->error());
    co_return;
  }
  // Only the address the core itself verified is downloaded and installed.
  showDownloadDialog(env, updateUrl, **answer, std::make_shared<DownloadCells>());
}

void showDownloadFailed(const UpdateEnv& env, const QString& updateUrl) {
  OverlayDialogManager& dialogs = *env.dialogs;
  dialogs.dismissAll();
  if (!dialogs.overlay()) return;
  auto shown = dialogs.show(
      [&dialogs, env, updateUrl](DialogClose, QWidget*) -> QWidget* {
        QPointer<OverlayDialogManager> manager(&dialogs);
        const auto closeAll = [manager] {
          if (manager) manager->dismissAll();
        };
        auto* download = dialogButton(dialogs, QStringLiteral("Download"), [env, updateUrl, closeAll] {
          if (env.openUrl) env.openUrl(QUrl(updateUrl));
          closeAll();
        });
        download->setObjectName(QStringLiteral("updateFailedDownload"));
        auto* retry = dialogButton(dialogs, QStringLiteral("Retry"), [env, updateUrl, closeAll] {
          closeAll();
          handleUpdate(env, updateUrl);
        });
        retry->setObjectName(QStringLiteral("updateFailedRetry"));
        auto* close = dialogButton(dialogs, QStringLiteral("Close"), closeAll);
        close->setObjectName(QStringLiteral("updateFailedClose"));
        CustomAlertDialog::Options o;
        o.content = msgboxContent(dialogs, kBoxType, QStringLiteral("Error"),
                                  QStringLiteral("download-new-version-failed-tip"), env.openUrl);
        o.actions = {download, retry, close};
        o.onCancel = closeAll;
        return new CustomAlertDialog(std::move(o));
      },
      kDownloadFailedTag);
  Q_UNUSED(shown);
}

void showUpdateError(const UpdateEnv& env, const QString& updateUrl, const QString& error) {
  qCWarning(lcUpdate).noquote() << QStringLiteral("Update error: ") + error;
  MsgBoxEnv boxEnv;
  boxEnv.openUrl = env.openUrl;
  msgBox(bridge::SessionId::generate(), kBoxType, QStringLiteral("Error"), error, updateUrl, *env.dialogs, boxEnv);
}

void updateMsgBox(const UpdateEnv& env, const QString& updateUrl, const QString& downloadUrl) {
  OverlayDialogManager& dialogs = *env.dialogs;
  dialogs.dismissAll();
  if (!dialogs.overlay()) return;
  const QString app = appNameOf(*env.ffi);
  const QString label = dialogs.translate(QStringLiteral("OK"));
  QPointer<OverlayDialogManager> manager(&dialogs);
  auto* ok = new QPushButton(QStringLiteral("%1 (%2s)").arg(label).arg(kReadySubmitSeconds));
  ok->setObjectName(QStringLiteral("updateReadyOk"));
  QPointer<QPushButton> button(ok);
  // Once only: the press and the end of the count-down may both come.
  const std::function<void()> submit = [env, updateUrl, downloadUrl, manager, button] {
    if (!button || !button->isEnabled()) return;
    button->setEnabled(false);
    if (manager) manager->dismissAll();
    installNow(env, updateUrl, downloadUrl);
  };
  QObject::connect(ok, &QPushButton::clicked, ok, submit);
  auto shown = dialogs.show(
      [&dialogs, env, app, ok, submit](DialogClose, QWidget*) -> QWidget* {
        CustomAlertDialog::Options o;
        o.content = msgboxContent(dialogs, QStringLiteral("custom-nocancel"), readyTitle(app), readyText(app), env.openUrl);
        o.actions = {ok};
        o.onSubmit = submit;
        return new CustomAlertDialog(std::move(o));
      });
  Q_UNUSED(shown);
  countDown(button, &env.clockOrSystem(), label, submit);
}

void cancelDownload(const UpdateEnv& env, DownloadCellsPtr cells, DialogClose close) {
  runCancel(env, new DownloadCellsPtr(std::move(cells)), std::move(close));
}

}  // namespace kestrine::ui::update
