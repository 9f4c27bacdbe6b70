#include "desktop/pages/port_forward_tab_page.h"

#include <QIcon>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "models/tab_controller.h"
#include "utils/session_windows.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcPortForwardTabs, "kestrine.ui.port_forward_tabs")

QIcon portForwardIcon(bool filled) {
  // An arrow leaving a box. The tab bar tints icons by their alpha.
  QPixmap pixmap(36, 36);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(2, 2);
  const QColor grey(0x8c, 0x8c, 0x8c);
  QPen pen(grey, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(filled ? QBrush(grey) : QBrush(Qt::NoBrush));
  p.drawRoundedRect(QRectF(2, 4, 9, 10), 1.5, 1.5);
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(7, 9), QPointF(16, 9));
  QPainterPath head;
  head.moveTo(13, 6);
  head.lineTo(16, 9);
  head.lineTo(13, 12);
  p.drawPath(head);
  p.end();
  return QIcon(pixmap);
}

PortForwardTabPage::PortForwardTabPage(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  bindTabs();
}

PortForwardTabPage::~PortForwardTabPage() {
  for (auto& [key, page] : pages_) delete page.data();
}

void PortForwardTabPage::bindTabs() {
  DesktopTabController* tabs = services_.tabs;
  tabs->onSelected = [this](const QString& key) {
    if (services_.selected) services_.selected(key);
  };
  tabs->onRemoved = [this](int, const QString&) {
    dropRemoved();
    if (services_.tabs->length() == 0 && services_.closeWindow) services_.closeWindow();
  };
}

void PortForwardTabPage::moveTo(DesktopTabController* tabs, std::function<void()> closeWindow,
                                std::function<PortForwardPage*(const PortForwardPageArgs&)> makePage) {
  moveTabs(
      *services_.tabs, *tabs,
      [&] {
        services_.tabs = tabs;
        services_.closeWindow = std::move(closeWindow);
        services_.makePage = std::move(makePage);
        bindTabs();
      },
      [&](const TabInfo& info) {
        if (PortForwardPage* p = page(info.key)) p->setTabs(tabs);
      });
}

bool PortForwardTabPage::addFromArguments(const QJsonObject& arguments) {
  const QJsonValue id = arguments.value(QStringLiteral("id"));
  if (!id.isString() || id.toString().isEmpty()) return false;
  const QString key = id.toString();
  if (pages_.count(key) && pages_[key]) {
    services_.tabs->jumpToByKey(key);
    return true;
  }
  PortForwardPage* page = services_.makePage(PortForwardPageArgs::fromWindowArguments(arguments));
  pages_[key] = page;
  TabInfo info;
  info.key = info.label = key;
  info.selectedIcon = portForwardIcon(true);
  info.unselectedIcon = portForwardIcon(false);
  info.page = page;  // no close action: the bar's close removes the tab
  services_.tabs->add(std::move(info));
  if (services_.selected) services_.selected(key);
  return true;
}

QCoro::Task<QVariant> PortForwardTabPage::handle(QString method, QVariant argument, int fromWindowId) {
  // Passwords and connection tokens are redacted in the line.
  logMethodCall(QStringLiteral("[Port Forward] call "), method, argument, fromWindowId);
  if (method == QLatin1String("new_port_forward")) {
    const QJsonDocument doc = QJsonDocument::fromJson(argument.toString().toUtf8());
    const QJsonObject arguments = doc.object();
    const QJsonValue id = arguments.value(QStringLiteral("id"));
    if (!doc.isObject() || !id.isString() || id.toString().isEmpty()) {
      throw MultiWindowError("new_port_forward: the arguments are not a JSON object with a text \"id\"");
    }
    if (services_.windowOnTop) services_.windowOnTop();
    if (pages_.count(id.toString()) && pages_[id.toString()]) {
      // The tab stays where it is and the selection as it was.
      qCInfo(lcPortForwardTabs).noquote() << QStringLiteral("port forward ") + id.toString() + QStringLiteral(" exists");
    } else {
      addFromArguments(arguments);
    }
  } else if (method == QLatin1String("onDestroy")) {
    clear();
  }
  co_return QVariant();
}

bool PortForwardTabPage::handleWindowCloseButton() {
  clear();
  return true;
}

void PortForwardTabPage::clear() {
  services_.tabs->clear();
  dropRemoved();
}

void PortForwardTabPage::dropRemoved() {
  QStringList shown;
  for (const TabInfo& t : services_.tabs->tabs()) shown << t.key;
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (shown.contains(it->first)) {
      ++it;
      continue;
    }
    QPointer<PortForwardPage> page = it->second;
    it = pages_.erase(it);
    if (!page) continue;
    ++*closing_;
    auto end = page->dispose();
    page->deleteLater();
    [](QCoro::Task<void> end, std::shared_ptr<int> closing) -> QCoro::Task<void> {
      co_await std::move(end);
      --*closing;
    }(std::move(end), closing_);
  }
}

PortForwardPage* PortForwardTabPage::page(const QString& key) const {
  const auto it = pages_.find(key);
  return it == pages_.end() ? nullptr : it->second.data();
}

QStringList PortForwardTabPage::keys() const {
  QStringList out;
  for (const TabInfo& t : services_.tabs->tabs()) out << t.key;
  return out;
}

}  // namespace kestrine::ui::desktop
