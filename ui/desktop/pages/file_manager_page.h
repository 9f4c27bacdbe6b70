// One tab of the file-transfer window: the session's local and remote sides, the job list on the
// right, and desktop drops onto the remote side uploaded there. The page owns the session's bundle
// and ends it, with its dialogs and keep-awake hold, when it goes.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/widgets/dialog/audit_dialog.h"
#include "desktop/pages/file_manager_view.h"
#include "common/widgets/remote_page_support.h"
#include "models/file_model.h"
#include "models/file_model_jobs.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QTimer;
class QVBoxLayout;

namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::desktop {

class DesktopTabController;

// ---- Rules ---------------------------------------------------------------------------------------

// The dropped paths as entries of the local side, in the order given: a folder (links followed) as a
// folder of size 0, so it is sent with its empty folders; anything else as a file of its length.
// Nothing at all when the length of one path cannot be read.
std::optional<QList<EntryPtr>> entriesFromDrop(const QStringList& paths);

enum class JobCardIcon { remove, upload, download };

// What one card of the job list shows.
struct JobCardView {
  JobCardIcon icon = JobCardIcon::upload;
  QString name;
  QString status;
  bool showBar = false;
  double fraction = 0;  // of the bar, 0 to 1
  QString barText;      // the percentage, and the speed while reported
  bool showResume = false;
  bool operator==(const JobCardView&) const = default;
};
JobCardView jobCardView(const model::JobProgress& job,
                        const std::function<QString(double)>& fileSize = nullptr);

// The page's inputs, from the window arguments or a "new_file_transfer" call.
struct FileManagerPageArgs {
  QString id;
  QString password;
  bool isSharedPassword = false;
  QString loginMethod;  // "" when none was given
  bool forceRelay = false;
  std::optional<QString> connToken;
};
// Nothing without a text "id".
std::optional<FileManagerPageArgs> fileManagerPageArgs(const QJsonObject& arguments);

// ---- The job list --------------------------------------------------------------------------------

class FileJobCard;

// The percentage bar of a running transfer: filled to a share, its text in the middle, shrunk to fit.
// The text is fitted and laid out once per change of text, width or font, not on every paint.
class JobPercentBar : public QWidget {
 public:
  explicit JobPercentBar(QWidget* parent = nullptr);
  void set(double fraction, const QString& text);
  int value() const { return value_; }  // 0 to 1000
  const QString& text() const { return text_; }
  int textPixelSize() const;  // of the text as fitted to the current width

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fit();

  int value_ = 0;
  QString text_;
  QFont fitted_;
  QStaticText shown_;
};

// One line of plain text in a card, elided to its width once per change of text, width or font. Its
// size never follows the text, so a new status repaints this line alone and lays nothing out again.
class JobCardLine : public QWidget {
 public:
  explicit JobCardLine(Qt::TextElideMode mode, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  const QString& shownText() const { return shownText_; }  // as elided for the current width
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void fit();

  Qt::TextElideMode mode_;
  QString text_;
  QString shownText_;
  QStaticText shown_;
};

// The session's jobs as cards, rebuilt from the job table at most once per frame however often it
// changes; with no jobs a picture and "No transfers in progress".
class FileJobList : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFrameMs = 16;
  FileJobList(model::JobController& jobs, std::function<QString(const QString&)> translate, QWidget* parent = nullptr);
  ~FileJobList() override;

  int cardCount() const { return static_cast<int>(cards_.size()); }
  QScrollArea* scrollArea() const { return scroll_; }
  FileJobCard* card(int i) const { return cards_.at(static_cast<size_t>(i)); }
  bool showsEmpty() const;
  int rebuilds() const { return rebuilds_; }
  // The pending rebuild now (tests, and a page shown again).
  void rebuildNow();

 private:
  void changed();
  void removeAt(int index);

  model::JobController& jobs_;
  std::function<QString(const QString&)> translate_;
  QTimer* frame_;
  QStackedWidget* stack_;
  QWidget* empty_;
  QScrollArea* scroll_;
  QVBoxLayout* cardsLayout_;
  std::vector<FileJobCard*> cards_;
  bool pending_ = false;
  int rebuilds_ = 0;
};

// One job: icon, the name elided at its start, the status, the bar, Resume and Delete.
class FileJobCard : public QWidget {
  Q_OBJECT
 public:
  explicit FileJobCard(QWidget* parent = nullptr);
  void show(const JobCardView& view);
  const JobCardView& view() const { return view_; }
  QString shownName() const;  // the name as elided for the current width
  JobPercentBar* bar() const { return bar_; }
  QToolButton* resumeButton() const { return resume_; }
  QToolButton* deleteButton() const { return delete_; }
  JobCardLine* statusLine() const { return status_; }

 signals:
  void resume();
  void remove();

 private:
  JobCardView view_;
  bool shownOnce_ = false;
  QLabel* icon_;
  JobCardLine* name_;
  JobCardLine* status_;
  JobPercentBar* bar_;
  QToolButton* resume_;
  QToolButton* delete_;
};

// ---- The page ------------------------------------------------------------------------------------

inline constexpr char kFileTransferRegistryPrefix[] = "ft_";

class FileManagerPage : public QWidget, public dialog::SessionBundlePage {
  Q_OBJECT
 public:
  struct Services {
    std::function<std::unique_ptr<model::FFI>()> makeBundle;  // required
    DesktopTabController* tabController = nullptr;
    std::function<void(const QString& key, bool enable)> wakelock;
    // A side's environment; the session's own when unset (tests give their own).
    std::function<FileManagerViewEnv(QPointer<model::FFI>, FileController&)> viewEnv;
    FrameScheduler::Mode frames = FrameScheduler::Mode::automatic;
  };
  FileManagerPage(FileManagerPageArgs args, Services services, QWidget* parent = nullptr);
  // Without a dispose (the program ends) the bundle only stops its stream as it goes.
  ~FileManagerPage() override;

  model::FFI* ffi() const override { return ffi_.get(); }
  const QString& id() const { return args_.id; }
  const QString& wakelockKey() const { return wakelockKey_; }
  void rehost(DesktopTabController* controller) { services_.tabController = controller; }

  FileManagerView* localView() const { return local_; }
  FileManagerView* remoteView() const { return remote_; }
  FileJobList* statusList() const { return jobs_; }
  FrameScheduler& frames() { return *frames_; }

  // Files dropped from the desktop onto one side; only the remote side takes them.
  void handleDragDone(const QStringList& paths, bool isLocal);
  // The application came back to the front: every card shows the current progress.
  void applicationResumed();
  // Saves the sides' folders, then ends the session, its dialogs, the keep-awake hold and the
  // registry entry, in that order.
  QCoro::Task<void> dispose();

 private:
  QWidget* dropArea(FileManagerView* view);

  FileManagerPageArgs args_;
  Services services_;
  QString wakelockKey_;
  std::unique_ptr<model::FFI> ffi_;
  FrameScheduler* frames_ = nullptr;
  FileManagerView* local_ = nullptr;
  FileManagerView* remote_ = nullptr;
  FileJobList* jobs_ = nullptr;
  QMetaObject::Connection lifecycle_;
  Liveness liveness_;
  bool disposed_ = false;
};

}  // namespace kestrine::ui::desktop
