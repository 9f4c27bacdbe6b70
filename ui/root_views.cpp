#include "root_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>  // the id formatter keeps a QPointer to its field
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "desktop/widgets/tabbar_widget.h"
#include "ui_instance.h"
#include "utils/formatter/id_formatter.h"

namespace kestrine::ui {

namespace {
QLabel* styled(const QString& text, const char* style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setProperty("textStyle", QString::fromLatin1(style));
  return l;
}
}  // namespace

QWidget* makeFrame(const QString& heading, const QString& detail) {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(24, 24, 24, 24);
  col->addWidget(styled(heading, "titleLarge", w));
  auto* d = styled(detail, "body", w);
  d->setWordWrap(true);
  col->addWidget(d);
  col->addStretch(1);
  return w;
}

int MainTabList::indexOf(const QString& key) const {
  for (int i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].key == key) return i;
  }
  return -1;
}

void MainTabList::add(MainTab tab) {
  int at = indexOf(tab.key);
  if (at < 0) {
    tabs_.append(std::move(tab));
    at = int(tabs_.size()) - 1;
    emit changed();
  }
  select(at);
}

void MainTabList::select(int index) {
  if (index < 0 || index >= tabs_.size() || index == selected_) return;
  selected_ = index;
  emit selectedChanged(index);
}

void MainTabList::closeBy(std::optional<QString> key) {
  if (selected_ < 0 || selected_ >= tabs_.size()) return;
  const int at = key ? indexOf(*key) : selected_;
  if (at < 0) return;
  tabs_.removeAt(at);
  const int before = selected_;
  if (at < selected_ || selected_ >= tabs_.size()) selected_ = std::max(0, selected_ - 1);
  emit changed();
  if (at == before || selected_ != before) emit selectedChanged(selected_);
}

namespace {
// The tab's picture by its role; the bar paints it in the colour of the tab's state.
QIcon mainTabIcon(const QString& role) {
  return QIcon(role == QLatin1String("home") ? QStringLiteral(":/assets/home.svg") : QStringLiteral(":/assets/build.svg"));
}
}  // namespace

DesktopTabPage::DesktopTabPage(MainTabList& tabs, Frame frame, Options options, QWidget* parent)
    : QWidget(parent), tabs_(tabs), options_(std::move(options)) {
  setObjectName(QStringLiteral("desktopTabPage"));
  controller_ = std::make_unique<desktop::DesktopTabController>(desktop::DesktopTabType::main, frame.clock, frame.instance.ffi());
  // A click on a tab picks it in the list, which outlives this view.
  controller_->onSelected = [this](const QString& key) {
    if (!syncing_) tabs_.select(tabs_.indexOf(key));
  };
  auto* settings = new desktop::ActionIcon(frame.instance.theme(), desktop::ActionIcon::Glyph::settings,
                                           options_.translate(QStringLiteral("Settings")), [this] {
                                             if (options_.onSettings) options_.onSettings();
                                           }, {}, false, 16, 27);
  settings->setObjectName(QStringLiteral("settingsAction"));
  settings->setVisible(options_.showSettings);
  settings_ = settings;
  desktop::DesktopTabOptions o;
  o.tail = settings;
  // The main window keeps the system's title bar here: a lone Home tab draws no bar under it.
  o.systemTitleBar = true;
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  bar_ = new desktop::DesktopTab(*controller_, frame.instance, frame.state, frame.host, frame.clock, std::move(o), this);
  col->addWidget(bar_);
  connect(&tabs_, &MainTabList::changed, this, [this] { sync(); });
  connect(&tabs_, &MainTabList::selectedChanged, this, [this] { sync(); });
  sync();
}

DesktopTabPage::~DesktopTabPage() {
  // The bar goes before its controller.
  delete bar_;
  bar_ = nullptr;
}

QWidget* DesktopTabPage::pageOf(const MainTab& tab) {
  for (const auto& [key, page] : built_) {
    if (key == tab.key && page) return page;
  }
  QWidget* page = tab.page ? tab.page() : new QWidget;
  built_.append({tab.key, page});
  return page;
}

void DesktopTabPage::sync() {
  if (syncing_) return;
  syncing_ = true;
  // Pages of tabs that went are dropped by the bar; the others keep their widgets.
  built_.removeIf([this](const QPair<QString, QPointer<QWidget>>& b) { return !b.second || tabs_.indexOf(b.first) < 0; });
  QList<desktop::TabInfo> infos;
  for (const MainTab& t : tabs_.tabs()) {
    desktop::TabInfo info;
    info.key = t.key;
    info.label = t.label;
    info.selectedIcon = info.unselectedIcon = mainTabIcon(t.icon);
    info.closable = t.closable;
    const QString key = t.key;
    info.onClose = [this, key] { tabs_.closeBy(key); };
    info.page = pageOf(t);
    infos.append(std::move(info));
  }
  const int selected = infos.isEmpty() ? 0 : std::clamp(tabs_.selected(), 0, int(infos.size()) - 1);
  controller_->replaceAll(std::move(infos), selected);
  syncing_ = false;
}

}  // namespace kestrine::ui
