#include "desktop/pages/cm_file_log_page.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedLayout>
#include <QSvgRenderer>
#include <QTransform>
#include <QVBoxLayout>

#include "utils/text_helpers.h"

namespace kestrine::ui::desktop {

namespace {

// Our own pictograms: an arrow (turned for the other direction), a bin, a new folder, a move.
const char* svgOf(model::CmFileAction a) {
  switch (a) {
    case model::CmFileAction::remoteToLocal:
    case model::CmFileAction::localToRemote:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#0071ff" d="M4 11h12l-5-5 1.4-1.4L20 12l-7.6 7.4L11 18l5-5H4z"/></svg>)";
    case model::CmFileAction::remove:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#e04040" d="M6 7h12l-1 14H7zM9 3h6l1 2h4v2H4V5h4z"/></svg>)";
    case model::CmFileAction::createDir:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#f0a020" d="M2 5h8l2 2h10v13H2z"/><path fill="#fff" d="M11 11h2v2h2v2h-2v2h-2v-2H9v-2h2z"/></svg>)";
    case model::CmFileAction::rename:
      return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#38a038" d="M4 3h10l4 4v5h-2V8h-3V5H6v14h6v2H4zM15 14l5 4-5 4v-3h-4v-2h4z"/></svg>)";
    case model::CmFileAction::none: break;
  }
  return nullptr;
}

QPixmap pictogram(model::CmFileAction a, int size) {
  const char* svg = svgOf(a);
  if (!svg) return {};
  QSvgRenderer r{QByteArray(svg)};
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  if (a == model::CmFileAction::localToRemote) {
    p.translate(size, size);
    p.rotate(180);
  }
  r.render(&p, QRectF(0, 0, size, size));
  return pm;
}

QPixmap transferIcon(int height) {
  static const QByteArray svg(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="#9e9e9e" d="M7 3l-4 4h3v7h2V7h3zM17 21l4-4h-3v-7h-2v7h-3z"/></svg>)");
  QSvgRenderer r(svg);
  QPixmap pm(height, height);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  r.render(&p);
  return pm;
}

}  // namespace

QString cmFileActionLabel(model::CmFileAction action) {
  switch (action) {
    case model::CmFileAction::remoteToLocal: return QObject::tr("Send");
    case model::CmFileAction::localToRemote: return QObject::tr("Receive");
    case model::CmFileAction::remove: return QObject::tr("Delete");
    case model::CmFileAction::createDir: return QObject::tr("Create Folder");
    case model::CmFileAction::rename: return QObject::tr("Rename");
    case model::CmFileAction::none: break;
  }
  return QString();
}

FileTransferLogPage::FileTransferLogPage(model::CmFileModel& model, QWidget* parent) : QWidget(parent), model_(&model) {
  setObjectName(QStringLiteral("fileTransferLogPage"));
  stack_ = new QStackedLayout(this);
  empty_ = new QWidget(this);
  auto* e = new QVBoxLayout(empty_);
  e->addStretch(1);
  auto* icon = new QLabel(empty_);
  icon->setTextFormat(Qt::PlainText);
  icon->setPixmap(transferIcon(40));
  icon->setAlignment(Qt::AlignCenter);
  e->addWidget(icon);
  auto* text = new QLabel(tr("No transfers in progress"), empty_);
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignCenter);
  e->addWidget(text);
  e->addStretch(1);
  stack_->addWidget(empty_);

  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_ = new QWidget(scroll);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(6, 6, 6, 6);
  listLayout_->setSpacing(6);
  listLayout_->addStretch(1);
  scroll->setWidget(list_);
  stack_->addWidget(scroll);

  connect(&model, &model::CmFileModel::currentChanged, this, &FileTransferLogPage::reset);
  connect(&model, &model::CmFileModel::logChanged, this, &FileTransferLogPage::follow);
  reset();
}

bool FileTransferLogPage::showsEmptyState() const { return stack_->currentWidget() == empty_; }

FileTransferLogPage::Card FileTransferLogPage::makeCard() {
  Card c;
  c.box = new QWidget(list_);
  c.box->setObjectName(QStringLiteral("logCard"));
  c.box->setAttribute(Qt::WA_StyledBackground, true);
  c.box->setStyleSheet(QStringLiteral("#logCard { background: rgba(128,128,128,30); border-radius: 6px; }"));
  auto* row = new QHBoxLayout(c.box);
  row->setContentsMargins(6, 6, 6, 6);
  auto* left = new QVBoxLayout;
  // The column is 50 wide: the style's margins would leave too little of it for "Receive".
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(2);
  c.icon = new QLabel(c.box);
  c.icon->setTextFormat(Qt::PlainText);
  c.icon->setAlignment(Qt::AlignCenter);
  c.action = new QLabel(c.box);
  c.action->setTextFormat(Qt::PlainText);
  c.action->setAlignment(Qt::AlignCenter);
  c.action->setStyleSheet(QStringLiteral("font-size: 10px;"));
  c.action->setWordWrap(true);  // "Create Folder" takes two lines
  left->addWidget(c.icon);
  left->addWidget(c.action);
  auto* leftBox = new QWidget(c.box);
  leftBox->setFixedWidth(50);
  leftBox->setLayout(left);
  row->addWidget(leftBox);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  c.name = new QLabel(c.box);
  c.name->setTextFormat(Qt::PlainText);
  c.name->setWordWrap(true);
  c.total = new QLabel(c.box);
  c.total->setTextFormat(Qt::PlainText);
  c.speed = new QLabel(c.box);
  c.speed->setTextFormat(Qt::PlainText);
  c.state = new QLabel(c.box);
  c.state->setTextFormat(Qt::PlainText);
  c.bar = new QProgressBar(c.box);
  c.bar->setRange(0, 100);
  c.bar->setFixedHeight(16);
  c.bar->setFormat(QStringLiteral("%p%"));
  for (QWidget* w : {static_cast<QWidget*>(c.name), static_cast<QWidget*>(c.total), static_cast<QWidget*>(c.speed),
                     static_cast<QWidget*>(c.state), static_cast<QWidget*>(c.bar)}) {
    col->addWidget(w);
  }
  row->addLayout(col, 1);
  listLayout_->addWidget(c.box);
  c.box->show();
  return c;
}

void FileTransferLogPage::fill(Card& c, const model::CmFileLog& r) {
  c.icon->setPixmap(pictogram(r.action, 24));
  c.action->setText(cmFileActionLabel(r.action));
  c.name->setText(r.fileName);
  const bool sized = r.totalSize > 0;
  const bool running = r.state == JobState::inProgress;
  const bool transfer = r.action == model::CmFileAction::remoteToLocal || r.action == model::CmFileAction::localToRemote;
  c.total->setVisible(sized);
  if (sized) c.total->setText(tr("Total") + QLatin1Char(' ') + readableFileSize(static_cast<double>(r.totalSize)));
  c.speed->setVisible(sized && running);
  if (sized && running) c.speed->setText(tr("Speed") + QLatin1Char(' ') + readableFileSize(r.speed) + QStringLiteral("/s"));
  c.state->setVisible(transfer && !running);
  c.state->setText(tr(r.display().toUtf8().constData()));
  c.bar->setVisible(sized && running);
  c.bar->setValue(r.percent());
}

void FileTransferLogPage::reset() {
  for (const Card& c : cards_) delete c.box;
  cards_.clear();
  const model::CmFileModel::Log* log = model_ ? model_->currentLog() : nullptr;
  if (log) {
    for (const model::CmFileLog& r : *log) {
      cards_.push_back(makeCard());
      fill(cards_.back(), r);
    }
  }
  stack_->setCurrentIndex(cards_.empty() ? 0 : 1);
}

void FileTransferLogPage::follow(int connId, int from) {
  if (!model_ || model_->currentConnId() != connId) return;
  const model::CmFileModel::Log* log = model_->currentLog();
  if (!log) return;
  const int n = static_cast<int>(log->size());
  // Rows before `from` are unchanged; only the changed tail is refilled.
  for (int i = std::max(0, from); i < n; ++i) {
    if (i >= cardCount()) cards_.push_back(makeCard());
    fill(cards_[static_cast<size_t>(i)], (*log)[i]);
  }
  while (cardCount() > n) {
    delete cards_.back().box;
    cards_.pop_back();
  }
  stack_->setCurrentIndex(cards_.empty() ? 0 : 1);
}

FileTransferLogPage::CardTexts FileTransferLogPage::cardTexts(int i) const {
  const Card& c = cards_.at(static_cast<size_t>(i));
  return {c.action->text(),
          c.name->text(),
          c.total->isVisibleTo(list_) ? c.total->text() : QString(),
          c.speed->isVisibleTo(list_) ? c.speed->text() : QString(),
          c.state->isVisibleTo(list_) ? c.state->text() : QString(),
          c.bar->isVisibleTo(list_) ? c.bar->text() : QString(),
          c.bar->isVisibleTo(list_)};
}

}  // namespace kestrine::ui::desktop
