// The account side of the stand-in core: which stored values are the account's secrets.
#pragma once

#include <string_view>

#include "standin_dispatch.h"

namespace kestrine::standin {

// True when the call stores the login token or the stored user as a local option: the value is
// then left out of the call log.
bool storesAccountSecret(std::string_view call, const Json& args);

}  // namespace kestrine::standin
