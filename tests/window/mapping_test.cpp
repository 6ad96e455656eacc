// From the window's configuration to what the platform creates.
#include "window/mapping.hpp"

// GCC 12 reports a copied std::optional<std::string> as maybe-uninitialized (GCC bug 105562);
// drop this once the toolchain is GCC 13 or later. Clang has no such warning (and -Werror turns
// the unknown name into an error).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include "config/build_context.hpp"

namespace mirel::window {
namespace {

// Checks the configuration that make_build_context returns, so a change to the main window's
// label, size or limits there needs the same change here.
TEST(WindowMapping, TheConfiguredMainWindow) {
  auto build = config::make_build_context();
  ASSERT_TRUE(build) << build.error().message;
  ASSERT_EQ(build->config.app.windows.size(), 1u);
  const auto& config = build->config.app.windows[0];
  auto specs = make_specs(config, build->config.identity.identifier);
  ASSERT_TRUE(specs) << specs.error().message;

  const auto& w = specs->window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, MIREL_EXPECT_PRODUCT_NAME);
  EXPECT_EQ(w.size, (platform::Size{1100, 780}));
  EXPECT_EQ(w.min_size, (platform::Size{380, 480}));
  EXPECT_FALSE(w.max_size);
  EXPECT_FALSE(w.position);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.focus && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized || w.always_on_top);
  EXPECT_FALSE(w.theme);

  const auto& v = specs->webview;
  EXPECT_EQ(v.label, "main");
  EXPECT_EQ(v.window_label, "main");
  // rfind with position 0 is a prefix test: the loaded address may add to the configured one, such
  // as the slash after a bare host.
  EXPECT_EQ(v.url.rfind(config.url, 0), 0u);
  EXPECT_EQ(v.window_origin, assets::window_origin(config.url));
  EXPECT_FALSE(v.user_agent);
  // The identifier passed to make_specs as its second argument comes back as the name of the data
  // store.
  EXPECT_EQ(v.data_store, build->config.identity.identifier);
  EXPECT_FALSE(v.zoom_hotkeys);
  EXPECT_FALSE(v.devtools);
  EXPECT_TRUE(v.drag_drop);
}

TEST(WindowMapping, AddressesAndOrigins) {
  const struct {
    const char* url;
    const char* loads;  // empty: fails
    const char* origin;
  } cases[] = {
      {"https://notes.example.com", "https://notes.example.com/", "https://notes.example.com"},
      {"http://127.0.0.1:47821", "http://127.0.0.1:47821/", "http://127.0.0.1:47821"},
      {"index.html", "bridge://localhost/index.html", "bridge://localhost"},
      {"https://exa mple.com", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    config::WindowConfig config;
    config.url = c.url;
    auto specs = make_specs(config, "store");
    if (*c.loads == '\0') {
      EXPECT_FALSE(specs);
      continue;
    }
    // Stops the whole test, not just this case, since the lines below dereference specs. The trace
    // names the address that failed.
    ASSERT_TRUE(specs) << specs.error().message;
    EXPECT_EQ(specs->webview.url, c.loads);
    EXPECT_EQ(specs->webview.window_origin, c.origin);
  }
}

// Leaves the other fields at their defaults, which is where the 800 by 600 size and the absent
// minimum come from.
TEST(WindowMapping, SizeLimitsAndOptionalValues) {
  config::WindowConfig config;
  config.max_width = 2000;
  config.x = 10;
  config.y = 20;
  config.theme = config::Theme::Dark;
  config.devtools = true;
  config.user_agent = "UA/1";
  auto specs = make_specs(config, "store");
  ASSERT_TRUE(specs);
  EXPECT_EQ(specs->window.size, (platform::Size{800, 600}));
  EXPECT_FALSE(specs->window.min_size);
  // Setting max_width alone is enough to produce a maximum size, though max_height was left unset.
  ASSERT_TRUE(specs->window.max_size);
  EXPECT_EQ(specs->window.max_size->width, 2000);
  ASSERT_TRUE(specs->window.position);
  EXPECT_EQ(specs->window.position->y, 20);
  EXPECT_EQ(specs->window.theme, platform::Theme::Dark);
  EXPECT_TRUE(specs->webview.devtools);
  EXPECT_EQ(specs->webview.user_agent, "UA/1");
}

}  // namespace
}  // namespace mirel::window
