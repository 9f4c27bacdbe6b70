#include "desktop/pages/file_manager_logic.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "utils/text_helpers.h"

namespace kestrine::ui::desktop {

void FileColumnWidths::_handleColumnPorportions(double windowWidth, double modifiedAtLeast) {
  if (!lastWindowWidth) {
    lastWindowWidth = windowWidth;
    name = modified = size = windowWidth * 0.115;
    minimum = windowWidth * 0.115 / 3;
    if (windowWidth > 0) modified = std::max(modified, modifiedAtLeast);
    return;
  }
  if (windowWidth == *lastWindowWidth || *lastWindowWidth <= 0) {
    // A zero width (a window not laid out yet) has no ratio; start again from the next real one.
    if (*lastWindowWidth <= 0 && windowWidth > 0) {
      lastWindowWidth.reset();
      _handleColumnPorportions(windowWidth, modifiedAtLeast);
    }
    return;
  }
  const double f = windowWidth / *lastWindowWidth;
  lastWindowWidth = windowWidth;
  minimum *= f;
  name *= f;
  modified *= f;
  size *= f;
}

bool FileColumnWidths::_onDrag(double& left, double& right, double dx) const {
  if (left + dx <= minimum || right - dx <= minimum) return false;
  left = std::max(left + dx, minimum);
  right = std::max(right - dx, minimum);
  return true;
}

QList<EntryPtr> filteredEntries(const QList<EntryPtr>& entries, const QString& filter) {
  if (filter.isEmpty()) return entries;
  QList<EntryPtr> out;
  for (const auto& e : entries)
    if (e->name.contains(filter, Qt::CaseSensitive)) out.append(e);
  return out;
}

void onSelectedChanged(SelectedItems& selection, const QList<EntryPtr>& shown, const EntryPtr& tapped,
                       ClickModifier modifier) {
  if (modifier == ClickModifier::control) {
    if (selection.items().contains(tapped))
      selection.remove(tapped);
    else
      selection.add(tapped);
    return;
  }
  if (modifier == ClickModifier::shift) {
    QList<qsizetype> positions;
    for (const auto& s : selection.items()) positions.append(shown.indexOf(s));
    positions.append(shown.indexOf(tapped));
    positions.removeAll(-1);
    selection.clear();
    if (positions.isEmpty()) return;
    const auto [lo, hi] = std::minmax_element(positions.begin(), positions.end());
    for (qsizetype i = *lo; i <= *hi; ++i) selection.add(shown[i]);
    return;
  }
  selection.clear();
  selection.add(tapped);
}

bool DoubleClickMemory::_checkDoubleClick(const EntryPtr& entry, qint64 nowMs, qint64 doubleClickMs) {
  const qint64 elapsed = nowMs - lastClickMs_;
  lastClickMs_ = nowMs;
  if (entry && entry == lastClicked_) return elapsed < doubleClickMs;
  lastClicked_ = entry;
  return false;
}

QList<EntryPtr> navigateSelection(const QList<EntryPtr>& entries, const QList<EntryPtr>& selected, int delta,
                                  bool extend) {
  if (entries.isEmpty()) return {};
  const qsizetype n = entries.size();
  const qsizetype cursor = selected.isEmpty() ? -1 : entries.indexOf(selected.last());
  const qsizetype start = cursor >= 0 ? cursor : (delta > 0 ? -1 : n);
  // Home and End move by the full listing's size, so the sum stays far from overflow.
  const qsizetype target = std::clamp<qsizetype>(start + delta, 0, n - 1);
  if (!extend || cursor == -1) return {entries[target]};
  qsizetype anchor = entries.indexOf(selected.first());
  if (anchor == -1) anchor = cursor;
  QList<EntryPtr> out;
  const qsizetype step = target < anchor ? -1 : 1;
  for (qsizetype i = anchor;; i += step) {
    out.append(entries[i]);
    if (i == target) break;
  }
  return out;
}

int _pageDelta(const QList<EntryPtr>& shown, const QList<EntryPtr>& selected, double offset, double viewport,
               bool down) {
  qsizetype a = selected.isEmpty() ? -1 : shown.indexOf(selected.last());
  if (selected.isEmpty()) a = down ? -1 : shown.size();
  const int first = static_cast<int>(std::ceil(offset / kFileRowHeight));
  const int last = static_cast<int>(std::floor((offset + viewport) / kFileRowHeight)) - 1;
  const int page = std::max(last - first, 1);
  if (!down) return first < a ? static_cast<int>(first - a) : -page;
  return a < last ? static_cast<int>(last - a) : page;
}

double scrollOffsetToShow(int position, double offset, double viewport) {
  const double top = static_cast<double>(position) * kFileRowHeight;
  if (top < offset) return top;
  if (top + kFileRowHeight > offset + viewport) return top + kFileRowHeight - viewport;
  return offset;
}

QString displayName(const QString& name) {
  QString out = name;
  for (QChar& c : out)
    if (c == u' ' || c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      c = QChar(0x00A0);
  return out;
}

QString modifiedText(const Entry& entry) {
  if (entry.isDrive()) return QStringLiteral(" ");
  return QDateTime::fromSecsSinceEpoch(entry.modifiedTime).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
         QStringLiteral("   ");
}

QString sizeText(const Entry& entry) {
  if (entry.isDirectory()) return {};
  return readableFileSize(static_cast<double>(entry.size));
}

QList<BreadCrumbItem> getPathBreadCrumbItems(const QString& path, bool isWindows) {
  if (isWindows && path == QStringLiteral("/")) return {{QString(), QStringLiteral("/"), true}};
  QList<BreadCrumbItem> out;
  QString joined;
  for (const auto& part : PathUtil::split(path, isWindows)) {
    joined = PathUtil::join(joined, part, isWindows);
    out.append({part, joined, false});
  }
  return out;
}

LocationStatus locationBoxTapped(LocationStatus mode) {
  return mode == LocationStatus::bread ? LocationStatus::pathLocation : LocationStatus::bread;
}

LocationStatus locationFocusLost(LocationStatus mode) {
  return mode == LocationStatus::fileSearchBar ? mode : LocationStatus::bread;
}

SelectionButtonState selectionButtonState(const SelectedItems& selection) {
  return {selection.valid(), !selection.items().isEmpty()};
}

}  // namespace kestrine::ui::desktop
