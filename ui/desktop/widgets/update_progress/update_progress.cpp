#include "desktop/widgets/update_progress/update_progress.h"

#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "desktop/widgets/update_progress/update_dialogs.h"
#include "generated_bridge/kestrine_impl.h"
#include "models/flows/flow_clock.h"
#include "models/flows/global_flows.h"
#include "utils/native_model.h"

namespace kestrine::ui::update {

namespace {

QCoro::Task<void> updateProgressDone() { co_return; }

QString eventId(const QJsonObject& event) { return event.value(QStringLiteral("id")).toVariant().toString(); }

// Runs every period until the view goes or this poll is stopped.
QCoro::Task<void> pollLoop(QPointer<UpdateProgress> self, utils::UiClock* clock, std::function<bool()> current) {
  while (true) {
    auto wait = clock->sleep(kDownloadPollPeriod);
    co_await std::move(wait);
    if (!self || !current()) co_return;
    self->updateDownloadData();
  }
}

// A download cancelled before its id came: the id that comes later is cancelled, then this
// handler goes. The next update's view replaces it under the same tag.
void catchOrphanDownload(PlatformFFI* ffi) {
  ffi->registerEventHandler(
      kDownloadEvent, kDownloadEvent,
      [ffi](const QJsonObject& event) {
        if (event.contains(QStringLiteral("id"))) {
          const QString id = eventId(event);
          qCInfo(lcUpdate).noquote() << "Cancelling the download that started after its cancel:" << id;
          if (ffi->isBound()) ffi->bind().mainSetCommon(QStringLiteral("cancel-downloader"), id);  // not awaited
        }
        ffi->unregisterEventHandler(kDownloadEvent, kDownloadEvent);
        return updateProgressDone();
      },
      true);
}

}  // namespace

UpdateProgress::UpdateProgress(UpdateEnv env, QString updateUrl, QString downloadUrl, DownloadCellsPtr cells,
                               QWidget* parent)
    : QWidget(parent), env_(std::move(env)), updateUrl_(std::move(updateUrl)), downloadUrl_(std::move(downloadUrl)),
      cells_(std::move(cells)) {
  setObjectName(QStringLiteral("updateProgress"));
  setFixedHeight(kProgressHeight);
  setMinimumWidth(300);
  QPointer<UpdateProgress> self(this);
  cells_->cancelHook = [self] {
    if (self) self->cancelQueryTimer();
  };
  env_.ffi->registerEventHandler(
      kDownloadEvent, kDownloadEvent,
      [self](const QJsonObject& event) {
        if (self) self->handleDownloadNewVersion(event);
        return updateProgressDone();
      },
      true);
  models::startDownload(env_.ffi->bind(), downloadUrl_);
}

UpdateProgress::~UpdateProgress() { dispose(); }

void UpdateProgress::dispose() {
  if (disposed_) return;
  disposed_ = true;
  cancelQueryTimer();
  if (cells_->pendingCancel && cells_->id.isEmpty()) {
    catchOrphanDownload(env_.ffi);
  } else {
    env_.ffi->unregisterEventHandler(kDownloadEvent, kDownloadEvent);
  }
  env_.ffi->unregisterEventHandler(kUpdateMeEvent, kUpdateMeEvent);
}

void UpdateProgress::handleDownloadNewVersion(const QJsonObject& event) {
  if (disposed_) return;
  if (event.contains(QStringLiteral("id"))) {
    cells_->id = eventId(event);
    if (cells_->pendingCancel) {
      // Cancel came first: this download is not wanted.
      env_.ffi->bind().mainSetCommon(QStringLiteral("cancel-downloader"), cells_->id);  // not awaited
      return;
    }
    startPolling();
    return;
  }
  if (event.contains(QStringLiteral("error"))) {
    onError(event.value(QStringLiteral("error")).toVariant().toString());
  } else {
    onError(QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact)));
  }
}

void UpdateProgress::startPolling() {
  polling_ = true;
  const quint64 generation = ++pollGeneration_;
  QPointer<UpdateProgress> self(this);
  pollLoop(self, &env_.clockOrSystem(), [self, generation] {
    return self && self->polling_ && self->pollGeneration_ == generation;
  });
}

void UpdateProgress::cancelQueryTimer() {
  polling_ = false;
  ++pollGeneration_;
}

void UpdateProgress::updateDownloadData() {
  if (disposed_) return;
  QString reply;
  try {
    reply = env_.ffi->bind().mainGetCommonSync(QStringLiteral("download-data-") + cells_->id);
  } catch (const std::exception& e) {
    onError(models::errorText(e));
    return;
  }
  const TickResult result = applyDownloadReply(state_, reply, downloadUrl_);
  if (!result.logLine.isEmpty()) qCWarning(lcUpdate).noquote() << result.logLine;
  if (result.removeDownloader) {
    cancelQueryTimer();
    env_.ffi->bind().mainSetCommon(QStringLiteral("remove-downloader"), cells_->id);  // not awaited
  }
  switch (result.kind) {
    case TickResult::Kind::failed: onError(result.error); return;
    case TickResult::Kind::complete: {
      update();
      dispose();
      updateMsgBox(env_, updateUrl_, downloadUrl_);
      return;
    }
    case TickResult::Kind::keepPolling: update(); return;
  }
}

void UpdateProgress::onError(const QString& error) {
  cancelQueryTimer();
  qCWarning(lcUpdate).noquote() << QStringLiteral("Download new version error: ") + error;
  dispose();
  showDownloadFailed(env_, updateUrl_);
}

void UpdateProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track(0, (height() - kProgressHeight) / 2.0, width(), kProgressHeight);
  QPainterPath clip;
  clip.addRoundedRect(track, kProgressRadius, kProgressRadius);
  p.fillPath(clip, kProgressTrack);
  const double v = value();
  if (v <= 0) return;
  p.setClipPath(clip);
  QPainterPath bar;
  bar.addRoundedRect(QRectF(track.left(), track.top(), track.width() * v, track.height()), kProgressRadius,
                     kProgressRadius);
  p.fillPath(bar, kProgressBlue);
}

}  // namespace kestrine::ui::update
