#include "desktop/pages/install_page/install_page.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "common/overlay_dialogs.h"
#include "utils/text_helpers.h"
#include "common/theme.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/tab_controller.h"
#include "models/model/ffi.h"
#include "models/model/object_registry.h"
#include "ui_instance.h"
#include "utils/ui_clock.h"

namespace kestrine::ui::desktop {

namespace {
constexpr int kInstallOptionCount = 3;
constexpr InstallOption kOptions[kInstallOptionCount] = {InstallOption::startMenu, InstallOption::desktopIcon,
                                                         InstallOption::printer};
int indexOf(InstallOption o) { return static_cast<int>(o); }
}  // namespace

// ---- frame --------------------------------------------------------------------------------

InstallPage::InstallPage(InstallPageEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
  setObjectName(QStringLiteral("installPage"));
  utils::UiClock& clock = env_.clock ? *env_.clock : utils::UiClock::system();
  controller_ = std::make_unique<DesktopTabController>(DesktopTabType::main, clock, env_.instance->ffi());
  body_ = new InstallBody(env_, [this] { onWindowClose(); }, this);
  TabInfo tab;
  tab.key = QStringLiteral("install");
  tab.label = QStringLiteral("install");
  tab.closable = false;
  tab.page = body_;
  controller_->add(std::move(tab));
  instance_ = env_.instance;
  instance_->objects().put<DesktopTabController>(controller_.get());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  bar_ = new DesktopTab(*controller_, *env_.instance, *env_.state, *env_.tabHost, clock, {}, this);
  column->addWidget(bar_);
  body_->model().start();
}

InstallPage::~InstallPage() {
  delete bar_;  // the bar and the body it shows go before their controller
  bar_ = nullptr;
  // The host may keep the window a moment longer than the instance.
  if (instance_) instance_->objects().remove<DesktopTabController>(QString(), controller_.get());
}

QCoro::Task<void> InstallPage::onWindowClose() {
  if (closing_) co_return;
  closing_ = true;
  QPointer<InstallPage> self(this);
  body_->mounted_ = false;
  if (model::FFI* bundle = env_.instance->globalBundle()) {
    auto close = bundle->close();
    co_await std::move(close);
  }
  if (!self) co_return;
  if (env_.allowClose) env_.allowClose();
  if (env_.closeWindow) env_.closeWindow();
}

// ---- body ---------------------------------------------------------------------------------

InstallBody::InstallBody(InstallPageEnv& env, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), env_(env) {
  setObjectName(QStringLiteral("installBody"));
  bridge::KestrineImpl& core = env_.instance->ffi().bind();
  InstallEnv modelEnv;
  modelEnv.core = &core;
  modelEnv.clock = env_.clock;
  modelEnv.pickFolder = [this](const QString& start) { return pickFolder(start); };
  model_ = std::make_unique<InstallModel>(std::move(modelEnv));
  model_->setHost(this);
  const QString appName = env_.instance->options().appName();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  scroll->setWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(32, 24, 32, 20);
  column->setSpacing(14);

  auto* heading = new QLabel(translate(QStringLiteral("Installation")));
  heading->setTextFormat(Qt::PlainText);
  heading->setObjectName(QStringLiteral("installHeading"));
  heading->setProperty("textStyle", QStringLiteral("titleLarge"));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  column->addWidget(heading);

  auto* table = new QGridLayout;
  table->setHorizontalSpacing(10);
  table->setColumnStretch(1, 1);
  auto* pathTitle = new QLabel(translate(QStringLiteral("Installation Path")) + QLatin1Char(':'));
  pathTitle->setTextFormat(Qt::PlainText);
  table->addWidget(pathTitle, 0, 0, Qt::AlignVCenter);
  pathField_ = new QLineEdit;
  pathField_->setObjectName(QStringLiteral("installPathField"));
  pathField_->setReadOnly(true);
  table->addWidget(pathField_, 0, 1, Qt::AlignVCenter);
  changePath_ = dialogButton(dialogs(), QStringLiteral("Change Path"), [this] { model_->selectInstallPath(); }, true);
  changePath_->setObjectName(QStringLiteral("changePathButton"));
  changePath_->setIcon(QIcon(QStringLiteral(":/assets/folder.svg")));
  table->addWidget(changePath_, 0, 2, Qt::AlignVCenter);
  const bool dark = dialogs().darkTheme();
  warning_ = new InstallDirectoryWarning([this](const QString& path) { return needsDirectoryWarning(path); },
                                         [this](const QString& t) { return translate(t); },
                                         dark ? ToolkitTheme::darkTheme().error : ToolkitTheme::light().error);
  table->addWidget(warning_, 1, 1, Qt::AlignVCenter);
  column->addLayout(table);

  const QString labels[kInstallOptionCount] = {
      QStringLiteral("Create start menu shortcuts"), QStringLiteral("Create desktop icon"),
      QStringLiteral("Install {") + appName + QStringLiteral("} Printer")};
  for (int i = 0; i < kInstallOptionCount; ++i) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("installOption%1").arg(i));
    row->setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* box = new QCheckBox;
    // The row takes the clicks, so the box keeps its look while the page is busy.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFocusPolicy(Qt::NoFocus);
    line->addWidget(box);
    auto* optionText = new QLabel(translate(labels[i]));
    optionText->setTextFormat(Qt::PlainText);
    line->addWidget(optionText);
    line->addStretch(1);
    row->installEventFilter(this);
    rows_[i] = row;
    boxes_[i] = box;
    column->addWidget(row);
  }

  auto* agreement = new QFrame;
  agreement->setObjectName(QStringLiteral("agreementBox"));
  agreement->setFrameShape(QFrame::StyledPanel);
  auto* agreementRow = new QHBoxLayout(agreement);
  agreementRow->setContentsMargins(12, 10, 12, 10);
  auto* info = new QLabel;
  info->setTextFormat(Qt::PlainText);
  info->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(20, 20));
  agreementRow->addWidget(info, 0, Qt::AlignTop);
  auto* agreementColumn = new QVBoxLayout;
  auto* tip = new QLabel(translate(QStringLiteral("agreement_tip")));
  tip->setTextFormat(Qt::PlainText);
  tip->setWordWrap(true);
  agreementColumn->addWidget(tip);
  link_ = new QLabel(translate(QStringLiteral("End-user license agreement")) + QStringLiteral(" \u2197"));
  link_->setTextFormat(Qt::PlainText);
  link_->setObjectName(QStringLiteral("agreementLink"));
  QFont underlined = link_->font();
  underlined.setUnderline(true);
  link_->setFont(underlined);
  link_->setCursor(Qt::PointingHandCursor);
  link_->setToolTip(env_.privacy.toString());
  link_->installEventFilter(this);
  agreementColumn->addWidget(link_);
  agreementRow->addLayout(agreementColumn, 1);
  column->addWidget(agreement);
  column->addStretch(1);

  auto* bottom = new QHBoxLayout;
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("installProgress"));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(6);
  QSizePolicy keep = progress_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);  // the buttons stay where they are
  progress_->setSizePolicy(keep);
  bottom->addWidget(progress_, 1);
  cancel_ = dialogButton(dialogs(), QStringLiteral("Cancel"), std::move(onCancel), true);
  cancel_->setObjectName(QStringLiteral("installCancel"));
  cancel_->setIcon(QIcon(QStringLiteral(":/assets/close.svg")));
  bottom->addWidget(cancel_);
  install_ = dialogButton(dialogs(), QStringLiteral("Accept and Install"), [this] { model_->install(); });
  install_->setObjectName(QStringLiteral("acceptAndInstall"));
  install_->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
  bottom->addWidget(install_);
  run_ = dialogButton(dialogs(), QStringLiteral("Run without install"), [this] { model_->runWithoutInstall(); }, true);
  run_->setObjectName(QStringLiteral("runWithoutInstall"));
  run_->setIcon(QIcon(QStringLiteral(":/assets/computer.svg")));
  bottom->addWidget(run_);
  // Asked once per build of the body.
  run_->setVisible(!model_->hidesRunWithoutInstall());
  column->addLayout(bottom);

  QObject::connect(model_.get(), &InstallModel::changed, this, [this] { sync(); });
  sync();
}

OverlayDialogManager& InstallBody::dialogs() { return env_.instance->globalBundle()->dialogManager(); }

QWidget* InstallBody::optionRow(InstallOption which) const { return rows_[indexOf(which)]; }
QCheckBox* InstallBody::optionBox(InstallOption which) const { return boxes_[indexOf(which)]; }

void InstallBody::sync() {
  pathField_->setText(model_->installPath());
  warning_->setPath(model_->installPath());
  const bool on = model_->controlsEnabled();
  changePath_->setEnabled(on);
  install_->setEnabled(on);
  run_->setEnabled(on);
  cancel_->setEnabled(model_->cancelEnabled());
  progress_->setVisible(model_->busy());
  for (InstallOption o : kOptions) boxes_[indexOf(o)]->setChecked(model_->option(o));
}

bool InstallBody::eventFilter(QObject* watched, QEvent* event) {
  // The link and the option rows act on release; their press is theirs too. Passed on, it would
  // reach the window's background, which starts moving the window and keeps the release.
  if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    bool mine = watched == link_;
    for (InstallOption o : kOptions) mine = mine || watched == rows_[indexOf(o)];
    if (mine) {
      event->accept();
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (watched == link_) {
      if (env_.openUrl) {
        env_.openUrl(env_.privacy);
      } else {
        QDesktopServices::openUrl(env_.privacy);
      }
      return true;
    }
    for (InstallOption o : kOptions) {
      if (watched == rows_[indexOf(o)]) {
        model_->flip(o);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

QString InstallBody::pickFolder(const QString& start) {
  if (env_.pickFolder) return env_.pickFolder(start);
  return QFileDialog::getExistingDirectory(window(), QString(), start);
}

bool InstallBody::mounted() const { return mounted_; }

tl::expected<bool, QString> InstallBody::needsDirectoryWarning(const QString& path) {
  return _needsDirectoryWarning(env_.instance->ffi().bind(), path);
}

QCoro::Task<bool> InstallBody::showDirectoryDialog(QString message, bool isError) {
  OverlayDialogManager& d = dialogs();
  // Over the whole window, which is this page.
  if (!d.overlay()) d.setOverlayState(window());
  return _showDirectoryDialog(d, std::move(message), isError);
}

QString InstallBody::translate(const QString& text) { return ui::translate(env_.instance->ffi(), text); }

}  // namespace kestrine::ui::desktop
