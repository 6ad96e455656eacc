// Checks and downloads through a real HTTP proxy (tinyproxy, started here), chosen by the
// call's option or by the environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "update/check.hpp"
#include "update/download.hpp"
#include "update_server.hpp"

// POSIX leaves this declaration to the program. It is handed to the spawn below so that the proxy
// inherits the test's environment.
extern char** environ;

namespace mirel::update {
namespace {

using test_support::UpdateServer;

// tinyproxy on 127.0.0.1, logging every request it relays; ended when destroyed.
class TinyProxy {
 public:
  TinyProxy() {
    // The process id separates test processes running at once, and the counter separates proxies
    // within one process.
    dir_ = std::filesystem::temp_directory_path() /
           ("mirel-proxy-" + std::to_string(getpid()) + "-" + std::to_string(++instances_));
    std::filesystem::create_directories(dir_);
    port_ = UpdateServer::free_port();
    // The temporary stream closes at the end of the statement, so the configuration is complete
    // before the proxy starts.
    std::ofstream(dir_ / "tinyproxy.conf")
        << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
        << "LogLevel Connect\nLogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n";
    const std::string conf = (dir_ / "tinyproxy.conf").string();
    // -d keeps tinyproxy in the foreground. If it detached, pid_ would name a process that has
    // already ended and the destructor could not stop the proxy.
    const char* argv[] = {"tinyproxy", "-d", "-c", conf.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = (dir_ / "stdout").string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
    // The actions run in the order they were added: output 1 must already point at the file when 2
    // is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "tinyproxy", &actions, nullptr, const_cast<char**>(argv), environ) !=
        0) {
      // Zero stands for "nothing started" in the wait loop, in running() and in the destructor.
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Wait until it accepts connections (bounded: a proxy that never comes up fails the test).
    for (int i = 0; i < 500 && pid_ && !accepts(); ++i) {
      // 500 rounds of 10 ms make about five seconds at the most.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TinyProxy() {
    // The check matters: kill with a pid of 0 would signal the test's own process group.
    if (pid_) {
      kill(pid_, SIGTERM);
      // Reaps the child, and makes sure it has stopped writing its log before the folder is
      // removed.
      waitpid(pid_, nullptr, 0);
    }
    // With an error code remove_all reports a failure without throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool running() const { return pid_ != 0 && accepts(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const {
    std::ifstream in(dir_ / "tinyproxy.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // An HTTPS request through a proxy starts with CONNECT and the target's host and port. All the
  // servers share one address, so the port tells which of them was reached. The log is read afresh
  // on each call.
  bool tunnelled_to(int port) const {
    return log().find("CONNECT 127.0.0.1:" + std::to_string(port)) != std::string::npos;
  }

 private:
  bool accepts() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

  static inline int instances_ = 0;
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = 0;
};

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
 public:
  // Clears all the listed names before setting the given ones, so proxy settings of the machine
  // running the tests cannot leak in. A variable outside the list would be set but not put back.
  EnvGuard(std::initializer_list<std::pair<const char*, std::string>> values) {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
                             "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      const char* old = std::getenv(name);
      // The value is copied before unsetenv, which may invalidate the pointer from getenv. An
      // unset variable is kept apart from one that is set but empty, and each is restored as it
      // was.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(name);
    }
    for (const auto& [name, value] : values) setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The endpoint must be a valid URL, since the parse result is dereferenced directly. The current
// version is 0.1.0, so the 0.2.0 of the test manifests counts as an update.
CheckContext context_for(const std::string& endpoint) {
  CheckContext c;
  c.settings.endpoints.push_back(*net::Url::parse(endpoint));
  c.settings.pubkey = MIREL_DEV_PUBKEY;
  c.settings.dangerous_insecure_transport_protocol = true;
  c.current_version = "0.1.0";
  c.install_location = std::filesystem::path("/opt/mirel/bin");
  c.test_ca_file = UpdateServer::ca_file();
  return c;
}

class Proxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a proxy that did not start is
    // reported once, with its reason.
    ASSERT_TRUE(proxy_.running()) << "tinyproxy did not start";
    archive_server_.set_archive("archive bytes");
  }
  // The archive lives on a server of its own, so its port in the proxy's log can only come from a
  // download, never from a check.
  std::string manifest_pointing_at_archive() const {
    return nlohmann::json{
        {"version", "0.2.0"}, {"url", archive_server_.url("/archive")}, {"signature", "unused"}}
        .dump();
  }

  TinyProxy proxy_;
  UpdateServer server_;
  UpdateServer archive_server_;
};

TEST_F(Proxy, OptionProxyCarriesTheCheckAndTheDownload) {
  // No variables given, so the environment is cleared of proxies and only the option can lead to
  // this one.
  EnvGuard env({});
  server_.set_manifest(manifest_pointing_at_archive());
  CheckOptions options;
  options.proxy = proxy_.url();
  auto result = check(context_for(server_.url("/manifest")), options);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(*result);
  EXPECT_TRUE(proxy_.tunnelled_to(server_.port())) << proxy_.log();
  // The update remembers the proxy it was found through; the download below is given none and
  // still uses it.
  EXPECT_EQ((*result)->download.proxy, proxy_.url());

  auto bytes = download(**result, {}, {});
  ASSERT_FALSE(bytes);  // the signature is a stand-in; the bytes came through the proxy
  EXPECT_EQ(bytes.error().kind, UpdateErrorKind::SignatureBase64);
  EXPECT_TRUE(proxy_.tunnelled_to(archive_server_.port())) << proxy_.log();
}

TEST_F(Proxy, EnvironmentProxyAndNoProxy) {
  server_.set_manifest(manifest_pointing_at_archive());
  {
    EnvGuard env({{"HTTPS_PROXY", proxy_.url()}});
    auto result = check(context_for(server_.url("/manifest")), {});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(proxy_.tunnelled_to(server_.port())) << proxy_.log();
    // The download of an update checked without a proxy option reads the environment too.
    ASSERT_TRUE(*result);
    EXPECT_EQ(download(**result, {}, {}).error().kind, UpdateErrorKind::SignatureBase64);
    EXPECT_TRUE(proxy_.tunnelled_to(archive_server_.port())) << proxy_.log();
  }
  // The log grows throughout the test and already names server_'s port. Showing that a request
  // went around the proxy takes a port that has not been tunnelled to yet.
  UpdateServer direct;
  direct.set_manifest(manifest_pointing_at_archive());
  {
    // The lower-case spellings, where the block above used upper case.
    EnvGuard env({{"https_proxy", proxy_.url()}, {"no_proxy", "127.0.0.1"}});
    ASSERT_TRUE(check(context_for(direct.url("/manifest")), {}));
    EXPECT_FALSE(proxy_.tunnelled_to(direct.port())) << proxy_.log();
  }
  {
    // An option proxy ignores NO_PROXY.
    EnvGuard env({{"NO_PROXY", "127.0.0.1"}});
    CheckOptions options;
    options.proxy = proxy_.url();
    ASSERT_TRUE(check(context_for(direct.url("/manifest")), options));
    EXPECT_TRUE(proxy_.tunnelled_to(direct.port())) << proxy_.log();
  }
}

TEST_F(Proxy, PlainHttpThroughHttpProxyUnlessCgi) {
  UpdateServer plain(nullptr);
  plain.set_manifest(manifest_pointing_at_archive());
  // A proxy adds a Via header to the plain requests it relays. An empty list means the request
  // arrived without one; a request that never arrived gives "none", so it cannot pass for a direct
  // one.
  auto via = [&](std::size_t index) {
    auto seen = plain.requests();
    return index < seen.size() ? seen[index].values("Via") : std::vector<std::string>{{"none"}};
  };
  {
    EnvGuard env({{"HTTP_PROXY", proxy_.url()}});
    ASSERT_TRUE(check(context_for(plain.url("/manifest")), {}));
    ASSERT_EQ(via(0).size(), 1u);
    EXPECT_NE(via(0)[0].find("tinyproxy"), std::string::npos);
  }
  {
    // A CGI program gets a request's `Proxy` header as HTTP_PROXY, so that variable says nothing
    // reliable there. REQUEST_METHOD marks such an environment, and the check goes direct.
    EnvGuard env({{"HTTP_PROXY", proxy_.url()}, {"REQUEST_METHOD", "GET"}});
    ASSERT_TRUE(check(context_for(plain.url("/manifest")), {}));
    EXPECT_TRUE(via(1).empty());
  }
  {
    // No request header can turn into ALL_PROXY, so this one holds under CGI as well.
    EnvGuard env({{"ALL_PROXY", proxy_.url()}, {"REQUEST_METHOD", "GET"}});
    ASSERT_TRUE(check(context_for(plain.url("/manifest")), {}));
    EXPECT_EQ(via(2).size(), 1u);
  }
}

TEST_F(Proxy, AnEnvironmentProxyThatRefusesIsNoResponse) {
  // Nothing listens on a port that was just found free, so the connection to the proxy is refused.
  EnvGuard env({{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(UpdateServer::free_port())}});
  server_.set_manifest(manifest_pointing_at_archive());
  auto result = check(context_for(server_.url("/manifest")), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UpdateErrorKind::Http);
  EXPECT_TRUE(result.error().message.starts_with("error sending request for url ("));
  // The server itself was up, so no request there shows that a failed proxy does not lead to a
  // direct attempt.
  EXPECT_EQ(server_.count("/"), 0u);
}

}  // namespace
}  // namespace mirel::update
