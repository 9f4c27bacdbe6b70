// Started from inside a bundle by the tests: reads the custom.txt beside itself the way the
// service does at start, verified with the key given as its argument, then prints the
// application name and the service's socket folder.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "common/custom_client.h"
#include "qvb_common/config/paths.h"
#include "qvb_common/config/settings_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: custom_client_probe <verify-key>\n";
    return 2;
  }
  std::error_code ec;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return 1;
  libkestrine::common::load_custom_client_config(executable, argv[1]);
  std::cout << qvb_common::config::app_name() << "\n"
            << qvb_common::config::ipc_socket_dir(::getuid(), "_service") << "\n";
  return 0;
}
