#pragma once

#include <string>

#include <tl/expected.hpp>

namespace launcher {

// Writes (or, with an empty token, clears) the account login in the product's local settings.
class ProductLogin {
 public:
  virtual ~ProductLogin() = default;
  virtual tl::expected<void, std::string> write_kestrine_login(const std::string& name, const std::string& token) = 0;
};

}  // namespace launcher
