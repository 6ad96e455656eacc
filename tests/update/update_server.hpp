// A local update server for the check and download tests: manifests, archives, status codes,
// redirects, stalls and endless bodies on 127.0.0.1 over HTTPS (or plain HTTP). The server code
// lives in update_server.cpp so that test files stay light to compile.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"

namespace mirel::test_support {

struct SeenRequest {
  std::string target;  // path and query as sent
  net::HeaderList headers;
  std::vector<std::string> values(std::string_view name) const;
};

class UpdateServer {
 public:
  // `cert`: "server" (127.0.0.1 and localhost), "other" (another host name) or nullptr for HTTP.
  explicit UpdateServer(const char* cert = "server");
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string url(std::string_view path) const;  // https://127.0.0.1:{port}{path}
  int port() const;

  // Routes: /manifest and /tmpl/... (the manifest), /status/{code}, /nonjson, /bad-manifest,
  // /redirect/{n} (n hops, then the manifest), /slow (waits for release, then the manifest),
  // /endless and /endless-404 (a chunked body without end), /archive (Content-Length),
  // /archive-chunked (three chunks), /archive-elsewhere (302 to https://localhost/archive),
  // /empty, /stall (half the archive, then waits for release), /releases (the manifests of
  // set_releases, one per request, the last one repeated), /files/{name} (set_file), /delta
  // (the delta, with Content-Length), /to?u={address} (302 to that address), /trickle (one
  // byte a second of a body that claims 1 MiB, until released).
  void set_manifest(std::string json);
  void set_archive(std::string bytes);
  void set_releases(std::vector<std::string> manifests);
  void set_file(const std::string& name, std::string bytes);
  void set_delta(std::string bytes);
  void release();  // wakes /slow and /stall

  std::vector<SeenRequest> requests() const;
  std::size_t count(std::string_view path_prefix) const;

  static std::string ca_file();  // the test CA that signed the server certificates
  static std::string closed_url(std::string_view path);  // a port where nothing listens
  static int free_port();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that takes connections (the kernel completes them) and never reads from or
// writes to them: a TLS client waits for the server's hello for ever. Closed when destroyed.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  std::string url(std::string_view path) const;  // https://127.0.0.1:{port}{path}

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace mirel::test_support
