// The build-time generator on small fixture inputs: settings reach the configuration, the pages
// and the package information; the capability files resolve; bad inputs stop the build with a
// message naming what is wrong.
#include "gen.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace mirel::gen {
namespace {

using permissions::CommandGrant;
using permissions::ContextKind;

// Feeds a small fixture application to build_model and checks the resulting model or the text of
// the error. The build_model tests start from a fresh fixture_inputs(), and the failing cases then
// spoil one input, so that the message can be tied to that change. Cases that need a bad file
// write it into a scratch folder that lives for one test. The last test runs the generator as a
// separate program instead and looks at its exit status, its output file and its stderr.
const fs::path kFixtures = MIREL_GEN_FIXTURES;
// The pieces join with no separator. The generator's length error, quoted in RefusesBadSettings,
// asks for 152 characters, so rewrapping must not add or drop one.
constexpr const char* kDevKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOThENkFBMjFDMjcwRkI1OApSV1JZKzNEQ0lhcldtTD"
    "VZ"
    "eUpkdnZBZGErT0x1RHhURkRJVzB4L3NCWVJ0VENLVzhrKzA3SWFqSwo=";

// A full set that build_model accepts. The capitals in the origin let the page check tell the
// serialised form from the raw text, and the quotes and ampersand in the authors show whether
// special characters survive. The package test expects "Fixture" and "fixture-pkg", not the
// product and file names given here.
std::map<std::string, std::string> good_settings() {
  return {{"MIREL_WEB_ORIGIN", "https://Notes.Example.com"},
          {"MIREL_WINDOW_URL", "https://notes.example.com/start"},
          {"MIREL_UPDATE_ENDPOINT", "https://updates.example.com/desktop/latest.json"},
          {"MIREL_UPDATE_PUBKEY", kDevKey},
          {"MIREL_IDENTIFIER", "com.example.fixture"},
          {"MIREL_AUTHORS", "Fixture \"Authors\" & Co"},
          {"MIREL_DESCRIPTION", "A fixture"},
          {"MIREL_PRODUCT_NAME", "Fixture Notes"},
          {"MIREL_FILE_NAME", "fixture-notes"}};
}

// Returns a new value on each call, so a case can change its copy without affecting the next. The
// capabilities member is a list whose entries may be folders, as here, or single files, as in the
// ScratchInput cases.
Inputs fixture_inputs() {
  return Inputs{.config = kFixtures / "app/mirel.json",
                .permissions = kFixtures / "app/permissions/catalogue.json",
                .capabilities = {kFixtures / "app/capabilities"},
                .assets = kFixtures / "shell",
                .icon = MIREL_GEN_ICON,
                .settings = good_settings()};
}

TEST(Generator, FillsSettingsIntoConfigurationPagesAndPackage) {
  auto model = build_model(fixture_inputs());
  ASSERT_TRUE(model) << model.error().message;
  const auto& c = model->config;
  EXPECT_EQ(c.identity.identifier, "com.example.fixture");
  ASSERT_EQ(c.app.windows.size(), 1u);
  EXPECT_EQ(c.app.windows[0].url, "https://notes.example.com/start");
  // The authors setting ends up inside a longer string, and its quotes arrive intact, so filling
  // it in must not break the JSON around it.
  EXPECT_EQ(c.app.windows[0].title, "Fixture Fixture \"Authors\" & Co");
  EXPECT_EQ(c.plugins.at("updater")["endpoints"][0],
            "https://updates.example.com/desktop/latest.json");
  EXPECT_EQ(c.plugins.at("updater")["pubkey"], kDevKey);
  // The package block is taken out of the configuration document; its data is found in
  // model->package, checked next.
  EXPECT_FALSE(model->config_document.contains("package"));
  EXPECT_EQ(model->package, (config::PackageInfo{"Fixture", "1.2.3", "Fixture \"Authors\" & Co",
                                                 "A fixture", "fixture-pkg"}));

  // The origin goes into pages in its serialised form; scripts' own ${...} and binaries stay.
  EXPECT_EQ(model->assets.get("/index.html"), "<p>https://notes.example.com</p>\n");
  EXPECT_EQ(model->assets.get("/sub/app.js"), "const t = `${x}`;\n");
  // The explicit length is needed because the data starts with a zero byte, at which a plain C
  // string would end: 2 bytes plus the 22 characters of the placeholder make 24. In a text page an
  // unknown MIREL_ name like this one is an error.
  EXPECT_EQ(model->assets.get("/sub/raw.bin"), std::string("\0\1${MIREL_NOT_A_SETTING}", 24));
  EXPECT_EQ(model->icon[3], 0);
}

TEST(Generator, ResolvesEveryCapabilityFile) {
  auto model = build_model(fixture_inputs());
  ASSERT_TRUE(model) << model.error().message;
  const CommandGrant local{ContextKind::Local, "", {"main"}, {}, std::nullopt};
  const CommandGrant remote{
      ContextKind::Remote, "https://*.example.com/*", {"main", "aux-*"}, {"main"}, std::nullopt};
  // Whole maps are compared, so a command granted by mistake fails the test just as a lost one
  // does.
  const std::map<std::string, std::vector<CommandGrant>> allowed = {
      {"plugin:thing|do_it", {local}},
      {"plugin:thing|other_one", {remote}},
      {"plugin:extra|walk", {local}},
  };
  EXPECT_EQ(model->grants.allowed, allowed);
  EXPECT_EQ(model->grants.denied,
            (std::map<std::string, std::vector<CommandGrant>>{{"plugin:extra|run", {local}}}));
  ASSERT_EQ(model->grants.catalogue.size(), 3u);
  // Entries are checked by position, so the catalogue's order is part of what is expected.
  EXPECT_EQ(model->grants.catalogue[0].first, "core");
  EXPECT_EQ(model->grants.catalogue[1].first, "core:thing");
  EXPECT_EQ(model->grants.catalogue[2].first, "extra");
  EXPECT_FALSE(model->grants.app_manifest);
}

TEST(Generator, RefusesBadSettings) {
  // The value is a std::string so that a row can build it, as the row with 152 letters does: that
  // key has the right length and so gets past the length check to the one on its first line.
  struct Case {
    const char* name;
    const char* setting;
    std::string value;
    const char* error;
  } cases[] = {
      {"origin with a path", "MIREL_WEB_ORIGIN", "https://notes.example.com/app",
       "MIREL_WEB_ORIGIN \"https://notes.example.com/app\": expected an http or https origin"},
      {"origin on another scheme", "MIREL_WEB_ORIGIN", "ftp://notes.example.com",
       "MIREL_WEB_ORIGIN \"ftp://notes.example.com\": expected an http or https origin"},
      {"malformed window address", "MIREL_WINDOW_URL", "https://exa mple.com",
       "MIREL_WINDOW_URL: invalid window url \"https://exa mple.com\""},
      {"endpoint that does not parse", "MIREL_UPDATE_ENDPOINT", "https://",
       "MIREL_UPDATE_ENDPOINT \"https://\""},
      {"short key", "MIREL_UPDATE_PUBKEY", "AAAA", "MIREL_UPDATE_PUBKEY: expected 152 characters"},
      {"key that is not a minisign key", "MIREL_UPDATE_PUBKEY", std::string(152, 'A'),
       "MIREL_UPDATE_PUBKEY: first line is not a key comment"},
      {"identifier", "MIREL_IDENTIFIER", "mirel",
       "MIREL_IDENTIFIER \"mirel\": expected a reverse-DNS"},
      {"two-line authors", "MIREL_AUTHORS", "a\nb", "build setting MIREL_AUTHORS must be one line"},
      {"empty description", "MIREL_DESCRIPTION", "", "build setting MIREL_DESCRIPTION is empty"},
      {"two-line product name", "MIREL_PRODUCT_NAME", "Notes\nEvil",
       "build setting MIREL_PRODUCT_NAME must be one line"},
  };
  for (const auto& c : cases) {
    Inputs inputs = fixture_inputs();
    // Overwrites one entry in this round's own copy; the other eight settings stay good.
    inputs.settings[c.setting] = c.value;
    auto model = build_model(inputs);
    // Has to stop the test when a bad value is accepted, because error() below may be read only on
    // a failed result.
    ASSERT_FALSE(model) << c.name;
    // Rows hold just the start of the message, so the wording after it can change without touching
    // the table.
    EXPECT_TRUE(model.error().message.starts_with(c.error))
        << c.name << ": " << model.error().message;
  }
  Inputs missing = fixture_inputs();
  // An absent setting is told apart from an empty one: erasing it gives "is missing", while the
  // empty description above gives "is empty".
  missing.settings.erase("MIREL_AUTHORS");
  EXPECT_EQ(build_model(missing).error().message, "build setting MIREL_AUTHORS is missing");
}

// A scratch folder with one input replaced.
class ScratchInput : public ::testing::Test {
 protected:
  // The process id and the test name keep parallel runs and different tests out of each other's
  // folders. Removing the folder first clears what a killed run with the same id may have left,
  // and does nothing if there is none.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("mirel-gen-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Runs even when an ASSERT has left the test body early, so a failing case leaves no folder
  // behind.
  void TearDown() override { fs::remove_all(dir_); }
  // Creates missing parent folders, so a name such as "shell/index.html" works. The stream is a
  // temporary that closes at the end of its statement, so the content is written out before the
  // path is returned. Reusing a name overwrites the earlier file.
  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path dir_;
};

TEST_F(ScratchInput, RefusesBadInputFiles) {
  struct Case {
    const char* name;
    // A function rather than a value, so that a case's files are written only when the loop
    // reaches it, on inputs made fresh for it.
    std::function<void(Inputs&)> change;
    std::string error;
  } cases[] = {
      {"unknown setting in the configuration",
       [&](Inputs& in) { in.config = write("a.json", R"({"identifier": "${MIREL_NOPE}"})"); },
       "unknown build setting MIREL_NOPE"},
      {"unknown setting in a page",
       [&](Inputs& in) {
         // The returned path is dropped because the assets input is the folder, not the page in
         // it.
         write("shell/index.html", "${MIREL_NOPE}");
         in.assets = dir_ / "shell";
       },
       "unknown build setting MIREL_NOPE"},
      {"configuration that is not JSON", [&](Inputs& in) { in.config = write("b.json", "{"); },
       "b.json: "},
      {"unknown window key",
       [&](Inputs& in) {
         // The misspelt key is the input under test, so keep it. The rest of the document is
         // filled in so that this key is what gets refused, and the error must give its full path,
         // app.windows[0].lable.
         in.config = write("c.json", R"({"productName": "x", "version": "1", "identifier": "a.b",
           "package": {"name": "p", "authors": "a", "description": "d"},
           "app": {"windows": [{"lable": "main"}]}})");
       },
       "c.json: app.windows[0].lable: unknown key"},
      {"capability naming a missing permission",
       [&](Inputs& in) {
         in.capabilities = {
             write("cap.json", R"({"windows": ["main"], "permissions": ["extra:allow-fly"]})")};
       },
       "unknown permission: extra:allow-fly"},
      {"capability with an unknown key",
       [&](Inputs& in) {
         in.capabilities = {write("cap2.json", R"({"windows": ["main"], "permisions": []})")};
       },
       "cap2.json: capability: unknown key \"permisions\""},
      {"remote pattern that does not compile",
       [&](Inputs& in) {
         // The pattern opens a group and never closes it. The expected text stops after the quoted
         // pattern and a colon, leaving the pattern compiler's own explanation open.
         in.capabilities = {write("cap3.json", R"({"windows": ["main"], "local": false,
           "remote": {"urls": ["https://(unclosed"]}, "permissions": []})")};
       },
       "cap3.json: capability: remote.urls: \"https://(unclosed\": "},
      {"icon of the wrong size",
       [&](Inputs& in) { in.icon = fs::path(MIREL_GEN_ICON).parent_path() / "128x128.png"; },
       "expected a 32x32 image, found 128x128"},
      {"missing assets folder", [&](Inputs& in) { in.assets = dir_ / "nowhere"; },
       "the assets folder does not exist"},
  };
  for (const auto& c : cases) {
    Inputs inputs = fixture_inputs();
    c.change(inputs);
    auto model = build_model(inputs);
    ASSERT_FALSE(model) << c.name;
    // Searches anywhere in the message, unlike the settings test, because a message may begin with
    // a scratch path that differs from run to run.
    EXPECT_NE(model.error().message.find(c.error), std::string::npos)
        << c.name << ": " << model.error().message;
  }
}

TEST_F(ScratchInput, ProgramWritesSourceOrFailsWithOneLine) {
  nlohmann::json settings = good_settings();
  const fs::path settings_file = write("settings.json", settings.dump());
  // The "out" folder does not exist yet, so the program has to create it.
  const fs::path out = dir_ / "out" / "context.cpp";
  // Only the settings file differs between the two runs. Single quotes keep paths with spaces
  // whole for the shell, and 2> empties stderr.txt each time, so the text read later comes from
  // the second run alone.
  const auto command = [&](const fs::path& settings_path) {
    return fmt::format(
        "'{}' --config '{}' --permissions '{}' --capabilities '{}' --assets '{}' --icon '{}' "
        "--settings '{}' --out '{}' 2>'{}'",
        MIREL_GEN_EXE, (kFixtures / "app/mirel.json").string(),
        (kFixtures / "app/permissions/catalogue.json").string(),
        (kFixtures / "app/capabilities").string(), (kFixtures / "shell").string(), MIREL_GEN_ICON,
        settings_path.string(), out.string(), (dir_ / "stderr.txt").string());
  };
  ASSERT_EQ(std::system(command(settings_file).c_str()), 0);
  // Kept until the end, where it is compared with the file as the failed run leaves it.
  auto source = read_file(out);
  ASSERT_TRUE(source);
  EXPECT_NE(source->find("kConfigDocument"), std::string::npos);
  EXPECT_NE(source->find("com.example.fixture"), std::string::npos);
  EXPECT_NE(source->find("plugin:thing|other_one"), std::string::npos);

  // Without a scheme this is no http or https origin; the other settings stay as in the run that
  // succeeded.
  settings["MIREL_WEB_ORIGIN"] = "notes.example.com";
  const fs::path bad = write("bad.json", settings.dump());
  EXPECT_NE(std::system(command(bad).c_str()), 0);
  auto message = read_file(dir_ / "stderr.txt");
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->starts_with("mirel-gen: MIREL_WEB_ORIGIN \"notes.example.com\": "));
  // Exactly one newline means the error is one finished line, with no usage text or second message
  // after it.
  EXPECT_EQ(std::count(message->begin(), message->end(), '\n'), 1);
  EXPECT_EQ(read_file(out), source);  // a failed run leaves the last good output alone
}

}  // namespace
}  // namespace mirel::gen
