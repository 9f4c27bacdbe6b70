// One decoder per result type of the call catalogue. Each throws ReplyFormatError when the value
// is not of the expected kind.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "generated_bridge/core_value.h"
#include "generated_bridge/event_to_ui.h"

namespace kestrine::bridge {

template <typename R>
using Decoder = R (*)(const CoreValue&);

void decodeVoid(const CoreValue& value);
QString decodeString(const CoreValue& value);
std::optional<QString> decodeOptString(const CoreValue& value);
bool decodeBool(const CoreValue& value);
std::optional<bool> decodeOptBool(const CoreValue& value);
int32_t decodeI32(const CoreValue& value);
std::optional<int32_t> decodeOptI32(const CoreValue& value);
int64_t decodeI64(const CoreValue& value);
uint64_t decodeUsize(const CoreValue& value);
double decodeF64(const CoreValue& value);
QStringList decodeStringList(const CoreValue& value);
// A typed list of signed 32-bit integers (read its elements with at<int32_t>).
std::optional<TypedList> decodeOptInt32List(const CoreValue& value);
std::optional<CursorShape> decodeOptCursorShape(const CoreValue& value);
EventToUI decodeEventToUI(const CoreValue& value);

}  // namespace kestrine::bridge
