// The authorisation check: classing callers, applying grants, the gate, and scopes.
#include "permissions/authorise.hpp"

#include <gtest/gtest.h>

namespace mirel::permissions {
namespace {

// Builds a grant for local callers, so the URL pattern stays empty. Windows and webviews are
// separate glob lists and a match in either is enough: in test_table() one grant of
// plugin:multi|cmd names only windows and another only webviews. The optional number is the key of
// an entry in command_scopes.
CommandGrant local(std::vector<std::string> windows, std::vector<std::string> webviews = {},
                   std::optional<std::uint64_t> scope = std::nullopt) {
  return {ContextKind::Local, "", std::move(windows), std::move(webviews), scope};
}

// Builds a grant that depends on the caller's URL pattern and the window label only: it names no
// webviews and carries no scope key.
CommandGrant remote(std::string pattern, std::vector<std::string> windows) {
  return {ContextKind::Remote, std::move(pattern), std::move(windows), {}, std::nullopt};
}

// Supplies the grants and scopes that the fixture's tests share. Expected counts and lists further
// down depend on these entries and on their order, so changing one here means tracing the tests
// that use it.
GrantTable test_table() {
  GrantTable t;
  t.allowed["plugin:shell|open"] = {local({"main"})};
  t.allowed["plugin:app|version"] = {local({"main"})};
  // Three grants separate the ways a label can match. Window "main" with webview "view" skips the
  // first, matches "m*" and then "v?ew", and so yields scope keys 1 and 2 in that order.
  t.allowed["plugin:multi|cmd"] = {local({"other"}), local({"m*"}, {}, 1), local({}, {"v?ew"}, 2)};
  t.allowed["plugin:web|cmd"] = {remote("https://*.example.com/*", {"main"})};
  t.allowed["plugin:denied|cmd"] = {local({"main"})};
  // The same command is allowed for "main" above, so this entry shows that a matching denial
  // overrides an allowed grant.
  t.denied["plugin:denied|cmd"] = {local({"*"})};
  t.allowed["plugin:denied|remote"] = {local({"main"})};
  // This denial covers https callers only. A local caller does not match it and keeps the allowed
  // grant from the line above.
  t.denied["plugin:denied|remote"] = {remote("https://*", {"*"})};
  t.allowed["plugin:class|cmd"] = {local({"[a-c]x"})};
  t.command_scopes[1] = {{"allow-one", "allow-two"}, {"deny-one"}};
  t.command_scopes[2] = {{"allow-three"}, {}};
  // A number instead of a string, so that the entry can be read as int. Key 1 holds strings and
  // fails when read that way.
  t.command_scopes[3] = {{42}, {}};
  t.global_scopes["shell"] = {{"g-allow"}, {"g-deny"}};
  t.global_scopes["other"] = {{"o-allow"}, {}};
  return t;
}

// gtest constructs a new fixture object for each test, so every TEST_F starts with its own
// Authoriser built from a fresh test_table().
class AuthoriseTest : public ::testing::Test {
 protected:
  AuthoriseTest() {
    // The second argument holds the asset origin, an optional frontend address, left out here, and
    // the schemes whose callers count as local whatever their host.
    auto created = Authoriser::create(
        test_table(), {"bridge://localhost", std::nullopt, {"bridge", "ipc", "custom"}});
    EXPECT_TRUE(created.has_value()) << created.error().message;
    auth_ = std::move(*created);
  }

  // Parses the caller's address and runs the check with it. Mind the order of the labels: this
  // helper takes the window before the webview, while the request takes the webview first.
  // Swapping them would still compile, since both are strings.
  Decision check(std::string_view command, std::string_view caller,
                 std::string_view window = "main", std::string_view webview = "main") {
    const auto url = net::Url::parse(caller);
    EXPECT_TRUE(url.has_value()) << caller;
    return auth_->check({command, *url, webview, window});
  }

  std::unique_ptr<Authoriser> auth_;
};

TEST_F(AuthoriseTest, ClassesCallers) {
  const std::pair<const char*, ContextKind> cases[] = {
      {"bridge://localhost", ContextKind::Local},
      {"bridge://localhost/index.html", ContextKind::Local},
      {"bridge://other", ContextKind::Local},  // a registered custom scheme
      {"ipc://localhost", ContextKind::Local},
      {"custom://x", ContextKind::Local},
      {"https://notes.example", ContextKind::Remote},
      {"http://localhost", ContextKind::Remote},
      {"https://localhost", ContextKind::Remote},
      {"http://127.0.0.1:8080", ContextKind::Remote},
      {"file:///tmp/page.html", ContextKind::Remote},
      {"about:blank", ContextKind::Remote},
  };
  for (const auto& [caller, kind] : cases) {
    const auto origin = auth_->classify(*net::Url::parse(caller));
    EXPECT_EQ(origin.kind, kind) << caller;
    // Only a remote origin carries a URL; for a local one the field stays empty.
    EXPECT_EQ(origin.url.has_value(), kind == ContextKind::Remote) << caller;
  }
}

// A caller reaches the check as a request's Origin, which the engine writes ("bridge://localhost",
// "file://" for file: pages), or as the posting frame's address, which keeps the host as written
// and whose standard origin is "null" for these schemes. Both must be classed alike: the check
// reads scheme, host and port, never the origin's serialisation.
TEST_F(AuthoriseTest, EngineOriginAndFrameAddressAreClassedAlike) {
  // Each row pairs two spellings of one caller. The bridge rows are local through the registered
  // scheme, so neither the capital letters in "LocalHost" nor the missing host in
  // "bridge:index.html" changes the result.
  const struct {
    const char* engine_origin;
    const char* frame_address;
    ContextKind kind;
  } cases[] = {
      {"bridge://localhost", "bridge://LocalHost/index.html", ContextKind::Local},
      {"bridge://", "bridge:index.html", ContextKind::Local},
      {"ipc://localhost", "ipc://localhost/", ContextKind::Local},
      {"file://", "file:///tmp/page.html", ContextKind::Remote},
      {"https://notes.example", "https://NOTES.example/a?b", ContextKind::Remote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame_address);
    const auto origin = net::Url::parse(c.engine_origin);
    const auto frame = net::Url::parse(c.frame_address);
    // Both results are dereferenced below, so a failed parse has to end the test here.
    ASSERT_TRUE(origin && frame);
    EXPECT_EQ(auth_->classify(*origin).kind, c.kind);
    EXPECT_EQ(auth_->classify(*frame).kind, c.kind);
  }
}

TEST_F(AuthoriseTest, AssetOriginAndFrontendTests) {
  // Without the custom-scheme test, only the asset origin's own domain is local.
  auto auth = *Authoriser::create({}, {"bridge://localhost", "http://127.0.0.1:1420", {}});
  const std::pair<const char*, ContextKind> cases[] = {
      {"bridge://localhost", ContextKind::Local},
      {"bridge://elsewhere", ContextKind::Remote},
      {"http://127.0.0.1:1420/app", ContextKind::Local},
      {"http://127.0.0.1:1421", ContextKind::Remote},
      {"https://127.0.0.1:1420", ContextKind::Remote},
  };
  for (const auto& [caller, kind] : cases) {
    EXPECT_EQ(auth->classify(*net::Url::parse(caller)).kind, kind) << caller;
  }
}

TEST_F(AuthoriseTest, Outcomes) {
  // One call and its expected decision. The grants field counts the allowed grants that matched.
  // It can be 0 for an admitted call, as with application commands and the channel fetch, so a
  // count of 0 does not by itself mean refusal.
  struct Case {
    const char* name;
    const char* command;
    const char* caller;
    const char* window;
    const char* webview;
    const char* refusal;  // null: admitted
    std::size_t grants;
  };
  // Command names are compared exactly, so a changed case or a trailing blank finds no entry. The
  // refusal repeats the name as received, hence the two blanks after "plugin:shell|open " in its
  // message. In the glob rows "?" stands for one character, so "v?ew" matches "vIew" but not
  // "VIEW", and "[a-c]x" matches "bx" but not "dx".
  const Case cases[] = {
      {"local, main", "plugin:shell|open", "bridge://localhost", "main", "main", nullptr, 1},
      {"remote", "plugin:shell|open", "https://notes.example", "main", "main",
       "Command plugin:shell|open not allowed by ACL", 0},
      {"another window", "plugin:shell|open", "bridge://localhost", "other", "main",
       "Command plugin:shell|open not allowed by ACL", 0},
      {"no entry", "plugin:shell|execute", "bridge://localhost", "main", "main",
       "Command plugin:shell|execute not allowed by ACL", 0},
      {"case changed", "plugin:Shell|open", "bridge://localhost", "main", "main",
       "Command plugin:Shell|open not allowed by ACL", 0},
      {"trailing blank", "plugin:shell|open ", "bridge://localhost", "main", "main",
       "Command plugin:shell|open  not allowed by ACL", 0},
      {"no bar", "plugin:shell", "bridge://localhost", "main", "main",
       "Command plugin:shell not allowed by ACL", 0},
      {"application command, local", "version", "bridge://localhost", "main", "main", nullptr, 0},
      {"application command, remote", "version", "https://notes.example", "main", "main",
       "Command version not allowed by ACL", 0},
      {"fetch, remote", "plugin:__BRIDGE_CHANNEL__|fetch", "https://notes.example", "x", "y",
       nullptr, 0},
      {"grants kept in order by label", "plugin:multi|cmd", "bridge://localhost", "main", "view",
       nullptr, 2},
      {"window glob", "plugin:multi|cmd", "bridge://localhost", "mine", "none", nullptr, 1},
      {"webview glob only", "plugin:multi|cmd", "bridge://localhost", "zzz", "vIew", nullptr, 1},
      {"globs are case-sensitive", "plugin:multi|cmd", "bridge://localhost", "Main", "VIEW",
       "Command plugin:multi|cmd not allowed by ACL", 0},
      {"bracket class", "plugin:class|cmd", "bridge://localhost", "bx", "", nullptr, 1},
      {"bracket class, outside", "plugin:class|cmd", "bridge://localhost", "dx", "",
       "Command plugin:class|cmd not allowed by ACL", 0},
      {"remote grant, pattern matches", "plugin:web|cmd", "https://app.example.com", "main", "main",
       nullptr, 1},
      {"remote grant, pattern does not match", "plugin:web|cmd", "https://example.org", "main",
       "main", "Command plugin:web|cmd not allowed by ACL", 0},
      {"remote grant, local caller", "plugin:web|cmd", "bridge://localhost", "main", "main",
       "Command plugin:web|cmd not allowed by ACL", 0},
      {"denied grant matches", "plugin:denied|cmd", "bridge://localhost", "main", "main",
       "Command plugin:denied|cmd not allowed by ACL", 0},
      {"denied grant does not match the origin", "plugin:denied|remote", "bridge://localhost",
       "main", "main", nullptr, 1},
  };
  for (const auto& c : cases) {
    const auto decision = check(c.command, c.caller, c.window, c.webview);
    if (c.refusal) {
      // The next line dereferences the refusal, so its absence must stop the test.
      ASSERT_TRUE(decision.refusal.has_value()) << c.name;
      EXPECT_EQ(*decision.refusal, c.refusal) << c.name;
    } else {
      // The streamed text is evaluated only when the expectation fails, which is exactly when a
      // refusal exists to dereference.
      EXPECT_FALSE(decision.refusal.has_value()) << c.name << ": " << *decision.refusal;
    }
    // This runs for refused calls as well: a refusal comes with no grants.
    EXPECT_EQ(decision.grants.size(), c.grants) << c.name;
  }
}

TEST_F(AuthoriseTest, AppManifestFlagChecksLocalApplicationCommands) {
  GrantTable table;
  // With the flag set, an application command needs an entry in the table like any other.
  // "version" has none and is refused, while Outcomes admits it from the same address with the
  // flag off.
  table.app_manifest = true;
  auto auth = *Authoriser::create(std::move(table), {});
  const auto decision = auth->check({"version", *net::Url::parse("bridge://localhost"), "m", "m"});
  ASSERT_TRUE(decision.refusal.has_value());
  EXPECT_EQ(*decision.refusal, "Command version not allowed by ACL");
}

// The list holds pointers to grants owned by the table, so the table has to outlive it. All six
// grants are default-made and equal in value, which is why the checks compare addresses: comparing
// values could not reveal a wrong order.
TEST(GrantRefs, KeepsOrderWhenTheListOutgrowsItsPlace) {
  std::vector<CommandGrant> table(6);
  GrantRefs refs;
  EXPECT_TRUE(refs.empty());
  for (const auto& grant : table) refs.push_back(&grant);
  ASSERT_EQ(refs.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(refs[i], &table[i]) << i;
  // Moving must carry over the whole grown list, so both the iteration range and the last element
  // are checked on the new object.
  GrantRefs moved = std::move(refs);
  EXPECT_EQ(std::vector<const CommandGrant*>(moved.begin(), moved.end()).size(), table.size());
  EXPECT_EQ(moved[5], &table[5]);
}

TEST_F(AuthoriseTest, CommandScopesAreParsedCachedAndConcatenated) {
  const auto decision = check("plugin:multi|cmd", "bridge://localhost", "main", "view");
  ASSERT_EQ(decision.grants.size(), 2u);
  const auto scope = auth_->command_scope<std::string>(decision.grants);
  ASSERT_TRUE(scope.has_value()) << scope.error().message;
  // The lists follow the order of the grants: key 1 gives the first two entries and key 2 the
  // third. Key 2 has no deny entries, so only "deny-one" remains.
  EXPECT_EQ(scope->allow, (std::vector<std::string>{"allow-one", "allow-two", "allow-three"}));
  EXPECT_EQ(scope->deny, (std::vector<std::string>{"deny-one"}));

  // A counting reader shows the cache: parsed once per key and type.
  static int reads = 0;
  // A static variable keeps its value when the test is repeated in one process, so the count is
  // set back by hand.
  reads = 0;
  // The unary plus turns the lambda into a plain function pointer. That works only without
  // captures, which is why the counter is static and not a captured local.
  const auto counting = +[](const nlohmann::json& v) -> Result<std::string> {
    ++reads;
    return v.get<std::string>() + "!";
  };
  const auto grant2 = std::vector<CommandGrant>{local({}, {}, 2)};
  EXPECT_EQ(auth_->command_scope<std::string>(grant2, counting)->allow.size(), 1u);
  // The string lists of key 2 were cached by the first request; the reader never ran.
  EXPECT_EQ(reads, 0);
  // Key 3 is read as int and its single entry comes back as the number 42.
  EXPECT_EQ(auth_->command_scope<int>(std::vector<CommandGrant>{local({}, {}, 3)})->allow,
            (std::vector<int>{42}));

  // No scope key: empty lists.
  const auto none =
      auth_->command_scope<std::string>(check("plugin:shell|open", "bridge://localhost").grants);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->allow.empty() && none->deny.empty());
}

TEST_F(AuthoriseTest, ScopeFailures) {
  // Key 1 holds strings, so reading it as int fails. The error is returned as a value, with a
  // fixed prefix before the detail.
  const auto bad = auth_->command_scope<int>(std::vector<CommandGrant>{local({}, {}, 1)});
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.starts_with("error deserializing scope: "))
      << bad.error().message;
  // Nothing was cached: the next request parses again and fails again.
  EXPECT_FALSE(auth_->command_scope<int>(std::vector<CommandGrant>{local({}, {}, 1)}).has_value());

  const auto missing =
      auth_->command_scope<std::string>(std::vector<CommandGrant>{local({}, {}, 9)});
  ASSERT_FALSE(missing.has_value());
  // A key without an entry in command_scopes is an error, unlike a grant without any key, which
  // gives empty lists.
  EXPECT_EQ(missing.error().message, "missing command scope for key 9");
}

TEST_F(AuthoriseTest, GlobalScopesPerPlugin) {
  const auto shell = auth_->global_scope<std::string>("shell");
  ASSERT_TRUE(shell.has_value());
  EXPECT_EQ(shell->allow, std::vector<std::string>{"g-allow"});
  EXPECT_EQ(shell->deny, std::vector<std::string>{"g-deny"});
  // Another plug-in asking for the same type gets its own entries, not the cached ones.
  const auto other = auth_->global_scope<std::string>("other");
  EXPECT_EQ(other->allow, std::vector<std::string>{"o-allow"});
  // Without a plug-in name the request is for the application itself. The table has no global
  // scope for it, and the result is empty lists, not an error.
  const auto app = auth_->global_scope<std::string>(std::nullopt);
  ASSERT_TRUE(app.has_value());
  EXPECT_TRUE(app->allow.empty() && app->deny.empty());
  // The string lists of "shell" were already read above, yet asking for int still parses the
  // entries anew and fails: a result stored for one type does not answer for another.
  const auto wrong = auth_->global_scope<int>("shell");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().message.starts_with("error deserializing scope: "));
}

TEST(AuthoriseCreate, RejectsBadPatterns) {
  GrantTable table;
  table.allowed["plugin:x|y"] = {remote("https://[", {"main"})};
  EXPECT_FALSE(Authoriser::create(std::move(table), {}).has_value());
}

}  // namespace
}  // namespace mirel::permissions
