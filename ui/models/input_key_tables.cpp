#include "models/input_key_tables.h"

#include <QHash>

#include "models/input_modifier_utils.h"

namespace kestrine::ui::input {
namespace {

QString vk(const char* name) { return QString::fromLatin1(name); }

const QHash<uint32_t, QString>& usageTable() {
  static const QHash<uint32_t, QString> table = [] {
    QHash<uint32_t, QString> t;
    constexpr uint32_t kb = 0x70000;
    t.insert(0x10082, vk("VK_SLEEP"));
    for (uint32_t i = 0; i < 26; ++i) t.insert(kb + 0x04 + i, QStringLiteral("VK_%1").arg(QChar(static_cast<char16_t>(u'A' + i))));
    for (uint32_t i = 0; i < 9; ++i) t.insert(kb + 0x1E + i, QStringLiteral("VK_%1").arg(i + 1));
    t.insert(kb + 0x27, vk("VK_0"));
    const std::pair<uint32_t, const char*> named[] = {
        {0x28, "VK_ENTER"},    {0x29, "VK_ESCAPE"},    {0x2A, "VK_BACK"},     {0x2B, "VK_TAB"},
        {0x2C, "VK_SPACE"},    {0x2D, "VK_MINUS"},     {0x2E, "VK_PLUS"},     {0x2F, "VK_LBRACKET"},
        {0x30, "VK_RBRACKET"}, {0x33, "VK_SEMICOLON"}, {0x34, "VK_QUOTE"},    {0x36, "VK_COMMA"},
        {0x38, "VK_SLASH"},    {0x39, "VK_CAPITAL"},   {0x49, "VK_INSERT"},   {0x4A, "VK_HOME"},
        {0x4B, "VK_PRIOR"},    {0x4C, "VK_DELETE"},    {0x4D, "VK_END"},      {0x4E, "VK_NEXT"},
        {0x4F, "VK_RIGHT"},    {0x50, "VK_LEFT"},      {0x51, "VK_DOWN"},     {0x52, "VK_UP"},
        {0x53, "Num Lock"},    {0x54, "VK_DIVIDE"},    {0x55, "VK_MULTIPLY"}, {0x56, "VK_SUBTRACT"},
        {0x57, "VK_ADD"},      {0x58, "VK_ENTER"},     {0x62, "VK_NUMPAD0"},  {0x63, "VK_DECIMAL"},
        {0x75, "VK_HELP"},     {0x77, "VK_SELECT"},    {0x88, "VK_KANA"},     {0x8A, "VK_CONVERT"},
        {0xE0, "VK_CONTROL"},  {0xE1, "VK_SHIFT"},     {0xE2, "VK_MENU"},     {0xE3, "Meta"},
        {0xE4, "RControl"},    {0xE5, "RShift"},       {0xE6, "RAlt"},        {0xE7, "RWin"},
    };
    for (const auto& [usage, name] : named) t.insert(kb + usage, vk(name));
    for (uint32_t i = 0; i < 12; ++i) t.insert(kb + 0x3A + i, QStringLiteral("VK_F%1").arg(i + 1));
    for (uint32_t i = 0; i < 9; ++i) t.insert(kb + 0x59 + i, QStringLiteral("VK_NUMPAD%1").arg(i + 1));
    constexpr uint32_t consumer = 0xC0000;
    t.insert(consumer + 0xB1, vk("VK_PAUSE"));
    t.insert(consumer + 0xCD, vk("VK_PAUSE"));
    t.insert(consumer + 0x19E, vk("LOCK_SCREEN"));
    t.insert(consumer + 0x208, vk("VK_PRINT"));
    return t;
  }();
  return table;
}

const QHash<uint64_t, QString>& logicalTable() {
  static const QHash<uint64_t, QString> table = [] {
    QHash<uint64_t, QString> t;
    const std::pair<uint64_t, const char*> printable[] = {
        {32, "VK_SPACE"},     {34, "VK_QUOTE"},    {44, "VK_COMMA"},     {45, "VK_MINUS"},
        {47, "VK_SLASH"},     {59, "VK_SEMICOLON"}, {61, "VK_PLUS"},      {91, "VK_LBRACKET"},
        {92, "VK_BACKSLASH"}, {93, "VK_RBRACKET"},
    };
    for (const auto& [key, name] : printable) t.insert(key, vk(name));
    for (uint64_t i = 0; i < 10; ++i) t.insert(u'0' + i, QStringLiteral("VK_%1").arg(i));
    for (uint64_t i = 0; i < 26; ++i) t.insert(u'a' + i, QStringLiteral("VK_%1").arg(QChar(static_cast<char16_t>(u'A' + i))));
    const std::pair<uint64_t, const char*> named[] = {
        {0x08, "VK_BACK"},    {0x09, "VK_TAB"},     {0x0D, "VK_ENTER"},   {0x1B, "VK_ESCAPE"},  {0x7F, "VK_DELETE"},
        {0x104, "VK_CAPITAL"}, {0x301, "VK_DOWN"},   {0x302, "VK_LEFT"},   {0x303, "VK_RIGHT"},  {0x304, "VK_UP"},
        {0x305, "VK_END"},    {0x306, "VK_HOME"},   {0x307, "VK_NEXT"},   {0x308, "VK_PRIOR"},  {0x401, "VK_CLEAR"},
        {0x407, "VK_INSERT"}, {0x504, "VK_CANCEL"}, {0x506, "VK_EXECUTE"}, {0x508, "VK_HELP"},  {0x509, "VK_PAUSE"},
        {0x50C, "VK_SELECT"}, {0x608, "VK_PRINT"},  {0x705, "VK_CONVERT"}, {0x706, "VK_FINAL"}, {0x711, "VK_HANGUL"},
        {0x712, "VK_HANJA"},  {0x713, "VK_JUNJA"},  {0x718, "VK_KANA"},   {0x719, "VK_KANJI"},  {0xD2B, "Apps"},
    };
    for (const auto& [code, name] : named) t.insert(kNamedPlane + code, vk(name));
    for (uint64_t i = 0; i < 12; ++i) t.insert(kNamedPlane + 0x801 + i, QStringLiteral("VK_F%1").arg(i + 1));
    const std::pair<uint64_t, const char*> sided[] = {
        {0x002, "VK_SLEEP"},   {0x100, "VK_CONTROL"}, {0x101, "RControl"},    {0x102, "VK_SHIFT"},
        {0x103, "RShift"},     {0x104, "VK_MENU"},    {0x105, "RAlt"},        {0x1F0, "VK_CONTROL"},
        {0x1F2, "VK_SHIFT"},   {0x1F4, "VK_MENU"},    {0x1F6, "Meta"},        {0x22A, "VK_MULTIPLY"},
        {0x22B, "VK_ADD"},     {0x22D, "VK_SUBTRACT"}, {0x22E, "VK_DECIMAL"}, {0x22F, "VK_DIVIDE"},
    };
    for (const auto& [code, name] : sided) t.insert(kSidedPlane + code, vk(name));
    for (uint64_t i = 0; i < 10; ++i) t.insert(kSidedPlane + 0x230 + i, QStringLiteral("VK_NUMPAD%1").arg(i));
    return t;
  }();
  return table;
}

}  // namespace

std::optional<QString> legacyNameByUsage(uint32_t usbHid) {
  const auto it = usageTable().constFind(usbHid);
  if (it == usageTable().constEnd()) return std::nullopt;
  return *it;
}

std::optional<QString> legacyNameByLogicalKey(uint64_t logicalKey) {
  const auto it = logicalTable().constFind(logicalKey);
  if (it == logicalTable().constEnd()) return std::nullopt;
  return *it;
}

size_t legacyUsageTableSize() { return static_cast<size_t>(usageTable().size()); }
size_t legacyLogicalTableSize() { return static_cast<size_t>(logicalTable().size()); }

}  // namespace kestrine::ui::input
