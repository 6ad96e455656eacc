// Local HTTPS servers for the updater's tests and benchmark: a test CA and server certificates
// made with the openssl tool into a temporary folder, and cpp-httplib servers on 127.0.0.1.
#pragma once

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace mirel::test_support {

inline std::string run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  return command;
}

inline std::filesystem::path make_temp_dir(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / name).string() + ".XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A throw-away certificate authority with two server certificates: one for 127.0.0.1 and
// localhost, one for another host name. Removed with the object.
class TestPki {
 public:
  TestPki() : dir_(make_temp_dir("mirel-pki")) {
    const std::string d = dir_.string();
    const std::string quiet = " >/dev/null 2>&1";
    run_or_throw(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout " +
        d + "/ca.key -out " + d +
        "/ca.pem -days 2 -subj '/CN=Mirel Test CA' "
        "-addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign" +
        quiet);
    make_server("server", "subjectAltName=IP:127.0.0.1,DNS:localhost");
    make_server("other", "subjectAltName=DNS:other.invalid");
  }
  ~TestPki() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  std::string ca() const { return (dir_ / "ca.pem").string(); }
  std::string cert(const char* name) const {
    return (dir_ / (std::string(name) + ".pem")).string();
  }
  std::string key(const char* name) const { return (dir_ / (std::string(name) + ".key")).string(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  void make_server(const std::string& name, const std::string& san) {
    const std::string d = dir_.string();
    const std::string quiet = " >/dev/null 2>&1";
    std::ofstream(dir_ / (name + ".ext")) << san << "\n";
    run_or_throw("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                 d + "/" + name + ".key -out " + d + "/" + name + ".csr -subj '/CN=" + name + "'" +
                 quiet);
    run_or_throw("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " +
                 d + "/ca.key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " +
                 d + "/" + name + ".ext" + quiet);
  }

  std::filesystem::path dir_;
};

// An HTTPS (or plain HTTP) server on 127.0.0.1 and a port of its own. Register handlers on
// server() before start(); it stops when destroyed.
class LocalServer {
 public:
  // `cert` names a certificate of `pki` ("server" or "other"); nullptr serves plain HTTP.
  LocalServer(const TestPki& pki, const char* cert = "server") {
    if (cert) {
      server_ = std::make_unique<httplib::SSLServer>(pki.cert(cert).c_str(), pki.key(cert).c_str());
      scheme_ = "https";
    } else {
      server_ = std::make_unique<httplib::Server>();
      scheme_ = "http";
    }
  }
  ~LocalServer() { stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& server() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("bind failed");
    // The socket listens from here on: requests queue until the loop accepts them.
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      ended_ = true;
    });
  }
  void stop() {
    if (!thread_.joinable()) return;
    // stop() only acts on a running loop: wait until the loop has started (or ended).
    while (!server_->is_running() && !ended_) std::this_thread::yield();
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> ended_ = false;
};

// A port on 127.0.0.1 where nothing listens: bound, then released.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace mirel::test_support
