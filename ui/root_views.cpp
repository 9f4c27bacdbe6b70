#include "root_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>  // the id formatter keeps a QPointer to its field
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "utils/formatter/id_formatter.h"

namespace kestrine::ui {

namespace {
QLabel* styled(const QString& text, const char* style, QWidget* parent) {
  auto* l = new QLabel(text, parent);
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
QIcon tabIcon(const QString& role, QWidget* w) {
  if (role == QLatin1String("home")) return w->style()->standardIcon(QStyle::SP_DirHomeIcon);
  return w->style()->standardIcon(QStyle::SP_FileDialogDetailedView);
}
}  // namespace

DesktopTabPage::DesktopTabPage(MainTabList& tabs, Options options, QWidget* parent)
    : QWidget(parent), tabs_(tabs), options_(std::move(options)) {
  setObjectName(QStringLiteral("desktopTabPage"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* barRow = new QWidget(this);
  barRow->setObjectName(QStringLiteral("tabBarRow"));
  barRow->setFixedHeight(28);
  auto* row = new QHBoxLayout(barRow);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(2);
  bar_ = new QTabBar(barRow);
  bar_->setDrawBase(false);
  bar_->setExpanding(false);
  bar_->setDocumentMode(true);
  row->addWidget(bar_);
  auto* settings = new QToolButton(barRow);
  settings->setObjectName(QStringLiteral("settingsAction"));
  settings->setText(QStringLiteral("\u2699"));  // the settings glyph
  settings->setToolTip(options_.translate(QStringLiteral("Settings")));
  settings->setAutoRaise(true);
  settings->setVisible(options_.showSettings);
  connect(settings, &QToolButton::clicked, this, [this] {
    if (options_.onSettings) options_.onSettings();
  });
  row->addWidget(settings);
  row->addStretch(1);
  col->addWidget(barRow);
  pages_ = new QStackedWidget(this);
  col->addWidget(pages_, 1);

  connect(bar_, &QTabBar::currentChanged, this, [this](int i) { tabs_.select(i); });
  connect(bar_, &QTabBar::tabCloseRequested, this, [this](int i) {
    if (i >= 0 && i < tabs_.tabs().size()) tabs_.closeBy(tabs_.tabs()[i].key);
  });
  connect(&tabs_, &MainTabList::changed, this, [this] { sync(); });
  connect(&tabs_, &MainTabList::selectedChanged, this, [this] { sync(); });
  sync();
}

QWidget* DesktopTabPage::currentPage() const { return pages_->currentWidget(); }

void DesktopTabPage::sync() {
  const QList<MainTab>& tabs = tabs_.tabs();
  // Pages of tabs that went are dropped; the others keep their widgets.
  for (qsizetype i = built_.size() - 1; i >= 0; --i) {
    if (tabs_.indexOf(built_[i].first) < 0) {
      pages_->removeWidget(built_[i].second);
      built_[i].second->deleteLater();
      built_.removeAt(i);
    }
  }
  const QSignalBlocker block(bar_);
  while (bar_->count() > 0) bar_->removeTab(0);
  bool anyClosable = false;
  for (const MainTab& t : tabs) {
    const int at = bar_->addTab(tabIcon(t.icon, this), options_.translate(t.label));
    bar_->setTabData(at, t.key);
    anyClosable = anyClosable || t.closable;
  }
  bar_->setTabsClosable(anyClosable);
  for (int i = 0; i < tabs.size(); ++i) {
    if (!tabs[i].closable) {
      bar_->setTabButton(i, QTabBar::RightSide, nullptr);
      bar_->setTabButton(i, QTabBar::LeftSide, nullptr);
    }
  }
  if (tabs.isEmpty()) return;
  const int sel = std::clamp(tabs_.selected(), 0, int(tabs.size()) - 1);
  bar_->setCurrentIndex(sel);
  const MainTab& current = tabs[sel];
  QWidget* page = nullptr;
  for (const auto& [key, w] : built_) {
    if (key == current.key) page = w;
  }
  if (!page) {
    page = current.page ? current.page() : new QWidget;
    built_.append({current.key, page});
    pages_->addWidget(page);
  }
  pages_->setCurrentWidget(page);
}

}  // namespace kestrine::ui
