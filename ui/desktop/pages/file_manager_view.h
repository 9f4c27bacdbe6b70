// One side of the file manager: title, navigation row with the path bar, the mirrored action row,
// and the file list with its sortable, resizable columns, mouse and key selection, type-to-find and
// rename. The side's FileController holds the listing, sort and selection; the view only shows
// them and calls its operations.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

#include "common/theme.h"
#include "desktop/pages/file_manager_logic.h"
#include "models/file_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QHBoxLayout;

namespace kestrine::ui::utils {
class UiClock;
}
namespace kestrine::ui::address_book {
class HoverTip;
}
namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::desktop {

class TimeoutStringBuffer;
class MenuButton;

// What a side needs of its session, injected so the view is tested without one.
struct FileManagerViewEnv {
  std::function<QCoro::Task<QString>()> platform;  // `session_get_platform` of this side
  std::function<int()> doubleClickTime;  // `get_double_click_time`
  std::function<bool()> peerAllowsRename;  // the peer's version is at least 1.3.0
  std::function<void()> createFolder;  // the new-folder dialog
  std::function<void(QString text)> showLoading;  // the loading dialog of a remote root menu
  std::function<void()> closeLoading;
  // This side's directory read (`FileFetcher.fetchDirectory`).
  std::function<QCoro::Task<FileDirectory>(QString path, bool isLocal, bool showHidden)> fetchDirectory;
  std::function<QString(const QString&)> translate;
  // Opens a path on this side; the controller's `openDirectory` when unset.
  std::function<void(QString path)> openDirectory;
  utils::UiClock* clock = nullptr;  // the system clock when null
  ToolkitTheme theme = ToolkitTheme::light();
};

// The environment of `controller`'s side of the session in `bundle`.
FileManagerViewEnv fileManagerViewEnv(QPointer<model::FFI> bundle, FileController& controller);
// The least width of the "Modified" column in `font`: a whole date and time fits.
double modifiedColumnWidth(const QFont& font);

// The shown (filtered) entries of a side, one row each.
class FileListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  void setEntries(QList<EntryPtr> entries);
  const QList<EntryPtr>& entries() const { return entries_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<EntryPtr> entries_;
};

class FileManagerView;

// The rows: uniform 30 px items, painted by the view's delegate, clicks and keys handed to the view.
inline constexpr std::chrono::milliseconds kFileCellTipDelay{500};

class FileListWidget : public QListView {
  Q_OBJECT
 public:
  FileListWidget(FileManagerView& view, QWidget* parent = nullptr);
  // The tip of the cell under a point of the viewport: the whole name, time or size; empty for none.
  QString tooltipAt(QPoint at) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  FileManagerView& view_;
};

// The 25 px column titles with their sort arrow and the two dividers.
class FileListHeader : public QWidget {
  Q_OBJECT
 public:
  explicit FileListHeader(FileManagerView& view, QWidget* parent = nullptr);
  void relayout();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  FileManagerView& view_;
  QWidget* first_;
  QWidget* second_;
};

class FileManagerView : public QWidget {
  Q_OBJECT
 public:
  FileManagerView(FileController& controller, FileManagerViewEnv env, QWidget* parent = nullptr);
  ~FileManagerView() override;

  bool isLocal() const { return controller_.isLocal; }
  SelectedItems& selectedItems() { return controller_.selectedItems(); }
  FileController& controller() { return controller_; }
  const FileManagerViewEnv& env() const { return env_; }

  // ---- the list
  QList<EntryPtr> _filteredEntries() const;
  void onSearchText(const QString& text);
  const QString& filterText() const { return filter_; }
  FileColumnWidths& widths() { return widths_; }
  void onHeaderTapped(SortBy column);
  void onColumnDrag(int divider, double dx);  // 0 between name and modified, 1 the other
  // A primary tap on a shown row with the modifiers held.
  void onRowTapped(int row, Qt::KeyboardModifiers modifiers);
  // The context menu of a shown row at a global point; false when it has no entries.
  bool onRowMenu(int row, const QPoint& globalPos);
  EntryPtr menuTarget() const { return menuTarget_; }
  QMenu* openMenu() const { return openMenu_; }

  // ---- keys
  // True when the key was one of the list's.
  bool _onFileListKeyEvent(QKeyEvent* event);
  void _moveSelectionByKey(int delta, bool extend);
  int _pageDelta(bool down) const;
  void _openSelectedDirectory();
  void _jumpToEntry(const EntryPtr& entry);
  void onTypeSearch(const QString& text);
  void onTypeNext(const QString& text);

  // ---- the path bar
  LocationStatus locationStatus() const { return mode_; }
  void setLocationStatus(LocationStatus mode);
  void onLocationBoxTapped();
  void onSearchButton();
  void onLocationFocusLost();
  QLineEdit* locationField() const { return field_; }
  QWidget* breadcrumbs() const { return breadRow_; }
  QScrollArea* breadcrumbScroller() const { return breadScroll_; }
  // The root menu's entries: "/" and, for a Windows side, the drives read now.
  QCoro::Task<QMenu*> buildRootMenu();

  // ---- the toolbar
  QWidget* actionRow() const { return actionRow_; }
  QPushButton* transferButton() const { return transfer_; }
  MenuButton* deleteButton() const { return delete_; }
  QMenu* buildMoreMenu();
  void onDelete();
  void onTransfer();

  FileListWidget* list() const { return list_; }
  FileListHeader* header() const { return header_; }
  FileListModel& listModel() { return model_; }
  QLabel* title() const { return title_; }
  QLabel* badge() const { return badge_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void openPath(const QString& path);
  void rebuildList();
  void rebuildBread();
  void rebuildField();
  void updateSelectionButtons();
  void breadCrumbScrollToEnd();
  QCoro::Task<void> loadPlatform();
  QString tr_(const QString& key) const;
  QPixmap icon(const QString& name, int size, std::optional<QColor> color) const;
  MenuButton* toolButton(const QString& iconName, int quarterTurns, const QString& tooltip,
                         std::function<void()> onPressed);

  FileController& controller_;
  FileManagerViewEnv env_;
  QString filter_;
  FileColumnWidths widths_;
  std::unique_ptr<DoubleClickMemory> clicks_;
  std::unique_ptr<TimeoutStringBuffer> typed_;
  QString lastPathShown_;
  QList<EntryPtr> builtEntries_;  // the directory's entries at the last build, for type-to-find
  EntryPtr menuTarget_;
  QPointer<QMenu> openMenu_;
  LocationStatus mode_ = LocationStatus::bread;
  FileListModel model_;

  QLabel* badge_ = nullptr;
  QLabel* title_ = nullptr;
  QStackedWidget* box_ = nullptr;
  QWidget* breadRow_ = nullptr;
  QScrollArea* breadScroll_ = nullptr;
  QHBoxLayout* breadItems_ = nullptr;
  QLineEdit* field_ = nullptr;
  MenuButton* searchButton_ = nullptr;
  QLabel* searchIcon_ = nullptr;
  QWidget* actionRow_ = nullptr;
  MenuButton* delete_ = nullptr;
  QPushButton* transfer_ = nullptr;
  FileListHeader* header_ = nullptr;
  address_book::HoverTip* cellTip_ = nullptr;  // a row cell's whole text
  FileListWidget* list_ = nullptr;
};

}  // namespace kestrine::ui::desktop
