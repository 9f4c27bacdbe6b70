// The "Resolution" submenu of the display menu and the window adjustment that makes the session
// window exactly as large as the remote image in the "original" view style.
#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "common/widgets/toolbar/menu_entries.h"
#include "models/model/peer_info.h"

namespace kestrine::ui {
class StateGlobal;
}
namespace kestrine::ui::model {
class FFI;
}

namespace kestrine::ui::desktop {

// ---- the window frame

// What the frame computation needs of the window, its screen and the canvas.
struct AdjustInput {
  QRectF windowFrame;  // the window with its decoration
  QSizeF viewSize;     // the session view inside it
  double marginWidth = 0, marginHeight = 0;  // the toolbar frame's border and tab bar around the canvas
  double scale = 1;                          // the canvas scale
  QSizeF displaySize;                        // the remote display
  QRectF effectiveScreen;                    // where the window may go
};
// The frame whose view shows the display at the scale, centred on the old frame and kept on the
// screen; none when it would be under 300 on a side or larger than the screen.
std::optional<QRectF> adjustedWindowFrame(const AdjustInput& in);
// The visible frame; from full screen for the menu, cut to the work area the host reports (none
// without a two-number answer).
std::optional<QRectF> effectiveScreenFrame(QRectF visibleFrame, bool forMenu, bool fullscreen,
                                           const std::optional<QList<double>>& workArea);

struct ScreenAdjustorEnv {
  std::function<QWidget*()> view;             // the session view; none: nothing to adjust
  std::function<void()> exitFullscreen;
  std::function<bool()> isFullscreen;
  std::function<int()> remoteTabs;            // the window's remote tabs
  std::function<std::optional<QList<double>>()> workAreaSize{};  // the host's work area; none when absent
  StateGlobal* state = nullptr;
};

class ScreenAdjustor {
 public:
  ScreenAdjustor(model::FFI& ffi, ScreenAdjustorEnv env);
  // "Adjust Window" and a divider when the window can be adjusted.
  toolbar::MenuEntries adjustWindow(bool canBeAdjusted);
  QCoro::Task<bool> isWindowCanBeAdjusted();
  QCoro::Task<void> doAdjustWindow();
  std::optional<bool> isWindowMaximized() const;
  bool isFullscreen() const { return env_.isFullscreen && env_.isFullscreen(); }

 private:
  std::optional<QRectF> frameFor(QSizeF viewSize, bool forMenu) const;
  QPointer<model::FFI> ffi_;
  ScreenAdjustorEnv env_;
};

// ---- the resolution submenu

struct ResolutionFacts {
  int currentDisplay = 0;
  bool keyboard = true;
  QList<model::Resolution> supported;
  std::optional<QSize> original;  // the current display's original size (-1: unknown, 0x0: virtual)
  bool originalSet = false;
  bool isOriginal = false;
  bool virtualDisplay = false;
  std::optional<QRectF> rect;  // the display rectangle, unscaled
  double scale = 1;
  std::optional<QSize> local;  // the local screen
  std::optional<QString> remembered;
};
ResolutionFacts resolutionFacts(model::FFI& ffi, const std::optional<QSize>& local,
                                const std::optional<QString>& remembered);

bool resolutionMenuShown(const ResolutionFacts& f);
// The display rectangle divided by the display's scale, cut to whole pixels.
std::optional<QSize> scaledSize(const ResolutionFacts& f);
QString resolutionGroupValue(const ResolutionFacts& f);
std::optional<QSize> bestFitResolution(const ResolutionFacts& f);
bool isRemoteResolutionFitLocal(const ResolutionFacts& f);
// "WxH", or a width and height typed in; none unless both are whole numbers above 0.
std::optional<QSize> parseResolution(const QString& width, const QString& height);
std::optional<QSize> parseResolutionValue(const QString& value);

// The submenu's state for one open display menu: the local resolution, the two custom inputs and
// the choice remembered per peer and display.
class ResolutionsMenu : public QObject {
  Q_OBJECT
 public:
  ResolutionsMenu(QString peerId, model::FFI& ffi, ScreenAdjustor* adjustor, StateGlobal& state,
                  QObject* parent = nullptr);
  // The "Resolution" submenu, or nothing.
  toolbar::MenuEntries entries();
  void onChanged(const std::optional<QString>& value);
  // `custom`: asked for by the custom entry, which stays the remembered choice.
  QCoro::Task<void> changeResolution(int width, int height, bool custom = false);
  void fetchLocalResolution(QWidget* window);
  ResolutionFacts facts() const;
  QString customWidth, customHeight;  // what the custom inputs hold

 signals:
  void resolutionRequested(int width, int height);

 private:
  QString peerId_;
  QPointer<model::FFI> ffi_;
  ScreenAdjustor* adjustor_;
  StateGlobal& state_;
  std::optional<QSize> local_;
  bool customSeeded_ = false;
};

}  // namespace kestrine::ui::desktop
