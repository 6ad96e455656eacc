// The desktop entry and the AppStream metainfo that `cmake --install` writes: read as the desktop
// reads them (GLib's key file and argument parser), and checked by the ecosystem's validators
// (desktop-file-validate, appstreamcli), for a plain prefix and one full of quoting characters.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace mirel {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error
};

Outcome run(const std::string& command) {
  Outcome out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.output.append(buffer, n);
    const int status = pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return out;
}

// One word for sh, whatever `text` holds.
std::string shell_word(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// desktop-file-validate's findings, less those of a validator older than the Desktop Entry
// format 1.5 (Debian 12 ships one): it knows neither that version nor its SingleMainWindow key.
std::string desktop_findings(const fs::path& file, const fs::path& scratch) {
  const fs::path probe = scratch / "probe.desktop";
  std::ofstream(probe) << "[Desktop Entry]\nType=Application\nVersion=1.5\nName=P\nExec=p\n";
  const bool knows_1_5 = run("desktop-file-validate " + shell_word(probe.native())).output.empty();
  std::istringstream lines(run("desktop-file-validate " + shell_word(file.native())).output);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    const bool too_new = line.find("\"1.5\" for key \"Version\"") != std::string::npos ||
                         line.find("key \"SingleMainWindow\"") != std::string::npos;
    if (knows_1_5 || !too_new) kept += line + "\n";
  }
  return kept;
}

class InstalledDesktopFiles : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/mirel-desktop-files.XXXXXX";
    root_ = mkdtemp(dir);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_P(InstalledDesktopFiles, AreValidAndNameTheInstalledProgram) {
  for (const char* tool : {"desktop-file-validate", "appstreamcli"}) {
    ASSERT_EQ(run(std::string("command -v ") + tool).status, 0)
        << tool << " is missing: scripts/install-deps.sh installs it";
  }
  const fs::path prefix = root_ / GetParam();
  const Outcome installed = run(std::string("'") + CMAKE_COMMAND_PATH + "' --install '" +
                                MIREL_BINARY_DIR + "' --prefix " + shell_word(prefix.native()));
  ASSERT_EQ(installed.status, 0) << installed.output;
  const fs::path program = prefix / MIREL_INSTALL_APP_DIR / "mirel";
  ASSERT_TRUE(fs::is_regular_file(program));
  const fs::path entry = prefix / "share/applications" / (MIREL_IDENTIFIER ".desktop");
  const fs::path metainfo = prefix / "share/metainfo" / (MIREL_IDENTIFIER ".metainfo.xml");

  // As the desktop starts it: the key file's string, the argument vector, the field codes.
  GKeyFile* keys = g_key_file_new();
  GError* error = nullptr;
  ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, &error))
      << (error ? error->message : "");
  gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
  gchar* try_exec = g_key_file_get_string(keys, "Desktop Entry", "TryExec", nullptr);
  const bool single = g_key_file_get_boolean(keys, "Desktop Entry", "SingleMainWindow", nullptr);
  g_key_file_free(keys);
  ASSERT_NE(exec, nullptr);
  gint argc = 0;
  gchar** argv = nullptr;
  EXPECT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
  ASSERT_EQ(argc, 1) << exec;
  // Then the field codes: `%%` is a literal `%` (the entry has no other code).
  std::string first = argv[0];
  for (auto at = first.find("%%"); at != std::string::npos; at = first.find("%%", at + 1)) {
    first.erase(at, 1);
  }
  EXPECT_EQ(first, program.native()) << exec;
  EXPECT_EQ(try_exec ? try_exec : "", program.native());
  EXPECT_TRUE(single);
  g_strfreev(argv);
  g_free(exec);
  g_free(try_exec);

  EXPECT_EQ(desktop_findings(entry, root_), "");
  const Outcome appstream =
      run("appstreamcli validate --no-net --no-color " + shell_word(metainfo.native()));
  EXPECT_EQ(appstream.status, 0) << appstream.output;
  std::istringstream lines(appstream.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_FALSE(line.starts_with("E:") || line.starts_with("W:")) << appstream.output;
  }
  const std::string xml = read_file(metainfo);
  EXPECT_NE(xml.find("<release version=\"" MIREL_VERSION "\" date=\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("<launchable type=\"desktop-id\">" MIREL_IDENTIFIER ".desktop</launchable>"),
            std::string::npos);
}

// CMake itself cannot install below a prefix holding `;` (its list separator) or `\` (taken for a
// path separator); the escaping of `\` is the same rule as that of the other characters.
INSTANTIATE_TEST_SUITE_P(Prefixes, InstalledDesktopFiles,
                         ::testing::Values("plain", "with \"quotes\" $HOME `x` %f & 'q'"),
                         [](const auto& info) { return info.index == 0 ? "Plain" : "Quoting"; });

}  // namespace
}  // namespace mirel
