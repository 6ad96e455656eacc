// The HTTP client on libcurl: one easy handle per request, redirects, proxies, time limit and
// certificate checks set per request; the body is handed over chunk by chunk.
#include "net/http_client.hpp"

#include <curl/curl.h>
#if !defined(__APPLE__)
#include <dlfcn.h>
#endif
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <expected>
#include <memory>
#include <string>

#include "net/url.hpp"

namespace mirel::net {
namespace {

// Plain ASCII ranges keep the answer independent of the locale. Bytes from 0x80 up fail, and so
// does NUL, because the view over the literal leaves out its terminator.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The end also loses CR and LF, so the line "\r\n" becomes empty, which is how header_line
// recognises the end of a head. The result points into the argument.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Copies the value, since a later change to the environment may invalidate getenv's pointer. A
// variable that is set but empty gives an empty string, not nullopt.
std::optional<std::string> process_env(const char* name) {
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

constexpr std::string_view kProxySchemes[] = {"http",    "https",  "socks4",
                                              "socks4a", "socks5", "socks5h"};

bool usable_proxy_scheme(std::string_view scheme) {
  for (auto s : kProxySchemes) {
    if (s == scheme) return true;
  }
  return false;
}

// A proxy URL as the environment writes it: "host:port" means http://host:port.
std::optional<std::string> env_proxy_value(const std::optional<std::string>& raw) {
  if (!raw || raw->empty()) return std::nullopt;
  std::string text = raw->find("://") == std::string::npos ? "http://" + *raw : *raw;
  auto url = Url::parse(text);
  // An unusable value counts as unset, so the caller goes on to its next variable instead of
  // failing the request.
  if (!url || !url->has_host() || !usable_proxy_scheme(url->scheme())) return std::nullopt;
  return std::string(url->href());
}

// The part of libcurl the client uses. On Linux the library is opened on the first transfer,
// not linked: its own dependencies (TLS, Kerberos, LDAP, SSH, ...) made the dynamic loader's work
// before main a fifth longer, on every start, for an updater that rarely runs.
struct Curl {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  // Variadic as in libcurl, so the compiler converts nothing to the type an option expects:
  // numeric options need a long, hence the L on the literals in http_get.
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

#if defined(__APPLE__)
std::expected<Curl, std::string> load_curl() {
  return Curl{curl_global_init,  curl_easy_init,     curl_easy_setopt,  curl_easy_perform,
              curl_easy_cleanup, curl_easy_strerror, curl_slist_append, curl_slist_free_all};
}
#else
constexpr const char* kCurlLibrary = "libcurl.so.4";

// F is deduced from the member passed in, so the cast follows the type declared in Curl. A missing
// symbol leaves the member null and returns false.
template <typename F>
bool bind(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

std::expected<Curl, std::string> load_curl() {
  // Never closed: handles and the global state live until the process ends.
  void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // dlerror clears the message it returns and may give null, so it is called once and its result
    // kept.
    const char* why = ::dlerror();
    return std::unexpected(fmt::format("cannot load {}: {}", kCurlLibrary, why ? why : "?"));
  }
  Curl c{};
  if (!bind(library, "curl_global_init", c.global_init) ||
      !bind(library, "curl_easy_init", c.easy_init) ||
      !bind(library, "curl_easy_setopt", c.easy_setopt) ||
      !bind(library, "curl_easy_perform", c.easy_perform) ||
      !bind(library, "curl_easy_cleanup", c.easy_cleanup) ||
      !bind(library, "curl_easy_strerror", c.easy_strerror) ||
      !bind(library, "curl_slist_append", c.slist_append) ||
      !bind(library, "curl_slist_free_all", c.slist_free_all)) {
    return std::unexpected(fmt::format("{} lacks a function of libcurl's", kCurlLibrary));
  }
  return c;
}
#endif

// Loaded and initialised once, on the first call; any thread.
const std::expected<Curl, std::string>& curl() {
  // The static's initialiser runs once, and concurrent first callers wait for it. A failed load is
  // kept as well: later requests get the same error without another attempt.
  static const std::expected<Curl, std::string> loaded = [] {
    auto c = load_curl();
    if (c) c->global_init(CURL_GLOBAL_DEFAULT);
    return c;
  }();
  return loaded;
}

// Dereferences curl() without a check: a handle can exist only after a successful load, and
// unique_ptr does not call its deleter on null.
struct EasyDeleter {
  void operator()(CURL* h) const { curl()->easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl()->slist_free_all(l); }
};

// Receives libcurl's callbacks for one request and sorts the responses of a redirect chain, so
// that the sink sees only the final head and its body. A callback that ends the transfer records
// why in a member first, because libcurl itself reports just a generic write error; http_get reads
// those members afterwards. The object must stay in place until easy_perform returns, as libcurl
// holds its address.
class Transfer {
 public:
  // https_only_ reads start before current_ moves from it. Members are initialised in declaration
  // order, so https_only_ has to stay declared above current_.
  Transfer(HttpSink& sink, StopToken stop, bool follow, Url start)
      : sink_(sink),
        stop_(std::move(stop)),
        follow_(follow),
        https_only_(start.scheme() == "https"),
        current_(std::move(start)) {}

  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
  }
  static size_t on_write(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->body(std::span<const char>(data, size * count));
  }
  // A non-zero result makes libcurl abort with CURLE_ABORTED_BY_CALLBACK. libcurl also calls this
  // while no data arrives, so a stop request takes effect on a silent connection too.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->stop_.stop_requested() ? 1 : 0;
  }

  bool head_delivered() const { return state_ == State::Final; }
  bool stopped() const { return stopped_; }
  const std::optional<std::string>& sink_error() const { return sink_error_; }
  const std::optional<std::string>& refused_redirect() const { return refused_redirect_; }

 private:
  // Headers collects a head, Skipping ignores the rest of an interim answer or redirect hop, and
  // Final passes body data to the sink. A new status line returns to Headers from whichever state
  // is current.
  enum class State { Headers, Skipping, Final };

  size_t header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // A new response: an interim answer, a redirect hop or the final one.
      head_ = {};
      state_ = State::Headers;
      auto space = line.find(' ');
      if (space != std::string_view::npos) {
        long status = 0;
        for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
          status = status * 10 + (line[i] - '0');
          // Stops before a long run of digits can overflow: "HTTP/1.1 206 Partial Content" gives
          // 206, while "12345" stops at 1234.
          if (status > 999) break;
        }
        head_.status = status;
      }
      return line.size();
    }
    // Covers trailer lines that follow a chunked body; they are accepted but not added to the head
    // the sink already has.
    if (state_ != State::Headers) return line.size();
    std::string_view content = trim_blanks(line);
    if (content.empty()) {
      const bool interim = head_.status < 200;
      // A 304 without Location, or a 302 while redirects are off, is not a hop and reaches the
      // sink as the final answer.
      const bool redirect = follow_ && head_.status >= 300 && head_.status < 400 &&
                            head_.header("Location").has_value();
      if (redirect && !follow_to(*head_.header("Location"))) return 0;  // ends the transfer
      if (interim || redirect) {
        state_ = State::Skipping;
        return line.size();
      }
      // Set before on_head, so head_delivered is true even when the sink declines the body;
      // http_get therefore asks stopped first.
      state_ = State::Final;
      if (!sink_.on_head(head_)) {
        stopped_ = true;
        // Any count other than the line's length makes libcurl fail the transfer.
        return 0;  // ends the transfer
      }
      return line.size();
    }
    // Splits at the first colon, so colons inside the value, as in a Location address, survive.
    // Lines without a colon are dropped, and repeated headers stay separate entries in order of
    // arrival.
    auto colon = content.find(':');
    if (colon != std::string_view::npos) {
      head_.headers.emplace_back(std::string(content.substr(0, colon)),
                                 std::string(trim_blanks(content.substr(colon + 1))));
    }
    return line.size();
  }

  // The https rule of a transfer holds for every hop: libcurl refuses another scheme too
  // (CURLOPT_REDIR_PROTOCOLS_STR), but only this check can name the address it refused.
  bool follow_to(std::string_view location) {
    // Location may be relative, so it is resolved against the address of the hop that sent it:
    // "/b" stays on that hop's host.
    auto next = Url::parse(location, &current_);
    // After an https start, a target that does not parse is refused as well. After an http start
    // it is left to libcurl, and current_ keeps its old value.
    if (https_only_ && (!next || next->scheme() != "https")) {
      refused_redirect_ = fmt::format("refused a redirect from https to {}", location);
      return false;
    }
    if (next) current_ = std::move(*next);
    return true;
  }

  size_t body(std::span<const char> chunk) {
    // Reporting the full size tells libcurl the data was consumed, so the transfer goes on to the
    // next hop.
    if (state_ != State::Final) return chunk.size();  // the body of a redirect hop
    // Zero equals the chunk's size here, so this is success and not an abort; the sink gets no
    // empty chunks.
    if (chunk.empty()) return 0;
    if (auto error = sink_.on_chunk(chunk)) {
      sink_error_ = std::move(error);
      return 0;
    }
    return chunk.size();
  }

  HttpSink& sink_;
  StopToken stop_;
  bool follow_;
  State state_ = State::Headers;
  HttpResponseHead head_;
  bool stopped_ = false;
  std::optional<std::string> sink_error_;
  bool https_only_;
  Url current_;  // the address of the response being read
  std::optional<std::string> refused_redirect_;
};

}  // namespace

// "X-Id" passes; the empty name, "X Id" and "X:" do not.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_tchar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Refuses control characters except tab. That includes CR and LF, so a value cannot start another
// header line. Bytes from 0x80 up and the empty value pass.
bool valid_header_value(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The first match wins. The view points into this head's own strings, so it must not outlive them.
std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (header_name_equals(k, name)) return std::string_view(v);
  }
  return std::nullopt;
}

// For each pair the upper-case name goes first, and an unusable value there falls through to the
// lower-case one. ALL_PROXY counts only when the scheme's own variables gave nothing.
EnvProxy proxy_from_environment(
    std::string_view scheme, const std::function<std::optional<std::string>(const char*)>& getenv) {
  auto lookup = [&](const char* upper, const char* lower_name) -> std::optional<std::string> {
    if (auto v = env_proxy_value(getenv(upper))) return v;
    return env_proxy_value(getenv(lower_name));
  };
  EnvProxy out;
  if (scheme == "http") {
    // REQUEST_METHOD marks a CGI process, where HTTP_PROXY can stem from a request's Proxy header,
    // so both spellings are ignored there.
    if (!getenv("REQUEST_METHOD")) out.proxy = lookup("HTTP_PROXY", "http_proxy");
  } else if (scheme == "https") {
    out.proxy = lookup("HTTPS_PROXY", "https_proxy");
  }
  if (!out.proxy) out.proxy = lookup("ALL_PROXY", "all_proxy");
  // Unlike the proxy variables, a NO_PROXY that is set but empty still hides no_proxy.
  if (auto v = getenv("NO_PROXY")) {
    out.no_proxy = *v;
  } else if (auto w = getenv("no_proxy")) {
    out.no_proxy = *w;
  }
  return out;
}

// Blocks the calling thread until the transfer ends; the sink is called on that thread. Setup
// errors come before anything is sent, Send errors before a final head arrived, and Body errors
// after it. Stopped means that the sink declined the body in on_head; a stop request gives an
// error instead.
std::expected<HttpOutcome, HttpError> http_get(std::string_view url_text, const HeaderList& headers,
                                               const HttpClientOptions& options, HttpSink& sink,
                                               StopToken stop) {
  using Stage = HttpError::Stage;
  auto setup_error = [](std::string detail) {
    return std::unexpected(HttpError{Stage::Setup, "builder error: " + std::move(detail)});
  };
  const auto& loaded = curl();
  if (!loaded) return setup_error(loaded.error());
  const Curl& lib = *loaded;

  std::string url(url_text);
  auto parsed = Url::parse(url);
  if (!parsed) {
    return std::unexpected(HttpError{
        Stage::Send,
        fmt::format("error sending request for url ({}): {}", url, parsed.error().message)});
  }
  std::optional<std::string> proxy;
  std::string no_proxy;
  // An explicit proxy replaces the environment entirely: no_proxy stays empty, and an unusable
  // address fails the request instead of being skipped.
  if (options.proxy) {
    auto p = Url::parse(*options.proxy);
    if (!p) return setup_error(p.error().message);
    if (!usable_proxy_scheme(p->scheme())) return setup_error("unknown proxy scheme");
    proxy = std::string(p->href());
  } else {
    auto env =
        proxy_from_environment(parsed->scheme(), options.getenv ? options.getenv : process_env);
    proxy = env.proxy;
    no_proxy = env.no_proxy;
  }

  std::unique_ptr<CURL, EasyDeleter> easy(lib.easy_init());
  if (!easy) return setup_error("the HTTP client could not be created");
  CURL* h = easy.get();
  std::unique_ptr<curl_slist, SlistDeleter> list;
  HeaderList sent = headers;
  if (options.body_to_connection_end) {
    // Removes the caller's Connection headers first, so that "close" is the one value sent.
    std::erase_if(sent, [](const auto& kv) { return header_name_equals(kv.first, "Connection"); });
    sent.emplace_back("Connection", "close");
  }
  for (const auto& [name, value] : sent) {
    // "Name;" is libcurl's spelling of a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    // libcurl copies the line. On failure it returns null and leaves the old list alone, which
    // list still owns and frees.
    curl_slist* next = lib.slist_append(list.get(), line.c_str());
    if (!next) return setup_error("out of memory");
    // After the first append, next is the same head pointer that list holds; reset without release
    // would free the list just extended.
    list.release();
    list.reset(next);
  }

  const bool follow = options.max_redirects > 0;
  const bool https_only = parsed->scheme() == "https";
  Transfer transfer(sink, stop, follow, *parsed);
  // Must outlive the transfer, as libcurl writes into it. Zeroed so that an empty buffer can be
  // told apart from a message below.
  char errbuf[CURL_ERROR_SIZE] = {};
  lib.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(h, CURLOPT_URL, url.c_str());
  lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which would not suit calls from several
  // threads.
  lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  lib.easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  lib.easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  lib.easy_setopt(h, CURLOPT_HTTPHEADER, list.get());
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
  // 2 asks for the host name to match the certificate. This is separate from the chain check
  // above, so either can be switched off alone.
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options.accept_invalid_hostnames ? 0L : 2L);
  lib.easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L);
  lib.easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, options.accept_invalid_hostnames ? 0L : 2L);
  if (!options.test_ca_file.empty()) {
    lib.easy_setopt(h, CURLOPT_CAINFO, options.test_ca_file.c_str());
    // Clears the certificate directory so that it adds no authorities to those in the test file.
    lib.easy_setopt(h, CURLOPT_CAPATH, nullptr);
    lib.easy_setopt(h, CURLOPT_PROXY_CAINFO, options.test_ca_file.c_str());
    lib.easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr);
  }
  // The proxy is always set explicitly, so libcurl never applies its own reading of the
  // environment (which differs: it ignores HTTP_PROXY in upper case, for one).
  lib.easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  // Set even when empty, which stops libcurl from reading no_proxy from the environment itself.
  lib.easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  // Otherwise a proxy's "200" reply to CONNECT would reach on_header and be taken for the final
  // head before the real server had answered.
  lib.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (options.timeout) {
    auto ms = options.timeout->count();
    // libcurl reads 0 as "no limit"; a zero limit must still expire at once.
    long limit = ms <= 0 ? 1L : ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms);
    // Limits the whole transfer, with connecting and redirects included.
    lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, limit);
  }
  // At least 1, since 0 would switch off the low-speed check and give the connect phase libcurl's
  // default limit.
  const long stall_seconds = std::max<long>(1, static_cast<long>(options.stall.window.count()));
  lib.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                  std::max<long>(1, options.stall.min_bytes_per_second));
  lib.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  lib.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, stall_seconds);
  lib.easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  // With "Connection: close" sent above, the body then runs until the server closes the
  // connection, whatever Content-Length says.
  if (options.body_to_connection_end) lib.easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  lib.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  lib.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // libcurl calls the progress function only while this is 0; without it a stop request would go
  // unnoticed.
  lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  lib.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

  CURLcode rc = lib.easy_perform(h);
  if (rc == CURLE_OK) return HttpOutcome::Complete;
  // The transfer's own records come before rc, because a declined head, a sink error and a refused
  // redirect all surface as the same write error.
  if (transfer.stopped()) return HttpOutcome::Stopped;
  if (const auto& e = transfer.sink_error()) return std::unexpected(HttpError{Stage::Body, *e});
  if (const auto& refused = transfer.refused_redirect()) {
    return std::unexpected(HttpError{
        Stage::Send, fmt::format("error sending request for url ({}): {}", url, *refused)});
  }
  std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : lib.easy_strerror(rc);
  // on_progress is the callback that causes this code, so it means the stop token was set.
  if (rc == CURLE_ABORTED_BY_CALLBACK) detail = "the request was cancelled";
  // Too many redirects ends up in the Send stage: each hop's head was skipped, so no final one was
  // delivered.
  if (transfer.head_delivered()) {
    return std::unexpected(HttpError{Stage::Body, "error reading response body: " + detail});
  }
  return std::unexpected(
      HttpError{Stage::Send, fmt::format("error sending request for url ({}): {}", url, detail)});
}

}  // namespace mirel::net
