// The path family's rules: text operations and the base-directory table.
#include "commands/path.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>

#include "call_fixture.hpp"
#include "commands/path_plugin.hpp"

namespace mirel::commands {
namespace {

// Folds success and failure into one string so that a single EXPECT_EQ covers both. A failure
// reads as "error: " plus its message, which is why the expected texts in the tables below carry
// that prefix.
std::string text_of(const Result<std::string>& result) {
  return result ? *result : "error: " + result.error().message;
}

// Covers the operations that work on the text of paths. The current directory is passed to
// resolve_paths as an argument, so these cases do not depend on where the test runs.
TEST(PathText, NormalizeJoinAndResolve) {
  struct Case {
    const char* path;
    const char* normalized;
  };
  // An empty path becomes "." and a trailing slash survives. A ".." above the root is dropped, but
  // one above a relative start is kept: in "../a/../../b" the second ".." cancels "a" and the
  // third has nothing left to cancel, giving "../../b".
  for (const Case& c : std::initializer_list<Case>{
           {"", "."},
           {"a/./b/../c", "a/c"},
           {"/a//b/", "/a/b/"},
           {"/../..", "/"},
           {"../a/../../b", "../../b"},
           {"a/..", "."},
           {"./", "./"},
           {"/", "/"},
       }) {
    EXPECT_EQ(normalize_path(c.path), c.normalized) << c.path;
  }
  // Empty pieces add nothing, and a leading slash on a later piece does not restart the path. The
  // pieces read as a/b/../c, which normalizes to "a/c".
  EXPECT_EQ(join_paths({"a", "", "/b/", "../c"}), "a/c");
  EXPECT_EQ(join_paths({}), ".");
  EXPECT_EQ(join_paths({"/", "x"}), "/x");
  // Unlike join, resolve starts over at an absolute piece: "/b" discards both "a" and "/cwd". The
  // trailing slash of "c/" is dropped too, although normalize would keep it.
  EXPECT_EQ(resolve_paths({"a", "/b", "c/"}, "/cwd"), "/b/c");
  // With no absolute piece the result hangs from the given directory: /cwd/d/a/../b becomes
  // "/cwd/d/b".
  EXPECT_EQ(resolve_paths({"a", "../b"}, "/cwd/d"), "/cwd/d/b");
  EXPECT_EQ(resolve_paths({}, "/cwd"), "/cwd");
  EXPECT_EQ(resolve_paths({"/.."}, "/cwd"), "/");
  // A single absolute piece makes the current directory irrelevant.
  // ResolveWithoutACurrentDirectory below shows the same rule through the plugin.
  EXPECT_TRUE(path_needs_cwd({"a", "b"}));
  EXPECT_FALSE(path_needs_cwd({"a", "/b"}));
}

// In the table a nullptr means the call must fail with its message, while "" means it must succeed
// with empty text. So "a" has an empty parent and "x/file." an empty extension, but "/" has
// neither.
TEST(PathText, ComponentsAndTheirFailures) {
  struct Case {
    const char* path;
    const char* parent;
    const char* name;
    const char* ext;
  };
  const std::string no_parent = "error: path does not have a parent";
  const std::string no_name = "error: path does not have a basename";
  const std::string no_ext = "error: path does not have an extension";
  // Trailing slashes, doubled slashes and a final "/." are ignored before splitting, so "/a/b/."
  // still has the name "b". Only the last dot starts an extension ("b.tar.gz" gives "gz"), and the
  // leading dot of ".bashrc" starts none. A final ".." is not a name, yet "a/.." still has the
  // parent "a".
  for (const Case& c : std::initializer_list<Case>{
           {"/a/b.txt", "/a", "b.txt", "txt"},
           {"a/b.tar.gz/", "a", "b.tar.gz", "gz"},
           {"/a", "/", "a", nullptr},
           {"a", "", "a", nullptr},
           {"a//b", "a", "b", nullptr},
           {"/a/b/.", "/a", "b", nullptr},
           {".bashrc", "", ".bashrc", nullptr},
           {"x/file.", "x", "file.", ""},
           {"/", nullptr, nullptr, nullptr},
           {"", nullptr, nullptr, nullptr},
           {"a/..", "a", nullptr, nullptr},
       }) {
    SCOPED_TRACE(c.path);
    // The conditional turns the pointer into a string only when it is not null, so a nullptr row
    // picks the failure text without being read.
    EXPECT_EQ(text_of(parent_path(c.path)), c.parent ? c.parent : no_parent);
    EXPECT_EQ(text_of(file_name(c.path)), c.name ? c.name : no_name);
    EXPECT_EQ(text_of(extension(c.path)), c.ext ? c.ext : no_ext);
  }
  // The suffix is given with its dot and is cut only where it matches the end of the name. A path
  // without a name fails whatever suffix is passed.
  EXPECT_EQ(text_of(base_name("/a/b.txt", ".txt")), "b");
  EXPECT_EQ(text_of(base_name("/a/b.txt", ".md")), "b.txt");
  EXPECT_EQ(text_of(base_name("/a/.txt", ".txt")), ".txt");  // never cut to nothing
  EXPECT_EQ(text_of(base_name("/a/b.txt", std::nullopt)), "b.txt");
  EXPECT_EQ(text_of(base_name("/", ".txt")), no_name);
  EXPECT_TRUE(is_absolute_path("/x"));
  EXPECT_FALSE(is_absolute_path("x/"));
  EXPECT_FALSE(is_absolute_path(""));
}

// Builds a fake machine from a map of variables, so that no test reads the real environment. HOME
// fills the home field as well as being visible through the lookup; if it is absent, home is left
// as the struct creates it.
DirectoryEnvironment machine(std::map<std::string, std::string> vars,
                             std::optional<std::string> user_dirs = std::nullopt,
                             DirectoryRules rules = DirectoryRules::Xdg) {
  DirectoryEnvironment e;
  e.rules = rules;
  // The lambda holds its own copy of the map because the parameter is gone once this function
  // returns. An absent variable yields nullopt, which is different from one set to an empty
  // string.
  e.env = [vars](const char* name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
  if (auto home = vars.find("HOME"); home != vars.end()) e.home = home->second;
  e.user_dirs = std::move(user_dirs);
  e.resource_dir = "/opt/mirel/bin";
  e.identifier = "com.example.mirel";
  return e;
}

// Runs each directory code against two machines: one with nothing but a home folder and a
// user-dirs text, the other with the XDG variables set and no such text.
TEST(BaseDirectories, XdgLocationsAndTheApplicationsOwnFolders) {
  // Each line tries one reading rule, seen in the table below: leading blanks are accepted, a
  // trailing slash is dropped, an escaped quote is unescaped, an unquoted relative value is
  // refused and $HOMEX is not taken for $HOME. Where a key appears twice the later line wins, so
  // Template is "Templates" and not "T".
  const std::string dirs =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
      "  XDG_DOWNLOAD_DIR=\"/mnt/dl/\"\n"
      "XDG_MUSIC_DIR=\"$HOME/My \\\"Music\\\"\"\n"
      "XDG_PICTURES_DIR=relative\n"
      "XDG_VIDEOS_DIR=\"$HOMEX/v\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/T\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n";
  const auto plain = machine({{"HOME", "/home/u"}}, dirs);
  // The relative cache value must be ignored in favour of the default below home, and "/c/" must
  // lose its slash. Without a user-dirs text Desktop still falls back to a folder below home,
  // while the other user folders become unknown.
  const auto custom = machine({{"HOME", "/home/u"},
                               {"XDG_DATA_HOME", "/d"},
                               {"XDG_CONFIG_HOME", "/c/"},
                               {"XDG_CACHE_HOME", "relative/is/ignored"},
                               {"XDG_STATE_HOME", "/s"},
                               {"XDG_RUNTIME_DIR", "/run/user/1"},
                               {"XDG_BIN_HOME", "/b"},
                               {"TMPDIR", "/var/tmp"}});
  const std::string unknown = "error: unknown path";
  struct Case {
    BaseDirectory dir;
    std::string plain;
    std::string custom;
  };
  using D = BaseDirectory;
  // Runtime is the XDG folder without a default, so the plain machine does not know it. The
  // application's folders append the identifier to their base folder, and the log folder adds
  // "logs" after that, so all of them follow the XDG variables.
  for (const Case& c : std::initializer_list<Case>{
           {D::Home, "/home/u", "/home/u"},
           {D::Data, "/home/u/.local/share", "/d"},
           {D::LocalData, "/home/u/.local/share", "/d"},
           {D::Config, "/home/u/.config", "/c"},
           {D::Cache, "/home/u/.cache", "/home/u/.cache"},
           {D::State, "/home/u/.local/state", "/s"},
           {D::Runtime, unknown, "/run/user/1"},
           {D::Executable, "/home/u/.local/bin", "/b"},
           {D::Font, "/home/u/.local/share/fonts", "/d/fonts"},
           {D::Temp, "/tmp", "/var/tmp"},
           {D::Resource, "/opt/mirel/bin", "/opt/mirel/bin"},
           {D::Desktop, "/home/u/Schreibtisch", "/home/u/Desktop"},
           {D::Document, "/home/u/Docs", unknown},
           {D::Download, "/mnt/dl", unknown},
           {D::Audio, "/home/u/My \"Music\"", unknown},
           {D::Picture, unknown, unknown},
           {D::Video, unknown, unknown},
           {D::Public, unknown, unknown},
           {D::Template, "/home/u/Templates", unknown},
           {D::AppData, "/home/u/.local/share/com.example.mirel", "/d/com.example.mirel"},
           {D::AppLocalData, "/home/u/.local/share/com.example.mirel", "/d/com.example.mirel"},
           {D::AppConfig, "/home/u/.config/com.example.mirel", "/c/com.example.mirel"},
           {D::AppCache, "/home/u/.cache/com.example.mirel", "/home/u/.cache/com.example.mirel"},
           {D::AppState, "/home/u/.local/state/com.example.mirel", "/s/com.example.mirel"},
           {D::AppLog, "/home/u/.local/share/com.example.mirel/logs", "/d/com.example.mirel/logs"},
       }) {
    // The lookup takes the plain number rather than the enum, the same form in which the plugin's
    // "directory" argument arrives. The number is also printed to identify a failing row.
    const auto code = static_cast<std::uint32_t>(c.dir);
    EXPECT_EQ(text_of(base_directory(code, plain)), c.plain) << code;
    EXPECT_EQ(text_of(base_directory(code, custom)), c.custom) << code;
  }
  // Numbers that name no directory, at both ends of the range, give the same error as a known
  // directory without a location.
  for (std::uint32_t code : {0u, 26u, 4294967295u}) {
    EXPECT_EQ(text_of(base_directory(code, plain)), unknown) << code;
  }
  // Without a home folder only what does not hang from it is known.
  const auto homeless = machine({{"XDG_DATA_HOME", "/d"}});
  EXPECT_EQ(text_of(base_directory(static_cast<std::uint32_t>(D::Home), homeless)), unknown);
  // Config has no variable here and its default lies below home, so it fails. AppData succeeds
  // because its base comes from XDG_DATA_HOME.
  EXPECT_EQ(text_of(base_directory(static_cast<std::uint32_t>(D::Config), homeless)), unknown);
  EXPECT_EQ(text_of(base_directory(static_cast<std::uint32_t>(D::AppData), homeless)),
            "/d/com.example.mirel");
}

// The macOS table needs no user-dirs text: Video is found although none is given. Its log folder
// puts the identifier last, below Logs, where the XDG one ends in "logs".
TEST(BaseDirectories, MacOsLocations) {
  const auto mac = machine({{"HOME", "/Users/u"}}, std::nullopt, DirectoryRules::MacOs);
  using D = BaseDirectory;
  const std::map<D, std::string> expected{
      {D::Home, "/Users/u"},
      {D::Data, "/Users/u/Library/Application Support"},
      {D::Cache, "/Users/u/Library/Caches"},
      {D::Video, "/Users/u/Movies"},
      {D::AppConfig, "/Users/u/Library/Application Support/com.example.mirel"},
      {D::AppLog, "/Users/u/Library/Logs/com.example.mirel"},
      {D::Font, "/Users/u/Library/Fonts"},
      {D::Runtime, "error: unknown path"},
      {D::Template, "error: unknown path"},
  };
  for (const auto& [dir, path] : expected) {
    EXPECT_EQ(text_of(base_directory(static_cast<std::uint32_t>(dir), mac)), path);
  }
}

}  // namespace
}  // namespace mirel::commands

namespace mirel::commands {
namespace {

using nlohmann::json;

// Goes through the plugin's call path, so a successful answer is JSON text: strings come back in
// quotes and booleans bare.
TEST(PathPlugin, ArgumentsAndFailuresThroughTheCall) {
  PathPlugin plugin("com.example.mirel");
  struct Case {
    const char* command;
    json args;
    std::string text;
  };
  // The two refused numbers fail at different stages: -1 is rejected while reading the argument
  // because it does not fit u32, while 99 is a valid u32 that the directory lookup does not know.
  // A null "ext" counts as no suffix.
  for (const Case& c : std::initializer_list<Case>{
           {"join", {{"paths", {"a", "b"}}}, "\"a/b\""},
           {"join",
            {{"paths", "a"}},
            "error: invalid args `paths` for command `join`: [json.exception.type_error.302] type "
            "must be array, but is string"},
           {"join",
            {{"paths", {"a", 1}}},
            "error: invalid args `paths` for command `join`: [json.exception.type_error.302] type "
            "must be string, but is number"},
           {"normalize", json::object(),
            "error: invalid args `path` for command `normalize`: command normalize missing "
            "required key path"},
           {"resolve_directory",
            {{"directory", "Home"}},
            "error: invalid args `directory` for command `resolve_directory`: "
            "[json.exception.type_error.302] type must be number, but is string"},
           {"resolve_directory",
            {{"directory", -1}},
            "error: invalid args `directory` for command `resolve_directory`: invalid value: -1, "
            "expected u32"},
           {"resolve_directory", {{"directory", 99}}, "error: unknown path"},
           {"resolve_directory",
            {{"directory", 12}, {"path", 5}},
            "error: invalid args `path` for command `resolve_directory`: "
            "[json.exception.type_error.302] type must be string, but is number"},
           {"extname", {{"path", "a/b"}}, "error: path does not have an extension"},
           {"dirname", {{"path", ""}}, "error: path does not have a parent"},
           {"basename", {{"path", "/a/b.txt"}, {"ext", nullptr}}, "\"b.txt\""},
           {"is_absolute", {{"path", "/"}}, "true"},
       }) {
    EXPECT_EQ(testing::call(plugin, c.command, c.args).text(), c.text)
        << c.command << " " << c.args.dump();
  }
  // A bytes payload has no keys to look up, so a command that needs "path" must refuse it.
  EXPECT_EQ(testing::call(plugin, "normalize", bridge::Bytes{"/a"}).text(),
            "error: invalid args `path` for command `normalize`: command normalize expected a "
            "value for key path but the IPC call used a bytes payload");
  // A command the plugin does not handle is reported as not taken, which is distinct from a
  // command that ran and failed.
  EXPECT_EQ(testing::call(plugin, "delimiter", json::object()).text(), "<not taken>");
}

// Resolving needs the current directory only when no piece is absolute, so with that directory
// deleted the relative call must fail and the absolute one must still work.
TEST(PathPlugin, ResolveWithoutACurrentDirectory) {
  PathPlugin plugin("com.example.mirel");
  const auto before = std::filesystem::current_path();
  // A writable array is needed because mkdtemp replaces the X characters in place.
  char dir_template[] = "/tmp/mirel-cwd.XXXXXX";
  const std::string dir = mkdtemp(dir_template);
  std::filesystem::current_path(dir);
  // The process is still inside this directory when it is removed, which is what makes reading the
  // current directory fail.
  std::filesystem::remove(dir);
  const auto relative = testing::call(plugin, "resolve", json{{"paths", {"a"}}}).text();
  const auto absolute = testing::call(plugin, "resolve", json{{"paths", {"a", "/b"}}}).text();
  // The working directory belongs to the whole process, so it is put back before the checks; both
  // answers were stored beforehand.
  std::filesystem::current_path(before);
  EXPECT_EQ(relative, "error: failed to read current dir: No such file or directory");
  EXPECT_EQ(absolute, "\"/b\"");
}

}  // namespace
}  // namespace mirel::commands
