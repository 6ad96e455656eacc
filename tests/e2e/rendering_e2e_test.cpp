// The rendering path in the built shell: which way the engine paints, as the page sees it (the
// `-webkit-transform-3d` media feature holds only with accelerated compositing), for the
// machine's own GL probe and for probe answers given by the test.
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell_harness.hpp"

namespace mirel::e2e {
namespace {

class PageServer {
 public:
  PageServer() {
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!doctype html><title>rendering</title><p>hello", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

bool machine_has_render_node() {
  DIR* dri = opendir("/dev/dri");
  if (!dri) return false;
  bool found = false;
  while (const dirent* entry = readdir(dri))
    found |= std::strncmp(entry->d_name, "renderD", 7) == 0;
  closedir(dri);
  return found;
}

std::string composited(const std::vector<std::pair<std::string, std::string>>& env) {
  PageServer server;
  auto all = env;
  all.emplace_back("MIREL_TEST_PROBE", "String(matchMedia('(-webkit-transform-3d)').matches)");
  Shell shell({.window_url = server.url(), .env = all});
  const auto probe = shell.wait_for_prefix("probe ");
  return probe ? *probe : "no probe: " + testing::PrintToString(shell.events());
}

TEST(RenderingE2E, WithoutAGpuTheEnginePaintsWithoutCompositing) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
  if (machine_has_render_node()) GTEST_SKIP() << "this machine has a render node";
  EXPECT_EQ(composited({}), "false");
  // The probe's own reading of Mesa's switch, beside no render node.
  EXPECT_EQ(composited({{"LIBGL_ALWAYS_SOFTWARE", "1"}}), "false");
}

TEST(RenderingE2E, TheProbesAnswerDecides) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    const char* expected;
  };
  const Case cases[] = {
      {"hardware GL keeps the engine's compositing",
       {{"MIREL_TEST_GL_RENDERER", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"}},
       "true"},
      {"llvmpipe on a render node",
       {{"MIREL_TEST_GL_RENDERER", "llvmpipe (LLVM 15.0.6, 256 bits)"}},
       "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(composited(c.env), c.expected) << c.what;
}

#if defined(__linux__)
// One entry of a process's environment, "" when it has none.
std::string environment_entry(pid_t pid, const std::string& name) {
  const std::string all = read_file("/proc/" + std::to_string(pid) + "/environ");
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find('\0', at), all.size());
    const std::string_view entry(all.data() + at, end - at);
    if (entry.starts_with(name + "=")) return std::string(entry.substr(name.size() + 1));
    at = end + 1;
  }
  return "";
}

// With software GL known before the toolkit starts, the engine's web process is told to skip
// GDK's choice of GL visuals as the shell does (a tenth of a second before it can load the page
// on such a machine); the page's WebGL, which does not go through GDK, still works. With a
// hardware answer, or a GDK_GL of the user's own, nothing is changed.
TEST(RenderingE2E, TheWebProcessSkipsGdksGlOnlyWhenGlIsSoftware) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    const char* gdk_gl;
  };
  const Case cases[] = {
      {"software GL", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, "disable"},
      {"hardware GL", {{"MIREL_TEST_GL_RENDERER", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"}}, ""},
      {"the user's own setting", {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GDK_GL", "gles"}}, "gles"},
  };
  for (const auto& c : cases) {
    PageServer server;
    auto env = c.env;
    env.emplace_back("MIREL_TEST_PROBE",
                     "String(!!document.createElement('canvas').getContext('webgl'))");
    Shell shell({.window_url = server.url(), .env = env});
    EXPECT_EQ(shell.wait_for_prefix("probe "), "true") << c.what << ": WebGL";
    const pid_t web = web_process_of(shell.pid());
    ASSERT_GT(web, 0) << c.what;
    EXPECT_EQ(environment_entry(web, "GDK_GL"), c.gdk_gl) << c.what;
  }
}
#endif  // GDK and /proc: Linux only

TEST(RenderingE2E, TheEnginesOwnSwitchForCompositingIsHonoured) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
  EXPECT_EQ(composited({{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}), "true");
}

}  // namespace
}  // namespace mirel::e2e
