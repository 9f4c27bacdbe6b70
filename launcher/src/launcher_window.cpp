#include "launcher_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "bridge_protocol.h"
#include "bridge_script.h"
#include "page_files.h"

namespace launcher {

namespace {

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::string text;
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  JSCValue* value = jsc_value_new_string(pending->js, pending->text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  g_object_unref(pending->js);
  webkit_script_message_reply_unref(pending->reply);
  return G_SOURCE_REMOVE;
}

}  // namespace

struct WindowCallbacks {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<LauncherWindow*>(data);
    const char* uri = webkit_web_view_get_uri(self->web_view_);
    const Caller caller{self->context_.window.label,
                        uri != nullptr && LauncherWindow::is_own_address(self->context_, uri)};
    if (!caller.own_page) {
      webkit_script_message_reply_return_error_message(reply, bridge_text::kForeignPage);
      return TRUE;
    }
    if (!jsc_value_is_string(value)) {
      webkit_script_message_reply_return_error_message(reply, bridge_text::kMalformedCall);
      return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    std::string call = raw != nullptr ? raw : "";
    g_free(raw);
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    // Sync commands answer inside this call, async ones from a task thread: both go through the main loop.
    handle_bridge_call(self->dispatcher_, caller, self->builtins_, call, [reply, js](std::string text) {
      g_idle_add(deliver_reply, new PendingReply{reply, js, std::move(text)});
    });
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<LauncherWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
        LauncherWindow::is_own_address(self->context_, uri)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) { static_cast<LauncherWindow*>(data)->window_ = nullptr; }

  static void serve(WebKitURISchemeRequest* request, gpointer) {
    auto page = serve_page_file(webkit_uri_scheme_request_get_path(request));
    if (!page) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* bytes = new std::string(std::move(page->bytes));
    GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
  }
};

std::string LauncherWindow::Builtins::title() const {
  const char* title = owner_.window_ != nullptr ? gtk_window_get_title(GTK_WINDOW(owner_.window_)) : nullptr;
  return title != nullptr ? title : "";
}

std::pair<int, int> LauncherWindow::Builtins::inner_size() const {
  int width = 0;
  int height = 0;
  if (owner_.window_ != nullptr) gtk_window_get_size(GTK_WINDOW(owner_.window_), &width, &height);
  return {width, height};
}

void LauncherWindow::Builtins::toggle_maximize() {
  if (owner_.window_ == nullptr) return;
  if (gtk_window_is_maximized(GTK_WINDOW(owner_.window_))) {
    gtk_window_unmaximize(GTK_WINDOW(owner_.window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(owner_.window_));
  }
}

void LauncherWindow::Builtins::set_title(const std::string& title) {
  if (owner_.window_ != nullptr) gtk_window_set_title(GTK_WINDOW(owner_.window_), title.c_str());
}

void LauncherWindow::Builtins::set_size(int width, int height) {
  if (owner_.window_ != nullptr) gtk_window_resize(GTK_WINDOW(owner_.window_), width, height);
}

void LauncherWindow::Builtins::close() {
  if (owner_.window_ != nullptr) gtk_window_close(GTK_WINDOW(owner_.window_));
}

bool LauncherWindow::is_own_address(const AppContext& context, const std::string& uri) {
  const std::string origin = context.origin();
  return uri == origin || uri.rfind(origin + "/", 0) == 0;
}

LauncherWindow::LauncherWindow(const AppContext& context, const CommandDispatcher& dispatcher,
                               const std::filesystem::path& data_dir)
    : context_(context), dispatcher_(dispatcher) {
  const std::string data = (data_dir / "data").string();
  const std::string cache = (data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(web_context, context_.scheme.c_str(), WindowCallbacks::serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, context_.scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new(webview_bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(content, "script-message-with-reply-received::launcher", G_CALLBACK(WindowCallbacks::on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "launcher", nullptr);

  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                           content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);

  WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, context_.window.developer_tools);
  webkit_settings_set_allow_file_access_from_file_urls(settings, context_.window.file_access_from_page);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(web_view_, "decide-policy", G_CALLBACK(WindowCallbacks::on_decide_policy), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), context_.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), context_.window.width, context_.window.height);
  GdkGeometry hints{};
  hints.min_width = context_.window.min_width;
  hints.min_height = context_.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), context_.window.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window_), context_.window.decorated);
  set_default_icon();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowCallbacks::on_destroy), this);
}

LauncherWindow::~LauncherWindow() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

void LauncherWindow::set_default_icon() {
  const IconImage& icon = context_.default_icon;
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return;
  }
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(pixels);
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);
}

void LauncherWindow::show() {
  gtk_widget_show_all(window_);
  webkit_web_view_load_uri(web_view_, context_.start_url().c_str());
}

}  // namespace launcher
