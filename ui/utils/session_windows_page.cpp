#include "utils/session_windows_page.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLoggingCategory>
#include <QVBoxLayout>

#include "utils/session_windows.h"

namespace kestrine::ui {

Q_LOGGING_CATEGORY(lcSessionPage, "kestrine.ui.session_page")

SessionWindowPage::SessionWindowPage(WindowType type, int windowId, Services services, QWidget* parent)
    : QWidget(parent), type_(type), windowId_(windowId), services_(std::move(services)),
      tabs_(new QTabBar(this)), pages_(new QStackedWidget(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  tabs_->setExpanding(false);
  tabs_->setDocumentMode(true);
  tabs_->setFixedHeight(int(kTabBarHeight));
  layout->addWidget(tabs_);
  layout->addWidget(pages_, 1);
  connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
    pages_->setCurrentIndex(index);
    if (index >= 0 && services_.selected) services_.selected(tabs_->tabText(index));
  });
}

void SessionWindowPage::addTab(const QString& key, const QString& text, const QString& pageText) {
  auto* page = new QLabel(pageText, pages_);
  page->setAlignment(Qt::AlignCenter);
  pages_->addWidget(page);
  const int index = tabs_->addTab(text);
  tabs_->setTabData(index, key);
  tabs_->setCurrentIndex(index);
}

bool SessionWindowPage::addFromArguments(const QJsonObject& arguments) {
  const QString id = arguments.value(QStringLiteral("id")).toString();
  if (id.isEmpty()) return false;
  QString key = id;
  if (type_ == WindowType::Terminal) {
    const QJsonValue number = arguments.value(QStringLiteral("terminalId"));
    const int terminalId = number.isDouble() ? number.toInt() : nextTerminalId_;
    nextTerminalId_ = std::max(nextTerminalId_, terminalId + 1);
    key = id + QLatin1Char('_') + QString::number(terminalId);
  }
  if (!jumpToByKey(key)) addTab(key, id, tr("Session with %1").arg(id));
  return true;
}

void SessionWindowPage::takeTabsFrom(const SessionWindowPage& other) {
  for (int i = 0; i < other.tabs_->count(); ++i) {
    const auto* page = qobject_cast<const QLabel*>(other.pages_->widget(i));
    addTab(other.tabs_->tabData(i).toString(), other.tabs_->tabText(i), page ? page->text() : QString());
  }
  if (other.tabs_->currentIndex() >= 0) tabs_->setCurrentIndex(other.tabs_->currentIndex());
  nextTerminalId_ = other.nextTerminalId_;
}

bool SessionWindowPage::jumpToByKey(const QString& key) {
  for (int i = 0; i < tabs_->count(); ++i) {
    if (tabs_->tabData(i).toString() == key) {
      tabs_->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

QStringList SessionWindowPage::keys() const {
  QStringList out;
  for (int i = 0; i < tabs_->count(); ++i) out << tabs_->tabData(i).toString();
  return out;
}

QString SessionWindowPage::selectedKey() const {
  return tabs_->currentIndex() < 0 ? QString() : tabs_->tabData(tabs_->currentIndex()).toString();
}

void SessionWindowPage::clear() {
  while (tabs_->count() > 0) {
    QWidget* page = pages_->widget(0);
    pages_->removeWidget(page);
    delete page;
    tabs_->removeTab(0);
  }
}

QString SessionWindowPage::logPrefix() const {
  switch (type_) {
    case WindowType::RemoteDesktop: return QStringLiteral("[Remote Page] call ");
    case WindowType::ViewCamera: return QStringLiteral("[View Camera Page] call ");
    case WindowType::FileTransfer: return QStringLiteral("[FileTransfer] call ");
    case WindowType::PortForward: return QStringLiteral("[Port Forward] call ");
    default: return QStringLiteral("[Remote Terminal] call ");
  }
}

QString SessionWindowPage::newMethod() const {
  switch (type_) {
    case WindowType::RemoteDesktop: return QStringLiteral("new_remote_desktop");
    case WindowType::ViewCamera: return QStringLiteral("new_view_camera");
    case WindowType::FileTransfer: return QStringLiteral("new_file_transfer");
    case WindowType::PortForward: return QStringLiteral("new_port_forward");
    default: return QStringLiteral("new_terminal");
  }
}

QCoro::Task<QVariant> SessionWindowPage::handle(QString method, QVariant argument, int from) {
  logMethodCall(logPrefix(), method, argument, from,
                type_ == WindowType::FileTransfer ? QStringLiteral(" to ") + QString::number(windowId_) : QString());
  const bool tabsByPeer = type_ == WindowType::RemoteDesktop || type_ == WindowType::ViewCamera;
  if (method == newMethod()) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      throw MultiWindowError(method.toStdString() + ": the window arguments are not a JSON object");
    }
    const QString id = doc.object().value(QStringLiteral("id")).toString();
    if (type_ == WindowType::PortForward && keys().contains(id)) {
      qCInfo(lcSessionPage).noquote() << QStringLiteral("port forward ") + id + QStringLiteral(" exists");
    } else if (!addFromArguments(doc.object())) {
      throw MultiWindowError(method.toStdString() + ": the window arguments have no peer id");
    }
    if (services_.windowOnTop) services_.windowOnTop();
  } else if (method == QLatin1String("active_session")) {
    const QString id = argument.toString();
    bool found = false;
    if (tabsByPeer) {
      found = jumpToByKey(id);
    } else if (type_ == WindowType::Terminal) {
      const QString key = selectedKey();
      found = !key.isEmpty() && key.left(key.lastIndexOf(QLatin1Char('_'))) == id;
    } else {
      co_return QVariant();
    }
    if (found && services_.windowOnTop) services_.windowOnTop();
    co_return QVariant(found);
  } else if (method == QLatin1String("get_remote_list") && tabsByPeer) {
    co_return keys().join(QLatin1Char(','));
  } else if (method == QLatin1String("onDestroy")) {
    clear();
  }
  co_return QVariant();
}

}  // namespace kestrine::ui
