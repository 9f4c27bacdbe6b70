#include "common/theme.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>

#include "utils/option_helpers.h"
#include "utils/native_model.h"

Q_LOGGING_CATEGORY(lcTheme, "kestrine.ui.theme")

namespace kestrine::ui {

namespace {

QColor argb(QRgb v) { return QColor::fromRgba(v); }

QString css(const QColor& c) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The grey scale the scroll-bar thumbs take their shades from.
constexpr QRgb kGrey100 = 0xFFF5F5F5, kGrey300 = 0xFFE0E0E0, kGrey500 = 0xFF9E9E9E, kGrey700 = 0xFF616161,
               kGrey900 = 0xFF212121;

}  // namespace

QString themeModeName(ThemeMode mode) {
  switch (mode) {
    case ThemeMode::light:
      return QStringLiteral("light");
    case ThemeMode::dark:
      return QStringLiteral("dark");
    case ThemeMode::system:
      break;
  }
  return QStringLiteral("system");
}

ColorThemeExtension ColorThemeExtension::light() {
  return {argb(0xFFCCCCCC), argb(0xFFBBBBBB), argb(0x42000000), argb(0xFFE5E5E5), argb(0xFF424242), argb(0xFF000000),
          argb(0xFFFDEEEB), argb(0xFF4CAF50), QColor(0, 0, 0, 153),  argb(0xFFFFFFFF), argb(0x61000000)};
}

ColorThemeExtension ColorThemeExtension::dark() {
  return {argb(0xFF555555), argb(0xFFE5E5E5), argb(0x3DFFFFFF), argb(0xFF3F3F3F),      argb(0xFF9E9E9E), argb(0xFF9E9E9E),
          argb(0xFF470F2D), argb(0xFF69F0AE), QColor(255, 255, 255, 153), argb(0xFF000000), argb(0x62FFFFFF)};
}

TabbarTheme TabbarTheme::light() {
  return {argb(0xFF0071FF), argb(0xFFA2CBF1), argb(0xFF000000), argb(0xFF707070), argb(0xFF1A1A1A),
          argb(0xFF606060), argb(0xFFEEEEEE), QColor(255, 255, 255, 138), argb(0xFFFFFFFF), QColor(255, 255, 255, 138)};
}

TabbarTheme TabbarTheme::dark() {
  return {argb(0xFF0071FF), argb(0xFF1E4162), argb(0xFFFFFFFF), argb(0xFFC0C0C0), argb(0xFFC0C0C0),
          argb(0xFFFFFFFF), argb(0xFF404040), QColor(0, 0, 0, 66), argb(0xFF000000), QColor(0, 0, 0, 66)};
}

ToolkitTheme ToolkitTheme::light() {
  ToolkitTheme t;
  t.dark = false;
  t.accent = argb(0xFF0071FF);
  t.windowBackground = t.dialogBackground = argb(0xFFFFFFFF);
  t.card = argb(0xFFEFEFF2);
  t.hover = argb(0xFFE0E0E0);
  t.error = argb(0xFFB00020);
  t.text = argb(0xDD000000);
  t.titleLarge = argb(0xDD000000);
  t.scrollThumb = argb(kGrey500);
  t.scrollThumbHover = argb(kGrey700);
  t.scrollThumbPressed = argb(kGrey900);
  t.link = argb(0xFF0060D0);
  return t;
}

ToolkitTheme ToolkitTheme::darkTheme() {
  ToolkitTheme t;
  t.dark = true;
  t.accent = argb(0xFF0071FF);
  t.windowBackground = t.dialogBackground = argb(0xFF18191E);
  t.card = argb(0xFF24252B);
  t.hover = argb(0xFF2D2E35);
  t.error = argb(0xFFCF6679);
  t.text = argb(0xFFFFFFFF);
  t.titleLarge = argb(0xFFFFFFFF);
  t.scrollThumb = argb(kGrey500);
  t.scrollThumbHover = argb(kGrey300);
  t.scrollThumbPressed = argb(kGrey100);
  t.link = argb(0xFF5AA9FF);  // about 7:1 on the window and 6:1 on cards
  return t;
}

QPalette ToolkitTheme::palette() const {
  QPalette p;
  p.setColor(QPalette::Window, windowBackground);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, card);
  p.setColor(QPalette::AlternateBase, hover);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, card);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, argb(0xFFFFFFFF));
  p.setColor(QPalette::Link, link);
  p.setColor(QPalette::ToolTipBase, card);
  p.setColor(QPalette::ToolTipText, text);
  QColor placeholder = text;
  placeholder.setAlpha(120);
  p.setColor(QPalette::PlaceholderText, placeholder);
  QColor disabled = titleLarge;
  disabled.setAlpha(153);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, disabled);
  }
  return p;
}

QString ToolkitTheme::styleSheet(const ColorThemeExtension& colors) const {
  const QString s = QStringLiteral(R"(
QWidget { background-color: %1; color: %2; font-size: %14px; }
QDialog { background-color: %3; }
QLineEdit, QTextEdit, QPlainTextEdit, QSpinBox, QComboBox, QListView, QListWidget, QTreeView {
  background-color: %4; border: none; border-radius: 8px; padding: 4px 8px; }
QComboBox { border: 1px solid %5; }
QComboBox:disabled { border-color: transparent; }
QPushButton { background-color: %6; color: #ffffff; border: none; border-radius: 8px; padding: 6px 16px; }
QPushButton:hover { background-color: %7; }
QPushButton:disabled { background-color: %4; color: %8; }
QPushButton[buttonStyle="outlined"] { background-color: transparent; color: %6; border: 1px solid %6; }
QPushButton[buttonStyle="text"], QPushButton:flat { background-color: transparent; color: %6; border-radius: 18px; }
QPushButton[buttonStyle="text"]:hover, QPushButton:flat:hover { background-color: %9; }
QMenu { background-color: %4; border: 1px solid %5; border-radius: 8px; padding: 4px; }
QMenu::item:selected { background-color: %9; border-radius: 5px; }
QMenu::item:disabled { color: %8; }
QMenu::item:disabled:selected { background-color: transparent; }
QListView::item, QListWidget::item, QTreeView::item { border-radius: 5px; padding: 4px; }
QListView::item:hover, QListWidget::item:hover { background-color: %9; }
QListView::item:selected, QListWidget::item:selected { background-color: %6; color: #ffffff; }
QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px; border: 2px solid %8; background: transparent; }
QCheckBox::indicator { border-radius: 5px; }
QRadioButton::indicator { border-radius: 9px; }
QCheckBox::indicator:checked, QRadioButton::indicator:checked { background-color: %6; border-color: %6; }
QCheckBox::indicator:checked { image: url(:/kestrine/theme/check.svg); }
QCheckBox:disabled, QRadioButton:disabled, QLabel:disabled { color: %8; }
QCheckBox::indicator:checked:disabled, QRadioButton::indicator:checked:disabled { background-color: %8; border-color: %8; }
QToolTip { background-color: %4; color: %2; border: none; }
QScrollBar:vertical { width: 14px; background: transparent; margin: 0; }
QScrollBar:horizontal { height: 14px; background: transparent; margin: 0; }
QScrollBar::handle { background-color: %10; border-radius: 3px; margin: 4px; min-height: 24px; min-width: 24px; }
QScrollBar::handle:hover { background-color: %11; }
QScrollBar::handle:pressed { background-color: %12; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
*[textStyle="titleLarge"] { font-size: %13px; color: %15; }
*[textStyle="titleSmall"] { font-size: %16px; }
*[textStyle="bodySmall"] { font-size: %17px; }
*[textStyle="labelLarge"] { font-size: %18px; }
*[textStyle="error"] { color: %19; }
*[surface="errorBanner"] { background-color: %20; border-radius: 8px; padding: 8px; }
)");
  QColor disabledText = titleLarge;
  disabledText.setAlpha(153);
  return s.arg(css(windowBackground), css(text), css(dialogBackground), css(card), css(colors.comboBorderColor),
               css(accent), css(accent.lighter(115)), css(disabledText), css(hover))
      .arg(css(scrollThumb), css(scrollThumbHover), css(scrollThumbPressed), QString::number(kTitleLargeSize),
           QString::number(kBodySize), css(titleLarge), QString::number(kTitleSmallSize),
           QString::number(kBodySmallSize), QString::number(kLabelLargeSize))
      .arg(css(error), css(colors.errorBannerColor)) +
         // The drop-down's arrow is a chevron inside its rounded frame, not the style's own square
         // button drawn over the frame's right end.
         QStringLiteral("QComboBox { padding-right: 28px; }\n"
                        "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; "
                        "width: 28px; border: none; background: transparent; }\n"
                        "QComboBox::down-arrow { image: url(:/kestrine/theme/chevron_down_%1.svg); width: 12px; height: 12px; }\n"
                        "QComboBox::down-arrow:disabled { image: url(:/kestrine/theme/chevron_down_disabled.svg); }\n")
             .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

namespace {

// The application's palette and theme changes, which is how a system appearance change reaches Qt.
class SystemAppearanceWatch : public QObject {
 public:
  explicit SystemAppearanceWatch(std::function<void()> changed) : changed_(std::move(changed)) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
      changed_();
    return false;
  }

 private:
  std::function<void()> changed_;
};

}  // namespace

MyTheme::Platform MyTheme::Platform::system() {
  Platform p;
  p.systemIsDark = [] {
    const QByteArray forced = qgetenv("KESTRINE_SYSTEM_THEME").trimmed().toLower();
    if (forced == "dark") return true;
    if (forced == "light") return false;
    // Read only: the application palette is never written, so it still shows the platform's.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
  };
  p.setWindowTheme = [](QString theme) -> QCoro::Task<void> {
    qCInfo(lcTheme).noquote() << QStringLiteral("setWindowTheme ") + theme;
    co_return;
  };
  p.watchSystem = [](std::function<void()> changed) -> std::unique_ptr<QObject> {
    return std::make_unique<SystemAppearanceWatch>(std::move(changed));
  };
  return p;
}

MyTheme::MyTheme(PlatformFFI& ffi, OptionHelpers& options, bool mainWindow, Platform platform)
    : ffi_(ffi), options_(options), mainWindow_(mainWindow), platform_(std::move(platform)) {
  if (platform_.systemIsDark) systemDark_ = platform_.systemIsDark();
  if (platform_.watchSystem) systemWatch_ = platform_.watchSystem([this] { onSystemAppearanceChanged(); });
}

void MyTheme::onSystemAppearanceChanged() {
  if (!platform_.systemIsDark || !ffi_.isBound()) return;
  const bool dark = platform_.systemIsDark();
  if (systemDark_ == dark) return;
  systemDark_ = dark;
  if (getThemeModePreference() != ThemeMode::system) return;
  mode_ = ThemeMode::system;
  applyAll();
  [](MyTheme* theme, bool main, PlatformFFI* ffi, QString mode) -> QCoro::Task<void> {
    try {
      auto native = theme->updateSystemWindowTheme();
      co_await std::move(native);
      if (main && ffi->isBound()) {
        auto tell = ffi->bind().mainChangeTheme(mode);
        co_await std::move(tell);
      }
    } catch (const std::exception& e) {
      qCWarning(lcTheme) << "following the system appearance:" << e.what();
    }
  }(this, mainWindow_, &ffi_, dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

ThemeMode MyTheme::getThemeModePreference() {
  const QString stored = ffi_.bind().mainGetLocalOption(QStringLiteral("theme"));
  if (stored == QStringLiteral("light")) return ThemeMode::light;
  if (stored == QStringLiteral("dark")) return ThemeMode::dark;
  return ThemeMode::system;
}

ThemeMode MyTheme::currentThemeMode() {
  const ThemeMode preference = getThemeModePreference();
  if (preference != ThemeMode::system) return preference;
  return platform_.systemIsDark && platform_.systemIsDark() ? ThemeMode::dark : ThemeMode::light;
}

ThemeMode MyTheme::windowMode() {
  // The window starts in the current mode (read once); a switch of its own changes it.
  if (!mode_) mode_ = currentThemeMode();
  if (*mode_ != ThemeMode::system) return *mode_;
  return platform_.systemIsDark && platform_.systemIsDark() ? ThemeMode::dark : ThemeMode::light;
}

QCoro::Task<void> MyTheme::changeDarkMode(ThemeMode mode) {
  const std::optional<ThemeMode> before = mode_;
  mode_ = mode;
  applyAll();
  if (!mainWindow_) co_return;
  const QString stored = mode == ThemeMode::system ? options_.defaultOptionTheme() : themeModeName(mode);
  try {
    auto store = ffi_.bind().mainSetLocalOption(QStringLiteral("theme"), stored);
    co_await std::move(store);
  } catch (const std::exception&) {
    // The store failed: the windows go back to the theme the file still holds, and the caller
    // hears why.
    mode_ = before;
    applyAll();
    throw;
  }
  auto tellCore = ffi_.bind().mainChangeTheme(themeModeName(mode));
  co_await std::move(tellCore);
  auto tellHost = updateSystemWindowTheme();
  co_await std::move(tellHost);
}

QCoro::Task<void> MyTheme::updateSystemWindowTheme() {
  const ThemeMode preference = getThemeModePreference();
  if (preference == ThemeMode::system || !platform_.setWindowTheme) co_return;
  auto send = platform_.setWindowTheme(themeModeName(preference));
  co_await std::move(send);
}

const ToolkitTheme& MyTheme::toolkit() {
  return windowMode() == ThemeMode::dark ? darkToolkit_ : lightToolkit_;
}

const ColorThemeExtension& MyTheme::color() {
  return windowMode() == ThemeMode::dark ? darkColors_ : lightColors_;
}

const TabbarTheme& MyTheme::tabbar() {
  return windowMode() == ThemeMode::dark ? darkTabbar_ : lightTabbar_;
}

std::optional<QColor> MyTheme::disabledTextColor(bool enabled) {
  if (enabled) return std::nullopt;
  QColor c = toolkit().titleLarge;
  if (!c.isValid()) return std::nullopt;
  c.setAlpha(153);
  return c;
}

void MyTheme::attach(QWidget* window) {
  windows_.removeAll(nullptr);
  if (!windows_.contains(window)) windows_.append(window);
  apply(window);
}

void MyTheme::applyAll() {
  windows_.removeAll(nullptr);
  for (const QPointer<QWidget>& w : windows_) apply(w);
}

void MyTheme::apply(QWidget* window) {
  const ToolkitTheme& t = toolkit();
  window->setPalette(t.palette());
  window->setStyleSheet(t.styleSheet(color()));
}

QColor themeLinkColor(const QWidget& widget) {
  const bool lightText = widget.palette().color(QPalette::WindowText).lightnessF() > 0.5;
  return lightText ? ToolkitTheme::darkTheme().link : ToolkitTheme::light().link;
}

QString themeLinkHtml(const QString& href, const QString& text, const QColor& colour) {
  return QStringLiteral("<a href=\"%1\" style=\"color: %2;\">%3</a>")
      .arg(href.toHtmlEscaped(), colour.name(QColor::HexRgb), text.toHtmlEscaped());
}

QPixmap svgColor(const QByteArray& svg, const QSize& size, const std::optional<QColor>& color) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) return pixmap;
  QPainter painter(&pixmap);
  renderer.render(&painter);
  if (color) {
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), *color);
  }
  return pixmap;
}

}  // namespace kestrine::ui
