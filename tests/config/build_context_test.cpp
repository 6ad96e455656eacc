// The compiled-in context of this build: its values, and that the build settings of this build
// tree reached it.
#include "config/build_context.hpp"

#include <gtest/gtest.h>

#include "expected_settings.hpp"

namespace mirel::config {
namespace {

// Builds the compiled-in context once, in a function-local static, and lends the same object to
// all four tests, which compare it with literals and with the MIREL_EXPECT_ macros. The tests only
// read it, so they can run in any order. If make_build_context fails, the expectation inside the
// initialiser reports the message in whichever test asked first; later tests in the same process
// get the empty BuildContext, not a second attempt.
const BuildContext& context() {
  static const BuildContext ctx = [] {
    auto made = make_build_context();
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(*made) : BuildContext{};
  }();
  return ctx;
}

TEST(BuildContext, MainWindowDiffersFromDefaultsOnlyWhereConfigured) {
  ASSERT_EQ(context().config.app.windows.size(), 1u);
  // Only six fields are set on a default WindowConfig, so comparing whole objects also catches a
  // compared field that strays from its default.
  WindowConfig expected;
  expected.url = MIREL_EXPECT_WINDOW_URL;
  expected.title = MIREL_EXPECT_PRODUCT_NAME;
  expected.width = 1100;
  expected.height = 780;
  expected.min_width = 380;
  expected.min_height = 480;
  EXPECT_EQ(context().config.app.windows[0], expected);
  // The label was never set on the expected window, so the comparison above shows only that both
  // hold the default; this pins that default to "main".
  EXPECT_EQ(context().config.app.windows[0].label, "main");
  EXPECT_FALSE(context().config.app.windows[0].max_width);
}

TEST(BuildContext, CarriesTheBuildSettings) {
  const auto& c = context();
  EXPECT_EQ(c.config.identity.product_name, MIREL_EXPECT_PRODUCT_NAME);
  EXPECT_EQ(c.config.identity.version, "0.1.0");
  EXPECT_EQ(c.config.identity.identifier, MIREL_EXPECT_IDENTIFIER);
  EXPECT_FALSE(c.config.identity.main_binary_name);
  EXPECT_EQ(c.package, (PackageInfo{MIREL_EXPECT_PRODUCT_NAME, "0.1.0", MIREL_EXPECT_AUTHORS,
                                    MIREL_EXPECT_DESCRIPTION, MIREL_EXPECT_FILE_NAME "-desktop"}));

  ASSERT_EQ(c.config.plugins.size(), 1u);  // an updater block and no shell block
  // The inner braces around the endpoint make a one-element JSON array. The whole object is
  // compared, so an extra key fails as well.
  EXPECT_EQ(c.config.plugins.at("updater"),
            (nlohmann::json{{"endpoints", {MIREL_EXPECT_UPDATE_ENDPOINT}},
                            {"pubkey", MIREL_EXPECT_UPDATE_PUBKEY}}));

  auto page = c.assets->get("/index.html");
  ASSERT_TRUE(page);
  const std::string origin = assets::window_origin(MIREL_EXPECT_WEB_ORIGIN);
  // Searching with the quotes and the closing bracket included means an origin followed by a path
  // or a slash would not match.
  EXPECT_NE(page->find("location.replace(\"" + origin + "\")"), std::string::npos) << *page;
}

TEST(BuildContext, SecurityBuildAndBundleSections) {
  const auto& c = context().config;
  const auto& s = c.app.security;
  EXPECT_FALSE(s.csp);
  EXPECT_FALSE(s.dev_csp);
  EXPECT_FALSE(s.freeze_prototype);
  EXPECT_FALSE(s.dangerous_disable_asset_csp_modification);
  EXPECT_EQ(s.asset_protocol, AssetProtocol{});
  EXPECT_EQ(s.pattern, Pattern::Brownfield);
  EXPECT_TRUE(s.capabilities.empty());
  EXPECT_TRUE(s.headers.empty());
  EXPECT_FALSE(c.app.tray_icon);
  EXPECT_FALSE(c.app.macos_private_api);
  EXPECT_FALSE(c.app.with_global_bridge);
  EXPECT_EQ(c.build.frontend_dist, "../shell");
  EXPECT_FALSE(c.build.dev_url);
  EXPECT_EQ(c.bundle.icon, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                     "icons/128x128@2x.png", "icons/icon.icns",
                                                     "icons/icon.ico"}));
  EXPECT_EQ(c.bundle.macos_minimum_system_version, "10.13");
  // One expectation covers three optional values: it fails as soon as one of them is set.
  EXPECT_FALSE(c.bundle.copyright || c.bundle.publisher || c.bundle.category);
  EXPECT_EQ(c.bundle.dmg, (DmgLayout{{660, 400}, {180, 170}, {480, 170}}));
  EXPECT_TRUE(context().asset_policy.extra_headers.empty());
  EXPECT_FALSE(context().asset_policy.content_security_policy);
}

TEST(BuildContext, FallbackPageAndIcon) {
  const auto& c = context();
  ASSERT_EQ(c.assets->entries().size(), 1u);
  auto page = c.assets->get("/index.html");
  ASSERT_TRUE(page);
  for (const char* part :
       {"<!doctype html>", "<html lang=\"en\">", "<meta charset=\"utf-8\">", "<title>Mirel</title>",
        "background: #faf6ef", "color: #8a8070", "-apple-system, system-ui, sans-serif",
        "class=\"wrap\"", "Opening Mirel\u2026</div>",
        "<!-- The main window loads the web origin"}) {
    EXPECT_NE(page->find(part), std::string::npos) << part;
  }
  platform::SchemeRequest request{.url = "bridge://localhost/", .window_origin = "null"};
  // The only asset is /index.html, yet the address with path "/" must be answered too. The full
  // header list is compared, so an added header fails.
  const auto response = assets::answer_asset_request(*c.assets, c.asset_policy, request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers, (platform::Headers{{"Access-Control-Allow-Origin", "null"},
                                                 {"Content-Type", "text/html"}}));

  ASSERT_NE(c.default_icon, nullptr);
  // 32 x 32 pixels at 4 bytes each make 4096 bytes.
  EXPECT_EQ(c.default_icon->size(), 4096u);
  EXPECT_EQ((*c.default_icon)[3], 0);                         // top-left corner: transparent
  // Row 16, column 16 is pixel 528; times 4, plus 3 for its alpha byte, gives index 2115.
  EXPECT_EQ((*c.default_icon)[(16 * 32 + 16) * 4 + 3], 255);  // centre: opaque
}

}  // namespace
}  // namespace mirel::config
