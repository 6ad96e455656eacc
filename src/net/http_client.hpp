#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/header_name.hpp"
#include "base/stop_token.hpp"

namespace mirel::net {

// An ordered list of header fields; a name may repeat. Names compare case-insensitively.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

using mirel::header_name_equals;

// A field name is a non-empty run of token characters; a value has no control byte but tab.
bool valid_header_name(std::string_view name);
bool valid_header_value(std::string_view value);

// The standard reason phrase of a status code, or nullopt when the code has none.
std::optional<std::string_view> reason_phrase(long status);

// The stall guard: a transfer that moves fewer than `min_bytes_per_second` bytes a second for
// `window` ends with a timeout error (libcurl's "Operation too slow"), and so does a connection
// (TCP, TLS, proxy) not set up within `window`. A server that accepts and then sends nothing,
// or trickles a byte a second, would otherwise hold a request without a time limit for ever.
// Any real server moves far more; a slow but steady transfer is left to the caller's time limit.
inline constexpr long kStallBytesPerSecond = 100;
inline constexpr std::chrono::seconds kStallWindow{30};
struct StallGuard {
  long min_bytes_per_second = kStallBytesPerSecond;
  std::chrono::seconds window = kStallWindow;  // at least one second
};

// How one request's client is set up. Every request builds its own client (a libcurl easy
// handle); nothing is shared between requests.
struct HttpClientOptions {
  std::string user_agent;  // a "User-Agent" request header takes its place
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  std::optional<std::chrono::milliseconds> timeout;  // from the start to the end of the body
  std::optional<std::string> proxy;                  // every scheme; otherwise the environment
  long max_redirects = 10;
  // A transfer that starts on https follows redirects to https only; one to another scheme ends
  // it with a Send error naming the refused address.
  StallGuard stall;
  // Tests only: a PEM file of the roots to trust instead of the system's trust store.
  std::string test_ca_file;
  // Deliver the whole body, to the connection's end, whatever its Content-Length says (the
  // request asks the server to close the connection after the response): libcurl otherwise
  // keeps to the announced length and drops the rest unseen, and a sink could not tell a body
  // that runs past its own header. The sink then checks the length itself.
  bool body_to_connection_end = false;
  // Reads an environment variable (proxies); the process environment unless replaced.
  std::function<std::optional<std::string>(const char*)> getenv;
};

// The proxy for a request to `scheme` (http or https) from ALL_PROXY, HTTP_PROXY, HTTPS_PROXY
// (upper case first, then lower case; the scheme's own variable wins over ALL_PROXY). The
// HTTP_PROXY pair is ignored when REQUEST_METHOD is set: in a CGI program it is a request header.
// A value without a scheme means http://. Invalid values are skipped. Any thread.
struct EnvProxy {
  std::optional<std::string> proxy;
  std::string no_proxy;  // NO_PROXY, else no_proxy
};
EnvProxy proxy_from_environment(
    std::string_view scheme, const std::function<std::optional<std::string>(const char*)>& getenv);

struct HttpResponseHead {
  long status = 0;
  HeaderList headers;  // of the final response, values without surrounding blanks
  std::optional<std::string_view> header(std::string_view name) const;  // the first of that name
};

// Receives one response. Called on the thread that runs http_get.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  // The final response's status and headers (redirects and interim answers are not shown).
  // Returning false ends the transfer without reading the body; http_get then answers Stopped.
  virtual bool on_head(const HttpResponseHead& head) = 0;
  // One chunk of the body as the network delivered it. A returned text ends the transfer with
  // that text as a body error.
  virtual std::optional<std::string> on_chunk(std::span<const char> chunk) = 0;
};

enum class HttpOutcome { Complete, Stopped };

struct HttpError {
  enum class Stage {
    Setup,  // the client or its proxy could not be set up
    Send,   // no response: connection, TLS, redirect or time-limit failure before the head
    Body,   // the body could not be read to its end (including the time limit and sink errors)
  };
  Stage stage;
  std::string message;
};

// Sends a GET request and feeds the response to `sink`. Blocks the calling thread until the
// body ends: call it on a thread of its own, never on the main thread or the worker pool.
// A stop request ends the transfer with a Body or Send error. Any thread.
std::expected<HttpOutcome, HttpError> http_get(std::string_view url, const HeaderList& headers,
                                               const HttpClientOptions& options, HttpSink& sink,
                                               StopToken stop = {});

}  // namespace mirel::net
