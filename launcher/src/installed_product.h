#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "layout.h"

namespace launcher {

inline constexpr char kKestrineMissingText[] = "没有找到 Kestrine，请先安装官方 Kestrine 客户端";

// The product executable when something exists at its path (of any kind; whether it runs is the caller's
// concern), else kKestrineMissingText.
tl::expected<std::filesystem::path, std::string> kestrine_exe(const Layout& layout);

}  // namespace launcher
