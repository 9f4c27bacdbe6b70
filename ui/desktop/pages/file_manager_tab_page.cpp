#include "desktop/pages/file_manager_tab_page.h"

#include <QIcon>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmap>

#include "models/tab_controller.h"
#include "models/model/ffi.h"
#include "utils/session_windows.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcFileTransferTabs, "kestrine.ui.file_transfer_tabs")

WindowCloseSteps fileWindowCloseSteps(int tabs, bool confirmClosingTabs) {
  WindowCloseSteps s;
  s.askNote = tabs == 1;
  s.askConfirmation = tabs >= 2 && confirmClosingTabs;
  return s;
}

std::optional<FileManagerPageArgs> newFileTransferArgs(const QVariant& argument) {
  if (argument.typeId() != QMetaType::QString) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return fileManagerPageArgs(doc.object());
}

namespace {

// Two sheets, one over the other: filled for the selected tab, outlined otherwise.
QIcon fileCopyIcon(bool filled) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c(0x5f, 0x5f, 0x5f);
  p.setPen(QPen(c, 2.5));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(5, 9, 15, 19), 2, 2);
  p.setBrush(filled ? QBrush(c) : QBrush(Qt::white));
  p.drawRoundedRect(QRectF(11, 3, 15, 19), 2, 2);
  return QIcon(pm);
}

}  // namespace

FileManagerTabPage::FileManagerTabPage(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  bindTabs();
}

FileManagerTabPage::~FileManagerTabPage() {
  if (services_.tabs) {
    services_.tabs->onRemoved = nullptr;
    services_.tabs->onSelected = nullptr;
  }
}

void FileManagerTabPage::bindTabs() {
  QPointer<FileManagerTabPage> self(this);
  services_.tabs->onSelected = [self](const QString& key) {
    if (self && self->services_.selected) self->services_.selected(key);
  };
  services_.tabs->onRemoved = [self](int, const QString&) {
    if (!self) return;
    self->dropRemoved();
    if (self->services_.tabs->length() == 0 && self->services_.closeWindow) self->services_.closeWindow();
  };
}

FileManagerPage* FileManagerTabPage::page(const QString& key) const {
  const auto it = pages_.find(key);
  return it == pages_.end() ? nullptr : it->second.data();
}

QStringList FileManagerTabPage::keys() const {
  QStringList out;
  for (const TabInfo& t : services_.tabs->tabs()) out << t.key;
  return out;
}

bool FileManagerTabPage::addFromArguments(const QJsonObject& arguments) {
  const std::optional<FileManagerPageArgs> args = fileManagerPageArgs(arguments);
  if (!args) return false;
  addTab(*args);
  return true;
}

void FileManagerTabPage::addTab(const FileManagerPageArgs& args) {
  // A peer that has a tab gets it selected; no second session starts.
  if (services_.tabs->jumpToByKey(args.id)) return;
  FileManagerPage* page = services_.makePage(args);
  pages_[args.id] = page;
  TabInfo info;
  info.key = args.id;
  info.label = args.id;
  info.selectedIcon = fileCopyIcon(true);
  info.unselectedIcon = fileCopyIcon(false);
  info.closable = true;
  info.page = page;
  QPointer<FileManagerTabPage> self(this);
  const QString key = args.id;
  info.onClose = [self, key] {
    if (self) (void)self->closeTab(key);  // not waited for
  };
  services_.tabs->add(std::move(info));
}

QCoro::Task<std::optional<QVariant>> FileManagerTabPage::handle(QString method, QVariant argument, int from) {
  // Passwords and connection tokens never reach the log.
  logMethodCall(QStringLiteral("[FileTransfer] call "), method, argument, from,
                QStringLiteral(" to ") + QString::number(services_.windowId));
  if (method == QLatin1String("new_file_transfer")) {
    const std::optional<FileManagerPageArgs> args = newFileTransferArgs(argument);
    if (!args) throw MultiWindowError("new_file_transfer: the arguments are not a JSON object with a text \"id\"");
    if (services_.windowOnTop) services_.windowOnTop();
    addTab(*args);
    co_return QVariant();
  }
  if (method == QLatin1String("onDestroy")) {
    clear();
    co_return QVariant();
  }
  co_return std::nullopt;
}

QCoro::Task<void> FileManagerTabPage::closeTab(QString key) {
  QPointer<FileManagerTabPage> self(this);
  bool cancelled = false;
  if (services_.auditCancelled) {
    try {
      auto noteDialog = services_.auditCancelled(key);
      cancelled = co_await std::move(noteDialog);
    } catch (const std::exception& e) {
      qCWarning(lcFileTransferTabs).noquote() << QStringLiteral("Failed to show audit dialog: ") +
                                                     QString::fromUtf8(e.what());
    }
  }
  if (!self || cancelled) co_return;
  services_.tabs->closeBy(key);
}

QCoro::Task<bool> FileManagerTabPage::handleWindowCloseButton(bool ask) {
  QPointer<FileManagerTabPage> self(this);
  const int n = services_.tabs->length();
  WindowCloseSteps steps = fileWindowCloseSteps(n, services_.confirmClosingTabs ? services_.confirmClosingTabs() : true);
  if (!ask) steps = WindowCloseSteps{};
  if (steps.askNote && services_.auditCancelled) {
    bool cancelled = false;
    try {
      auto noteDialog = services_.auditCancelled(services_.tabs->tabs().front().key);
      cancelled = co_await std::move(noteDialog);
    } catch (const std::exception& e) {
      qCWarning(lcFileTransferTabs).noquote() << QStringLiteral("Failed to show audit dialog: ") +
                                                     QString::fromUtf8(e.what());
    }
    if (!self || cancelled) co_return false;
  }
  bool yes = true;
  if (steps.askConfirmation && services_.confirmCloseTabs) {
    auto confirmation = services_.confirmCloseTabs();
    yes = co_await std::move(confirmation);
    if (!self) co_return false;
  }
  if (yes) clear();
  co_return yes;
}

void FileManagerTabPage::clear() {
  services_.tabs->clear();
  dropRemoved();
}

void FileManagerTabPage::dropRemoved() {
  const QStringList shown = keys();
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (shown.contains(it->first)) {
      ++it;
      continue;
    }
    QPointer<FileManagerPage> page = it->second;
    it = pages_.erase(it);
    if (!page) continue;
    std::shared_ptr<int> closing = services_.closing;
    if (closing) ++*closing;
    auto end = page->dispose();
    page->deleteLater();  // the widget goes with its tab; its end runs on without it
    [](QCoro::Task<void> end, std::shared_ptr<int> closing) -> QCoro::Task<void> {
      co_await std::move(end);
      if (closing) --*closing;
    }(std::move(end), std::move(closing));
  }
}

void FileManagerTabPage::moveTo(DesktopTabController* tabs, std::function<void()> closeWindow,
                                std::shared_ptr<int> closing) {
  moveTabs(
      *services_.tabs, *tabs,
      [&] {
        services_.tabs = tabs;
        services_.closeWindow = std::move(closeWindow);
        services_.closing = std::move(closing);
        bindTabs();
      },
      [&](const TabInfo& info) {
        if (FileManagerPage* p = page(info.key)) p->rehost(tabs);
      });
}

}  // namespace kestrine::ui::desktop
