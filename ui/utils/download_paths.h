// Where a directory sent by a peer may land on the local disk. Remote paths are read in the
// peer's style, local paths built in the local style; nothing may escape the chosen download
// folder or pass through a symbolic link.
#pragma once

#include <QString>

#include <tl/expected.hpp>

namespace kestrine::ui::utils {

inline constexpr const char* kInvalidDownloadDirectory = "Invalid download directory: ";
inline constexpr const char* kDownloadDirectoryLink = "Download directory contains a link: ";

namespace DownloadPaths {

bool validName(const QString& name, bool localIsWindows);

// The local directory for `remoteDir`, or "Invalid download directory: " + remoteDir.
tl::expected<QString, QString> mapDirectory(const QString& remoteRoot, const QString& remoteDir,
                                            const QString& localRoot, bool localIsWindows, bool remoteIsWindows);

// Fails when `dir` is not strictly below `root` or any component below `root` is a symbolic link
// (looked at without following links).
tl::expected<void, QString> ensureNoLinks(const QString& root, const QString& dir);

}  // namespace DownloadPaths

}  // namespace kestrine::ui::utils
