// The shell (bin/mirel) as a hostile remote page meets it, through the two test seams that reach
// the raw protocol once the invoke key is out of the page's reach: a fixed key, and an "ipc"
// scheme that fails at the transport. Also: a flood of calls leaves the shell's memory where it
// was. Uses the test-only environment overrides of builds made with MIREL_TEST_HOOKS.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kKey = "Fixed.Key-0123456789";  // 20 characters of the Z85 alphabet

// The page: raw requests with the fixed key and a wrong one, then floods of each, reporting each
// phase to the server so that the test can read the shell's memory in between. It watches its
// console's warnings, as a page may.
constexpr const char* kFloodPage = R"(<!doctype html><script>
const warnings = [];
const warn = console.warn;
console.warn = (...args) => { warnings.push(args.map(String)); warn.apply(console, args); };
const KEY = new URLSearchParams(location.search).get('key');
const N = Number(new URLSearchParams(location.search).get('n'));
const report = (phase, data) => fetch('/report?phase=' + phase, { method: 'POST', body: JSON.stringify(data) });
const call = (key, cmd = 'plugin%3Aapp%7Cversion') => fetch('ipc://localhost/' + cmd, { method: 'POST',
  headers: { 'Content-Type': 'application/json', 'Bridge-Callback': '1', 'Bridge-Error': '2',
             'Bridge-Invoke-Key': key }, body: '{}' })
  .then(async (r) => [r.status, r.headers.get('Bridge-Response'), await r.text()], () => 'failed');
async function flood(key, n) {
  let next = 0, failed = 0, refused = 0;
  const lane = async () => { while (next++ < n) { const r = await call(key); if (r === 'failed') failed++; else refused++; } };
  await Promise.all(Array.from({ length: 32 }, lane));
  return { failed, refused };
}
(async () => {
  const r = {};
  r.right = await call(KEY);
  r.wrong = await call('0000000000000000000z');
  const invoke = () => window.__BRIDGE_INTERNALS__.invoke('plugin:app|version').then((v) => ({ ok: v }), (e) => ({ err: e }));
  [r.invoke] = await Promise.all([invoke(), invoke(), invoke()]);
  r.warnings = warnings;
  await flood(KEY, 2000); await flood('0000000000000000000z', 2000);  // warm up
  await report('start', r);
  await fetch('/wait');
  r.rightFlood = await flood(KEY, N);
  r.wrongFlood = await flood('0000000000000000000z', N);
  r.after = await call(KEY);
  await report('end', r);
})();
</script>)";

class Server {
 public:
  Server() {
    server_.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kFloodPage, "text/html");
    });
    server_.Get("/wait", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 60s, [this] { return go_; });
      res.set_content("go", "text/plain");
    });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      reports_[req.get_param_value("phase")] = json::parse(req.body, nullptr, false);
      changed_.notify_all();
      res.set_content("ok", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    go();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& query) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/page?" + query;
  }
  std::optional<json> wait_report(const std::string& phase, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return reports_.count(phase) > 0; })) return {};
    return reports_[phase];
  }
  void go() {
    std::lock_guard lock(mutex_);
    go_ = true;
    changed_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, json> reports_;
  bool go_ = false;
};

// bin/mirel as a child with the given environment; stderr goes to a file. Killed at the end.
using Env = std::map<std::string, std::string>;

class Shell {
 public:
  explicit Shell(const Env& env) {
    char dir_template[] = "/tmp/mirel-seams.XXXXXX";
    dir_ = mkdtemp(dir_template);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      freopen((dir_ + "/stderr").c_str(), "w", stderr);
      execl(MIREL_SHELL_PATH, MIREL_SHELL_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Shell() {
    if (!ended_) kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    kill(-pid_, SIGKILL);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // The wait status once the shell ended by itself within `limit`.
  std::optional<int> wait_end(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return {};
  }
  std::string stderr_text() const {
    std::ifstream in(dir_ + "/stderr");
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Resident memory of the shell's own process, in KiB.
  long rss_kib() const {
#if defined(__linux__)
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
#else
    // No /proc elsewhere: ps tells the resident size in KiB.
    long kib = -1;
    if (FILE* ps = popen(("ps -o rss= -p " + std::to_string(pid_)).c_str(), "r")) {
      if (std::fscanf(ps, "%ld", &kib) != 1) kib = -1;
      pclose(ps);
    }
    return kib;
#endif
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

class BridgeSeams : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(__APPLE__)  // a Mac's windows go to the session's own window server
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
#endif
  }
  Server server_;
};

TEST_F(BridgeSeams, AFixedKeyReachesTheRawProtocolAndFloodsLeaveMemoryFlat) {
  constexpr int kCalls = 100000;
  Shell shell(
      Env{{"MIREL_TEST_INVOKE_KEY", kKey},
          {"MIREL_TEST_WINDOW_URL", server_.url("n=" + std::to_string(kCalls) + "&key=" + kKey)}});
  const auto start = server_.wait_report("start", 60s);
  ASSERT_TRUE(start) << "the page never reported: " << shell.stderr_text();
  const long before = shell.rss_kib();
  server_.go();
  const auto end = server_.wait_report("end", 360s);
  ASSERT_TRUE(end) << "the flood never finished: " << shell.stderr_text();
  const long after = shell.rss_kib();

  // The remote page's call with the right key is refused on its merits; with a wrong key it is
  // dropped; the page's own invoke carries the same key, which the page never sees.
  const json refused = {200, "error", R"("Command plugin:app|version not allowed by ACL")"};
  EXPECT_EQ((*end)["right"], refused);
  EXPECT_EQ((*end)["wrong"], "failed");
  EXPECT_EQ((*end)["invoke"], (json{{"err", "Command plugin:app|version not allowed by ACL"}}));
  EXPECT_EQ((*end)["rightFlood"], (json{{"failed", 0}, {"refused", kCalls}}));
  EXPECT_EQ((*end)["wrongFlood"], (json{{"failed", kCalls}, {"refused", 0}}));
  EXPECT_EQ((*end)["after"], refused);
  EXPECT_EQ((*end)["warnings"], json::array());
  // 200,000 calls cost no memory that stays: allow for the allocator's own slack.
  EXPECT_LT(after - before, 16 * 1024) << "RSS " << before << " KiB before, " << after << " after";
  std::printf("shell RSS: %ld KiB before, %ld KiB after %d + %d calls\n", before, after, kCalls,
              kCalls);
}

TEST_F(BridgeSeams, AFailingSchemeSendsPagesToTheMessageHandler) {
  Shell shell(Env{{"MIREL_TEST_INVOKE_KEY", kKey},
                  {"MIREL_TEST_IPC_SCHEME", "fail"},
                  {"MIREL_TEST_WINDOW_URL", server_.url("n=10&key=" + std::string(kKey))}});
  server_.go();
  const auto end = server_.wait_report("end", 60s);
  ASSERT_TRUE(end) << shell.stderr_text();
  // Raw requests fail at the transport; invoke switches to posted messages and is answered.
  EXPECT_EQ((*end)["right"], "failed");
  EXPECT_EQ((*end)["invoke"], (json{{"err", "Command plugin:app|version not allowed by ACL"}}));
  EXPECT_EQ((*end)["rightFlood"], (json{{"failed", 10}, {"refused", 0}}));
  // The switch is told once, in the page's own console, with the transport's error.
  const json& warnings = (*end)["warnings"];
  ASSERT_EQ(warnings.size(), 1u) << warnings.dump();
  ASSERT_EQ(warnings[0].size(), 2u) << warnings.dump();
  EXPECT_EQ(warnings[0][0],
            "IPC custom protocol failed, Bridge will now use the postMessage interface instead");
}

TEST_F(BridgeSeams, AMalformedFixedKeyStopsStartUp) {
  for (const char* key : {"short", "0123456789012345678\x7f", "0123456789 123456789"}) {
    Shell shell(Env{{"MIREL_TEST_INVOKE_KEY", key}});
    const auto status = shell.wait_end(30s);
    ASSERT_TRUE(status) << key;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << key;
    EXPECT_EQ(shell.stderr_text(),
              "MIREL_TEST_INVOKE_KEY must be 20 characters of Z85, as the shell's own keys are\n")
        << key;
  }
}

}  // namespace
