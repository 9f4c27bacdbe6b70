#include "standin_account.h"

namespace kestrine::standin {

bool storesAccountSecret(std::string_view call, const Json& args) {
  if (call != "main_set_local_option" || !args.is_object()) return false;
  const auto key = args.find("key");
  if (key == args.end() || !key->is_string()) return false;
  const std::string& name = key->get_ref<const std::string&>();
  return name == "access_token" || name == "user_info";
}

}  // namespace kestrine::standin
