#include "models/qt_key_adapter.h"

#include <QHash>
#include <QKeySequence>


namespace kestrine::ui::input {
namespace {

constexpr uint32_t kKeyboardPage = 0x70000;
constexpr uint32_t kConsumerPage = 0xC0000;

// Linux input event codes (linux/input-event-codes.h) to HID usages of the keyboard page.
const QHash<uint32_t, uint32_t>& evdevTable() {
  static const QHash<uint32_t, uint32_t> table = [] {
    QHash<uint32_t, uint32_t> t;
    const std::pair<uint32_t, uint32_t> keyboard[] = {
        {1, 0x29},   {2, 0x1E},   {3, 0x1F},   {4, 0x20},   {5, 0x21},   {6, 0x22},   {7, 0x23},   {8, 0x24},
        {9, 0x25},   {10, 0x26},  {11, 0x27},  {12, 0x2D},  {13, 0x2E},  {14, 0x2A},  {15, 0x2B},  {16, 0x14},
        {17, 0x1A},  {18, 0x08},  {19, 0x15},  {20, 0x17},  {21, 0x1C},  {22, 0x18},  {23, 0x0C},  {24, 0x12},
        {25, 0x13},  {26, 0x2F},  {27, 0x30},  {28, 0x28},  {29, 0xE0},  {30, 0x04},  {31, 0x16},  {32, 0x07},
        {33, 0x09},  {34, 0x0A},  {35, 0x0B},  {36, 0x0D},  {37, 0x0E},  {38, 0x0F},  {39, 0x33},  {40, 0x34},
        {41, 0x35},  {42, 0xE1},  {43, 0x31},  {44, 0x1D},  {45, 0x1B},  {46, 0x06},  {47, 0x19},  {48, 0x05},
        {49, 0x11},  {50, 0x10},  {51, 0x36},  {52, 0x37},  {53, 0x38},  {54, 0xE5},  {55, 0x55},  {56, 0xE2},
        {57, 0x2C},  {58, 0x39},  {69, 0x53},  {70, 0x47},  {71, 0x5F},  {72, 0x60},  {73, 0x61},  {74, 0x56},
        {75, 0x5C},  {76, 0x5D},  {77, 0x5E},  {78, 0x57},  {79, 0x59},  {80, 0x5A},  {81, 0x5B},  {82, 0x62},
        {83, 0x63},  {85, 0x94},  {86, 0x64},  {87, 0x44},  {88, 0x45},  {89, 0x87},  {90, 0x92},  {91, 0x93},
        {92, 0x8A},  {93, 0x88},  {94, 0x8B},  {95, 0x8C},  {96, 0x58},  {97, 0xE4},  {98, 0x54},  {99, 0x46},
        {100, 0xE6}, {102, 0x4A}, {103, 0x52}, {104, 0x4B}, {105, 0x50}, {106, 0x4F}, {107, 0x4D}, {108, 0x51},
        {109, 0x4E}, {110, 0x49}, {111, 0x4C}, {113, 0x7F}, {114, 0x81}, {115, 0x80}, {116, 0x66}, {117, 0x67},
        {119, 0x48}, {121, 0x85}, {122, 0x90}, {123, 0x91}, {124, 0x89}, {125, 0xE3}, {126, 0xE7}, {127, 0x65},
        {128, 0x78}, {129, 0x79}, {130, 0x76}, {131, 0x7A}, {132, 0x77}, {133, 0x7C}, {134, 0x74}, {135, 0x7D},
        {136, 0x7E}, {137, 0x7B}, {138, 0x75},
    };
    for (const auto& [code, usage] : keyboard) t.insert(code, kKeyboardPage + usage);
    for (uint32_t i = 0; i < 10; ++i) t.insert(59 + i, kKeyboardPage + 0x3A + i);   // F1..F10
    for (uint32_t i = 0; i < 12; ++i) t.insert(183 + i, kKeyboardPage + 0x68 + i);  // F13..F24
    t.insert(142, 0x10082);                       // sleep, generic desktop page
    t.insert(152, kConsumerPage + 0x19E);         // screen lock
    t.insert(163, kConsumerPage + 0xB5);          // next track
    t.insert(164, kConsumerPage + 0xCD);          // play/pause
    t.insert(165, kConsumerPage + 0xB6);          // previous track
    t.insert(166, kConsumerPage + 0xB7);          // stop
    return t;
  }();
  return table;
}

// Keys whose logical id follows from where they are: the modifiers and the keypad.
const QHash<uint32_t, uint64_t>& physicalLogicalTable() {
  static const QHash<uint32_t, uint64_t> table = [] {
    QHash<uint32_t, uint64_t> t;
    const std::pair<uint32_t, uint64_t> keys[] = {
        {0xE0, kControlLeft},         {0xE1, kShiftLeft},           {0xE2, kAltLeft},
        {0xE3, kMetaLeft},            {0xE4, kControlRight},        {0xE5, kShiftRight},
        {0xE6, kAltRight},            {0xE7, kMetaRight},           {0x54, kSidedPlane + 0x22F},
        {0x55, kSidedPlane + 0x22A},  {0x56, kSidedPlane + 0x22D},  {0x57, kSidedPlane + 0x22B},
        {0x58, kSidedPlane + 0x20D},  {0x62, kSidedPlane + 0x230},  {0x63, kSidedPlane + 0x22E},
    };
    for (const auto& [usage, key] : keys) t.insert(kKeyboardPage + usage, key);
    for (uint32_t i = 0; i < 9; ++i) t.insert(kKeyboardPage + 0x59 + i, kSidedPlane + 0x231 + i);
    return t;
  }();
  return table;
}

const QHash<int, uint64_t>& namedKeyTable() {
  static const QHash<int, uint64_t> table = [] {
    QHash<int, uint64_t> t;
    const std::pair<int, uint64_t> named[] = {
        {Qt::Key_Backspace, 0x08},   {Qt::Key_Tab, 0x09},          {Qt::Key_Backtab, 0x09},
        {Qt::Key_Return, 0x0D},      {Qt::Key_Enter, 0x0D},        {Qt::Key_Escape, 0x1B},
        {Qt::Key_Delete, 0x7F},      {Qt::Key_CapsLock, 0x104},    {Qt::Key_NumLock, 0x10A},
        {Qt::Key_ScrollLock, 0x10C}, {Qt::Key_Super_L, 0x10E},     {Qt::Key_Super_R, 0x10E},
        {Qt::Key_Down, 0x301},       {Qt::Key_Left, 0x302},        {Qt::Key_Right, 0x303},
        {Qt::Key_Up, 0x304},         {Qt::Key_End, 0x305},         {Qt::Key_Home, 0x306},
        {Qt::Key_PageDown, 0x307},   {Qt::Key_PageUp, 0x308},      {Qt::Key_Clear, 0x401},
        {Qt::Key_Insert, 0x407},     {Qt::Key_Cancel, 0x504},      {Qt::Key_Menu, 0x505},
        {Qt::Key_Execute, 0x506},    {Qt::Key_Help, 0x508},        {Qt::Key_Pause, 0x509},
        {Qt::Key_Select, 0x50C},     {Qt::Key_Print, 0x608},       {Qt::Key_Henkan, 0x705},
        {Qt::Key_Hangul, 0x711},     {Qt::Key_Hangul_Hanja, 0x712}, {Qt::Key_Hangul_Jeonja, 0x713},
        {Qt::Key_Kana_Lock, 0x718},  {Qt::Key_Kanji, 0x719},       {Qt::Key_MediaTogglePlayPause, 0xA05},
    };
    for (const auto& [key, code] : named) t.insert(key, kNamedPlane + code);
    for (int i = 0; i < 35; ++i) t.insert(Qt::Key_F1 + i, kNamedPlane + 0x801 + static_cast<uint64_t>(i));
    const std::pair<int, uint64_t> sideless[] = {{Qt::Key_Control, 0x1F0}, {Qt::Key_Shift, 0x1F2},
                                                 {Qt::Key_Alt, 0x1F4},     {Qt::Key_Meta, 0x1F6},
                                                 {Qt::Key_Sleep, 0x002}};
    for (const auto& [key, code] : sideless) t.insert(key, kSidedPlane + code);
    return t;
  }();
  return table;
}

// Text a key types; control characters (Enter, Tab, Escape …) travel as the key alone.
QString typedText(const QKeyEvent& e) {
  const QString text = e.text();
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return {};
  return text;
}

QString labelOf(int qtKey, const QString& text) {
  if (qtKey == 0 || qtKey == Qt::Key_unknown) return text;
  return QKeySequence(qtKey).toString(QKeySequence::PortableText);
}

uint32_t usageOf(const QKeyEvent& e) {
#if defined(Q_OS_LINUX)
  return usageFromX11ScanCode(e.nativeScanCode());
#else
  (void)e;
  return 0;
#endif
}

}  // namespace

uint32_t usageFromEvdev(uint32_t evdevCode) { return evdevTable().value(evdevCode, 0); }

uint32_t usageFromX11ScanCode(uint32_t scanCode) { return scanCode < 8 ? 0 : usageFromEvdev(scanCode - 8); }

uint64_t logicalKeyOf(int qtKey, uint32_t usbHid) {
  if (const auto it = physicalLogicalTable().constFind(usbHid); it != physicalLogicalTable().constEnd()) return *it;
  if (const auto it = namedKeyTable().constFind(qtKey); it != namedKeyTable().constEnd()) return *it;
  if (qtKey > 0 && qtKey < 0x01000000) return QChar::toLower(static_cast<char32_t>(qtKey));
  return 0;
}

std::optional<KeyEvent> toKeyEvent(const QKeyEvent& e) {
  const bool press = e.type() == QEvent::KeyPress;
  // Auto-repeat arrives as release and press pairs; the press alone stands for the repeat.
  if (!press && e.isAutoRepeat()) return std::nullopt;
  KeyEvent k;
  k.kind = !press ? KeyKind::up : (e.isAutoRepeat() ? KeyKind::repeat : KeyKind::down);
  k.usbHid = usageOf(e);
  k.logicalKey = logicalKeyOf(e.key(), k.usbHid);
  if (press) k.character = typedText(e);
  k.label = labelOf(e.key(), k.character);
  k.timestamp = static_cast<int64_t>(e.timestamp());
  return k;
}

}  // namespace kestrine::ui::input
