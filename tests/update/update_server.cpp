/*
 * Answers a fixed set of loopback routes with content the test has stored, and keeps a record of
 * each request for the test to inspect. Setters run on the test's thread and handlers on server
 * threads, so they meet in Impl under one mutex. A handler records the request first and then
 * builds its answer. Routes that hold a client back wait on a flag that release() sets for good;
 * the destructor sets it too before stopping the server.
 */
#include "update_server.hpp"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "https_fixture.hpp"

namespace mirel::test_support {

std::vector<std::string> SeenRequest::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (net::header_name_equals(k, name)) out.push_back(v);
  }
  return out;
}

namespace {
// Built on first use and shared by every UpdateServer and by ca_file(), so the CA file matches
// whichever server a test starts.
const TestPki& pki() {
  static TestPki instance;
  return instance;
}
constexpr auto kStallLimit = std::chrono::seconds(30);  // a forgotten release still ends
}  // namespace

// The handlers keep a raw pointer to this, so it has to stay in place until the server has
// stopped. The mutex guards the flag, the stored content and the request log.
struct UpdateServer::Impl {
  explicit Impl(const char* cert) : server(pki(), cert) {}

  // Call without the mutex held, since std::mutex is not recursive; handlers that lock for
  // themselves do so afterwards.
  void record(const httplib::Request& req) {
    SeenRequest seen;
    seen.target = req.target;
    for (const auto& [k, v] : req.headers) {
      // cpp-httplib adds these four entries to the request headers itself; dropping them leaves
      // what the client sent.
      if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") {
        seen.headers.emplace_back(k, v);
      }
    }
    std::lock_guard lock(mutex);
    seen_requests.push_back(std::move(seen));
  }
  // Returns a copy, so the lock is gone before the response is sent and set_manifest can replace
  // the text meanwhile.
  std::string manifest_body() {
    std::lock_guard lock(mutex);
    return manifest;
  }
  std::string archive_body() {
    std::lock_guard lock(mutex);
    return archive;
  }
  std::string delta_body() {
    std::lock_guard lock(mutex);
    return delta;
  }
  void wait_for_release() {
    std::unique_lock lock(mutex);
    // The predicate lets a release that came before the request count too, and absorbs spurious
    // wake-ups. Callers carry on the same way after a timeout.
    cv.wait_for(lock, kStallLimit, [this] { return released; });
  }
  // True once released; otherwise waits up to `pause` first.
  bool released_within(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, pause, [this] { return released; });
  }

  LocalServer server;
  mutable std::mutex mutex;
  std::condition_variable cv;
  // Never set back to false: after one release(), later requests to the waiting routes no longer
  // wait.
  bool released = false;
  std::string manifest = R"({"version":"0.2.0","url":"https://127.0.0.1/x","signature":"s"})";
  std::string archive;
  std::vector<std::string> releases;  // /releases: one per request, the last one repeated
  std::size_t releases_served = 0;
  std::map<std::string, std::string> files;  // /files/{name}
  std::string delta;
  std::vector<SeenRequest> seen_requests;
};

UpdateServer::UpdateServer(const char* cert) : impl_(std::make_unique<Impl>(cert)) {
  auto& s = impl_->server.server();
  Impl* impl = impl_.get();
  auto json = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_content(impl->manifest_body(), "application/json");
  };
  s.Get("/manifest", json);
  s.Get("/releases", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    std::lock_guard lock(impl->mutex);
    if (impl->releases.empty()) return;
    // With two manifests, successive requests take index 0, 1, 1, 1. The empty list has to be
    // ruled out first, because size() - 1 would wrap around.
    const std::size_t at = std::min(impl->releases_served++, impl->releases.size() - 1);
    res.set_content(impl->releases[at], "application/json");
  });
  s.Get(R"(/files/(.+))", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    std::lock_guard lock(impl->mutex);
    const auto it = impl->files.find(req.matches[1].str());
    if (it == impl->files.end()) {
      res.status = 404;
      return;
    }
    res.set_content(it->second, "application/octet-stream");
  });
  s.Get(R"(/tmpl/.*)", json);
  s.Get(R"(/status/(\d+))", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.status = std::stoi(req.matches[1]);
    if (res.status != 204) res.set_content("status", "text/plain");
  });
  s.Get("/nonjson", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_content("this is not JSON", "application/json");
  });
  s.Get("/bad-manifest", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_content(R"({"version":"one"})", "application/json");
  });
  s.Get(R"(/redirect/(\d+))", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    int left = std::stoi(req.matches[1]);
    // /redirect/2 leads to /redirect/1, then /redirect/0, then the manifest: two redirects and
    // three recorded requests.
    if (left == 0) {
      res.set_content(impl->manifest_body(), "application/json");
    } else {
      res.set_redirect("/redirect/" + std::to_string(left - 1), 302);
    }
  });
  s.Get("/slow", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    // The request is already recorded here, so a test can poll count() until it arrives and then
    // call release().
    impl->wait_for_release();
    res.set_content(impl->manifest_body(), "application/json");
  });
  auto endless = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    if (req.path == "/endless-404") res.status = 404;
    res.set_chunked_content_provider("application/json",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       // Bounded all the same, so that a broken client cannot keep
                                       // the test running for ever.
                                       if (offset > (512u << 20)) return false;
                                       // 512 MiB is 8192 of these blocks; as the check above is
                                       // strict, one more goes out before the provider gives up.
                                       static const std::string block(64 * 1024, ' ');
                                       return sink.write(block.data(), block.size());
                                     });
  };
  s.Get("/endless", endless);
  s.Get("/endless-404", endless);
  s.Get("/archive", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_content(impl->archive_body(), "application/octet-stream");
  });
  s.Get("/delta", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_content(impl->delta_body(), "application/octet-stream");
  });
  s.Get("/archive-chunked", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    // The provider runs after this handler has returned, so its closure has to share ownership of
    // the body.
    auto body = std::make_shared<std::string>(impl->archive_body());
    res.set_chunked_content_provider("application/octet-stream",
                                     [body](size_t offset, httplib::DataSink& sink) {
                                       // Rounded up so that at most three chunks come out: 10
                                       // bytes give 4, 4 and 2, while 3 bytes give just 2 and 1.
                                       const size_t third = body->size() / 3 + 1;
                                       if (offset >= body->size()) {
                                         // A chunked body has no announced length, so done() has
                                         // to mark its end. An empty archive gets here on the
                                         // first call.
                                         sink.done();
                                         return true;
                                       }
                                       size_t n = std::min(third, body->size() - offset);
                                       return sink.write(body->data() + offset, n);
                                     });
  });
  s.Get("/archive-elsewhere", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_redirect("https://localhost:" + std::to_string(impl->server.port()) + "/archive", 302);
  });
  s.Get("/empty", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_content("", "application/octet-stream");
  });
  s.Get("/to", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_redirect(req.get_param_value("u"), 302);
  });
  // One byte a second, for at most kStallLimit, of a body that claims a megabyte.
  s.Get("/trickle", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    res.set_content_provider(1u << 20, "application/octet-stream",
                             [impl](size_t offset, size_t, httplib::DataSink& sink) {
                               // The offset counts bytes already sent at one a second, so the
                               // limit of 30 seconds serves as a limit of 30 bytes. Returning
                               // false breaks off the transfer short of the announced length.
                               if (offset >= static_cast<size_t>(kStallLimit.count())) return false;
                               if (offset > 0 && impl->released_within(std::chrono::seconds(1))) {
                                 return false;
                               }
                               return sink.write("{", 1);
                             });
  });
  s.Get("/stall", [impl](const httplib::Request& req, httplib::Response& res) {
    impl->record(req);
    auto body = std::make_shared<std::string>(impl->archive_body());
    res.set_content_provider(body->size(), "application/octet-stream",
                             [impl, body](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first call sends half. The next one has a non-zero offset,
                               // waits, then returns false, so the client never receives the full
                               // Content-Length.
                               if (offset > 0) {
                                 impl->wait_for_release();
                                 return false;
                               }
                               return sink.write(body->data(), body->size() / 2);
                             });
  });
  // Started last, so no request can come in before its route exists.
  impl_->server.start();
}

UpdateServer::~UpdateServer() {
  // Wakes handlers still waiting, which would otherwise hold their threads for up to kStallLimit.
  release();
  impl_->server.stop();
}

std::string UpdateServer::url(std::string_view path) const {
  return impl_->server.url(std::string(path));
}
int UpdateServer::port() const {
  return impl_->server.port();
}

void UpdateServer::set_manifest(std::string json) {
  std::lock_guard lock(impl_->mutex);
  impl_->manifest = std::move(json);
}
void UpdateServer::set_archive(std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->archive = std::move(bytes);
}
void UpdateServer::set_releases(std::vector<std::string> manifests) {
  std::lock_guard lock(impl_->mutex);
  impl_->releases = std::move(manifests);
  // Starts the new list at its first manifest, however many requests the old one had served.
  impl_->releases_served = 0;
}
void UpdateServer::set_file(const std::string& name, std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[name] = std::move(bytes);
}
void UpdateServer::set_delta(std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->delta = std::move(bytes);
}
void UpdateServer::release() {
  {
    // Changed under the mutex so that a waiter that has just found the flag false cannot miss the
    // notification.
    std::lock_guard lock(impl_->mutex);
    impl_->released = true;
  }
  impl_->cv.notify_all();
}

std::vector<SeenRequest> UpdateServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen_requests;
}
std::size_t UpdateServer::count(std::string_view prefix) const {
  std::size_t n = 0;
  // A plain prefix test on path and query: "/archive" also counts /archive-chunked and
  // /archive-elsewhere.
  for (const auto& r : requests()) n += r.target.starts_with(prefix) ? 1 : 0;
  return n;
}

std::string UpdateServer::ca_file() {
  return pki().ca();
}
int UpdateServer::free_port() {
  return closed_port();
}
std::string UpdateServer::closed_url(std::string_view path) {
  return "https://127.0.0.1:" + std::to_string(closed_port()) + std::string(path);
}

SilentPort::SilentPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);  // Darwin has no SOCK_CLOEXEC
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname then writes the chosen
  // port back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
}
SilentPort::~SilentPort() {
  if (fd_ >= 0) ::close(fd_);
}
std::string SilentPort::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace mirel::test_support
