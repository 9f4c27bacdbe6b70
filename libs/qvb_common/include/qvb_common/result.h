#pragma once
// Results that carry an error value instead of throwing across module boundaries.
#include <string>

#include <tl/expected.hpp>

namespace qvb_common {

template <class T, class E = std::string>
using Result = tl::expected<T, E>;

template <class E>
tl::unexpected<std::decay_t<E>> fail(E&& e) {
  return tl::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

}  // namespace qvb_common
