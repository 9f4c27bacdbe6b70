#pragma once
// Shortest round-trip float text in the layout the JSON writer and the reader's error texts
// share: plain digits with ".0" for whole numbers up to a threshold, scientific beyond.
#include <string>

namespace qvb_common::json {

enum class FloatLayout { F32, F64 };

// v must be finite.
void append_shortest_float(std::string& out, double v, FloatLayout layout);

}  // namespace qvb_common::json
