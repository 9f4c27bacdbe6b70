#pragma once
#include <string>

namespace libkestrine::qvbs_http {

// A status as error texts show it: the code, a space and its standard reason phrase
// ("404 Not Found"), or "<unknown status code>" in place of a phrase the code does not have.
std::string status_text(long status);

}  // namespace libkestrine::qvbs_http
