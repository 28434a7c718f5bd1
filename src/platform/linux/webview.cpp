// The web-view host on GTK 3 and WebKitGTK 4.1.
#include "platform/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

namespace yd {

namespace {

// Functions handed to the main loop. The idle source holds its own reference,
// so a source still pending when the window is destroyed finds live memory.
struct dispatchQueue {
  std::mutex m;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
  bool stopped = false;  // the loop was told to end: nothing more runs
};

// One function per call, so window events are handled between them.
gboolean runNext(gpointer data) {
  dispatchQueue& q = **static_cast<std::shared_ptr<dispatchQueue>*>(data);
  std::function<void()> fn;
  {
    std::lock_guard lock(q.m);
    if (q.stopped || q.items.empty()) {
      q.scheduled = false;
      return G_SOURCE_REMOVE;
    }
    fn = std::move(q.items.front());
    q.items.pop_front();
  }
  fn();
  return G_SOURCE_CONTINUE;
}

void releaseQueue(gpointer data) { delete static_cast<std::shared_ptr<dispatchQueue>*>(data); }

class gtkWebview : public webview {
public:
  explicit gtkWebview(const webviewOptions& o) : openExternal_(o.openExternal) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", o.userDataFolder.c_str(), "base-cache-directory", o.userDataFolder.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
    g_object_unref(context);

    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), o.devTools);
    // The page's background until it draws, in the view and the window.
    GdkRGBA background{((o.background >> 16) & 0xFF) / 255.0, ((o.background >> 8) & 0xFF) / 255.0,
                       (o.background & 0xFF) / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    if (!o.devTools) g_signal_connect(view_, "context-menu", G_CALLBACK(+[]() -> gboolean { return TRUE; }), nullptr);

    webkit_user_content_manager_register_script_message_handler(content_, "yd");
    g_signal_connect(content_, "script-message-received::yd", G_CALLBACK(&gtkWebview::received), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&gtkWebview::loadChanged), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&gtkWebview::decidePolicy), this);
    // window.open asks for a view of its own here: none is made.
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
                       static_cast<gtkWebview*>(self)->openOutside(action);
                       return static_cast<GtkWidget*>(nullptr);
                     }),
                     this);
    // A file or link dropped on the window is not the page's to open.
    gtk_drag_dest_unset(GTK_WIDGET(view_));

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), o.width, o.height);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    {
      GtkCssProvider* css = gtk_css_provider_new();
      char rule[64];
      g_snprintf(rule, sizeof rule, "window { background-color: #%06x; }", unsigned(o.background & 0xFFFFFF));
      gtk_css_provider_load_from_data(css, rule, -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
    // The system's close ends the loop; the owner destroys the window.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<gtkWebview*>(self)->terminate();
                       return TRUE;
                     }),
                     this);
    // Keyboard input belongs to the page whenever the window is active.
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer view) -> gboolean {
                       gtk_widget_grab_focus(GTK_WIDGET(view));
                       return FALSE;
                     }),
                     view_);
    gtk_widget_show_all(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  ~gtkWebview() override {
    {
      std::lock_guard lock(queue_->m);
      queue_->stopped = true;
    }
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
    g_object_unref(content_);
  }

  void* nativeHandle() override { return window_; }

  void addInitScript(const std::string& js) override {
    WebKitUserScript* script = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  void onMessage(std::function<void(const std::string&)> handler) override { handler_ = std::move(handler); }

  void setHtml(const std::string& html) override {
    loading_ = true;
    ownNavigation_ = true;
    webkit_web_view_load_html(view_, html.c_str(), nullptr);
  }

  // Script handed over while a page loads would run in the document being
  // replaced and be lost; it waits for the new one, in order.
  void evalScript(const std::string& js) override {
    if (loading_) {
      held_.push_back(js);
      return;
    }
    webkit_web_view_evaluate_javascript(view_, js.c_str(), gssize(js.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }

  void dispatch(std::function<void()> fn) override {
    std::lock_guard lock(queue_->m);
    queue_->items.push_back(std::move(fn));
    if (queue_->scheduled || queue_->stopped) return;
    queue_->scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, runNext, new std::shared_ptr<dispatchQueue>(queue_), releaseQueue);
  }

  void run() override {
    if (terminated_) return;
    running_ = true;
    gtk_main();
    running_ = false;
  }

  void terminate() override {
    if (terminated_) return;
    terminated_ = true;
    {
      std::lock_guard lock(queue_->m);
      queue_->stopped = true;
    }
    if (running_) gtk_main_quit();
  }

private:
  static void received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* host = static_cast<gtkWebview*>(self);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!host->handler_ || !jsc_value_is_string(value)) return;
    // The page set with setHtml is the document "about:blank"; nothing else
    // that ends up in the view reaches the host functions.
    const char* uri = webkit_web_view_get_uri(host->view_);
    if (!uri || std::string_view(uri) != "about:blank") return;
    char* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    host->handler_(message);
  }

  // A failed load also ends with FINISHED; the held script then runs in
  // whatever document is there, as it would have without waiting.
  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* host = static_cast<gtkWebview*>(self);
    // Our own load has begun: the one navigation it was allowed is used.
    if (event == WEBKIT_LOAD_STARTED) host->ownNavigation_ = false;
    if (event != WEBKIT_LOAD_FINISHED || !host->loading_) return;
    host->loading_ = false;
    host->ownNavigation_ = false;
    std::vector<std::string> held = std::move(host->held_);
    host->held_.clear();
    for (const std::string& js : held) host->evalScript(js);
  }

  // The view shows the page given to setHtml and nothing else: a reload, a
  // link, a script or a drop would replace it with a document that lost the
  // page's state or should never reach the host functions. A new window's
  // http(s) link goes to the player's browser instead.
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self) {
    auto* host = static_cast<gtkWebview*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // the navigation was already allowed
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && host->ownNavigation_) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) host->openOutside(action);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A new window's http(s) link opens in the player's browser; any other is dropped.
  void openOutside(WebKitNavigationAction* action) {
    if (!openExternal_) return;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string u = uri ? uri : "";
    if (u.rfind("https://", 0) == 0 || u.rfind("http://", 0) == 0) openExternal_(u);
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::function<void(const std::string&)> handler_;
  std::shared_ptr<dispatchQueue> queue_ = std::make_shared<dispatchQueue>();
  bool loading_ = false;
  bool ownNavigation_ = false;  // setHtml's load may still ask to navigate
  std::function<void(const std::string&)> openExternal_;
  std::vector<std::string> held_;
  bool running_ = false;
  bool terminated_ = false;
};

}  // namespace

std::unique_ptr<webview> createWebview(const webviewOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::make_unique<gtkWebview>(options);
}

// WebKitGTK is installed with the launcher; only a display can be missing,
// and no page helps with that (nor could a browser open without one).
noWebviewHelp whyNoWebview() {
  return {"This launcher needs a graphical session: start it from a desktop (no display could be opened).", ""};
}

}  // namespace yd
