/*
 * Gathers the facts for choosing a rendering path and does the slow GL work on a background
 * thread. The probe first reads the environment and looks for a render node; from those facts it
 * starts one of two threads, either to ask EGL for the renderer's name or just to load the driver.
 * Both jobs take a list of the loaded libraries, open EGL, initialize a display, and pin whatever
 * was newly loaded before closing EGL again. The facts are shared with the query thread without a
 * lock, so joining that thread is what makes the name readable.
 */
#include "platform/gtk/gl_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace mirel::platform::gtk {
namespace {

constexpr unsigned kGlRenderer = 0x1F01;  // GL_RENDERER, the same in every GL flavour

// EGL is opened for the query alone, so the shell links no GL library of its own.
struct Egl {
  void* library = nullptr;
  PFNEGLGETPROCADDRESSPROC get_proc = nullptr;

  Egl() {
    library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library) {
      get_proc = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(library, "eglGetProcAddress"));
    }
  }
  ~Egl() {
    if (library) dlclose(library);
  }
  // A missing library or entry point comes back as null, so callers test the pointers they need
  // and never the library itself.
  template <typename F>
  F get(const char* name) const {
    return get_proc ? reinterpret_cast<F>(get_proc(name)) : nullptr;
  }
};

// Matches whole space-separated words only. Looking for "EGL_EXT_platform" in
// "EGL_EXT_platform_base EGL_EXT_platform", the hit at 0 is followed by '_' and rejected; the
// search resumes one character on and accepts the hit at 22, which ends the string.
bool has_extension(const char* list, const char* name) {
  if (!list) return false;
  const std::size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
    const bool starts = at == list || at[-1] == ' ';
    const bool ends = at[length] == '\0' || at[length] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// The shared objects loaded in this process, by path.
std::vector<std::string> loaded_objects() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        // The main program is reported with an empty name and is skipped. Returning 0 keeps the
        // iteration going.
        if (info->dlpi_name && *info->dlpi_name)
          static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
        return 0;
      },
      &paths);
  return paths;
}

// Takes a reference on every shared object loaded since `before`, so that they stay loaded after
// EGL lets its driver go: the engine loads the same driver moments later.
void hold_loaded_since(const std::vector<std::string>& before) {
  for (const std::string& path : loaded_objects()) {
    // RTLD_NOLOAD loads nothing new and only raises the count of an object still present. The
    // handle is dropped on purpose, since closing it would undo the hold.
    if (std::find(before.begin(), before.end(), path) == before.end())
      dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  }
}

// Mesa's display without a window system, where EGL offers it: it starts the driver without
// touching the X or Wayland connection the toolkit may be opening on the main thread.
EGLDisplay surfaceless_display(const Egl& egl) {
  auto get_platform_display = egl.get<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  auto query_string = egl.get<PFNEGLQUERYSTRINGPROC>("eglQueryString");
  // Without a display the query returns the client extensions, or null where EGL cannot answer;
  // has_extension takes null as "not there".
  if (!get_platform_display || !query_string ||
      !has_extension(query_string(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless"))
    return EGL_NO_DISPLAY;
  return get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

}  // namespace

void warm_gl_driver() {
  // Taken before Egl opens its library, so that libEGL itself counts as newly loaded and is held
  // too.
  const std::vector<std::string> before = loaded_objects();
  const Egl egl;
  auto initialize = egl.get<PFNEGLINITIALIZEPROC>("eglInitialize");
  auto terminate = egl.get<PFNEGLTERMINATEPROC>("eglTerminate");
  if (!initialize || !terminate) return;
  EGLDisplay display = surfaceless_display(egl);
  if (display == EGL_NO_DISPLAY || !initialize(display, nullptr, nullptr)) return;
  // Must come before terminate and before `egl` is destroyed, as either may unload the driver.
  hold_loaded_since(before);
  terminate(display);
}

std::optional<std::string> egl_renderer_name() {
  const std::vector<std::string> before = loaded_objects();
  const Egl egl;
  auto get_display = egl.get<PFNEGLGETDISPLAYPROC>("eglGetDisplay");
  auto initialize = egl.get<PFNEGLINITIALIZEPROC>("eglInitialize");
  auto terminate = egl.get<PFNEGLTERMINATEPROC>("eglTerminate");
  auto bind_api = egl.get<PFNEGLBINDAPIPROC>("eglBindAPI");
  auto choose_config = egl.get<PFNEGLCHOOSECONFIGPROC>("eglChooseConfig");
  auto create_context = egl.get<PFNEGLCREATECONTEXTPROC>("eglCreateContext");
  auto destroy_context = egl.get<PFNEGLDESTROYCONTEXTPROC>("eglDestroyContext");
  auto create_pbuffer = egl.get<PFNEGLCREATEPBUFFERSURFACEPROC>("eglCreatePbufferSurface");
  auto destroy_surface = egl.get<PFNEGLDESTROYSURFACEPROC>("eglDestroySurface");
  auto make_current = egl.get<PFNEGLMAKECURRENTPROC>("eglMakeCurrent");
  using GetString = const unsigned char* (*)(unsigned);
  auto get_string = egl.get<GetString>("glGetString");
  // Everything is checked before the first EGL call, so no later step can stop halfway for want of
  // a cleanup function.
  if (!get_display || !initialize || !terminate || !bind_api || !choose_config || !create_context ||
      !destroy_context || !create_pbuffer || !destroy_surface || !make_current || !get_string) {
    return std::nullopt;
  }
  // The render node's own driver, without any window system, where Mesa offers it; else the
  // default display (other vendors' EGL).
  EGLDisplay display = surfaceless_display(egl);
  if (display == EGL_NO_DISPLAY) display = get_display(EGL_DEFAULT_DISPLAY);
  if (display == EGL_NO_DISPLAY || !initialize(display, nullptr, nullptr)) return std::nullopt;

  std::optional<std::string> name;
  const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE,
                                      EGL_OPENGL_ES2_BIT, EGL_NONE};
  const EGLint context_attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  const EGLint surface_attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // The bound API decides which kind of context is created. Choosing a config can succeed with no
  // match, hence the test of the count.
  if (bind_api(EGL_OPENGL_ES_API) &&
      choose_config(display, config_attributes, &config, 1, &count) && count == 1) {
    EGLContext context = create_context(display, config, EGL_NO_CONTEXT, context_attributes);
    EGLSurface surface = context != EGL_NO_CONTEXT
                             ? create_pbuffer(display, config, surface_attributes)
                             : EGL_NO_SURFACE;
    if (surface != EGL_NO_SURFACE && make_current(display, surface, surface, context)) {
      if (const unsigned char* text = get_string(kGlRenderer)) {
        // Copied while the context is current, because the text belongs to GL.
        name = reinterpret_cast<const char*>(text);
      }
      // Released first, since EGL puts off destroying a context or surface that is still current.
      make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) destroy_surface(display, surface);
    if (context != EGL_NO_CONTEXT) destroy_context(display, context);
  }
  // Reached even when no name was found: initializing the display may already have loaded the
  // driver.
  hold_loaded_since(before);
  terminate(display);
  return name;
}

bool has_render_node() {
  DIR* dri = opendir("/dev/dri");
  if (!dri) return false;
  bool found = false;
  while (const dirent* entry = readdir(dri)) {
    // Compares the first seven characters, so "renderD128" counts and "card0" does not.
    if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
      found = true;
      break;
    }
  }
  closedir(dri);
  return found;
}

GlProbe::~GlProbe() {
  // Destroying a joinable std::thread ends the process, and the query writes into this object, so
  // both threads are waited for.
  if (query_.joinable()) query_.join();
  if (warm_.joinable()) warm_.join();
}

void GlProbe::read() {
  facts_.software_forced = env_flag_true(std::getenv("LIBGL_ALWAYS_SOFTWARE"));
  const char* forced = std::getenv("WEBKIT_FORCE_COMPOSITING_MODE");
  // Unset, empty and "0" mean not forced; any other value, even "00", means forced.
  facts_.compositing_forced = forced && *forced && std::strcmp(forced, "0") != 0;
  facts_.render_node = has_render_node();
}

void GlProbe::start() {
  // Call once: assigning to a thread that is still joinable ends the process.
  if (platform::needs_renderer(facts_))
    query_ = std::thread([this] { facts_.renderer = egl_renderer_name(); });
  else
    warm_ = std::thread([] { warm_gl_driver(); });
}

const GlFacts& GlProbe::facts() {
  // Later calls find the thread already joined and return at once. The warming thread is not
  // waited for, as it adds no facts.
  if (query_.joinable()) query_.join();
  return facts_;
}

}  // namespace mirel::platform::gtk
