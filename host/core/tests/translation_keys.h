// Finds the keys the UI hands to translation by reading its sources: the literal arguments of the
// translation helpers and of the widgets and dialogs that translate what they are given, key
// constants, and every literal shaped like a tip or title key wherever it stands (row tables).
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestrine::standin::testing {

// Where a key was found, for the failure message.
struct KeySite {
  std::string file;
  int line = 0;
};

// The constants a source text defines with a literal (kName = "text"), by name.
std::map<std::string, std::string> constantsIn(const std::string& source);
// Keys found in one source text, each with its first site; `constants` resolves keys handed over by name.
std::map<std::string, KeySite> translationKeysIn(const std::string& source, const std::string& file,
                                                 const std::map<std::string, std::string>& constants = {});
// Every key of the sources under `root`, the test folders left out.
std::map<std::string, KeySite> translationKeysUnder(const std::filesystem::path& root);

}  // namespace kestrine::standin::testing
