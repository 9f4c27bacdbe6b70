// The in-app update's logic: what a progress reply does to the download's state, the bar's value,
// and the race between the verification and the user closing its dialog. The UI never downloads
// or installs anything itself: it hands the core only the address the core verified.
#pragma once

#include <QJsonObject>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "utils/ui_clock.h"

namespace kestrine::ui {
class OverlayDialogManager;
class PlatformFFI;
}  // namespace kestrine::ui

Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

namespace kestrine::ui::update {

inline constexpr std::chrono::milliseconds kDownloadPollPeriod{300};
inline constexpr std::chrono::milliseconds kCancelPollWait{300};
inline constexpr int kCancelPolls = 10;
inline constexpr int kReadySubmitSeconds = 5;
inline constexpr int kToleratedFailedReads = 3;

inline const QString kVerifyingTag = QStringLiteral("verifying-update");
inline const QString kDownloadFailedTag = QStringLiteral("custom-nocancel-nook-hasclose-Error-Error");
inline const QString kDownloadEvent = QStringLiteral("download-new-version");
inline const QString kUpdateMeEvent = QStringLiteral("update-me");
inline const QString kDownloaderNotFound = QStringLiteral("error:Downloader not found");
inline const QString kZeroSizeError = QStringLiteral("The download file size is 0.");

// What the update needs of its window.
struct UpdateEnv {
  PlatformFFI* ffi = nullptr;
  OverlayDialogManager* dialogs = nullptr;
  std::function<void(const QUrl&)> openUrl;
  utils::UiClock* clock = nullptr;  // the poll, the cancel waits and the count-down; system when null
  utils::UiClock& clockOrSystem() const { return clock ? *clock : utils::UiClock::system(); }
};

// The cells the download dialog's Cancel and its progress view share.
struct DownloadCells {
  QString id;                       // empty until the core reports its download
  std::function<void()> cancelHook;  // stops the progress poll once the view has set it
  // Cancel came before the id: the id that arrives later is cancelled at once.
  bool pendingCancel = false;
};
using DownloadCellsPtr = std::shared_ptr<DownloadCells>;

// The progress view's state over the dialog's life.
struct DownloadProgress {
  std::optional<qint64> totalSize;
  qint64 downloadedSize = 0;
  bool finished = false;
  int failedReads = 0;  // never reset while the dialog lives
};

// What one progress reply leads to.
struct TickResult {
  enum class Kind { keepPolling, failed, complete } kind = Kind::keepPolling;
  QString error;          // failed: the cause, for the log only
  QString logLine;        // an unreadable reply: the line to log
  // The download reached its end (complete, or empty and failed): the core may forget it.
  bool removeDownloader = false;
};

// Folds one "download-data-<id>" reply into the state. A finished download whose total the core
// never reported takes the downloaded size as its total, so it can still complete.
TickResult applyDownloadReply(DownloadProgress& state, const QString& reply, const QString& downloadUrl);

// 0 while the total is unknown, 1 for a total of 0, else downloaded / total (at most 1).
double progressValue(const DownloadProgress& state);

namespace detail {
template <typename T, typename C>
QCoro::Task<> runClosed(utils::detail::TimeoutRace<T>* race, QCoro::Task<C> closed) {
  try {
    co_await std::move(closed);
  } catch (...) {
  }
  race->finish(std::nullopt, nullptr);
  utils::detail::TimeoutRace<T>::release(race);
}
}  // namespace detail

// The verification's value when it comes first, nullopt when the dialog closed first; the
// verification's error is rethrown. The loser runs on and its outcome is dropped.
template <typename T, typename C>
QCoro::Task<std::optional<T>> waitForUpdateVerification(QCoro::Task<T> verification, QCoro::Task<C> closed) {
  using Race = utils::detail::TimeoutRace<T>;
  auto* race = new Race;
  utils::detail::runRaced<T>(race->ref(), std::move(verification));
  if (!race->finished) detail::runClosed<T, C>(race->ref(), std::move(closed));
  co_await typename Race::Await{race};
  std::optional<T> value = std::move(race->value);
  const std::exception_ptr error = race->error;
  Race::release(race);
  if (error) std::rethrow_exception(error);
  co_return value;
}

}  // namespace kestrine::ui::update
