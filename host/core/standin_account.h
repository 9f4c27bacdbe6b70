// The account side of the stand-in core: keeping the account's secrets out of the call log.
#pragma once

#include <string>
#include <string_view>

#include "standin_dispatch.h"

namespace kestrine::standin {

// One argument as the call log shows it: the stored token and user ("access_token",
// "user_info"), an Authorization header and the secret members of a login body are redacted.
Json shownAccountArg(std::string_view call, const Json& args, const std::string& name, const Json& value);

}  // namespace kestrine::standin
