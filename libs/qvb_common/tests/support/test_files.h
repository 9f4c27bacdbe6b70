#pragma once
// Writes a whole file for a test's fixture.
#include <filesystem>
#include <fstream>
#include <string>

namespace qvb_test {

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace qvb_test
