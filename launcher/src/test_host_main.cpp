// launcher_test_host: serves the launcher page and its commands on 127.0.0.1 for browser tests.
// Usage: launcher_test_host --root DIR [--settings FILE]
// Prints the entry address (with the per-run token) on the first line of standard output, then serves
// until standard input closes or SIGTERM/SIGINT arrives.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "build_info.h"
#include "commands.h"
#include "loopback_host.h"
#include "product_settings.h"

using namespace launcher;

int main(int argc, char** argv) {
  std::string root;
  std::string settings_file;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--root") root = argv[i + 1];
    if (key == "--settings") settings_file = argv[i + 1];
  }
  if (root.empty()) {
    std::fprintf(stderr, "usage: launcher_test_host --root DIR [--settings FILE]\n");
    return 2;
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Log log;
  PrepProgress prep;
  StandInProcessRunner processes;
  KestrineLoginWriter product_login(Layout::rooted_at(root));
  CommandContext context{Layout::rooted_at(root), default_settings(), &log, &prep, &processes, &product_login};
  if (!settings_file.empty()) {
    auto settings = load_settings(settings_file);
    if (!settings) {
      std::fprintf(stderr, "settings: %s\n", settings.error().c_str());
      return 2;
    }
    context.settings = *settings;
  }
  log.add_secret(context.settings.shared_password, "<password>");
  log.log("启动器 " + app_info_text());

  CommandDispatcher dispatcher(command_table(context));
  LoopbackHost host(dispatcher);
  if (!host.start()) {
    std::fprintf(stderr, "cannot bind 127.0.0.1\n");
    return 1;
  }
  std::cout << host.entry_url() << std::endl;

  std::thread([] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  }).detach();
  int signal = 0;
  sigwait(&stop_signals, &signal);
  host.stop();
  return 0;
}
