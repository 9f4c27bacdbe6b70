#pragma once
#include <optional>
#include <string>

#include "qvb_common/result.h"

namespace libkestrine::updater {

// An error of the update checks: its own text and, for some, the inner error that caused it
// (the JSON reader's, the base64 decoder's or the URL parser's).
struct UpdateError {
  std::string text;
  std::optional<std::string> cause;

  // "text: cause", or the text alone.
  std::string display() const { return cause ? text + ": " + *cause : text; }
  bool operator==(const UpdateError&) const = default;
};

template <class T>
using UpdateResult = qvb_common::Result<T, UpdateError>;

inline qvb_common::Result<void, UpdateError> update_failure(std::string text,
                                                            std::optional<std::string> cause = {}) {
  return qvb_common::fail(UpdateError{std::move(text), std::move(cause)});
}

}  // namespace libkestrine::updater
