#include "common/widgets/address_book/hover_tip.h"
#include "desktop/pages/file_manager_page.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLoggingCategory>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QTransform>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include "common/overlay_dialogs.h"
#include "utils/text_helpers.h"
#include "models/tab_controller.h"
#include "models/model/ffi.h"
#include "models/model/ffi_model.h"
#include "models/model/object_registry.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcFileManagerPage, "kestrine.ui.file_manager_page")

// ---- Rules ---------------------------------------------------------------------------------------

std::optional<QList<EntryPtr>> entriesFromDrop(const QStringList& paths) {
  QList<EntryPtr> out;
  for (const QString& path : paths) {
    const QFileInfo info(path);  // follows links
    if (!info.exists()) {
      qCWarning(lcFileManagerPage).noquote() << QStringLiteral("Failed to read the length of the dropped ") + path +
                                                    QStringLiteral(", nothing is transferred");
      return std::nullopt;
    }
    auto entry = std::make_shared<Entry>();
    entry->modifiedTime = 0;
    entry->path = path;
    entry->name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (info.isDir()) {
      entry->entryType = 1;
      entry->size = 0;
    } else {
      entry->entryType = 4;
      entry->size = info.size();
    }
    out << entry;
  }
  return out;
}

JobCardView jobCardView(const model::JobProgress& job, const std::function<QString(double)>& fileSize) {
  model::JobProgress copy = job;  // the status text settles a finished job's sizes on its copy
  JobCardView v;
  const bool transfer = job.type == model::JobType::transfer;
  v.icon = !transfer ? JobCardIcon::remove : job.isRemote ? JobCardIcon::download : JobCardIcon::upload;
  v.name = job.jobName;
  v.status = copy.getStatus();
  // A failed job says why it failed (the core's text) in place of the state alone; its counts
  // follow only when it had counted anything.
  const bool said = job.err != QLatin1String("cancel") && job.err != QLatin1String("skipped");
  if (job.state == JobState::error && !job.err.trimmed().isEmpty() && said) {
    const QString state = copy.display();
    QString rest = v.status.startsWith(state) ? v.status.mid(state.size()) : QString();
    while (rest.startsWith(QLatin1Char(',')) || rest.startsWith(QLatin1Char(' '))) rest.remove(0, 1);
    v.status = state + QStringLiteral(": ") + job.err.trimmed();
    if (job.numEntries > 0 && !rest.isEmpty()) v.status += QStringLiteral(", ") + rest;
  }
  v.showBar = transfer && job.state == JobState::inProgress;
  if (v.showBar) {
    v.fraction = job.totalSize < 1 ? 0.0
                                   : std::clamp(static_cast<double>(job.finishedSize) / static_cast<double>(job.totalSize),
                                                0.0, 1.0);
    v.barText = job.percentText();
    if (job.reported) v.barText += QLatin1Char(' ') + (fileSize ? fileSize(job.speed) : readableFileSize(job.speed)) +
                                   QStringLiteral("/s");
  }
  v.showResume = job.state == JobState::paused;
  return v;
}

std::optional<FileManagerPageArgs> fileManagerPageArgs(const QJsonObject& a) {
  const QJsonValue id = a.value(QStringLiteral("id"));
  if (!id.isString() || id.toString().isEmpty()) return std::nullopt;
  FileManagerPageArgs out;
  out.id = id.toString();
  out.password = a.value(QStringLiteral("password")).toString();
  out.isSharedPassword = a.value(QStringLiteral("isSharedPassword")).toBool(false);
  out.loginMethod = a.value(QStringLiteral("loginMethod")).toString();
  out.forceRelay = a.value(QStringLiteral("forceRelay")).toBool(false);
  const QJsonValue token = a.value(QStringLiteral("connToken"));
  if (token.isString()) out.connToken = token.toString();
  return out;
}

namespace {

QPixmap tinted(const QString& name, int size, QColor color, int quarterTurns = 0) {
  QSvgRenderer svg(QStringLiteral(":/assets/") + name);
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    svg.render(&p, QRectF(0, 0, size, size));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
  }
  if (quarterTurns != 0) pm = pm.transformed(QTransform().rotate(90.0 * quarterTurns));
  return pm;
}

constexpr std::chrono::milliseconds kJobTipDelay{500};

// A side wrapped in a target for files dragged from the desktop; hovering shows nothing.
class FileDropArea : public QWidget {
 public:
  FileDropArea(QWidget* child, std::function<void(QStringList)> dropped)
      : dropped_(std::move(dropped)) {
    setAcceptDrops(true);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(child);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent* e) override {
    QStringList paths;
    for (const QUrl& url : e->mimeData()->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
    e->acceptProposedAction();
    if (!paths.isEmpty()) dropped_(paths);
  }

 private:
  std::function<void(QStringList)> dropped_;
};

}  // namespace

// ---- The job card --------------------------------------------------------------------------------

JobPercentBar::JobPercentBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(16);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_OpaquePaintEvent);  // its corners are filled too: a new value repaints the bar alone
  shown_.setTextFormat(Qt::PlainText);
  fit();
}

void JobPercentBar::set(double fraction, const QString& text) {
  const int value = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000));
  if (value == value_ && text == text_) return;
  value_ = value;
  if (text != text_) {
    text_ = text;
    fit();
  }
  update();
}

int JobPercentBar::textPixelSize() const { return QFontInfo(fitted_).pixelSize(); }

void JobPercentBar::fit() {
  QFont f = font();
  const int room = width() - 6;
  for (int size = f.pixelSize() > 0 ? f.pixelSize() : QFontMetrics(f).height(); size > 6; --size) {
    if (QFontMetrics(f).horizontalAdvance(text_) <= room) break;
    f.setPixelSize(size - 1);  // the text shrinks to fit
  }
  fitted_ = f;
  shown_.setText(text_);  // laid out at its first paint
}

void JobPercentBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fit();
}

void JobPercentBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) fit();
}

void JobPercentBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().brush(backgroundRole()));
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QColor(0xb0, 0xb0, 0xb0));
  p.setBrush(Qt::white);
  p.drawRoundedRect(r, 3, 3);
  if (value_ > 0) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x00, 0x71, 0xff));
    p.drawRoundedRect(QRectF(r.left(), r.top(), r.width() * value_ / 1000.0, r.height()), 3, 3);
  }
  if (text_.isEmpty()) return;
  p.setFont(fitted_);
  p.setPen(QColor(0x20, 0x20, 0x20));
  const QSizeF size = shown_.size();
  p.drawStaticText(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), shown_);
}

JobCardLine::JobCardLine(Qt::TextElideMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFixedHeight(fontMetrics().height() + 2);
  // The line paints its own background, so a new text repaints nothing beneath it.
  setAttribute(Qt::WA_OpaquePaintEvent);
  shown_.setTextFormat(Qt::PlainText);
}

QSize JobCardLine::sizeHint() const { return {20, fontMetrics().height() + 2}; }
QSize JobCardLine::minimumSizeHint() const { return sizeHint(); }

void JobCardLine::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  fit();
}

void JobCardLine::fit() {
  const QString shown =
      mode_ == Qt::ElideNone ? text_ : fontMetrics().elidedText(text_, mode_, std::max(20, width()));
  if (shown == shownText_ && shown_.text() == shown) return;
  shownText_ = shown;
  shown_.setText(shown);  // laid out at its next paint, none while hidden
  update();
}

void JobCardLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (mode_ != Qt::ElideNone) fit();
}

void JobCardLine::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    setFixedHeight(fontMetrics().height() + 2);
    shown_.setText(QString());  // laid out again in the new font
    fit();
  }
}

void JobCardLine::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), palette().brush(backgroundRole()));
  if (shownText_.isEmpty()) return;
  p.setFont(font());
  p.setPen(palette().color(foregroundRole()));
  p.drawStaticText(QPointF(0, (height() - fontMetrics().height()) / 2.0), shown_);
}

FileJobCard::FileJobCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fileJobCard"));
  setAutoFillBackground(true);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 6, 6);
  row->setSpacing(8);
  icon_ = new QLabel;
  icon_->setTextFormat(Qt::PlainText);
  icon_->setFixedSize(24, 24);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  name_ = new JobCardLine(Qt::ElideLeft);
  name_->setObjectName(QStringLiteral("jobName"));
  name_->setMinimumWidth(20);
  // Cut, not elided, like the rest of a long status.
  status_ = new JobCardLine(Qt::ElideNone);
  status_->setObjectName(QStringLiteral("jobStatus"));
  QPalette dim = status_->palette();
  dim.setColor(QPalette::WindowText, QColor(0x8a, 0x8a, 0x8a));
  status_->setPalette(dim);
  bar_ = new JobPercentBar;
  bar_->setObjectName(QStringLiteral("jobProgress"));
  column->addWidget(name_);
  column->addWidget(status_);
  // The whole name and status show after the pointer rested on them for half a second.
  new address_book::HoverTip(name_, kJobTipDelay);
  new address_book::HoverTip(status_, kJobTipDelay);
  column->addWidget(bar_);
  row->addLayout(column, 1);
  resume_ = new QToolButton;
  resume_->setObjectName(QStringLiteral("jobResume"));
  resume_->setToolTip(QStringLiteral("Resume"));
  resume_->setIcon(QIcon(tinted(QStringLiteral("refresh.svg"), 18, QColor(0x5f, 0x5f, 0x5f))));
  resume_->setAutoRaise(true);
  delete_ = new QToolButton;
  delete_->setObjectName(QStringLiteral("jobDelete"));
  delete_->setToolTip(QStringLiteral("Delete"));
  delete_->setIcon(QIcon(tinted(QStringLiteral("close.svg"), 18, QColor(0x5f, 0x5f, 0x5f))));
  delete_->setAutoRaise(true);
  row->addWidget(resume_, 0, Qt::AlignVCenter);
  row->addWidget(delete_, 0, Qt::AlignVCenter);
  connect(resume_, &QToolButton::clicked, this, &FileJobCard::resume);
  connect(delete_, &QToolButton::clicked, this, &FileJobCard::remove);
}

void FileJobCard::show(const JobCardView& v) {
  if (shownOnce_ && v == view_) return;  // a card is only touched when what it shows changed
  const bool iconChanged = !shownOnce_ || v.icon != view_.icon;
  const bool nameChanged = !shownOnce_ || v.name != view_.name;
  view_ = v;
  shownOnce_ = true;
  if (iconChanged) {
    const QColor c(0x5f, 0x5f, 0x5f);
    icon_->setPixmap(v.icon == JobCardIcon::remove   ? tinted(QStringLiteral("trash.svg"), 22, c)
                     : v.icon == JobCardIcon::upload ? tinted(QStringLiteral("arrow.svg"), 22, c)
                                                     : tinted(QStringLiteral("arrow.svg"), 22, c, 2));
  }
  if (nameChanged) {
    name_->setToolTip(plainToolTip(v.name));
    name_->setText(v.name);
  }
  if (status_->text() != v.status) {
    status_->setText(v.status);
    status_->setToolTip(plainToolTip(v.status));
  }
  bar_->setVisible(v.showBar);
  if (v.showBar) bar_->set(v.fraction, v.barText);
  resume_->setVisible(v.showResume);
}

QString FileJobCard::shownName() const { return name_->shownText(); }

// ---- The job list --------------------------------------------------------------------------------

FileJobList::FileJobList(model::JobController& jobs, std::function<QString(const QString&)> translate, QWidget* parent)
    : QWidget(parent), jobs_(jobs), translate_(std::move(translate)), frame_(new QTimer(this)) {
  setObjectName(QStringLiteral("fileJobList"));
  frame_->setSingleShot(true);
  frame_->setTimerType(Qt::PreciseTimer);
  frame_->setInterval(kFrameMs);
  connect(frame_, &QTimer::timeout, this, [this] {
    if (pending_) rebuildNow();
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  stack_ = new QStackedWidget;
  layout->addWidget(stack_);

  empty_ = new QWidget;
  empty_->setObjectName(QStringLiteral("noTransfers"));
  auto* e = new QVBoxLayout(empty_);
  e->addStretch(1);
  auto* picture = new QLabel;
  picture->setTextFormat(Qt::PlainText);
  picture->setPixmap(tinted(QStringLiteral("transfer.svg"), 40, QColor(0x9e, 0x9e, 0x9e)));
  picture->setAlignment(Qt::AlignCenter);
  auto* text = new QLabel(translate_ ? translate_(QStringLiteral("No transfers in progress"))
                                     : QStringLiteral("No transfers in progress"));
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  e->addWidget(picture);
  e->addWidget(text);
  e->addStretch(1);
  stack_->addWidget(empty_);

  scroll_ = new QScrollArea;
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* inner = new QWidget;
  cardsLayout_ = new QVBoxLayout(inner);
  cardsLayout_->setContentsMargins(0, 0, 0, 0);
  cardsLayout_->setSpacing(5);
  cardsLayout_->addStretch(1);
  scroll_->setWidget(inner);
  stack_->addWidget(scroll_);

  connect(&jobs_, &model::JobController::changed, this, &FileJobList::changed);
  rebuildNow();
}

FileJobList::~FileJobList() = default;

bool FileJobList::showsEmpty() const { return stack_->currentWidget() == empty_; }

void FileJobList::changed() {
  // However fast progress comes, the cards are rebuilt once per frame.
  if (pending_) return;
  pending_ = true;
  frame_->start();
}

void FileJobList::rebuildNow() {
  pending_ = false;
  frame_->stop();
  ++rebuilds_;
  const QList<model::JobProgress>& table = jobs_.jobTable;
  const size_t n = static_cast<size_t>(table.size());
  while (cards_.size() > n) {
    delete cards_.back();
    cards_.pop_back();
  }
  const bool added = cards_.size() < n;
  while (cards_.size() < n) {
    auto* card = new FileJobCard;
    FileJobCard* raw = card;
    connect(card, &FileJobCard::resume, this, [this, raw] {
      const auto it = std::find(cards_.begin(), cards_.end(), raw);
      if (it == cards_.end()) return;
      const int i = static_cast<int>(it - cards_.begin());
      if (i < jobs_.jobTable.size()) jobs_.resumeJob(jobs_.jobTable[i].id);
    });
    connect(card, &FileJobCard::remove, this, [this, raw] {
      const auto it = std::find(cards_.begin(), cards_.end(), raw);
      if (it != cards_.end()) removeAt(static_cast<int>(it - cards_.begin()));
    });
    cardsLayout_->insertWidget(static_cast<int>(cards_.size()), card);
    cards_.push_back(card);
  }
  for (size_t i = 0; i < n; ++i) cards_[i]->show(jobCardView(table[static_cast<qsizetype>(i)]));
  stack_->setCurrentWidget(n == 0 ? empty_ : static_cast<QWidget*>(scroll_));
  if (added) {
    // A new job shows: the list scrolls to its card once the card has its place.
    QPointer<FileJobCard> last(cards_.back());
    QTimer::singleShot(0, this, [this, last] {
      if (last && scroll_) scroll_->ensureWidgetVisible(last, 0, 0);
    });
  }
}

void FileJobList::removeAt(int index) {
  if (index < 0 || index >= jobs_.jobTable.size()) return;
  // The card goes at once; the core confirms the cancel later, or never.
  const int64_t id = jobs_.jobTable[index].id;
  jobs_.jobTable.removeAt(index);
  rebuildNow();
  auto cancelled = jobs_.cancelJob(id);
  (void)cancelled;
}

// ---- The page ------------------------------------------------------------------------------------

FileManagerPage::FileManagerPage(FileManagerPageArgs args, Services services, QWidget* parent)
    : QWidget(parent), args_(std::move(args)), services_(std::move(services)),
      wakelockKey_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
  setObjectName(QStringLiteral("fileManagerPage:") + args_.id);
  setAutoFillBackground(true);
  frames_ = new FrameScheduler(this, services_.frames, this);

  ffi_ = services_.makeBundle();
  model::FFI& bundle = *ffi_;
  model::StartArgs start;
  start.id = args_.id;
  start.isFileTransfer = true;
  start.password = args_.password;
  start.isSharedPassword = args_.isSharedPassword;
  start.forceRelay = args_.forceRelay;
  start.connToken = args_.connToken;
  start.loginMethod = args_.loginMethod;
  bundle.start(std::move(start));

  QPointer<model::FFI> b(&bundle);
  frames_->afterFrame(liveness_.wrap([b] {
    // A peer that answered before the first paint has already dismissed the dialogs: a
    // "Connecting..." shown now would never go.
    if (!b || !b->ffiModel().cachedPeerData.peerInfo.isEmpty()) return;
    b->dialogManager().showLoading(b->dialogManager().translate(QStringLiteral("Connecting...")), [b] {
      if (!b) return;
      b->dialogManager().dismissAll();
      if (b->env().closeConnection) b->env().closeConnection(b->id);
    });
  }));
  if (model::ObjectRegistry* objects = bundle.env().registry)
    objects->put(&bundle, QLatin1String(kFileTransferRegistryPrefix) + args_.id);
  if (services_.wakelock) services_.wakelock(wakelockKey_, true);
  qCInfo(lcFileManagerPage).noquote() << QStringLiteral("File manager page init success with id ") + args_.id;
  // Every dialog of this session opens over this tab only.
  bundle.dialogManager().setOverlayState(this);
  frames_->afterFrame(liveness_.wrap([this] {
    DesktopTabController* tabs = services_.tabController;
    if (tabs && tabs->onSelected) tabs->onSelected(args_.id);
  }));
  lifecycle_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
    if (s == Qt::ApplicationActive) applicationResumed();
  });

  // The layout: local side, remote side, jobs, 3 : 3 : 2.
  FileModel& files = bundle.fileModel();
  const auto envOf = [this, b](FileController& c) {
    return services_.viewEnv ? services_.viewEnv(b, c) : fileManagerViewEnv(b, c);
  };
  local_ = new FileManagerView(files.localController(), envOf(files.localController()));
  remote_ = new FileManagerView(files.remoteController(), envOf(files.remoteController()));
  jobs_ = new FileJobList(files.jobController(), [b](const QString& t) { return b ? b->dialogManager().translate(t) : t; });
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(dropArea(local_), 3);
  row->addWidget(dropArea(remote_), 3);
  row->addWidget(jobs_, 2);
}

QWidget* FileManagerPage::dropArea(FileManagerView* view) {
  const bool isLocal = view->isLocal();
  return new FileDropArea(view, [self = QPointer<FileManagerPage>(this), isLocal](const QStringList& paths) {
    if (self) self->handleDragDone(paths, isLocal);
  });
}

FileManagerPage::~FileManagerPage() {
  liveness_.end();
  disconnect(lifecycle_);
  // The sides show the bundle's controllers: they go first.
  delete local_;
  delete remote_;
  delete jobs_;
  if (disposed_ || !ffi_) return;
  if (model::ObjectRegistry* objects = ffi_->env().registry)
    objects->remove(QLatin1String(kFileTransferRegistryPrefix) + args_.id, ffi_.get());
  if (services_.wakelock) services_.wakelock(wakelockKey_, false);
  ffi_.reset();
}

void FileManagerPage::handleDragDone(const QStringList& paths, bool isLocal) {
  if (isLocal || disposed_ || !ffi_) return;
  const std::optional<QList<EntryPtr>> entries = entriesFromDrop(paths);
  if (!entries || entries->isEmpty()) return;
  auto items = std::make_shared<SelectedItems>(true);
  for (const EntryPtr& e : *entries) items->add(e);
  // The same operation as the local side's Send button, into the remote side's folder.
  auto sent = [](std::shared_ptr<SelectedItems> items, QPointer<model::FFI> b) -> QCoro::Task<void> {
    if (!b) co_return;
    try {
      FileModel& m = b->fileModel();
      auto sending = m.localController().sendFiles(*items, m.remoteController().directoryData());
      co_await std::move(sending);
    } catch (const std::exception& e) {
      qCWarning(lcFileManagerPage) << "sending the dropped files:" << e.what();
    }
  }(items, QPointer<model::FFI>(ffi_.get()));
  (void)sent;
}

void FileManagerPage::applicationResumed() {
  if (!ffi_ || disposed_) return;
  emit ffi_->fileModel().jobController().changed();
}

QCoro::Task<void> FileManagerPage::dispose() {
  if (disposed_ || !ffi_) return []() -> QCoro::Task<void> { co_return; }();
  disposed_ = true;
  liveness_.end();
  disconnect(lifecycle_);
  // The views show the bundle's controllers; the page's widget may go before the end is done.
  delete local_;
  local_ = nullptr;
  delete remote_;
  remote_ = nullptr;
  delete jobs_;
  jobs_ = nullptr;
  std::shared_ptr<model::FFI> bundle(ffi_.release());
  return [](std::shared_ptr<model::FFI> b, QString peerId, std::function<void(const QString&, bool)> wakelock,
            QString key) -> QCoro::Task<void> {
    try {
      auto modelClosing = b->fileModel().close();
      co_await std::move(modelClosing);
    } catch (const std::exception& e) {
      qCWarning(lcFileManagerPage) << "closing the file model:" << e.what();
    }
    try {
      auto sessionClosing = b->close();
      co_await std::move(sessionClosing);
    } catch (const std::exception& e) {
      qCWarning(lcFileManagerPage) << "closing the session:" << e.what();
    }
    b->dialogManager().dismissAll();
    if (wakelock) wakelock(key, false);
    if (model::ObjectRegistry* objects = b->env().registry)
      objects->remove(QLatin1String(kFileTransferRegistryPrefix) + peerId, b.get());
  }(std::move(bundle), args_.id, services_.wakelock, wakelockKey_);
}

}  // namespace kestrine::ui::desktop
