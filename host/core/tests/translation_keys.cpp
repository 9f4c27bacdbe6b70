#include "translation_keys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>

namespace kestrine::standin::testing {

namespace {

bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The text with comments blanked (line breaks kept, so offsets still give lines) and raw strings
// emptied: what is left of a literal is always "..." or '...'.
std::string withoutComments(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  const size_t n = s.size();
  size_t i = 0;
  auto copyQuoted = [&](char quote) {
    const size_t start = i++;
    while (i < n && s[i] != quote && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
    i = std::min(i + 1, n);
    out.append(s, start, i - start);
  };
  while (i < n) {
    if (s.compare(i, 2, "//") == 0) {
      while (i < n && s[i] != '\n') ++i;
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t end = s.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? n : end + 2;
      for (; i < stop; ++i) out += s[i] == '\n' ? '\n' : ' ';
    } else if (s[i] == '"' && i > 0 && s[i - 1] == 'R') {
      const size_t open = s.find('(', i);
      const std::string close = ")" + s.substr(i + 1, open - i - 1) + "\"";
      const size_t end = open == std::string::npos ? std::string::npos : s.find(close, open);
      const size_t stop = end == std::string::npos ? n : end + close.size();
      out += "\"\"";
      for (; i < stop; ++i) {
        if (s[i] == '\n') out += '\n';
      }
    } else if (s[i] == '"') {
      copyQuoted('"');
    } else if (s[i] == '\'' && !(i > 0 && std::isalnum(static_cast<unsigned char>(s[i - 1])) != 0 && i + 1 < n &&
                                 std::isxdigit(static_cast<unsigned char>(s[i + 1])) != 0)) {
      copyQuoted('\'');  // a character, not a digit separator (20'000)
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The arguments of the call whose "(" or "{" is just before `i`, split at the top-level commas.
std::vector<std::string> argumentsAt(const std::string& s, size_t i) {
  std::vector<std::string> args;
  std::string current;
  int depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      const size_t start = i++;
      while (i < s.size() && s[i] != c && s[i] != '\n') i += s[i] == '\\' ? 2 : 1;
      ++i;
      current.append(s, start, std::min(i, s.size()) - start);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
    ++i;
  }
  args.push_back(std::move(current));
  return args;
}

std::string trimmed(std::string_view t) {
  const size_t b = t.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1));
}

// The text of a literal as written ("..." without its quotes); escapes are kept as they stand.
std::optional<std::string> plainLiteral(std::string_view t) {
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return std::nullopt;
  const std::string_view body = t.substr(1, t.size() - 2);
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"') return std::nullopt;  // two literals side by side: not one key
    if (body[i] == '\\') ++i;
  }
  return std::string(body);
}

// The literal an argument consists of: "x", u"x", QStringLiteral("x"), QLatin1String("x") and
// the like; or the literals of both branches of `cond ? a : b`. Nothing for anything computed.
std::vector<std::string> literalsOf(const std::string& argument) {
  std::string a = trimmed(argument);
  static const std::array<std::string_view, 7> kWrappers = {
      "QStringLiteral",      "QLatin1String", "QLatin1StringView", "QString::fromUtf8",
      "QString::fromLatin1", "QString",       "QStringView"};
  for (std::string_view w : kWrappers) {
    if (a.starts_with(w) && a.size() > w.size()) {
      const std::string rest = trimmed(std::string_view(a).substr(w.size()));
      if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') {
        a = trimmed(std::string_view(rest).substr(1, rest.size() - 2));
        break;
      }
    }
  }
  if (a.starts_with("u8\"")) a.erase(0, 2);
  if (a.starts_with("u\"")) a.erase(0, 1);
  if (auto one = plainLiteral(a)) return {*one};
  // cond ? a : b, split at the top level.
  int depth = 0;
  size_t question = std::string::npos;
  size_t colon = std::string::npos;
  for (size_t i = 0; i < a.size(); ++i) {
    const char c = a[i];
    if (c == '"') {
      for (++i; i < a.size() && a[i] != '"'; ++i) i += a[i] == '\\' ? 1 : 0;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') --depth;
    if (depth != 0) continue;
    if (c == '+') return {};  // put together from pieces: no single key
    if (c == '?' && question == std::string::npos) question = i;
    if (c == ':' && question != std::string::npos && colon == std::string::npos &&
        !(i + 1 < a.size() && a[i + 1] == ':') && !(i > 0 && a[i - 1] == ':')) {
      colon = i;
    }
  }
  if (question == std::string::npos || colon == std::string::npos) return {};
  std::vector<std::string> yes = literalsOf(a.substr(question + 1, colon - question - 1));
  std::vector<std::string> no = literalsOf(a.substr(colon + 1));
  if (yes.empty() || no.empty()) return {};
  yes.insert(yes.end(), no.begin(), no.end());
  return yes;
}

// Helpers that translate what they are given, with the places (from 0) of their key arguments.
// The translation helpers themselves (tr, translate, ...Tx) take a key in any argument.
const std::map<std::string, std::vector<size_t>, std::less<>>& keyTakers() {
  static const std::map<std::string, std::vector<size_t>, std::less<>> takers = {
      {"CommonConfirmDialog", {1}},
      {"E", {1}},
      {"InfoTooltipIcon", {0}},
      {"NumberApplyField", {1}},
      {"OptionCheckBox", {1}},
      {"S", {0}},
      {"SettingsLockCard", {2}},
      {"actionBox", {2, 6}},
      {"description", {1}},
      {"dialogButton", {1}},
      {"findPrivacyImpl", {1}},
      {"makeFrame", {0}},
      {"msgBox", {2, 3}},
      {"msgBoxCommon", {1}},
      {"msgboxContent", {2, 3}},
      {"nameDialogFrame", {2}},
      {"outlined", {1}},
      {"own", {1}},
      {"permissionCard", {0}},
      {"plain", {0}},
      {"raised", {1}},
      {"serverSettingsTextFormField", {1}},
      {"settingButton", {1, 5}},
      {"showConnectedWaitingForImage", {3, 4}},
      {"showFileConfirmDialog", {0}},
      {"showIn", {3}},
      {"showLoading", {0}},
      {"showRemoveDialog", {0}},
      {"showToast", {0}},
      {"showWaitAcceptDialog", {1, 2}},
      {"slot", {2}},
      {"subLabeledWidget", {1}},
      {"switchWidget", {2, 3}},
      {"titleRow", {3}},
      {"toast", {0, 1}},
      {"toolButton", {2}},
      {"whitelistRow", {3, 4}},
  };
  return takers;
}

bool isTranslator(std::string_view name) {
  static const std::set<std::string_view> kNames = {"tr", "tr_",       "tr0",        "t",
                                                    "tx", "translate", "translate_", "translated"};
  return kNames.contains(name) ||
         (name.size() > 2 && name.ends_with("Tx") && std::islower(static_cast<unsigned char>(name[0])));
}

// A literal shaped like a tip, title or label key is a key wherever it stands: such keys also live
// in row tables whose fields no call site shows.
bool looksLikeTipKey(std::string_view text) {
  static const std::regex kShape(R"(^[A-Za-z0-9]+([_-][A-Za-z0-9{}+.%]+)*[_-](tip|title|desc|label|tooltip)$)");
  return std::regex_match(text.begin(), text.end(), kShape);
}

// A label: a capitalised word or phrase ("Enable audio", "ScrollAuto"), not a header name
// ("Content-Type") or an identifier ("Control_L").
bool looksLikeLabel(std::string_view text) {
  static const std::regex kHeader(R"(^[A-Z][a-z]+(-[A-Z][a-z]+)+$)");
  // Rows that are not shown: a request header and the names of the window kinds.
  static const std::set<std::string_view> kNotShown = {"Authorization", "Main"};
  return !kNotShown.contains(text) && text.size() >= 2 && std::isupper(static_cast<unsigned char>(text[0])) != 0 &&
         std::islower(static_cast<unsigned char>(text[1])) != 0 && text.find('_') == std::string_view::npos &&
         !std::regex_match(text.begin(), text.end(), kHeader);
}

// Whether the literal from `open` (its opening quote) to `close` (after its closing quote) is the
// first field of a braced row: {"Enable audio", "enable-audio"} or {QStringLiteral("ScrollAuto"), ...}.
bool startsRow(const std::string& s, size_t open, size_t close) {
  auto back = [&](size_t at) {
    while (at > 0 && std::isspace(static_cast<unsigned char>(s[at - 1])) != 0) --at;
    return at;
  };
  auto forward = [&](size_t at) {
    while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at])) != 0) ++at;
    return at;
  };
  size_t before = back(open);
  size_t after = forward(close);
  if (before > 0 && s[before - 1] == '(') {  // wrapped: QStringLiteral("...")
    const size_t name = before - 1;
    if (name < 14 || s.compare(name - 14, 14, "QStringLiteral") != 0 || after >= s.size() || s[after] != ')')
      return false;
    before = back(name - 14);
    after = forward(after + 1);
  }
  return before > 0 && s[before - 1] == '{' && after < s.size() && s[after] == ',';
}

bool isConstantName(std::string_view name) {
  return name.size() >= 2 && name[0] == 'k' && std::isupper(static_cast<unsigned char>(name[1])) != 0;
}

// Constants named as tips, titles or labels hold keys; "Key" alone also names option keys.
bool isKeyConstant(std::string_view name) {
  return isConstantName(name) && (name.ends_with("Tip") || name.ends_with("Title") || name.ends_with("Label"));
}

// The literal a constant is defined with, `open` at what follows its name: = "x", {"x"}, ("x").
std::optional<std::string> constantValue(const std::string& s, size_t open) {
  if (s[open] == '=' && open + 1 < s.size() && s[open + 1] != '=') {
    const size_t end = s.find(';', open + 1);
    const std::vector<std::string> value = literalsOf(argumentsAt(s.substr(0, end), open + 1).front());
    if (value.size() == 1) return value.front();
  } else if (s[open] == '{' || s[open] == '(') {
    const std::vector<std::string> value = literalsOf(argumentsAt(s, open + 1).front());
    if (value.size() == 1) return value.front();
  }
  return std::nullopt;
}

template <typename Fn>
void forEachName(const std::string& s, Fn&& fn) {
  for (size_t i = 0; i < s.size();) {
    if (!isIdentChar(s[i]) || (i > 0 && isIdentChar(s[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < s.size() && isIdentChar(s[end])) ++end;
    size_t open = end;
    while (open < s.size() && (s[open] == ' ' || s[open] == '\n' || s[open] == '\t')) ++open;
    fn(std::string_view(s.data() + i, end - i), i, open);
    i = end;
  }
}

int lineAt(const std::string& s, size_t offset) {
  return 1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

}  // namespace

std::map<std::string, std::string> constantsIn(const std::string& source) {
  const std::string s = withoutComments(source);
  std::map<std::string, std::string> constants;
  forEachName(s, [&](std::string_view name, size_t, size_t open) {
    if (!isConstantName(name) || open >= s.size()) return;
    if (const auto value = constantValue(s, open)) constants.try_emplace(std::string(name), *value);
  });
  return constants;
}

std::map<std::string, KeySite> translationKeysIn(const std::string& source, const std::string& file,
                                                 const std::map<std::string, std::string>& constants) {
  const std::string s = withoutComments(source);
  std::map<std::string, KeySite> keys;
  auto add = [&](const std::string& key, size_t offset) {
    if (!key.empty()) keys.try_emplace(key, KeySite{file, lineAt(s, offset)});
  };

  // Calls of the translation helpers and of the helpers that translate their arguments.
  forEachName(s, [&](std::string_view name, size_t i, size_t open) {
    const bool called = open < s.size() && (s[open] == '(' || s[open] == '{');
    // Key constants: kSomethingTip = "..."; a key wherever it is used.
    if (isKeyConstant(name) && open < s.size()) {
      if (const auto value = constantValue(s, open)) add(*value, i);
    }
    const auto taker = keyTakers().find(name);
    if (!called || (!isTranslator(name) && taker == keyTakers().end())) return;
    const std::vector<std::string> args = argumentsAt(s, open + 1);
    for (size_t a = 0; a < args.size(); ++a) {
      if (taker != keyTakers().end() &&
          std::find(taker->second.begin(), taker->second.end(), a) == taker->second.end()) {
        continue;
      }
      for (const std::string& key : literalsOf(args[a])) add(key, i);
      // A constant handed over by name: tr(kPermissionDocKey).
      if (const auto it = constants.find(trimmed(args[a])); it != constants.end()) add(it->second, i);
    }
  });

  // Tip-shaped literals anywhere.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\'') {
      for (++i; i < s.size() && s[i] != '\'' && s[i] != '\n'; ++i) i += s[i] == '\\' ? 1 : 0;
      continue;
    }
    if (s[i] != '"') continue;
    const size_t start = i + 1;
    for (++i; i < s.size() && s[i] != '"' && s[i] != '\n'; ++i) i += s[i] == '\\' ? 1 : 0;
    const std::string text = s.substr(start, i - start);
    if (looksLikeTipKey(text) || (startsRow(s, start - 1, i + 1) && looksLikeLabel(text))) add(text, start);
  }
  // Keys put together around a value: "new-version-of-{" + appName + "}-tip" is the key
  // "new-version-of-{}-tip", whose text the core fills with the value.
  static const std::regex kTemplate(
      R"re((?:"((?:[^"\\]|\\.)*\{)"|'(\{)')\s*\)?\s*\+[^;"']+\+\s*(?:\w+\()?\s*(?:"(\}(?:[^"\\]|\\.)*)"|'(\})'))re");
  size_t lineStart = 0;
  while (lineStart < s.size()) {
    size_t lineEnd = s.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = s.size();
    const std::string line = s.substr(lineStart, lineEnd - lineStart);
    if (line.find('{') != std::string::npos && line.find('+') != std::string::npos) {
      for (auto it = std::sregex_iterator(line.begin(), line.end(), kTemplate); it != std::sregex_iterator(); ++it) {
        const std::string head = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        const std::string tail = (*it)[3].matched ? (*it)[3].str() : (*it)[4].str();
        add(head + tail, lineStart + static_cast<size_t>(it->position(0)));
      }
    }
    lineStart = lineEnd + 1;
  }
  return keys;
}

std::map<std::string, KeySite> translationKeysUnder(const std::filesystem::path& root) {
  std::vector<std::pair<std::string, std::string>> sources;  // relative path, text
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::filesystem::path& path = entry.path();
    if (path.extension() != ".cpp" && path.extension() != ".h") continue;
    const std::filesystem::path relative = path.lexically_relative(root);
    if (std::any_of(relative.begin(), relative.end(), [](const auto& part) { return part == "tests"; })) continue;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    sources.emplace_back(relative.string(), text.str());
  }
  // Constants are defined in one file and handed to translation in another.
  std::map<std::string, std::string> constants;
  for (const auto& [file, text] : sources) constants.merge(constantsIn(text));
  std::map<std::string, KeySite> keys;
  for (const auto& [file, text] : sources) {
    for (auto& [key, site] : translationKeysIn(text, file, constants)) keys.try_emplace(key, site);
  }
  return keys;
}

}  // namespace kestrine::standin::testing
