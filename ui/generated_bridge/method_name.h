// The UI method of a core call: the call name in lower camel case, with a letter that follows a
// digit capitalised ("session_send2fa" -> "sessionSend2Fa").
#pragma once

#include <string>
#include <string_view>

namespace kestrine::bridge {

std::string methodNameOf(std::string_view callName);

}  // namespace kestrine::bridge
