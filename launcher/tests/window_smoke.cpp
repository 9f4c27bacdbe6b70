// Opens the real launcher window, waits for the page, calls a command through the web view bridge, checks
// that a navigation to another origin is refused, and saves a screenshot.
// Usage: launcher_window_smoke SCREENSHOT.png   (exit 0 pass, 1 fail)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "build_info.h"
#include "commands.h"
#include "launcher_window.h"

using namespace launcher;

namespace {

struct Smoke {
  LauncherWindow* window = nullptr;
  std::string screenshot;
  std::string answer;
  std::string bridge_error;
  std::string uri_after_escape;
  bool loaded = false;
  bool done = false;
  int failures = 0;
};

void check(Smoke& smoke, bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++smoke.failures;
  } else {
    std::printf("ok: %s\n", what.c_str());
  }
}

void finish(Smoke& smoke) {
  smoke.done = true;
  gtk_main_quit();
}

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  auto& smoke = *static_cast<Smoke*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (surface != nullptr) {
    std::filesystem::create_directories(std::filesystem::path(smoke.screenshot).parent_path());
    check(smoke, cairo_surface_write_to_png(surface, smoke.screenshot.c_str()) == CAIRO_STATUS_SUCCESS,
          "screenshot saved to " + smoke.screenshot);
    cairo_surface_destroy(surface);
  } else {
    check(smoke, false, std::string("snapshot: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
  }
  finish(smoke);
}

gboolean after_escape(gpointer data) {
  auto& smoke = *static_cast<Smoke*>(data);
  const char* uri = webkit_web_view_get_uri(smoke.window->web_view());
  check(smoke, uri != nullptr && std::string(uri) == smoke.window->context().start_url(),
        std::string("navigation to another origin refused (still at ") + (uri ? uri : "null") + ")");
  webkit_web_view_get_snapshot(smoke.window->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, &smoke);
  return G_SOURCE_REMOVE;
}

void on_script(GObject* view, GAsyncResult* result, gpointer data) {
  auto& smoke = *static_cast<Smoke*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    check(smoke, false, std::string("script: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
    finish(smoke);
    return;
  }
  char* text = jsc_value_to_string(value);
  const std::string answer = text ? text : "";
  g_free(text);
  g_object_unref(value);
  check(smoke, answer == "{\"info\":\"" + app_info_text() + "\",\"ver\":\"" + app_info_text() +
                             "\",\"title\":\"Tolvane\",\"unknown\":\"未知的命令：nope\",\"missing\":\"命令 mobile_qr 缺少参数 id\""
                             ",\"windowTitle\":\"Tolvane\",\"size\":\"940x660\""
                             ",\"setter\":\"拒绝：窗口命令 window:set_title 没有授权\"}",
        "bridge answers: " + answer);
  check(smoke, std::string(gtk_window_get_title(GTK_WINDOW(smoke.window->window()))) == "Tolvane",
        "the refused setter left the title alone");
  // A page must never leave the launcher's origin.
  const char* escape = "window.location.href = 'http://127.0.0.1:9/elsewhere'; return 1;";
  webkit_web_view_call_async_javascript_function(smoke.window->web_view(), escape, -1, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
  g_timeout_add(700, after_escape, &smoke);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& smoke = *static_cast<Smoke*>(data);
  if (event != WEBKIT_LOAD_FINISHED || smoke.loaded) return;
  smoke.loaded = true;
  // The version text arrives asynchronously; wait for it, then call commands directly.
  const char* body = R"JS(
    const until = Date.now() + 5000;
    while (!document.getElementById('ver').textContent && Date.now() < until) {
      await new Promise(r => setTimeout(r, 50));
    }
    const info = await window.launcherBridge.invoke('app_info');
    const unknown = await window.launcherBridge.invoke('nope').then(() => 'resolved', e => e);
    const missing = await window.launcherBridge.invoke('mobile_qr', {}).then(() => 'resolved', e => e);
    // Built-in window commands: reading is granted, changing is not.
    const windowTitle = await window.launcherBridge.invoke('window:title');
    const size = await window.launcherBridge.invoke('window:inner_size');
    const setter = await window.launcherBridge.invoke('window:set_title', { title: 'x' }).then(() => 'resolved', e => e);
    return JSON.stringify({info, ver: document.getElementById('ver').textContent, title: document.title,
                           unknown, missing, windowTitle, size: size.width + 'x' + size.height, setter});
  )JS";
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, on_script, &smoke);
}

gboolean on_timeout(gpointer data) {
  auto& smoke = *static_cast<Smoke*>(data);
  check(smoke, false, "timed out");
  finish(smoke);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 77;
  }
  char pattern[] = "/tmp/launcher-window-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path root = pattern;

  Log log;
  PrepProgress prep;
  StandInProcessRunner processes;
  CommandContext context{Layout::rooted_at(root), {}, &log, &prep, &processes, nullptr, {}};
  CommandDispatcher dispatcher(command_table(context));
  Smoke smoke;
  smoke.screenshot = argv[1];
  {
    LauncherWindow window(build_app_context(), dispatcher, root / "webdata");
    smoke.window = &window;
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(window.window()), &width, &height);
    check(smoke, width == 940 && height == 660, "window 940x660");
    check(smoke, std::string(gtk_window_get_title(GTK_WINDOW(window.window()))) == "Tolvane", "title Tolvane");
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(window.window()));
    check(smoke, icon != nullptr && gdk_pixbuf_get_width(icon) == 32 && gdk_pixbuf_get_height(icon) == 32 &&
                     gdk_pixbuf_get_has_alpha(icon),
          "default icon 32x32 RGBA");
    g_signal_connect(window.web_view(), "load-changed", G_CALLBACK(on_load), &smoke);
    window.show();
    g_timeout_add(60000, on_timeout, &smoke);
    gtk_main();
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return smoke.failures == 0 && smoke.done ? 0 : 1;
}
