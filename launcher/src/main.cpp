// yrm-remote-launcher: the launcher's window and its commands.
#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "build_info.h"
#include "commands.h"
#include "disk_tools_stand_in.h"
#include "entry.h"
#include "file_io.h"
#include "identity.h"
#include "launcher_window.h"
#include "product_settings.h"
#include "state.h"

namespace {

using namespace launcher;

// Secrets the log must never show: the provisioned password and the saved access token.
void register_secrets(const CommandContext& context) {
  context.log->add_secret(context.settings.shared_password, "<password>");
  context.log->add_secret(load_state(context.layout).token, "<token>");
}

}  // namespace

int main(int argc, char** argv) {
  log("启动器 " + app_info_text());
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (has_setup_switch(args)) return 1;

  CommandContext context{Layout::for_current_user(), default_settings(), &launcher_log(), &prep_progress(), nullptr,
                         nullptr, {}};
  if (auto settings = load_settings(context.layout.settings_file())) {
    context.settings = std::move(*settings);
  } else {
    log("启动器设置有误，使用内置设置：" + settings.error());
  }
  // The product's tools do not exist here; the stand-in answers for them and the real runner handles the
  // few that Linux has.
  static SystemProcessRunner system_runner;
  static StandInProcessRunner processes(&system_runner, {"/usr/bin/id", "/bin/hostname", "/usr/bin/hostname",
                                                          "/bin/ps", "/usr/bin/pgrep", "/usr/bin/pkill", "/bin/kill"});
  // No I/O registry here: the machine id stands in for the platform UUID.
  if (auto uuid = platform_uuid_from_machine_id(read_file("/etc/machine-id").value_or(""))) {
    processes.on(kIoregTool, ProcessResult{0, ioreg_platform_output(*uuid), ""});
  }
  // No disk images on Linux: the update's attach is refused, so the installed launcher is never touched.
  static DiskToolsStandIn disk_tools(processes, {});
  context.processes = &disk_tools;
  // The update ends the launcher from a task thread: the quit is posted to the window's loop.
  static SystemAppControl app([](int) {
    g_idle_add([](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  });
  context.app = &app;
  static KestrineLoginWriter product_login(context.layout);
  context.product_login = &product_login;
  register_secrets(context);
  tidy_launcher_folder(context.layout);

  auto app_context = build_on_big_stack(build_app_context);
  if (!app_context) {
    std::fprintf(stderr, "%s\n", app_context.error().c_str());
    return 101;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "failed to start the launcher: cannot open a display\n");
    return 101;
  }
  CommandDispatcher dispatcher(command_table(context));
  const auto support = context.layout.application_support();
  const std::filesystem::path data_dir =
      support ? *support / kIdentifier : context.layout.temp_dir() / kIdentifier;
  LauncherWindow window(*app_context, dispatcher, data_dir);
  g_signal_connect(window.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  window.show();
  gtk_main();
  return 0;
}
