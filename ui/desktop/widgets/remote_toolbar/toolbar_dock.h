// Where the session toolbar is docked: an edge of the window and a fraction along it, kept per
// session in memory, in per-peer options and in two local bounds. Syncs with the stored options can
// be overtaken (by a later sync, a drag or the end of the frame); epochs make the overtaken ones
// drop their result instead of applying it out of order.
#pragma once

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace kestrine::ui::desktop {

enum class ToolbarEdge { top = 0, right = 1, bottom = 2, left = 3 };

QString edgeText(ToolbarEdge edge);
// Anything but "right", "bottom" or "left" is the top edge.
ToolbarEdge parseEdge(const QString& text);
inline bool isHorizontal(ToolbarEdge e) { return e == ToolbarEdge::top || e == ToolbarEdge::bottom; }

struct DockingOptions {
  ToolbarEdge edge = ToolbarEdge::top;
  double fraction = 0.5;
  bool allowMultiEdge = false;
  bool operator==(const DockingOptions&) const = default;
};

// The last applied place of each session (by session-id text) in one UI instance; never pruned.
class DockingCache : public QObject {
  Q_OBJECT
 public:
  std::optional<DockingOptions> find(const QString& session) const;
  void put(const QString& session, DockingOptions options) { places_[session] = options; }

 private:
  std::map<QString, DockingOptions> places_;
};

// Shortest decimal text that reads back as the same value.
QString fractionText(double fraction);
// A number, or the fallback for text that is not one.
double parseNumber(const QString& text, double fallback);
// Clamps into [lo, hi]; crossed bounds (or bounds that are not numbers) fall back to [0, 1].
double clampFraction(double value, double lo, double hi);

std::pair<double, double> fractionBoundsForEdge(ToolbarEdge edge, double dragLeft, double dragRight);
QString toolbarRawFraction(bool multiEdge, ToolbarEdge edge, const QString& frac, const QString& dragX);
QSizeF toolbarSizeForEdge(ToolbarEdge edge, std::optional<QSizeF> size);
QPointF toolbarOffsetForEdge(ToolbarEdge edge, QSizeF window, QSizeF toolbar, double fraction);
double fractionForAlignedDrag(double p, double g, double lo, double length, double hi, double toolbarLength);
double dragGrabOffsetForEdge(ToolbarEdge edge, std::optional<double> grabAlong, QSizeF startSize);
// The preview edge counts 50 pixels nearer; ties go to the earlier edge (top, right, bottom, left).
ToolbarEdge nearestToolbarEdge(QPointF p, QSizeF window, ToolbarEdge previewEdge, bool multiEdge,
                               ToolbarEdge appliedEdge);

// What the dock needs of the session and the product's options.
class DockEnv {
 public:
  virtual ~DockEnv() = default;
  virtual QCoro::Task<std::optional<QString>> sessionOption(QString key) = 0;
  virtual void setSessionOption(const QString& key, const QString& value) = 0;  // not awaited
  virtual QString localOption(const QString& key) = 0;
  virtual void setLocalOption(const QString& key, const QString& value) = 0;  // not awaited
  virtual bool multiEdge() = 0;  // local bool option "allow-multi-edge-toolbar-dock"
  virtual bool peerInfoReceived() = 0;
  // Runs the callback after the window's next redraw.
  virtual void afterNextRedraw(std::function<void()> callback) = 0;
};

class ToolbarDockModel : public QObject {
  Q_OBJECT
 public:
  ToolbarDockModel(DockEnv& env, DockingCache& cache, QString sessionKey, QObject* parent = nullptr);
  ~ToolbarDockModel() override;

  ToolbarEdge edge() const { return edge_; }
  double fraction() const { return fraction_; }
  bool allowMultiEdge() const { return allowMultiEdge_; }
  bool dockingReady() const { return dockingReady_; }
  bool dragging() const { return dragging_; }
  bool syncPending() const { return syncPending_; }
  std::optional<ToolbarEdge> previewEdge() const { return previewEdge_; }
  std::optional<double> previewFraction() const { return previewFraction_; }
  std::optional<QSizeF> toolbarSize() const { return toolbarSize_; }
  double dragLeft() const { return dragLeft_; }
  double dragRight() const { return dragRight_; }

  // The frame's start: applies a usable cached place at once; true when the first sync must force.
  bool start();
  // The handle's start: reads the drag bounds, writing back the defaults of those that do not parse.
  void loadDragBounds();
  QCoro::Task<void> syncDockingOptions(bool force);
  void deferDockingOptionsSync();
  void syncDockingOptionsAfterDragIfNeeded();
  void markToolbarDragEpoch() { ++dragEpoch_; }
  // Raises the sync epoch, so a sync under way drops its result.
  void dispose();
  // Stores a measured toolbar size; false when it was the same.
  bool setToolbarSize(QSizeF size);

  void pressAt(QPointF p) { pointerDown_ = p; }
  void dragStart(QSizeF window);
  void dragUpdate(QPointF p, QSizeF window);
  void dragEnd();

 signals:
  void changed();

 private:
  static QCoro::Task<void> syncWork(QPointer<ToolbarDockModel> self, bool force);
  void ensureDragGrabOffset(QPointF p, QSizeF window);
  void resetDragTracking();
  void apply(ToolbarEdge edge, double fraction, bool multiEdge);

  DockEnv& env_;
  DockingCache& cache_;
  QString sessionKey_;
  ToolbarEdge edge_ = ToolbarEdge::top;
  double fraction_ = 0.5;
  bool allowMultiEdge_ = false;
  bool dockingReady_ = false;
  bool dragging_ = false;
  bool syncPending_ = false;
  bool disposed_ = false;
  quint64 syncEpoch_ = 0;
  quint64 dragEpoch_ = 0;
  std::optional<ToolbarEdge> previewEdge_;
  std::optional<double> previewFraction_;
  std::optional<QSizeF> toolbarSize_;
  // The handle's drag state.
  double dragLeft_ = 0.0, dragRight_ = 1.0;
  std::optional<QPointF> pointerDown_, grabOffset_;
  std::optional<double> grabAlong_;
  std::optional<QSizeF> startSize_;
};

}  // namespace kestrine::ui::desktop
