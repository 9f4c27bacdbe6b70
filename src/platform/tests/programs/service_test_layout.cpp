// The service program for the tests: the same entry, with the launchd job folders under the
// folder named by KESTRINE_TEST_LAUNCHD_ROOT and custom.txt verified with the key in
// KESTRINE_TEST_CUSTOM_CLIENT_KEY. Built only with the tests; the installed service takes no
// paths or keys from its environment.
#include <cstdlib>

#include "platform/service_main.h"

int main(int argc, char** argv) {
  libkestrine::platform::ServiceSetup setup;
  if (const char* root = std::getenv("KESTRINE_TEST_LAUNCHD_ROOT")) {
    setup.launchd.daemons_dir = std::filesystem::path(root) / "LaunchDaemons";
    setup.launchd.agents_dir = std::filesystem::path(root) / "LaunchAgents";
  }
  if (const char* key = std::getenv("KESTRINE_TEST_CUSTOM_CLIENT_KEY")) setup.custom_client_verify_key = key;
  return libkestrine::platform::service_main(argc, argv, setup);
}
