// The window layer on GTK 3 and WebKitGTK 4.1. Window thread only, except
// post_to_window_thread and the reply sinks, which hand over to it.
#include "platform/webview/webview.h"

#include "platform/runtime/runtime.h"
#include "platform/url/url.h"
#include "platform/webview/assets.h"
#include "platform/webview/builtin_families.h"
#include "platform/webview/gtk_window.h"
#include "platform/webview/invoke_keys.h"
#include "platform/webview/local_origin.h"
#include "platform/webview/page_scripts.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace tolvi::webview {

using internal::GObjectPtr;

namespace {

struct WindowState {
  std::string label;
  InvokeKeys::ViewId id = 0;
  GtkWidget *window = nullptr;   // a toplevel: GTK owns it
  WebKitWebView *view = nullptr; // the window's child
};

// Everything the running application holds; made once, never freed (the
// process ends with the event loop).
struct App {
  AppConfig config;
  CommandHandler handler;
  std::vector<ProgramCommand> program_commands;
  std::vector<std::shared_ptr<Plugin>> families;
  std::shared_ptr<const AccessAuthority> access;
  InvokeKeys keys;
  WebKitWebContext *context = nullptr;
  std::vector<std::unique_ptr<WindowState>> windows;
  InvokeKeys::ViewId next_id = 1;
  bool automation = false;

  WindowState *find(InvokeKeys::ViewId id) {
    for (auto &w : windows)
      if (w->id == id)
        return w.get();
    return nullptr;
  }
  WindowState *find(WebKitWebView *view) {
    for (auto &w : windows)
      if (w->view == view)
        return w.get();
    return nullptr;
  }
};
App *g_app = nullptr;

class GtkCallingWindow : public CallingWindow {
public:
  GtkCallingWindow(std::string label, InvokeKeys::ViewId id) : label_(std::move(label)), id_(id) {}
  std::string window_label() const override { return label_; }
  std::string webview_label() const override { return label_; }
  bool is_only_webview() const override { return true; }
  void navigate(const std::string &url) override {
    if (auto *w = g_app ? g_app->find(id_) : nullptr; w && w->view)
      webkit_web_view_load_uri(w->view, url.c_str());
  }
  GtkWindow *gtk_window() const {
    auto *w = g_app ? g_app->find(id_) : nullptr;
    return w ? GTK_WINDOW(w->window) : nullptr;
  }

private:
  std::string label_;
  InvokeKeys::ViewId id_;
};

std::string header(SoupMessageHeaders *headers, const char *name) {
  const char *v = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return v ? v : "";
}

void finish(WebKitURISchemeRequest *request, guint status, const char *content_type,
            std::string body, const std::string &allow_origin,
            std::initializer_list<std::pair<const char *, const char *>> extra = {}) {
  auto *holder = new std::string(std::move(body));
  auto size = static_cast<gint64>(holder->size());
  // The reply's bytes are handed to the engine as they are: no copy here.
  GBytes *bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string *>(p); },
      holder);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (!allow_origin.empty())
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  for (auto [k, v] : extra)
    soup_message_headers_append(headers, k, v);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A call that gets no answer: the page's request fails and its promise
// stays pending.
void drop(WebKitURISchemeRequest *request) {
  GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "dropped");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// One page call's request, answered once from whichever thread answers.
class PendingRequest {
public:
  PendingRequest(WebKitURISchemeRequest *request, std::string origin)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), origin_(std::move(origin)) {}
  PendingRequest(const PendingRequest &) = delete;
  PendingRequest &operator=(const PendingRequest &) = delete;
  ~PendingRequest() {
    post_to_window_thread([request = request_, answered = answered_.load()] {
      if (!answered)
        drop(request);
      g_object_unref(request);
    });
  }

  void answer(Reply reply) {
    if (answered_.exchange(true))
      return;
    g_object_ref(request_);
    post_to_window_thread([request = request_, origin = origin_,
                           reply = std::make_shared<Reply>(std::move(reply))]() mutable {
      if (reply->ok)
        finish(request, 200, "application/json", std::move(reply->body), origin);
      else
        finish(request, 400, "application/json", error_body(reply->body), origin);
      g_object_unref(request);
    });
  }

private:
  WebKitURISchemeRequest *request_;
  std::string origin_;
  std::atomic<bool> answered_{false};
};

// A call's body, read with GIO's asynchronous reads so that the window
// thread keeps turning while it arrives; a large one is then joined and
// parsed on a worker thread. `done` runs on the window thread with the
// payload, none for text that is not JSON, or is never called when the body
// could not be read (the request has gone, and so has anyone to answer).
class BodyReader {
public:
  using Done = std::function<void(std::optional<Payload>)>;

  static void start(WebKitURISchemeRequest *request, bool bytes, Done done) {
    auto *reader = new BodyReader(bytes, std::move(done));
    reader->stream_.reset(webkit_uri_scheme_request_get_http_body(request));
    if (reader->stream_)
      reader->read_block();
    else
      reader->finish();
  }

private:
  // The engine says nothing of the body's length, so it arrives in blocks
  // that are joined once at the end, each freed as it is copied: about one
  // body in memory besides the blocks, where a buffer that doubles as it
  // grows needs up to three times. The engine's stream is pollable and hands
  // over from memory, so GIO reads it on the window thread, one block a turn
  // of the loop. Turns, not copies, are what a read costs when the window is
  // busy, so blocks grow from a small first one (most calls are small) to
  // 16 MiB, which the window copies in a few milliseconds.
  static constexpr std::size_t kFirstBlock = 64 << 10;
  static constexpr std::size_t kLargestBlock = 16 << 20;
  // Below this the parse costs the window thread less than a hand-over.
  static constexpr std::size_t kParseOnWorker = 1 << 20;

  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size;
  };

  BodyReader(bool bytes, Done done) : bytes_(bytes), done_(std::move(done)) {}

  void read_block() {
    std::size_t n =
        blocks_.empty() ? kFirstBlock : std::min(2 * blocks_.back().size, kLargestBlock);
    blocks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(n), n});
    g_input_stream_read_all_async(stream_.get(), blocks_.back().bytes.get(), n, G_PRIORITY_DEFAULT,
                                  nullptr, on_read, this);
  }

  static void on_read(GObject *source, GAsyncResult *result, gpointer self) {
    auto *reader = static_cast<BodyReader *>(self);
    gsize n = 0;
    GError *error = nullptr;
    if (!g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &n, &error)) {
      g_error_free(error);
      delete reader;
      return;
    }
    reader->size_ += n;
    // read_all stops short of a full block only at the end of the stream.
    if (n == reader->blocks_.back().size)
      reader->read_block();
    else
      reader->finish();
  }

  void finish() {
    stream_.reset();
    if (size_ < kParseOnWorker) {
      done_(read_payload(joined(), bytes_));
      delete this;
      return;
    }
    GTask *task = g_task_new(nullptr, nullptr, on_parsed, this);
    g_task_set_task_data(task, this, nullptr);
    g_task_run_in_thread(task, [](GTask *, gpointer, gpointer self, GCancellable *) {
      auto *reader = static_cast<BodyReader *>(self);
      reader->payload_ = read_payload(reader->joined(), reader->bytes_);
    });
    g_object_unref(task);
  }

  // The blocks as one body; each block goes as soon as it is copied. A
  // large body is joined on the worker: copying 100 MB takes a good part of
  // a second.
  std::vector<std::uint8_t> joined() {
    std::vector<std::uint8_t> body;
    body.reserve(size_);
    for (auto &block : blocks_) {
      std::size_t n = std::min(block.size, size_ - body.size());
      body.insert(body.end(), block.bytes.get(), block.bytes.get() + n);
      block.bytes.reset();
    }
    blocks_.clear();
    return body;
  }

  static void on_parsed(GObject *, GAsyncResult *, gpointer self) {
    auto *reader = static_cast<BodyReader *>(self);
    reader->done_(std::move(reader->payload_));
    delete reader;
  }

  GObjectPtr<GInputStream> stream_;
  std::vector<Block> blocks_;
  std::size_t size_ = 0;
  bool bytes_;
  Done done_;
  std::optional<Payload> payload_;
};

void on_asset_request(WebKitURISchemeRequest *request, gpointer) {
  const char *uri = webkit_uri_scheme_request_get_uri(request);
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (!uri || !is_local_url(uri) || !path) {
    finish(request, 404, "text/plain", "Not found", "");
    return;
  }
  auto asset = serve_asset(g_app->config.assets, path);
  switch (asset.status) {
  case AssetStatus::not_found:
    finish(request, 404, "text/plain", "Not found", "");
    break;
  case AssetStatus::damaged: {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, asset.error.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    break;
  }
  case AssetStatus::served:
    finish(request, 200, std::string(asset.mime_type).c_str(), std::move(asset.bytes), "");
    break;
  }
}

void on_ipc_request(WebKitURISchemeRequest *request, gpointer) {
  WebKitWebView *view = webkit_uri_scheme_request_get_web_view(request);
  WindowState *w = view ? g_app->find(view) : nullptr;
  SoupMessageHeaders *headers = webkit_uri_scheme_request_get_http_headers(request);
  const char *method_text = webkit_uri_scheme_request_get_http_method(request);
  std::string method = method_text ? method_text : "GET";
  // Set by the engine from the calling document; page script cannot set it.
  std::string origin = header(headers, "Origin");
  const char *path_text = webkit_uri_scheme_request_get_path(request);
  std::string path = path_text ? path_text : "";
  if (!w) {
    drop(request);
    return;
  }
  if (method == "OPTIONS") {
    finish(request, 204, "text/plain", "", origin,
           {{"Access-Control-Allow-Methods", "GET, POST"},
            {"Access-Control-Allow-Headers", "Content-Type, Tolvi-Invoke-Key, Tolvi-Command"}});
    return;
  }
  if (method == "GET" && path == kIpcKeyPath) {
    // No key is no secret: the page then calls without one and is refused.
    auto key = g_app->keys.key_for(w->id, origin);
    if (!key)
      finish(request, 403, "text/plain", "", origin);
    else
      finish(request, 200, "text/plain", *key, origin);
    return;
  }
  if (method != "POST") {
    drop(request);
    return;
  }
  std::string key = header(headers, kInvokeKeyHeader.data());
  auto url = g_app->keys.url_for(w->id, key, origin);
  if (!url && g_app->keys.is_retired(w->id, key)) {
    drop(request); // its page is gone
    return;
  }
  // Our own percent-decoding: every byte, NUL included, stays in the name.
  std::string name = url::percent_decode(header(headers, kCommandHeader.data()));
  auto pending = std::make_shared<PendingRequest>(request, origin);
  auto answer = [pending](Reply reply) { pending->answer(std::move(reply)); };
  if (!url) {
    // No page load of this view vouches for the call: a page without an
    // origin, or a frame of another origin than its page's.
    answer(Reply::error(not_allowed_text(name)));
    return;
  }
  // The head alone decides: a refused call's body is never read, nor that of
  // a call whose handler takes no arguments. The engine can fail as it hands
  // a body over (a Blob's), so it is asked for one only where it is needed.
  CallSite site{name, w->label, w->label, *url};
  AccessDecision decision = g_app->access->decide(site);
  if (decision.route == Route::refused) {
    answer(Reply::error(not_allowed_text(name)));
    return;
  }
  bool takes_arguments =
      route_takes_arguments(decision, name, g_app->program_commands, g_app->families);
  auto route = [answer, name, label = w->label, id = w->id,
                decision = std::move(decision)](Payload payload) mutable {
    PageCall call;
    call.name = name;
    call.payload = std::move(payload);
    call.window = std::make_shared<GtkCallingWindow>(label, id);
    call.reply = ReplyPath(answer);
    route_page_call(std::move(decision), std::move(call), answer, g_app->handler, g_app->families);
  };
  if (!takes_arguments) {
    route(nlohmann::json::object());
    return;
  }
  bool bytes = header(headers, "Content-Type") == kBytesContentType;
  BodyReader::start(request, bytes,
                    [answer, route = std::move(route)](std::optional<Payload> payload) mutable {
                      if (!payload)
                        answer(Reply::error("the page call's arguments are not JSON"));
                      else
                        route(std::move(*payload));
                    });
}

void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED)
    return;
  if (auto *w = g_app->find(view)) {
    const char *uri = webkit_web_view_get_uri(view);
    g_app->keys.rotate(w->id, uri ? uri : "");
  }
}

void on_window_destroy(GtkWidget *window, gpointer) {
  auto &ws = g_app->windows;
  for (auto it = ws.begin(); it != ws.end(); ++it)
    if ((*it)->window == window) {
      g_app->keys.forget((*it)->id);
      ws.erase(it);
      break;
    }
  if (ws.empty())
    gtk_main_quit();
}

std::string window_url(const std::string &url) {
  if (url.find("://") != std::string::npos)
    return url;
  return local_url(url.starts_with("/") ? url : "/" + url);
}

// The window only ever shows the embedded pages and the web; a local file
// reaches it only by being dropped onto the window, which the engine would
// answer by loading the file in place of the page (losing, say, the setup in
// progress). The framework owns file drops, so such a load is refused.
gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return FALSE;
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || g_ascii_strncasecmp(uri, "file:", 5) != 0)
    return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

Result<void> create_window(const WindowConfig &wc) {
  auto state = std::make_unique<WindowState>();
  state->label = wc.label;
  state->id = g_app->next_id++;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window)
    return fail("could not create the window \"" + wc.label + "\"");
  GtkWindow *gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, wc.title.c_str());
  gtk_window_set_default_size(gw, wc.width, wc.height);
  GdkGeometry hints{};
  int mask = 0;
  if (wc.min_width || wc.min_height) {
    hints.min_width = wc.min_width.value_or(0);
    hints.min_height = wc.min_height.value_or(0);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (wc.max_width || wc.max_height) {
    hints.max_width = wc.max_width.value_or(G_MAXINT);
    hints.max_height = wc.max_height.value_or(G_MAXINT);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask)
    gtk_window_set_geometry_hints(gw, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(gw, wc.resizable);
  gtk_window_set_decorated(gw, wc.decorations);
  gtk_window_set_deletable(gw, wc.closable);
  gtk_window_set_accept_focus(gw, wc.focusable);
  gtk_window_set_skip_taskbar_hint(gw, wc.skip_taskbar);
  gtk_window_set_keep_above(gw, wc.always_on_top);
  gtk_window_set_keep_below(gw, wc.always_on_bottom);
  if (wc.x && wc.y)
    gtk_window_move(gw, *wc.x, *wc.y);
  else if (wc.center)
    gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (wc.visible_on_all_workspaces)
    gtk_window_stick(gw);
  if (wc.maximized)
    gtk_window_maximize(gw);
  if (wc.fullscreen)
    gtk_window_fullscreen(gw);

  GObjectPtr<WebKitUserContentManager> scripts(webkit_user_content_manager_new());
  auto add_script = [&](std::string_view source) {
    if (source.empty())
      return;
    std::string text(source);
    WebKitUserScript *script =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts.get(), script);
    webkit_user_script_unref(script);
  };
  for (auto source : page_scripts(g_app->families))
    add_script(source);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), wc.javascript);
  auto *view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", g_app->context, "user-content-manager", scripts.get(),
      "settings", settings.get(), "is-controlled-by-automation", g_app->automation, nullptr));
  if (!view)
    return fail("could not create the web view of the window \"" + wc.label + "\"");
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  state->window = window;
  state->view = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  if (wc.drag_drop)
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // No handler for the view's "close": page script (window.close()) must not
  // close the window or end the program; only the user closes it.
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
  g_app->windows.push_back(std::move(state));

  webkit_web_view_load_uri(view, window_url(wc.url).c_str());
  if (wc.visible) {
    gtk_widget_show_all(window);
    if (wc.focus)
      gtk_window_present(gw);
  }
  return {};
}

void set_default_icon(const Icon &icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() < size_t(icon.width) * icon.height * 4)
    return;
  GBytes *bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height), int(icon.width * 4)));
  g_bytes_unref(bytes);
  if (pixbuf)
    gtk_window_set_default_icon(pixbuf.get());
}

#ifdef TOLVI_AUTOMATION
// The test build starts under WebKitWebDriver with "--automation".
bool started_for_automation() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t pos = 0;
  while (pos < all.size()) {
    std::string arg = all.c_str() + pos;
    if (arg == "--automation")
      return true;
    pos += arg.size() + 1;
  }
  return false;
}

WebKitWebView *on_automation_create_web_view(WebKitAutomationSession *, gpointer) {
  return g_app->windows.empty() ? nullptr : g_app->windows.front()->view;
}

void on_automation_started(WebKitWebContext *, WebKitAutomationSession *session, gpointer) {
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_app->config.product_name.c_str());
  webkit_application_info_set_version(info, guint64(g_app->config.package.version.major),
                                      guint64(g_app->config.package.version.minor),
                                      guint64(g_app->config.package.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}
#endif

void register_schemes(WebKitWebContext *context) {
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  for (auto scheme : {std::string(kLocalScheme), std::string(kIpcScheme)}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(kLocalScheme).c_str(),
                                         on_asset_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), on_ipc_request,
                                         nullptr, nullptr);
}

} // namespace

GtkWindow *internal::gtk_window_of(const CallingWindow *window) {
  auto *w = dynamic_cast<const GtkCallingWindow *>(window);
  return w ? w->gtk_window() : nullptr;
}

void post_to_window_thread(std::function<void()> f) {
  auto *job = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()> *>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()> *>(p); });
}

Builder &Builder::plugin(std::shared_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder &Builder::command_handler(CommandHandler handler, std::vector<ProgramCommand> commands) {
  handler_ = std::move(handler);
  commands_ = std::move(commands);
  return *this;
}

Result<void> Builder::run(AppConfig config, RunEventCallback on_event) {
  if (g_app)
    return fail("the application is already running");
  // GTK must not read the process arguments: the program takes none.
  if (!gtk_init_check(nullptr, nullptr))
    return fail("cannot open the display");
  for (const auto &p : plugins_)
    if (auto started = p->start(); !started)
      return fail("plug-in " + std::string(p->name()) + ": " + started.error());

  auto *app = new App();
  app->families = all_families(plugins_, config);
  app->handler = handler_;
  app->program_commands = commands_;
  app->access = config.access ? config.access : std::make_shared<LocalPagesOnly>();
  app->config = std::move(config);
  g_app = app;

  app->context = webkit_web_context_new();
  register_schemes(app->context);
#ifdef TOLVI_AUTOMATION
  app->automation = started_for_automation();
  webkit_web_context_set_automation_allowed(app->context, app->automation);
  g_signal_connect(app->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
#endif
  if (app->config.default_window_icon)
    set_default_icon(*app->config.default_window_icon);

  for (const auto &wc : app->config.windows) {
    if (!wc.create)
      continue;
    if (auto created = create_window(wc); !created) {
      std::fprintf(stderr, "Failed to setup app: %s\n", created.error().c_str());
      std::fflush(stderr);
      _exit(101);
    }
  }
  if (on_event)
    on_event(RunEvent::ready);
  if (!app->windows.empty())
    gtk_main();
  if (on_event)
    on_event(RunEvent::exit);
  // A task still running is abandoned: the runtime stops before the process ends.
  rt::end_process(0);
}

} // namespace tolvi::webview
