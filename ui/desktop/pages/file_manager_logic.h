// The rules of one side of the file manager that need no screen: column widths, click and key
// selection, the page step, the texts of a row, the breadcrumbs, the path bar's modes, the
// toolbar's button states. The view (file_manager_view) only wires
// them to widgets, so each rule is tested on its own.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "models/file_model.h"

namespace kestrine::ui::desktop {

inline constexpr int kFileRowHeight = 30;
inline constexpr int kFileHeaderHeight = 25;

// The three column widths and their common minimum, following the window width.
struct FileColumnWidths {
  double name = 0, modified = 0, size = 0;
  double minimum = 0;
  std::optional<double> lastWindowWidth;

  // First call: each column W × 0.115, minimum a third of that, and "Modified" at least
  // `modifiedAtLeast` (the width its date takes); later calls rescale all four by the ratio of the
  // new width to the last one.
  void _handleColumnPorportions(double windowWidth, double modifiedAtLeast = 0);
  // One drag step of the divider between `left` and `right` (two of the fields above). A step
  // that would bring either to the minimum or below is dropped whole; returns whether it applied.
  bool _onDrag(double& left, double& right, double dx) const;
};

// Entries whose name holds `filter` (case-sensitive); all of them for an empty filter.
QList<EntryPtr> filteredEntries(const QList<EntryPtr>& entries, const QString& filter);

enum class ClickModifier { none, control, shift };
// A primary tap on `tapped` among the shown entries: Control toggles, Shift takes the range over
// the shown entries of everything selected and the tap, a plain tap selects only it. Control wins
// over Shift.
void onSelectedChanged(SelectedItems& selection, const QList<EntryPtr>& shown, const EntryPtr& tapped,
                       ClickModifier modifier);

// Remembers the last tap: a second tap on the same entry within the system interval is a
// double-click. Every tap restarts the interval.
class DoubleClickMemory {
 public:
  DoubleClickMemory(qint64 nowMs, qint64 doubleClickMs) : lastClickMs_(nowMs - doubleClickMs - 1000) {}
  bool _checkDoubleClick(const EntryPtr& entry, qint64 nowMs, qint64 doubleClickMs);

 private:
  qint64 lastClickMs_;
  EntryPtr lastClicked_;
};

// The new selection after a key move of `delta` rows over `entries`; anchor the first selected,
// cursor the last. With `extend` the range from the anchor to the target, anchor first.
QList<EntryPtr> navigateSelection(const QList<EntryPtr>& entries, const QList<EntryPtr>& selected, int delta,
                                  bool extend);
// The rows Page Up (`down` false) or Page Down moves from the last selected shown entry, with the
// list scrolled to `offset` in a viewport `viewport` pixels high.
int _pageDelta(const QList<EntryPtr>& shown, const QList<EntryPtr>& selected, double offset, double viewport,
               bool down);
// The offset that brings row `position` into a viewport of `viewport` pixels scrolled to `offset`.
double scrollOffsetToShow(int position, double offset, double viewport);

// A row's texts: the name with no-break spaces and no line breaks (display only), the modified
// time in local time ("yyyy-MM-dd HH:mm:ss" and three spaces, one space for a drive), the size.
QString displayName(const QString& name);
QString modifiedText(const Entry& entry);
QString sizeText(const Entry& entry);

// One breadcrumb: its text (empty for "This PC") and the path it opens.
struct BreadCrumbItem {
  QString text;
  QString path;
  bool thisPC = false;
};
// "This PC" alone for a Windows side at "/", else one item per component; each opens the
// components up to it joined onto "" with the side's rules.
QList<BreadCrumbItem> getPathBreadCrumbItems(const QString& path, bool isWindows);

enum class LocationStatus { bread, pathLocation, fileSearchBar };
// A tap on the location box: breadcrumbs to the path field, anything else back to breadcrumbs.
LocationStatus locationBoxTapped(LocationStatus mode);
// The location field lost the focus: an open search stays, anything else returns to breadcrumbs.
LocationStatus locationFocusLost(LocationStatus mode);

// The Delete and transfer buttons: the transfer colour follows emptiness, enabled follows validity.
struct SelectionButtonState {
  bool enabled = false;  // Delete and transfer act
  bool bright = false;  // the transfer button's full accent colour and white text
};
SelectionButtonState selectionButtonState(const SelectedItems& selection);

}  // namespace kestrine::ui::desktop
