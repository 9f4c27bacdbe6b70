#include "desktop/widgets/install_directory_confirmation/install_directory_check.h"

#include <QDir>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>

#include "common/overlay_dialogs.h"
#include "common/theme.h"
#include "generated_bridge/kestrine_impl.h"

namespace kestrine::ui::desktop {

Q_LOGGING_CATEGORY(lcInstallDirectory, "kestrine.install")

namespace fs = std::filesystem;

bool sameInstallPath(const QString& path, const QString& other) {
  if (path.isEmpty() || other.isEmpty()) return path == other;
  return QDir::cleanPath(QDir::fromNativeSeparators(path)) == QDir::cleanPath(QDir::fromNativeSeparators(other));
}

tl::expected<bool, QString> needsDirectoryWarningFor(const QString& path, bool installed,
                                                     const QString& currentInstallPath) {
  if (installed && sameInstallPath(path, currentInstallPath)) return false;
  if (path.isEmpty()) return false;
  const fs::path p(path.toStdString());
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  if (st.type() == fs::file_type::not_found) return false;
  if (ec) return tl::make_unexpected(QStringLiteral("%1: %2").arg(QString::fromStdString(ec.message()), path));
  if (!fs::is_directory(st)) return false;
  // One entry is enough; entries are not followed, so a dangling link counts as a file.
  fs::directory_iterator it(p, ec);
  if (ec) return tl::make_unexpected(QStringLiteral("%1: %2").arg(QString::fromStdString(ec.message()), path));
  return it != fs::directory_iterator();
}

tl::expected<bool, QString> _needsDirectoryWarning(bridge::KestrineImpl& core, const QString& path) {
  bool installed = false;
  QString current;
  try {
    installed = core.mainIsInstalled();
    if (installed) current = core.installInstallPath();
  } catch (const std::exception& e) {
    // Unknown means not installed: the folder itself decides.
    qCDebug(lcInstallDirectory) << "installation state unknown:" << e.what();
    installed = false;
  }
  return needsDirectoryWarningFor(path, installed, current);
}

QCoro::Task<bool> confirmInstallDirectory(InstallDirectoryHost& page, QString path) {
  const tl::expected<bool, QString> needs = page.needsDirectoryWarning(path);
  if (!page.mounted()) co_return false;
  if (!needs) {
    qCDebug(lcInstallDirectory).noquote() << kInspectDirectoryFailedLog + needs.error();
    auto shown = page.showDirectoryDialog(needs.error(), true);
    co_await std::move(shown);
    co_return false;
  }
  if (!*needs) co_return true;
  auto asked = page.showDirectoryDialog(page.translate(QString::fromLatin1(kInstallDirectoryNotEmptyTip)) +
                                            QLatin1Char('\n') + path,
                                        false);
  co_return co_await std::move(asked);
}

QCoro::Task<bool> _showDirectoryDialog(OverlayDialogManager& dialogs, QString message, bool isError) {
  auto shown = dialogs.show([&dialogs, message, isError](DialogClose close, QWidget*) -> QWidget* {
    auto* content = new QLabel(message);
    content->setObjectName(QStringLiteral("directoryDialogText"));
    content->setTextFormat(Qt::PlainText);
    content->setWordWrap(true);
    content->setTextInteractionFlags(Qt::TextSelectableByMouse);
    const auto no = [close] { close(QVariant(false)); };
    const auto yes = [close] { close(QVariant(true)); };
    CustomAlertDialog::Options frame;
    frame.title = dialogs.translate(isError ? QStringLiteral("Error") : QStringLiteral("Warning"));
    frame.content = content;
    if (isError) {
      QPushButton* ok = dialogButton(dialogs, QStringLiteral("OK"), no);
      ok->setObjectName(QStringLiteral("directoryDialogOk"));
      frame.actions = {ok};
      frame.onSubmit = no;
    } else {
      QPushButton* cancel = dialogButton(dialogs, QStringLiteral("Cancel"), no, true);
      cancel->setObjectName(QStringLiteral("directoryDialogCancel"));
      QPushButton* go = dialogButton(dialogs, QStringLiteral("Continue"), yes);
      go->setObjectName(QStringLiteral("directoryDialogContinue"));
      frame.actions = {cancel, go};
      frame.onSubmit = yes;
    }
    frame.onCancel = no;
    return new CustomAlertDialog(std::move(frame));
  });
  const QVariant answer = co_await std::move(shown);
  co_return answer.isValid() && answer.toBool();
}

InstallDirectoryWarning::InstallDirectoryWarning(Check check, std::function<QString(const QString&)> translate,
                                                 QColor errorColor, QWidget* parent)
    : QLabel(parent), check_(std::move(check)), translate_(std::move(translate)), errorColor_(errorColor) {
  setObjectName(QStringLiteral("installDirectoryWarning"));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  hide();
}

void InstallDirectoryWarning::setPath(const QString& path) {
  if (checked_ && path == path_) return;
  checked_ = true;
  path_ = path;
  ++checks_;
  const tl::expected<bool, QString> needs = check_ ? check_(path) : tl::expected<bool, QString>(false);
  if (!needs) {
    color_ = errorColor_;
    setText(translate_(QStringLiteral("Error")) + QStringLiteral(": ") + needs.error());
  } else if (*needs) {
    color_ = kDirectoryWarningColor;
    setText(translate_(QString::fromLatin1(kInstallDirectoryNotEmptyTip)));
  } else {
    setText(QString());
  }
  // A style sheet, since the window's own sheet would win over a palette.
  setStyleSheet(text().isEmpty() ? QString() : QStringLiteral("color: %1;").arg(color_.name()));
  setVisible(!text().isEmpty());
}

}  // namespace kestrine::ui::desktop
