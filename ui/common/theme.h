// The look of a window: a light and a dark theme (palette and style sheet set on each top-level
// window, never on the application all windows share), the product's own colours, the dialog
// insets and the theme mode kept in the local option "theme".
#pragma once

#include <QColor>
#include <QList>
#include <QMargins>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrine::ui {

class OptionHelpers;
class PlatformFFI;

enum class ThemeMode { light, dark, system };
QString themeModeName(ThemeMode mode);  // "light", "dark", "system"

// The product's own colours, one value per theme.
struct ColorThemeExtension {
  QColor windowBorderColor, comboBorderColor, toolbarBorderColor, groupSelectionColor, dragGripColor,
      toolbarFallbackColor, errorBannerColor, ownUserColor, toastBackgroundColor, toastTextColor,
      toolbarDividerColor;

  static ColorThemeExtension light();
  static ColorThemeExtension dark();
};

// The tab bar's colours.
struct TabbarTheme {
  QColor selectedTabIconColor, unselectedTabIconColor, selectedTextColor, unselectedTextColor, selectedIconColor,
      unselectedIconColor, dividerColor, hoverColor, closeHoverColor, selectedTabBackgroundColor;
  static TabbarTheme light();
  static TabbarTheme dark();
};

// The toolkit theme: the values that identify the look, and what Qt makes of them.
struct ToolkitTheme {
  bool dark = false;
  QColor accent, windowBackground, dialogBackground, card, hover, error, text, titleLarge;
  QColor scrollThumb, scrollThumbHover, scrollThumbPressed;
  QColor link;  // links in text, readable on the theme's backgrounds

  static ToolkitTheme light();
  static ToolkitTheme darkTheme();
  QPalette palette() const;
  QString styleSheet(const ColorThemeExtension& colors) const;
};

// Text sizes, set on a widget with the dynamic property "textStyle".
inline constexpr int kTitleLargeSize = 19, kTitleSmallSize = 14, kBodySize = 14, kBodySmallSize = 12,
                     kLabelLargeSize = 16;

// Dialog insets (left, top, right, bottom).
inline const QMargins dialogTitlePadding{24, 24, 24, 0};
inline QMargins dialogContentPadding(bool hasActions) { return {24, 24, 24, hasActions ? 20 : 24}; }
inline const QMargins dialogActionsPadding{24, 0, 24, 20};
inline const QMargins dialogButtonPadding{24, 0, 0, 0};

// The theme of one UI instance.
class MyTheme {
 public:
  struct Platform {
    // Whether the system appearance is dark (Qt 6.4 cannot tell; see system()).
    std::function<bool()> systemIsDark;
    // The host channel's "setWindowTheme"; nothing when the host has no channel.
    std::function<QCoro::Task<void>(QString)> setWindowTheme;
    // Calls back when the system appearance may have changed, for as long as the returned
    // object lives; nothing when unset.
    std::function<std::unique_ptr<QObject>(std::function<void()>)> watchSystem;
    // KESTRINE_SYSTEM_THEME ("dark"/"light") when set, else the platform palette's brightness,
    // watched through the application's palette and theme changes.
    static Platform system();
  };

  MyTheme(PlatformFFI& ffi, OptionHelpers& options, bool mainWindow, Platform platform);

  // From the local option "theme": "light" or "dark", anything else system.
  ThemeMode getThemeModePreference();
  // The preference, with system resolved by the platform's brightness.
  ThemeMode currentThemeMode();
  // The mode this window shows now (light or dark).
  ThemeMode windowMode();
  // Switches this window; the main window also stores the mode and tells the core and the host.
  QCoro::Task<void> changeDarkMode(ThemeMode mode);
  // Tells the host the stored preference, unless it follows the system.
  QCoro::Task<void> updateSystemWindowTheme();
  // The system appearance changed: a window following the system switches, applies the native
  // window theme and, in the main window, tells the core ("main_change_theme").
  void onSystemAppearanceChanged();

  // Gives a top-level window this instance's look and keeps it following the mode.
  void attach(QWidget* window);
  const ColorThemeExtension& color();
  const TabbarTheme& tabbar();
  const ToolkitTheme& toolkit();
  // The large-title colour at 60 % opacity for a disabled text; nothing when enabled.
  std::optional<QColor> disabledTextColor(bool enabled);

 private:
  void applyAll();
  void apply(QWidget* window);

  PlatformFFI& ffi_;
  OptionHelpers& options_;
  bool mainWindow_;
  Platform platform_;
  std::optional<ThemeMode> mode_;  // this window's toolkit mode; read from the preference on first use
  std::optional<bool> systemDark_;  // the system appearance last followed
  std::unique_ptr<QObject> systemWatch_;
  QList<QPointer<QWidget>> windows_;
  const ToolkitTheme lightToolkit_ = ToolkitTheme::light(), darkToolkit_ = ToolkitTheme::darkTheme();
  const ColorThemeExtension lightColors_ = ColorThemeExtension::light(), darkColors_ = ColorThemeExtension::dark();
  const TabbarTheme lightTabbar_ = TabbarTheme::light(), darkTabbar_ = TabbarTheme::dark();
};

// A vector icon painted in one colour (source-in over the icon's own alpha), or as drawn without one.
QPixmap svgColor(const QByteArray& svg, const QSize& size, const std::optional<QColor>& color);

// Rich text draws its links in the application's link colour, which no window's theme reaches:
// each link names its own. The theme's link colour for the text colour a widget has (light text:
// the dark theme's), and a link in it.
QColor themeLinkColor(const QWidget& widget);
QString themeLinkHtml(const QString& href, const QString& text, const QColor& colour);

}  // namespace kestrine::ui
