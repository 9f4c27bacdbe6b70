#include "models/tab_controller.h"

#include <QLoggingCategory>
#include <QWidget>

#include <algorithm>
#include <exception>

#include "utils/native_model.h"
#include "utils/ui_clock.h"

Q_LOGGING_CATEGORY(lcTabs, "kestrine.ui.tabs")

namespace kestrine::ui::desktop {

DesktopTabController::DesktopTabController(DesktopTabType type, utils::UiClock& clock, bool reportEverySelection,
                                           QObject* parent)
    : QObject(parent), type_(type), clock_(clock), reportEverySelection_([reportEverySelection] {
        return reportEverySelection;
      }) {}

DesktopTabController::DesktopTabController(DesktopTabType type, utils::UiClock& clock, PlatformFFI& ffi,
                                           QObject* parent)
    : QObject(parent), type_(type), clock_(clock) {
  // The build's kind never changes: asked once, when the core first answers.
  reportEverySelection_ = [ffi = QPointer<PlatformFFI>(&ffi), known = std::optional<bool>()]() mutable {
    if (!known && ffi && ffi->isBound()) known = reportsEverySelection(*ffi);
    return known.value_or(false);
  };
}

bool DesktopTabController::reportsEverySelection(PlatformFFI& ffi) {
  if (!ffi.isBound()) return false;
  auto& core = ffi.bind();
  return core.isIncomingOnly() || core.isOutgoingOnly();
}

int DesktopTabController::indexOf(const QString& key) const {
  for (int i = 0; i < length(); ++i) {
    if (tabs_[i].key == key) return i;
  }
  return -1;
}

void DesktopTabController::add(TabInfo tab) {
  int index = indexOf(tab.key);
  if (index < 0) {
    tabs_.append(std::move(tab));
    itemCount_ = length();
    index = length() - 1;
    emit changed();
  }
  try {
    jumpTo(index, false);
  } catch (const std::exception& e) {
    qCWarning(lcTabs).noquote() << QStringLiteral("Failed to jumpTo: ") + QString::fromUtf8(e.what());
  }
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected) {
  if (index < 0) return false;
  selected_ = index;
  emit changed();
  syncLater(this, index);
  if (index < length() && (callOnSelected || reportEverySelection_()) && onSelected) onSelected(tabs_[index].key);
  return true;
}

namespace {
int tabControllerStepsRunning = 0;
}  // namespace

int DesktopTabController::stepsRunning() { return tabControllerStepsRunning; }

QCoro::Task<void> DesktopTabController::syncLater(QPointer<DesktopTabController> self, int index) {
  ++self->syncsRunning_;
  ++tabControllerStepsRunning;
  auto wait = self->clock_.sleep(kSyncDelay);
  co_await std::move(wait);
  --tabControllerStepsRunning;
  if (!self) co_return;
  --self->syncsRunning_;
  emit self->pageSync(index);
  self->itemCount_ = self->length();
  if (index < self->itemCount_) emit self->scrollIntoView(index);
}

bool DesktopTabController::jumpToByKey(const QString& key) {
  const int index = indexOf(key);
  if (index < 0) return false;
  return jumpTo(index, true);
}

bool DesktopTabController::jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera) {
  for (int i = 0; i < length(); ++i) {
    if (tabs_[i].key != key) continue;
    auto* page = dynamic_cast<SessionDisplayPage*>(tabs_[i].page.data());
    if (page && page->isCameraPage() == isCamera && page->currentDisplay() == display) return jumpTo(i, true);
  }
  return false;
}

void DesktopTabController::remove(int index) {
  if (index < 0 || index >= length()) return;
  const QString key = tabs_[index].key;
  const int count = length();
  const int s = selected_;
  int next;
  if (index == s)
    next = std::max(0, std::min(s, count - 2));  // the neighbour that takes its place, or the one before
  else if (index < s)
    next = s - 1;  // the same tab, one place further left
  else
    next = s;
  tabs_.removeAt(index);
  itemCount_ = length();
  emit changed();
  jumpTo(next, true);
  if (onRemoved) onRemoved(index, key);
}

void DesktopTabController::closeBy(const std::optional<QString>& key) {
  if (key) {
    const int index = indexOf(*key);
    if (index >= 0) remove(index);
    return;
  }
  if (selected_ >= 0 && selected_ < length()) remove(selected_);
}

void DesktopTabController::clear() {
  tabs_.clear();
  emit changed();
}

void DesktopTabController::replaceAll(QList<TabInfo> tabs, int selected) {
  tabs_ = std::move(tabs);
  itemCount_ = length();
  selected_ = std::max(0, selected);
  emit changed();
  if (!tabs_.isEmpty()) syncLater(this, selected_);  // no page to show or tab to scroll to otherwise
}

void moveTabs(DesktopTabController& from, DesktopTabController& to, const std::function<void()>& bind,
              const std::function<void(const TabInfo&)>& rehost) {
  const QList<TabInfo> moved = from.tabs();
  const int selected = from.selected();
  from.onRemoved = nullptr;
  from.onSelected = nullptr;
  bind();
  for (const TabInfo& info : moved) {
    rehost(info);
    to.add(info);
  }
  if (selected >= 0 && selected < to.length()) to.jumpTo(selected);
}

}  // namespace kestrine::ui::desktop
