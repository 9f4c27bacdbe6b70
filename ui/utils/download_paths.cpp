#include "utils/download_paths.h"

#include <QRegularExpression>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace kestrine::ui::utils {

namespace {

// A path split in one style: whether it starts at a separator, and its components without the
// empty and "." ones (as a path library normalises them).
struct Split {
  bool absolute = false;
  QStringList parts;
};

Split split(const QString& path, bool windows) {
  static const QRegularExpression windowsSeparators(QStringLiteral("[\\\\/]"));
  Split s;
  const QStringList raw = windows ? path.split(windowsSeparators) : path.split(QLatin1Char('/'));
  s.absolute = !path.isEmpty() && (path.front() == QLatin1Char('/') || (windows && path.front() == QLatin1Char('\\')));
  for (const QString& part : raw) {
    if (part.isEmpty() || part == QLatin1String(".")) continue;
    s.parts.append(part);
  }
  return s;
}

bool samePart(const QString& a, const QString& b, bool windows) {
  return a.compare(b, windows ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

}  // namespace

bool DownloadPaths::validName(const QString& name, bool localIsWindows) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  if (name.contains(QChar(0)) || name.contains(QLatin1Char('/'))) return false;
  if (!localIsWindows) return true;
  static const QString forbidden = QStringLiteral("<>:\"\\|?*");
  for (const QChar c : name) {
    if (forbidden.contains(c)) return false;
  }
  return !name.endsWith(QLatin1Char('.')) && !name.endsWith(QLatin1Char(' '));
}

tl::expected<QString, QString> DownloadPaths::mapDirectory(const QString& remoteRoot, const QString& remoteDir,
                                                           const QString& localRoot, bool localIsWindows,
                                                           bool remoteIsWindows) {
  const auto reject = [&] { return tl::unexpected(QLatin1String(kInvalidDownloadDirectory) + remoteDir); };
  if (remoteDir.contains(QChar(0))) return reject();
  const Split dir = split(remoteDir, remoteIsWindows);
  if (dir.parts.contains(QLatin1String(".."))) return reject();
  const Split root = split(remoteRoot, remoteIsWindows);
  if (root.parts.contains(QLatin1String("..")) || root.absolute != dir.absolute) return reject();
  if (dir.parts.size() < root.parts.size()) return reject();
  for (qsizetype i = 0; i < root.parts.size(); ++i) {
    if (!samePart(root.parts[i], dir.parts[i], remoteIsWindows)) return reject();
  }
  const QStringList relative = dir.parts.mid(root.parts.size());
  if (relative.isEmpty()) return localRoot;
  for (const QString& part : relative) {
    if (!validName(part, localIsWindows)) return reject();
  }
  const QChar separator = localIsWindows ? QLatin1Char('\\') : QLatin1Char('/');
  QString out = localRoot;
  const bool endsWithSeparator =
      out.endsWith(separator) || (localIsWindows && out.endsWith(QLatin1Char('/')));
  if (!out.isEmpty() && !endsWithSeparator) out += separator;
  return out + relative.join(separator);
}

tl::expected<void, QString> DownloadPaths::ensureNoLinks(const QString& root, const QString& dir) {
  namespace fs = std::filesystem;
  const fs::path rootPath = fs::path(root.toStdString()).lexically_normal();
  const fs::path dirPath = fs::path(dir.toStdString()).lexically_normal();
  const fs::path relative = dirPath.lexically_relative(rootPath);
  bool inside = !relative.empty() && relative != fs::path(".");
  for (const auto& part : relative) {
    if (part == "..") inside = false;
  }
  if (!inside) return tl::unexpected(QLatin1String(kInvalidDownloadDirectory) + dir);
  fs::path current = rootPath;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    current /= part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(current, ec);
    if (!ec && fs::is_symlink(status)) {
      return tl::unexpected(QLatin1String(kDownloadDirectoryLink) + QString::fromStdString(current.string()));
    }
  }
  return {};
}

}  // namespace kestrine::ui::utils
