#include <glib/gstdio.h>

#include <algorithm>
#include <utility>

#include "platform/gtk/backend.hpp"
#include "platform/gtk/internal.hpp"
#include "platform/spawn.hpp"
#include "platform/spelling.hpp"

namespace mirel::platform::gtk {
namespace {

gboolean drain_queue(gpointer data) {
  (*static_cast<std::shared_ptr<TaskQueue>*>(data))->drain();
  return G_SOURCE_REMOVE;
}

void free_queue_ref(gpointer data) {
  delete static_cast<std::shared_ptr<TaskQueue>*>(data);
}

void on_activate(GApplication*, gpointer self) {
  static_cast<GtkApp*>(self)->activated();
}

// A data store name becomes a folder name under the user's data and cache folders.
bool is_safe_folder_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

// Spell checking in the languages of the user's locale that the system has dictionaries for
// (enchant); with none of them it stays off, silently. Loading a dictionary costs tens of
// milliseconds of the main thread, so it runs once the first page of the context is on its way.
void enable_spelling(WebKitWebContext* context) {
  const std::vector<std::string> languages = spelling_languages(g_getenv);
  std::vector<const gchar*> tags;
  for (const auto& tag : languages) tags.push_back(tag.c_str());
  tags.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(context, tags.data());
  // The engine keeps only the languages whose dictionary it could load.
  const gchar* const* loaded = webkit_web_context_get_spell_checking_languages(context);
  webkit_web_context_set_spell_checking_enabled(context, loaded != nullptr && *loaded != nullptr);
}

}  // namespace

GtkApp::GtkApp(AppSpec spec, std::unique_ptr<GlProbe> probe)
    : spec_(std::move(spec)),
      main_thread_(std::this_thread::get_id()),
      gl_probe_(std::move(probe)) {}

RenderingPath GtkApp::rendering_path() {
  if (!rendering_) {
    rendering_ = choose_rendering_path(spec_.gl ? *spec_.gl : gl_probe_->facts());
    gl_probe_.reset();
  }
  return *rendering_;
}

GtkApp::~GtkApp() {
  if (popup_) g_object_unref(popup_);
  windows_.clear();
  for (auto& [name, context] : contexts_) g_object_unref(context);
  if (gapp_) g_object_unref(gapp_);
}

void GtkApp::post(Task task) {
  if (loop_ended_) return;
  if (queue_->push(std::move(task))) {
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, new std::shared_ptr<TaskQueue>(queue_),
                    free_queue_ref);
  }
}

Result<Window*> GtkApp::create_window(WindowSpec window_spec, WebViewSpec webview_spec) {
  if (find_window(window_spec.label) || find_webview(window_spec.label)) {
    return fail("a window with label `" + window_spec.label + "` already exists");
  }
  if (webview_spec.label != window_spec.label && find_webview(webview_spec.label)) {
    return fail("a webview with label `" + webview_spec.label + "` already exists");
  }
  auto webview = make_webview(*this, std::move(webview_spec));
  if (!webview) return std::unexpected(webview.error());
  // The navigation starts before the window and its menus are built (about 10 ms): the engine's
  // processes start meanwhile. The page is laid out once the window is shown, as before.
  WebKitWebView* view = (*webview)->native();
  webkit_web_view_load_uri(view, (*webview)->spec().url.c_str());
  auto window = std::make_unique<GtkWindowImpl>(*this, std::move(window_spec));
  window->attach_webview(std::move(*webview));
  auto* raw = window.get();
  windows_.push_back(std::move(window));
  raw->show();
  // The page's first text comes from a web process that is only starting now: the context's
  // spell checker is set up on the next turn of the loop, long before any text can need it.
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (spelling_set_.insert(context).second) {
    post([context] { enable_spelling(context); });
  }
  return raw;
}

Window* GtkApp::find_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

WebView* GtkApp::find_webview(std::string_view label) {
  for (auto& w : windows_) {
    if (w->webview().label() == label) return &w->webview();
  }
  return nullptr;
}

std::vector<Window*> GtkApp::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

void GtkApp::window_destroyed(GtkWindowImpl* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w.get() == window; });
  if (it == windows_.end()) return;
  std::unique_ptr<GtkWindowImpl> gone = std::move(*it);
  windows_.erase(it);
  gone->emit(WindowEvent{.kind = WindowEventKind::Destroyed});
  gone.reset();
  if (windows_.empty() && lifecycle_) lifecycle_->last_window_closed();
}

void GtkApp::activated() {
  if (!held_) {
    // The loop's life is ours to end (last window, Quit), not GApplication's use count.
    g_application_hold(G_APPLICATION(gapp_));
    held_ = true;
  } else if (!lifecycle_->exiting()) {
    // A later start handed over to us: bring our window to the user instead of a second one.
    auto shown = std::find_if(windows_.begin(), windows_.end(),
                              [](const auto& w) { return w->is_visible(); });
    if (shown != windows_.end()) (*shown)->present();
  }
  const bool visible =
      std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w->is_visible(); });
  lifecycle_->launched(visible);
}

int GtkApp::run(RunEventHandler handler) {
  lifecycle_.emplace(std::move(handler), [this] {
    if (gapp_) g_application_quit(G_APPLICATION(gapp_));
  });
  const char* id =
      g_application_id_is_valid(spec_.identifier.c_str()) ? spec_.identifier.c_str() : nullptr;
  // Unique on the session bus under the identifier: a second start activates this process
  // (Reopen) and ends. Without a session bus GApplication runs every start on its own.
  gapp_ = gtk_application_new(id, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(gapp_, "activate", G_CALLBACK(on_activate), this);
  const int status = g_application_run(G_APPLICATION(gapp_), 0, nullptr);
  if (!held_) {
    // Never activated here: the running instance was activated instead (status 0), or the
    // application could not register (GLib said why). This one never started: no Ready, no
    // Exiting.
    loop_ended_ = true;
    queue_->clear();
    return status;
  }
  const int code = lifecycle_->finish();
  loop_ended_ = true;
  // Windows left open (Quit) go now, so their web processes are told to end with us.
  while (!windows_.empty()) gtk_widget_destroy(windows_.back()->native());
  queue_->clear();
  return code;
}

void GtkApp::exit(int code) {
  if (lifecycle_) lifecycle_->request_exit(code);
}

Result<WebKitWebContext*> GtkApp::context_for(const std::string& data_store) {
  if (auto it = contexts_.find(data_store); it != contexts_.end()) return it->second;
  if (!is_safe_folder_name(data_store)) {
    return fail("invalid web data store name `" + data_store + "`");
  }
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), data_store.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), data_store.c_str(), nullptr);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  connect_downloads(context);
  contexts_.emplace(data_store, context);
  return context;
}

void GtkApp::register_scheme(WebKitWebContext* context, const std::string& scheme) {
  auto& known = schemes_[context];
  if (std::find(known.begin(), known.end(), scheme) != known.end()) return;
  known.push_back(scheme);
  // The scheme name lives as long as the context: contexts are never released before exit.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                         g_strdup(scheme.c_str()), g_free);
  // Without this every fetch to the scheme from an https page is blocked as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

namespace {

// An installed icon theme entry named by the identifier (the desktop entry's Icon) comes in every
// size the desktop wants; a program that was not installed still gets the build's own icon.
void set_default_icon(const AppSpec& spec) {
  if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), spec.identifier.c_str())) {
    gtk_window_set_default_icon_name(spec.identifier.c_str());
    return;
  }
  const auto side = static_cast<std::size_t>(spec.icon_side);
  if (side == 0 || spec.icon_rgba.size() != side * side * 4) return;
  // The pixels are the build context's static data: the pixbuf borrows them.
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_data(spec.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, spec.icon_side,
                               spec.icon_side, spec.icon_side * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}

}  // namespace

Result<std::unique_ptr<Application>> make_application(const AppSpec& spec) {
  // The GL question, where it needs GL started, is answered while the toolkit starts.
  std::unique_ptr<GlProbe> probe;
  if (!spec.gl) {
    probe = std::make_unique<GlProbe>();
    probe->read();
  }
  // Known before the toolkit starts to render without compositing, this process and the
  // engine's web process draw with cairo alone: GDK's choice of GL visuals at display start (a
  // software GL driver loaded on the main thread, about a tenth of a second before the web
  // process can load the page) is skipped in both. Set before the shell or GTK start threads, and
  // kept from the programs the shell starts (they choose for themselves).
  const bool known_software =
      (spec.gl || !probe->needs_renderer()) &&
      choose_rendering_path(spec.gl ? *spec.gl : probe->facts()) == RenderingPath::NoCompositing;
  if (known_software && !g_getenv("GDK_GL")) set_engine_variable("GDK_GL", "disable");
  if (probe) probe->start();
  const gboolean opened = gtk_init_check(nullptr, nullptr);
  if (!opened) {
    const char* display = g_getenv("DISPLAY");
    return fail(std::string("cannot open display: ") + (display ? display : ""));
  }
  g_set_application_name(spec.name.c_str());
  // The window class is what the desktop entry's StartupWMClass names: the product, not the
  // executable's file name, which every product built from this project shares.
  gdk_set_program_class(spec.name.c_str());
  set_default_icon(spec);
  return std::unique_ptr<Application>(std::make_unique<GtkApp>(spec, std::move(probe)));
}

}  // namespace mirel::platform::gtk
