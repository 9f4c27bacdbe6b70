// The download dialog's progress view: it starts the core's download, polls its progress every
// 300 ms and, once the file is complete, hands over to the ready-to-install box.
#pragma once

#include <QJsonObject>
#include <QWidget>

#include "desktop/widgets/update_progress/update_flow.h"

namespace kestrine::ui::update {

inline const QColor kProgressBlue{0xFF0071FF};
inline const QColor kProgressTrack{0xFFE0E0E0};
inline constexpr int kProgressHeight = 20;
inline constexpr int kProgressRadius = 5;

class UpdateProgress : public QWidget {
  Q_OBJECT
 public:
  // Registers the "download-new-version" handler and asks the core to download `downloadUrl`.
  UpdateProgress(UpdateEnv env, QString updateUrl, QString downloadUrl, DownloadCellsPtr cells,
                 QWidget* parent = nullptr);
  ~UpdateProgress() override;

  const DownloadProgress& progress() const { return state_; }
  double value() const { return progressValue(state_); }
  bool polling() const { return polling_; }

  void handleDownloadNewVersion(const QJsonObject& event);
  // One poll: asks the core and acts on the reply.
  void updateDownloadData();
  void cancelQueryTimer();
  // Stops the poll and removes the handlers; once, before the view's dialog gives way.
  void dispose();

  QSize sizeHint() const override { return {400, kProgressHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void startPolling();
  void onError(const QString& error);

  UpdateEnv env_;
  QString updateUrl_;
  QString downloadUrl_;
  DownloadCellsPtr cells_;
  DownloadProgress state_;
  bool polling_ = false;
  quint64 pollGeneration_ = 0;
  bool disposed_ = false;
};

}  // namespace kestrine::ui::update
