#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "app_context.h"
#include "command_dispatcher.h"
#include "grants.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace launcher {

// The launcher's one window: a GTK window holding a WebKit web view that shows the embedded page from the
// context's own scheme. The page reaches the commands only through the bridge script's message handler,
// and only while the view shows a page of that origin; every navigation elsewhere is refused.
// Lives on the GTK main thread; answers of async commands are posted back to it.
class LauncherWindow {
 public:
  // `data_dir` keeps the page's local storage between runs.
  LauncherWindow(const AppContext& context, const CommandDispatcher& dispatcher, const std::filesystem::path& data_dir);
  ~LauncherWindow();
  LauncherWindow(const LauncherWindow&) = delete;
  LauncherWindow& operator=(const LauncherWindow&) = delete;

  // Shows the window and loads the start page.
  void show();
  GtkWidget* window() const { return window_; }
  WebKitWebView* web_view() const { return web_view_; }
  const AppContext& context() const { return context_; }

  // The built-in window commands the page may reach as far as the grants allow.
  WindowCommands& builtins() { return builtins_; }

  // True for addresses of the launcher's own origin.
  static bool is_own_address(const AppContext& context, const std::string& uri);

 private:
  // The built-in window commands, acting on this window.
  class Builtins : public WindowCommands {
   public:
    explicit Builtins(LauncherWindow& owner) : owner_(owner) {}
    std::string title() const override;
    std::pair<int, int> inner_size() const override;
    void toggle_maximize() override;
    void set_title(const std::string& title) override;
    void set_size(int width, int height) override;
    void close() override;

   private:
    LauncherWindow& owner_;
  };

  AppContext context_;
  const CommandDispatcher& dispatcher_;
  Builtins builtins_{*this};
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;

  void set_default_icon();

  friend struct WindowCallbacks;
};

}  // namespace launcher
