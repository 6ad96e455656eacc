// The plug-in registry and the settings of the two plug-ins this build registers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/plugin_registry.hpp"
#include "links/shell_plugin.hpp"
#include "update/updater_plugin.hpp"

namespace mirel::app {
namespace {

using nlohmann::json;

// Checks which plug-in names the registry accepts and how the shell and updater plug-ins read
// their settings. Most settings tests are tables: each row holds a JSON block and the expected
// outcome, and a loop feeds it to the parser under a trace with the row's name. Shell rows go
// straight to parse_open_scope, while updater rows go through initialize of a real plug-in.
// NamedPlugin is a stub with a free choice of name, used to try names that the real plug-ins do
// not have.
class NamedPlugin final : public bridge::Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(const json*) override { return {}; }
  bool handle(bridge::Invocation&) override { return false; }

 private:
  std::string name_;
};

TEST(PluginRegistry, RefusesReservedNamesAndKeepsRegistrationOrder) {
  PluginRegistry registry;
  for (const char* reserved : {"core", "bridge"}) {
    auto added = registry.add(std::make_unique<NamedPlugin>(reserved));
    ASSERT_FALSE(added) << reserved;
    // The exact text is pinned, so rewording the registry's error breaks this test.
    EXPECT_EQ(added.error().message, "valid plugin");
  }
  // The real plug-ins are registered first, so the order expected below starts with them.
  ASSERT_TRUE(registry.add(std::make_unique<links::ShellPlugin>()));
  ASSERT_TRUE(registry.add(std::make_unique<update::UpdaterPlugin>()));
  // Names are compared exactly: these are not the reserved ones.
  ASSERT_TRUE(registry.add(std::make_unique<NamedPlugin>("Core")));
  // The trailing space matters: it shows that names are not trimmed before the comparison, just as
  // "Core" shows that case is not folded.
  ASSERT_TRUE(registry.add(std::make_unique<NamedPlugin>("core ")));
  // The name is already held by the real shell plug-in, so a duplicate is refused.
  EXPECT_FALSE(registry.add(std::make_unique<NamedPlugin>("shell")));

  // The views point into the plug-ins, which the registry owns; they stay valid because it
  // outlives them here.
  std::vector<std::string_view> names;
  for (auto* p : registry.all()) names.push_back(p->name());
  // Four entries remain of seven attempts: the two reserved names and the second "shell" left no
  // trace.
  EXPECT_EQ(names, (std::vector<std::string_view>{"shell", "updater", "Core", "core "}));
  ASSERT_NE(registry.find("updater"), nullptr);
  EXPECT_EQ(registry.find("updater")->name(), "updater");
  EXPECT_EQ(registry.find("core"), nullptr);
  // Lookup is as exact about case as registration.
  EXPECT_EQ(registry.find("Shell"), nullptr);
}

TEST(ShellSettings, OpenSettingGivesTheOpenScope) {
  struct Case {
    const char* name;
    // nullopt stands for no block at all and is passed as a null pointer; json(nullptr) is a block
    // that is present with the value null. Both must give the default.
    std::optional<json> block;
    // Not looked at in rows that expect an error. In a successful row, nullopt means that parsing
    // worked but left no pattern, as with "open" set to false.
    std::optional<std::string> pattern;  // expected source; nullopt: no pattern
    std::string error;                   // expected error prefix; empty: success
  };
  const std::string def(links::kDefaultOpenPattern);
  const std::vector<Case> cases = {
      {"no block", std::nullopt, def, ""},
      {"null block", json(nullptr), def, ""},
      {"no open key", json::object(), def, ""},
      {"open null", json{{"open", nullptr}}, def, ""},
      {"open true", json{{"open", true}}, def, ""},
      {"open false", json{{"open", false}}, std::nullopt, ""},
      {"open text", json{{"open", "https://example\\.com/.*"}}, "^https://example\\.com/.*$", ""},
      {"open number", json{{"open", 3}}, std::nullopt, "invalid type: number"},
      {"open list", json{{"open", json::array()}}, std::nullopt, "invalid type: array"},
      {"block not an object", json("open"), std::nullopt, "invalid type: string"},
      {"invalid regex", json{{"open", "(a"}}, std::nullopt, "invalid regex ^(a$: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scope = links::parse_open_scope(c.block ? &*c.block : nullptr);
    if (!c.error.empty()) {
      ASSERT_FALSE(scope);
      // rfind from position 0 matches only at the start. A prefix is enough, because the
      // invalid-regex message goes on with a detail that the row does not fix.
      EXPECT_EQ(scope.error().message.rfind(c.error, 0), 0u) << scope.error().message;
      continue;
    }
    ASSERT_TRUE(scope) << scope.error().message;
    // Presence is compared with ASSERT so that the pattern is not dereferenced when it is missing.
    ASSERT_EQ(scope->pattern.has_value(), c.pattern.has_value());
    if (c.pattern) {
      EXPECT_EQ(scope->pattern->source(), *c.pattern);
    }
  }
}

TEST(ShellSettings, DefaultPatternUsesUnicodeWordCharacters) {
  auto scope = links::parse_open_scope(nullptr);
  ASSERT_TRUE(scope && scope->pattern);
  const struct {
    const char* target;
    bool passes;
  } cases[] = {
      {"https://example.com", true},
      {"http://a.b", true},
      {"mailto:ab", true},
      {"mailto:a", false},
      {"tel:0123", true},
      {"tel:+4412", false},
      {"HTTPS://example.com", false},
      {"ftp://example.com", false},
      {"https://", false},
      {"https://ü.de", true},
      {"https://日本.jp", true},
      {"xhttps://a.b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope->pattern->is_match(c.target), c.passes) << c.target;
  }
  // A configured text must match the whole target, also before a trailing line break.
  json block{{"open", "https://a\\.b"}};
  // The pattern is anchored at both ends, so "/x" after the host is refused. In some regex
  // dialects "$" also matches before a final line break; the "\n" check rules that out.
  auto exact = links::parse_open_scope(&block);
  ASSERT_TRUE(exact && exact->pattern);
  EXPECT_TRUE(exact->pattern->is_match("https://a.b"));
  EXPECT_FALSE(exact->pattern->is_match("https://a.b/x"));
  EXPECT_FALSE(exact->pattern->is_match("https://a.b\n"));
}

TEST(UpdaterSettings, ReadsTheBlockAndRejectsInvalidOnes) {
  const std::string insecure(update::kInsecureEndpointText);
  // The inner braces around the single address make a JSON array of one element, which is the list
  // form that endpoints needs.
  const json good{{"endpoints", {"https://updates.example.com/desktop/latest.json"}},
                  {"pubkey", "cHVia2V5"}};
  struct Case {
    const char* name;
    std::optional<json> block;
    std::string error;  // empty: accepted
  };
  // Works on a copy of the good block, so each row differs from it in one key and a failure points
  // to that key. An existing key is replaced, a new one is added.
  auto with = [&](const char* key, json value) {
    json b = good;
    b[key] = std::move(value);
    return b;
  };
  // Also copies first, then drops the key, to test a field that is missing rather than null.
  auto without = [&](const char* key) {
    json b = good;
    b.erase(key);
    return b;
  };
  const std::vector<Case> cases = {
      {"this build's block", good, ""},
      {"no endpoints", without("endpoints"), ""},
      {"unknown keys ignored", with("somethingElse", 1), ""},
      {"windows object kept", with("windows", {{"installMode", "passive"}}), ""},
      {"no block", std::nullopt, "missing field `pubkey`"},
      {"no pubkey", without("pubkey"), "missing field `pubkey`"},
      {"pubkey not text", with("pubkey", 5), "invalid type: number"},
      {"endpoints not a list", with("endpoints", "https://a.b/"), "invalid type: string"},
      {"endpoint not absolute", with("endpoints", {"/desktop/latest.json"}), "relative URL"},
      {"http endpoint", with("endpoints", {"http://a.b/latest.json"}), insecure},
      {"upper-case scheme is still https", with("endpoints", {"HTTPS://a.b/x"}), ""},
      {"second endpoint insecure", with("endpoints", {"https://a.b/", "ftp://a.b/"}), insecure},
      {"insecure allowed",
       [&] {
         // The same address is refused in the "http endpoint" row; only the flag added next makes
         // it acceptable.
         json b = with("endpoints", {"http://a.b/latest.json"});
         b["dangerousInsecureTransportProtocol"] = true;
         return b;
       }(),
       ""},
      {"insecure allowed by alias",
       [&] {
         json b = with("endpoints", {"http://a.b/latest.json"});
         // The kebab-case spelling must have the same effect as the camel-case key in the row
         // before.
         b["dangerous-insecure-transport-protocol"] = true;
         return b;
       }(),
       ""},
      {"flag not boolean", with("dangerousAcceptInvalidCerts", "yes"), "invalid type: string"},
      {"windows not an object", with("windows", 1), "invalid type: number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new plug-in for each row, so settings from an accepted block cannot leak into the next
    // one.
    update::UpdaterPlugin plugin;
    auto initialized = plugin.initialize(c.block ? &*c.block : nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(initialized) << initialized.error().message;
    } else {
      ASSERT_FALSE(initialized);
      // Searches anywhere in the message, unlike the prefix check for the shell settings, so text
      // before the expected part is allowed.
      EXPECT_NE(initialized.error().message.find(c.error), std::string::npos)
          << initialized.error().message;
    }
  }
  update::UpdaterPlugin plugin;
  // Accepted rows above show only that parsing succeeds; here the stored values are read back. One
  // alias is set, and the neighbouring certificate flag must stay false.
  json relaxed = good;
  relaxed["dangerous-accept-invalid-hostnames"] = true;
  ASSERT_TRUE(plugin.initialize(&relaxed));
  EXPECT_TRUE(plugin.settings().dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(plugin.settings().dangerous_accept_invalid_certs);
  ASSERT_EQ(plugin.settings().endpoints.size(), 1u);
  EXPECT_EQ(plugin.settings().pubkey, "cHVia2V5");
}

}  // namespace
}  // namespace mirel::app
