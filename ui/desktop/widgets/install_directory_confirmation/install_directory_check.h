// Whether a folder may take the installation: the not-empty warning under the path field, and the
// question asked before installing into a folder that already holds files.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

#include <tl/expected.hpp>

namespace kestrine::bridge {
class KestrineImpl;
}
namespace kestrine::ui {
class OverlayDialogManager;
}

namespace kestrine::ui::desktop {

inline constexpr const char* kInstallDirectoryNotEmptyTip = "install-directory-not-empty-tip";
inline constexpr const char* kInspectDirectoryFailedLog = "Failed to inspect installation directory: ";

// Whether `path` and `other` name the same place once separators and "." and ".." are normalised.
bool sameInstallPath(const QString& path, const QString& other);

// True when `path` is a folder with at least one entry (links not followed); a missing folder, an
// empty one and a path that is no folder need no warning. Reinstalling into the current
// installation (`installed` and `path` same as `currentInstallPath`) needs none either. A folder
// that cannot be listed gives the file-system error's text.
tl::expected<bool, QString> needsDirectoryWarningFor(const QString& path, bool installed, const QString& currentInstallPath);

// The same, with the installed flag and the current installation path asked of the core.
tl::expected<bool, QString> _needsDirectoryWarning(bridge::KestrineImpl& core, const QString& path);

// What the confirmation needs of the page that asks.
class InstallDirectoryHost {
 public:
  virtual ~InstallDirectoryHost() = default;
  virtual bool mounted() const = 0;
  virtual tl::expected<bool, QString> needsDirectoryWarning(const QString& path) = 0;
  // The Warning (Cancel / Continue) or Error (OK) dialog; true only for Continue.
  virtual QCoro::Task<bool> showDirectoryDialog(QString message, bool isError) = 0;
  virtual QString translate(const QString& text) = 0;
};

// Whether the installation into `path` may go on: yes without a warning, else the user's answer;
// a folder that cannot be inspected shows its error and answers no.
QCoro::Task<bool> confirmInstallDirectory(InstallDirectoryHost& page, QString path);

// The standard modal dialog titled "Error" (one "OK") or "Warning" ("Cancel", "Continue") with the
// message as selectable text; true only for "Continue".
QCoro::Task<bool> _showDirectoryDialog(OverlayDialogManager& dialogs, QString message, bool isError);

// The line under the path field: the not-empty tip in dark orange, or the check's error in the
// error colour; nothing otherwise. Each distinct path is checked once.
class InstallDirectoryWarning : public QLabel {
 public:
  using Check = std::function<tl::expected<bool, QString>(const QString& path)>;
  InstallDirectoryWarning(Check check, std::function<QString(const QString&)> translate, QColor errorColor,
                          QWidget* parent = nullptr);
  void setPath(const QString& path);
  const QString& path() const { return path_; }
  int checks() const { return checks_; }
  QColor shownColor() const { return color_; }

 private:
  Check check_;
  std::function<QString(const QString&)> translate_;
  QColor errorColor_;
  QColor color_;
  QString path_;
  bool checked_ = false;
  int checks_ = 0;
};

inline const QColor kDirectoryWarningColor{0xFF, 0x8C, 0x00};  // dark orange

}  // namespace kestrine::ui::desktop
