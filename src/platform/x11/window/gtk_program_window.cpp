// The program window on Linux: a GTK 3 window with a WebKitGTK view, on the GTK main loop of the thread
// that makes it (the main thread). Requests from other threads are queued on that loop. Built as the
// module velmora-window.so (window_module.hpp), the only part of the program linked to GTK.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/program_window.hpp"
#include "platform/x11/window_module.hpp"

namespace velmora::platform::x11 {

namespace {

// The GTK objects are touched on the window's thread only; requests reach them through this state,
// which every queued request keeps alive, so a request that runs after the window object is gone finds
// no window and does nothing.
struct WindowState {
  GtkWidget* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  std::string failure;  // why the browser could not start, set before the window is destroyed
  bool page_loaded = false;
};

using Request = void (*)(WindowState&);

struct QueuedRequest {
  std::shared_ptr<WindowState> state;
  Request request;
};

// g_idle_add always queues, even when called on the loop's own thread: GTK is never touched from
// the caller's stack (g_main_context_invoke would run at once on a thread that can take the context).
void queue(const std::shared_ptr<WindowState>& state, Request request) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* queued = static_cast<QueuedRequest*>(data);
        if (queued->state->window) queued->request(*queued->state);
        return G_SOURCE_REMOVE;
      },
      new QueuedRequest{state, request}, [](gpointer data) { delete static_cast<QueuedRequest*>(data); });
}

GdkRGBA colour(std::uint32_t rgb) {
  return {(rgb >> 16 & 0xff) / 255.0, (rgb >> 8 & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
}

// "scheme://host:port", or "" for what is not an absolute address.
std::string origin_of(const char* address) {
  GUri* uri = g_uri_parse(address ? address : "", G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  const char* host = g_uri_get_host(uri);
  std::string origin =
      std::string(g_uri_get_scheme(uri)) + "://" + (host ? host : "") + ":" + std::to_string(g_uri_get_port(uri));
  g_uri_unref(uri);
  return origin;
}

// The program's opener of addresses, lent when the first window is made.
void (*g_open_url)(const std::string&) = nullptr;

// Only what a browser shows goes to the browser; other schemes a page may name are dropped.
void open_in_browser(const char* uri) {
  const std::string target = uri ? uri : "";
  if (target.starts_with("http://") || target.starts_with("https://") || target.starts_with("mailto:"))
    g_open_url(target);
}

class GtkProgramWindow final : public ProgramWindow {
 public:
  explicit GtkProgramWindow(ProgramWindowOptions options)
      : options_(std::move(options)), home_origin_(origin_of(options_.url.c_str())), state_(std::make_shared<WindowState>()) {
    // Cookies, local storage and the cache under the storage folder, kept between runs. WebKitGTK 4.1
    // runs its web processes without the bubblewrap sandbox unless asked to, which is what lets it run
    // as root in a container; the page is our own web client.
    const std::string base = (options_.storage_folder / "data").string();
    const std::string cache = (options_.storage_folder / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    const std::string cookies = (options_.storage_folder / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Without developer extras the context menu has no "Inspect Element" and no key opens the inspector;
    // the rest of the menu (copy, paste) stays for the user.
    webkit_settings_set_enable_developer_extras(settings, options_.developer_tools);
    const GdkRGBA background = colour(options_.background);
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), state_.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_terminated), state_.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options_.title.c_str());
    gtk_window_set_icon_name(GTK_WINDOW(window), "velmora");
    gtk_window_set_default_size(GTK_WINDOW(window), options_.width, options_.height);
    GdkGeometry limits{};
    limits.min_width = options_.min_width;
    limits.min_height = options_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    paint_background(window, options_.background);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(delete_event), this);
    g_signal_connect(window, "destroy", G_CALLBACK(destroyed), state_.get());
    state_->window = window;
    state_->view = view;
  }

  ~GtkProgramWindow() override {
    if (state_->window) gtk_widget_destroy(state_->window);
  }

  void run() override {
    if (!state_->window) return;
    webkit_web_view_load_uri(state_->view, options_.url.c_str());
    if (!options_.hidden) gtk_widget_show_all(state_->window);
    gtk_main();
    if (!state_->failure.empty()) throw ProgramWindowError(state_->failure);
  }

  void show() override {
    queue(state_, [](WindowState& state) { gtk_widget_show_all(state.window); });
  }
  void restore() override {
    queue(state_, [](WindowState& state) {
      gtk_window_deiconify(GTK_WINDOW(state.window));
      gtk_window_present(GTK_WINDOW(state.window));
    });
  }
  void hide() override {
    queue(state_, [](WindowState& state) { gtk_widget_hide(state.window); });
  }
  void destroy() override {
    queue(state_, [](WindowState& state) { gtk_widget_destroy(state.window); });
  }

 private:
  static void paint_background(GtkWidget* window, std::uint32_t rgb) {
    char css[64];
    std::snprintf(css, sizeof css, "window { background-color: #%06x; }", rgb & 0xffffff);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  static gboolean delete_event(GtkWidget* window, GdkEvent*, gpointer self) {
    auto* me = static_cast<GtkProgramWindow*>(self);
    if (me->options_.on_close && !me->options_.on_close()) return TRUE;
    gtk_widget_destroy(window);
    return TRUE;
  }

  static void destroyed(GtkWidget*, gpointer state) {
    static_cast<WindowState*>(state)->window = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();  // not when the window object goes without having run
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer state) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<WindowState*>(state)->page_loaded = true;
  }

  // A web process that dies before the first page is a browser that cannot run here: the window goes
  // and the caller falls back to the default browser.
  static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* state = static_cast<WindowState*>(data);
    if (state->page_loaded) return;
    state->failure = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "веб-процессу WebKit не хватило памяти"
                                                                        : "веб-процесс WebKit завершился при запуске";
    if (state->window) gtk_widget_destroy(state->window);
  }

  // The web client stays in the view; links to other sites and pages that ask for a new window open in
  // the default browser, as a user expects of a link.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    const bool leaves_home = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                             origin_of(uri) != static_cast<GtkProgramWindow*>(self)->home_origin_;
    if (!new_window && !leaves_home) return FALSE;
    open_in_browser(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  ProgramWindowOptions options_;
  std::string home_origin_;
  std::shared_ptr<WindowState> state_;
};

bool open_display() {
  // The window's class (WM_CLASS "velmora"), which the program menu's entry names.
  if (!g_get_prgname()) g_set_prgname("velmora");
  return gtk_init_check(nullptr, nullptr);
}

ProgramWindow* make_window(ProgramWindowOptions options, const WindowModuleHost& host) {
  g_open_url = host.open_url;
  return new GtkProgramWindow(std::move(options));
}

constexpr WindowModule MODULE{&open_display, &make_window};

}  // namespace

}  // namespace velmora::platform::x11

extern "C" __attribute__((visibility("default"))) const velmora::platform::x11::WindowModule* velmora_window_module() {
  return &velmora::platform::x11::MODULE;
}
