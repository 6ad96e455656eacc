// The basic URL parser. It writes the serialisation straight into the href buffer, component
// after component, in the order the serialisation wants them; only the host needs a scratch
// buffer when it is not plain ASCII.
#include "net/url.hpp"

#include <fmt/format.h>

#include <limits>

#include "net/url_internal.hpp"

namespace mirel::net {

using namespace detail;

namespace {

constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kOpaqueBase = "relative URL with a cannot-be-a-base base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kTooLong = "URLs more than 4 GB are not supported";

// The cast matters where char is signed: bytes from 0x80 up would compare as negative and be
// stripped from the ends.
bool is_c0_or_space(char c) {
  return static_cast<unsigned char>(c) <= 0x20;
}
bool is_tab_or_newline(char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

bool is_scheme_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_ascii_alpha(u) || is_ascii_digit(u) || c == '+' || c == '-' || c == '.';
}

// Strips leading and trailing C0 controls and spaces and removes tabs and newlines. Copies only
// when there is something to remove inside.
std::string_view preprocess(std::string_view input, std::string& scratch) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  bool dirty = false;
  for (char c : input) {
    // One comparison per byte on the common path: tab, LF and CR all sit at or below CR.
    if (static_cast<unsigned char>(c) <= '\r' && is_tab_or_newline(c)) {
      dirty = true;
      break;
    }
  }
  // The returned view points into `input` or into `scratch`, so whichever it is must stay
  // unchanged while the view is in use.
  if (!dirty) return input;
  scratch.clear();
  for (char c : input) {
    if (!is_tab_or_newline(c)) scratch.push_back(c);
  }
  return scratch;
}

}  // namespace

// Builds a Url in place. The members mirror Url's offsets while the parse runs.
class UrlBuilder {
 public:
  // Keeps a view of `input` and a pointer to `base`, so both must outlive run(). The reservation
  // covers a full copy of the base plus the input; percent-encoding can still grow the buffer
  // beyond it.
  UrlBuilder(std::string_view input, const Url* base) : in_(input), base_(base) {
    s().reserve(input.size() + (base ? base->href_.size() : 0) + 8);
  }

  // Call it once, since it moves the finished url_ out. Offsets are taken from the buffer's
  // current size, so components must be appended in href order: scheme, authority, path, query,
  // fragment.
  Result<Url> run();

 private:
  enum class State {
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
    kDone,
  };

  std::string& s() { return url_.href_; }
  // Yields -1 past the end, which equals no byte, so the states can look ahead at p + 1 or test
  // for the end of input without a bounds check.
  int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : -1; }
  std::string_view base_scheme() const { return base_->scheme(); }

  void write_scheme(std::string_view scheme) {
    s().assign(scheme);
    s().push_back(':');
    url_.scheme_end_ = static_cast<std::uint32_t>(scheme.size());
    no_authority();
  }
  // Marks the authority as absent at the current end of the buffer.
  void no_authority() {
    // With all these offsets equal, the username, host and port are empty ranges and the path
    // begins right after the scheme's ':'.
    const auto end = static_cast<std::uint32_t>(s().size());
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ = end;
    url_.path_start_ = end;
    url_.has_host_ = false;
    url_.port_ = -1;
  }
  // Writes "//" and an empty host; the caller may append a host and set host_end_.
  void begin_authority() {
    s().append("//");
    // path_start_ is provisional here; end_authority must run once the host and port are written,
    // or the path would start inside the authority.
    const auto end = static_cast<std::uint32_t>(s().size());
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ = end;
    url_.path_start_ = end;
    url_.has_host_ = true;
    url_.port_ = -1;
  }
  void end_authority() {
    url_.port_end_ = url_.path_start_ = static_cast<std::uint32_t>(s().size());
  }
  // The base's scheme and authority, which share the base's offsets exactly.
  void copy_base_authority() {
    // Replaces the whole buffer, including a scheme already written. It cuts at port_end_ and not
    // at path_start_, so a "/." guard in the base is left behind; run() adds a new one if the
    // resolved path needs it.
    s().assign(base_->href_, 0, base_->port_end_);
    url_.scheme_end_ = base_->scheme_end_;
    url_.username_end_ = base_->username_end_;
    url_.host_start_ = base_->host_start_;
    url_.host_end_ = base_->host_end_;
    url_.port_end_ = url_.path_start_ = base_->port_end_;
    url_.port_ = base_->port_;
    url_.has_host_ = base_->has_host_;
  }
  void copy_base_path() {
    // The base's path is already encoded and its dot segments are resolved, so it is copied as it
    // stands.
    s().append(base_->href_, base_->path_start_, base_->path_end() - base_->path_start_);
  }
  void copy_base_query() {
    // The copy includes the '?', so a query that is present but empty stays present.
    if (base_->search_start_ != Url::kNone) {
      url_.search_start_ = static_cast<std::uint32_t>(s().size());
      const std::size_t end =
          base_->hash_start_ != Url::kNone ? base_->hash_start_ : base_->href_.size();
      s().append(base_->href_, base_->search_start_, end - base_->search_start_);
    }
  }

  const char* authority(std::size_t& p);
  State file_host(std::size_t& p);

  std::string_view in_;
  const Url* base_;
  Url url_;
  bool file_ = false;
  // Set by file_host, whose return value is the next state and cannot carry a message.
  const char* error_ = nullptr;
};

// Parses "user:password@host:port" from `p` and leaves `p` on the delimiter that ended it. Returns
// null on success, otherwise the error text; the buffer is then half written and the parse must be
// given up.
const char* UrlBuilder::authority(std::size_t& p) {
  const bool special = url_.special_;
  std::size_t end = p;
  while (end < in_.size()) {
    const char c = in_[end];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    ++end;
  }
  std::string_view auth = in_.substr(p, end - p);
  p = end;
  begin_authority();
  // The last '@' separates the host: "a@b@c" has the userinfo "a@b", whose '@' gets encoded, and
  // the host "c".
  const std::size_t at_sign = auth.rfind('@');
  if (at_sign != std::string_view::npos) {
    const std::string_view userinfo = auth.substr(0, at_sign);
    // The first ':' ends the username, so later colons belong to the password.
    const std::size_t colon = userinfo.find(':');
    const std::size_t start = s().size();
    append_encoded(s(), userinfo.substr(0, colon), EncodeSet::kUserinfo);
    url_.username_end_ = static_cast<std::uint32_t>(s().size());
    // An empty password loses its colon: "u:@h" is written as "u@h".
    if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
      s().push_back(':');
      append_encoded(s(), userinfo.substr(colon + 1), EncodeSet::kUserinfo);
    }
    // When the username and password are both empty, nothing was written and the '@' is dropped
    // too: "@h" becomes "h".
    if (s().size() > start) s().push_back('@');
    url_.host_start_ = static_cast<std::uint32_t>(s().size());
    auth.remove_prefix(at_sign + 1);
    if (auth.empty()) return kEmptyHost;
  }
  std::size_t k = 0;
  // Colons inside brackets belong to an IPv6 address. In "[::1]:80" the scan passes the inner
  // colons and stops at index 5, the one before the port.
  bool brackets = false;
  while (k < auth.size()) {
    const char c = auth[k];
    if (c == ':' && !brackets) break;
    if (c == '[') brackets = true;
    if (c == ']') brackets = false;
    ++k;
  }
  const std::string_view host = auth.substr(0, k);
  if (host.empty() && (special || k < auth.size())) return kEmptyHost;
  if (const char* err = parse_host(host, !special, s())) return err;
  url_.host_end_ = static_cast<std::uint32_t>(s().size());
  if (k < auth.size()) {
    const std::string_view digits = auth.substr(k + 1);
    std::uint32_t value = 0;
    for (char c : digits) {
      if (!is_ascii_digit(static_cast<unsigned char>(c))) return kInvalidPort;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit keeps the arithmetic within range: the largest value formed is
      // 65535 * 10 + 9 = 655359. Leading zeros do no harm, so "00080" is 80.
      if (value > 65535) return kInvalidPort;
    }
    if (!digits.empty() && static_cast<int>(value) != default_port(url_.scheme())) {
      s().push_back(':');
      s().append(fmt::format_int(value).c_str());
      url_.port_ = static_cast<std::int32_t>(value);
    }
  }
  end_authority();
  return nullptr;
}

UrlBuilder::State UrlBuilder::file_host(std::size_t& p) {
  std::size_t end = p;
  while (end < in_.size()) {
    const char c = in_[end];
    if (c == '/' || c == '\\' || c == '?' || c == '#') break;
    ++end;
  }
  const std::string_view buffer = in_.substr(p, end - p);
  begin_authority();
  if (buffer.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(buffer[0])) &&
      (buffer[1] == ':' || buffer[1] == '|')) {
    // A drive letter where the host would be: it becomes the first path segment.
    end_authority();
    return State::kPath;
  }
  p = end;
  if (!buffer.empty()) {
    const std::size_t start = s().size();
    if (const char* err = parse_host(buffer, false, s())) {
      error_ = err;
      return State::kDone;
    }
    if (std::string_view(s()).substr(start) == "localhost") s().resize(start);
    url_.host_end_ = static_cast<std::uint32_t>(s().size());
  }
  end_authority();
  return State::kPathStart;
}

Result<Url> UrlBuilder::run() {
  const std::size_t n = in_.size();
  std::size_t p = 0;
  State state;

  // Scheme start and scheme states.
  std::size_t scheme_len = 0;
  // A scheme counts only if its characters run unbroken up to a ':'. In "a/b:c" the scan stops at
  // '/', scheme_len stays 0 and the input is treated as relative.
  if (n > 0 && is_ascii_alpha(static_cast<unsigned char>(in_[0]))) {
    std::size_t i = 1;
    while (i < n && is_scheme_char(in_[i])) ++i;
    if (i < n && in_[i] == ':') scheme_len = i;
  }

  if (scheme_len > 0) {
    s().resize(scheme_len);
    for (std::size_t i = 0; i < scheme_len; ++i) s()[i] = ascii_lower(in_[i]);
    s().push_back(':');
    url_.scheme_end_ = static_cast<std::uint32_t>(scheme_len);
    no_authority();
    const std::string_view scheme = url_.scheme();
    url_.special_ = is_special_scheme(scheme);
    file_ = scheme == "file";
    p = scheme_len + 1;
    // "file" has to be tested before the same-scheme case below, because its relative forms need
    // the drive letter rules of the file states.
    if (file_) {
      state = State::kFile;
    } else if (url_.special_ && base_ && base_scheme() == scheme) {
      state = State::kSpecialRelativeOrAuthority;
    } else if (url_.special_) {
      state = State::kSpecialAuthoritySlashes;
    } else if (at(p) == '/') {
      state = State::kPathOrAuthority;
      ++p;
    } else {
      url_.opaque_path_ = true;
      state = State::kOpaquePath;
    }
  } else {
    // No scheme state.
    if (base_ == nullptr) return fail(kNoBase);
    // An opaque path has no segments to resolve against, so only a fragment may be applied. The
    // base's path and query are kept and its own fragment is dropped. Empty input fails here as
    // well.
    if (base_->opaque_path_) {
      if (at(0) != '#') return fail(kOpaqueBase);
      write_scheme(base_scheme());
      copy_base_path();
      url_.special_ = base_->special_;
      url_.opaque_path_ = true;
      copy_base_query();
      state = State::kFragment;
      p = 1;
    } else {
      url_.special_ = base_->special_;
      file_ = base_scheme() == "file";
      // This prefix is needed when the input brings its own authority, as "//h/x" does. The
      // branches that keep the base's authority overwrite it.
      write_scheme(base_scheme());
      state = file_ ? State::kFile : State::kRelative;
    }
  }

  const bool special = url_.special_;
  auto is_slash = [&](int c) { return c == '/' || (special && c == '\\'); };

  while (state != State::kDone) {
    switch (state) {
      case State::kSpecialRelativeOrAuthority:
        if (at(p) == '/' && at(p + 1) == '/') {
          p += 2;
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else {
          state = State::kRelative;
        }
        break;
      case State::kPathOrAuthority:
        if (at(p) == '/') {
          ++p;
          state = State::kAuthority;
        } else {
          state = State::kPath;
        }
        break;
      case State::kRelative: {
        const int c = at(p);
        if (is_slash(c)) {
          ++p;
          state = State::kRelativeSlash;
          break;
        }
        // The first byte decides how much of the base survives. Empty input keeps path and query,
        // "?q" keeps the path, "#f" keeps both and sets a fragment, and other text replaces the
        // last segment: "c" against "/a/b" gives "/a/c".
        copy_base_authority();
        copy_base_path();
        if (c == '?') {
          ++p;
          state = State::kQuery;
        } else if (c == '#') {
          copy_base_query();
          ++p;
          state = State::kFragment;
        } else if (c != -1) {
          shorten_path(s(), url_.path_start_, file_);
          state = State::kPath;
        } else {
          copy_base_query();
          state = State::kDone;
        }
        break;
      }
      case State::kRelativeSlash: {
        const int c = at(p);
        if (special && (c == '/' || c == '\\')) {
          ++p;
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          ++p;
          state = State::kAuthority;
        } else {
          // A single slash keeps the base's authority and drops its path. The slash is already
          // consumed, and parse_path writes it back with the first segment.
          copy_base_authority();
          state = State::kPath;
        }
        break;
      }
      case State::kSpecialAuthoritySlashes:
        if (at(p) == '/' && at(p + 1) == '/') p += 2;
        state = State::kSpecialAuthorityIgnoreSlashes;
        break;
      case State::kSpecialAuthorityIgnoreSlashes:
        while (at(p) == '/' || at(p) == '\\') ++p;
        state = State::kAuthority;
        break;
      case State::kAuthority:
        if (const char* err = authority(p)) return fail(err);
        state = State::kPathStart;
        break;
      case State::kFile: {
        const int c = at(p);
        if (c == '/' || c == '\\') {
          ++p;
          state = State::kFileSlash;
        } else if (base_ && base_scheme() == "file") {
          copy_base_authority();
          copy_base_path();
          if (c == '?') {
            ++p;
            state = State::kQuery;
          } else if (c == '#') {
            copy_base_query();
            ++p;
            state = State::kFragment;
          } else if (c != -1) {
            if (!starts_with_drive_letter(in_.substr(p))) {
              shorten_path(s(), url_.path_start_, true);
            } else {
              s().resize(url_.path_start_);
            }
            state = State::kPath;
          } else {
            copy_base_query();
            state = State::kDone;
          }
        } else {
          begin_authority();
          state = State::kPath;
        }
        break;
      }
      case State::kFileSlash: {
        const int c = at(p);
        if (c == '/' || c == '\\') {
          ++p;
          state = State::kFileHost;
          break;
        }
        if (base_ && base_scheme() == "file") {
          copy_base_authority();
          const std::string_view base_path(base_->href_.data() + base_->path_start_,
                                           base_->path_end() - base_->path_start_);
          if (!starts_with_drive_letter(in_.substr(p)) && base_path.size() >= 3 &&
              (base_path.size() == 3 || base_path[3] == '/') &&
              is_normalized_drive_letter(base_path.substr(1, 2))) {
            s().append(base_path.substr(0, 3));
          }
        } else {
          begin_authority();
        }
        state = State::kPath;
        break;
      }
      case State::kFileHost:
        state = file_host(p);
        if (error_) return fail(error_);
        break;
      case State::kPathStart: {
        const int c = at(p);
        if (special) {
          if (is_slash(c)) ++p;
          state = State::kPath;
        } else if (c == '?') {
          ++p;
          state = State::kQuery;
        } else if (c == '#') {
          ++p;
          state = State::kFragment;
        } else if (c != -1) {
          if (c == '/') ++p;
          state = State::kPath;
        } else {
          state = State::kDone;
        }
        break;
      }
      case State::kPath: {
        // The returned index is relative to the substring, hence the addition. The step over the
        // delimiter can take `p` to n + 1 at the end of input, but then the state is kDone and `p`
        // is not used again.
        p += parse_path(s(), url_.path_start_, in_.substr(p), special, file_, false);
        const int c = at(p);
        ++p;
        state = c == '?' ? State::kQuery : c == '#' ? State::kFragment : State::kDone;
        break;
      }
      case State::kOpaquePath: {
        p += parse_opaque_path(s(), in_.substr(p));
        const int c = at(p);
        ++p;
        state = c == '?' ? State::kQuery : c == '#' ? State::kFragment : State::kDone;
        break;
      }
      case State::kQuery: {
        std::size_t end = in_.find('#', p);
        if (end == std::string_view::npos) end = n;
        // Recorded before the '?' is appended, so the offset points at it, and an empty query
        // still counts as present.
        url_.search_start_ = static_cast<std::uint32_t>(s().size());
        s().push_back('?');
        append_encoded(s(), in_.substr(p, end - p),
                       special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        p = end + 1;
        state = end < n ? State::kFragment : State::kDone;
        break;
      }
      case State::kFragment:
        url_.hash_start_ = static_cast<std::uint32_t>(s().size());
        s().push_back('#');
        // `p` equals `n` after a bare '#'; the fragment is then empty but present.
        if (p < n) append_encoded(s(), in_.substr(p), EncodeSet::kFragment);
        state = State::kDone;
        break;
      case State::kDone:
        break;
    }
  }

  // A path that starts with an empty segment and has no host to separate it from the scheme
  // would read back as an authority: guard it with "/.".
  if (!url_.has_host_ && !url_.opaque_path_) {
    const std::size_t ps = url_.path_start_;
    if (s().size() >= ps + 2 && s()[ps] == '/' && s()[ps + 1] == '/') {
      // "foo:/..//a" resolves to the path "//a" and is written as "foo:/.//a". Offsets from the
      // path on move by 2, while port_end_ stays before the guard, so the pathname is still "//a".
      s().insert(ps, "/.");
      url_.path_start_ += 2;
      if (url_.search_start_ != Url::kNone) url_.search_start_ += 2;
      if (url_.hash_start_ != Url::kNone) url_.hash_start_ += 2;
    }
  }
  // Offsets are cast to 32 bits without a check while parsing, so a buffer too long for them is
  // rejected here before the Url gets out. The bound also keeps real offsets apart from kNone.
  if (s().size() >= std::numeric_limits<std::uint32_t>::max()) return fail(kTooLong);
  return std::move(url_);
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  // Accepts at most 268435454 bytes. One malformed byte can grow to the nine characters
  // "%EF%BF%BD", so the output may be far longer than the input; run() checks the final length,
  // which also includes what came from the base.
  if (input.size() >= std::numeric_limits<std::uint32_t>::max() / 16) return fail(kTooLong);
  // Reused by later parses on the same thread. `clean` may point into it, which holds because the
  // builder finishes before this call returns and the Url owns its own text.
  thread_local std::string scratch;
  const std::string_view clean = preprocess(input, scratch);
  return UrlBuilder(clean, base).run();
}

}  // namespace mirel::net
