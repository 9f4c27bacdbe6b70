// Names of keys as legacy key input gives them to the peer.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kestrine::ui::input {

// By USB HID usage (page in the high 16 bits).
std::optional<QString> legacyNameByUsage(uint32_t usbHid);
// By logical key id; asked when the usage has no name.
std::optional<QString> legacyNameByLogicalKey(uint64_t logicalKey);

size_t legacyUsageTableSize();
size_t legacyLogicalTableSize();

}  // namespace kestrine::ui::input
