// The constructor-string parser: splits "https://*.example.com/*" into component patterns.
#include "net/url_internal.hpp"
#include "net/url_pattern_internal.hpp"

namespace mirel::net::detail {
namespace {

enum class State {
  kInit,
  kProtocol,
  kAuthority,
  kUsername,
  kPassword,
  kHostname,
  kPort,
  kPathname,
  kSearch,
  kHash,
  kDone,
};

// A state machine over the token list. It scans for the delimiter that ends the current component,
// cuts the text out of the input and moves on. Where the meaning of a stretch is known only after
// scanning ahead, it rewinds to the start of the component and reads the same tokens again in the
// right state.
class ConstructorParser {
 public:
  ConstructorParser(std::u32string input, std::vector<Token> tokens)
      : input_(std::move(input)), tokens_(std::move(tokens)) {}

  Result<UrlPatternInit> run() {
    while (index_ < tokens_.size()) {
      // Each round advances by one token unless rewind() or change_state() sets the increment to
      // 0, having already placed index_ itself.
      increment_ = 1;
      if (tokens_[index_].type == TokenType::kEnd) {
        // No colon ended a protocol, so the pattern is relative. Its first token decides whether
        // it is a hash, a search or a pathname; a pathname skips nothing, because its first token
        // belongs to it.
        if (state_ == State::kInit) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else {
            change_state(State::kPathname, 0);
          }
          index_ += increment_;
          continue;
        }
        // The end came before any "@", so what was scanned is a hostname and not credentials.
        if (state_ == State::kAuthority) {
          rewind();
          state_ = State::kHostname;
          index_ += increment_;
          continue;
        }
        change_state(State::kDone, 0);
        break;
      }
      // Delimiters inside "{...}" belong to the pattern and don't split components, so tokens are
      // skipped until the depth returns to zero.
      if (tokens_[index_].type == TokenType::kOpen) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::kClose) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::kInit:
          // The colon shows that there is a protocol. After the rewind, kProtocol scans up to the
          // same colon and cuts the text there.
          if (is_char(index_, ":")) {
            rewind();
            state_ = State::kProtocol;
          }
          break;
        case State::kProtocol:
          if (is_char(index_, ":")) {
            // This has to run before change_state(), which moves component_start_ and with it the
            // text that component_string() returns.
            if (auto r = compute_special(); !r) return fail(r.error().message);
            State next = State::kPathname;
            std::size_t skip = 1;
            // "://" is skipped as three tokens and leads to an authority. A special scheme gets an
            // authority even without slashes, whereas "data:foo" goes straight to the pathname.
            if (is_char(index_ + 1, "/") && is_char(index_ + 2, "/")) {
              next = State::kAuthority;
              skip = 3;
            } else if (special_) {
              next = State::kAuthority;
            }
            change_state(next, skip);
          }
          break;
        case State::kAuthority:
          // An "@" means the stretch began with credentials; a "/", "?" or "#" before one means it
          // was the hostname all along.
          if (is_char(index_, "@")) {
            rewind();
            state_ = State::kUsername;
          } else if (is_char(index_, "/") || is_search_prefix() || is_hash_prefix()) {
            rewind();
            state_ = State::kHostname;
          }
          break;
        case State::kUsername:
          if (is_char(index_, ":")) {
            change_state(State::kPassword, 1);
          } else if (is_char(index_, "@")) {
            change_state(State::kHostname, 1);
          }
          break;
        case State::kPassword:
          if (is_char(index_, "@")) change_state(State::kHostname, 1);
          break;
        case State::kHostname:
          // Colons inside an IPv6 address such as "[::1]" must not start the port, hence the
          // bracket count.
          if (is_char(index_, "[")) {
            ++bracket_depth_;
          } else if (is_char(index_, "]")) {
            --bracket_depth_;
          } else if (is_char(index_, ":") && bracket_depth_ == 0) {
            change_state(State::kPort, 1);
          } else if (is_char(index_, "/")) {
            change_state(State::kPathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          }
          break;
        case State::kPort:
          if (is_char(index_, "/")) {
            change_state(State::kPathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          }
          break;
        case State::kPathname:
          if (is_search_prefix()) {
            change_state(State::kSearch, 1);
          } else if (is_hash_prefix()) {
            change_state(State::kHash, 1);
          }
          break;
        case State::kSearch:
          if (is_hash_prefix()) change_state(State::kHash, 1);
          break;
        case State::kHash:
        case State::kDone:
          break;
      }
      index_ += increment_;
    }
    // A pattern that names a host but no port means the default port. Left unset, the port would
    // be filled with "*" later and match every port.
    if (result_.hostname && !result_.port) result_.port = std::string();
    return std::move(result_);
  }

 private:
  // Lookahead past the end yields the last token, so callers can test index_ + 2 without a bounds
  // check. The token list must not be empty.
  const Token& safe_token(std::size_t i) const {
    return i < tokens_.size() ? tokens_[i] : tokens_.back();
  }
  bool is_char(std::size_t i, std::string_view value) const {
    const Token& t = safe_token(i);
    if (t.value != value) return false;
    return t.type == TokenType::kChar || t.type == TokenType::kEscapedChar ||
           t.type == TokenType::kInvalidChar;
  }
  // A "?" starts the search only where it can't be a modifier. In ":id?" it follows a name and
  // makes the group optional; after a plain character, as in "example.com?x", it is a delimiter.
  bool is_search_prefix() const {
    if (is_char(index_, "?")) return true;
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    const TokenType previous = safe_token(index_ - 1).type;
    return !(previous == TokenType::kName || previous == TokenType::kRegexp ||
             previous == TokenType::kClose || previous == TokenType::kAsterisk);
  }
  bool is_hash_prefix() const { return is_char(index_, "#"); }
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  // Token indexes count code points, so the cut is made in the UTF-32 input and converted
  // afterwards. The token at index_ is excluded.
  std::string component_string() const {
    const std::size_t start = safe_token(component_start_).index;
    const std::size_t end = tokens_[index_].index;
    return to_utf8(std::u32string_view(input_).substr(start, end - start));
  }
  std::optional<std::string>* field(State s) {
    switch (s) {
      case State::kProtocol:
        return &result_.protocol;
      case State::kUsername:
        return &result_.username;
      case State::kPassword:
        return &result_.password;
      case State::kHostname:
        return &result_.hostname;
      case State::kPort:
        return &result_.port;
      case State::kPathname:
        return &result_.pathname;
      case State::kSearch:
        return &result_.search;
      case State::kHash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }
  void change_state(State next, std::size_t skip) {
    if (auto* f = field(state_)) *f = component_string();
    // Components before the first one of a relative pattern, and those after the last one written,
    // stay unset. They can then come from the base URL or become wildcards.
    if (state_ != State::kInit && next != State::kDone) {
      const bool before_host = state_ == State::kProtocol || state_ == State::kAuthority ||
                               state_ == State::kUsername || state_ == State::kPassword;
      const bool through_port = before_host || state_ == State::kHostname || state_ == State::kPort;
      if (before_host &&
          (next == State::kPort || next == State::kPathname || next == State::kSearch ||
           next == State::kHash) &&
          !result_.hostname) {
        result_.hostname = std::string();
      }
      if (through_port && (next == State::kSearch || next == State::kHash) && !result_.pathname) {
        result_.pathname = special_ ? "/" : "";
      }
      if ((through_port || state_ == State::kPathname) && next == State::kHash && !result_.search) {
        result_.search = std::string();
      }
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }
  Result<void> compute_special() {
    // The protocol is itself a pattern, so it is compiled and tried against the special schemes
    // instead of being compared as text.
    auto component = compile_component(component_string(), canonicalize_protocol, PatternOptions{});
    if (!component) return fail(component.error().message);
    special_ = protocol_component_matches_special_scheme(**component);
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  // component_start_ and index_ are positions in tokens_, not in input_.
  std::size_t component_start_ = 0, index_ = 0, increment_ = 1;
  int group_depth_ = 0, bracket_depth_ = 0;
  bool special_ = false;
  State state_ = State::kInit;
};

}  // namespace

// The lenient policy is used because a whole URL may hold text that is not valid pattern syntax
// until it has been split.
Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  std::u32string cps = to_u32(input);
  auto tokens = tokenize(cps, TokenizePolicy::kLenient);
  if (!tokens) return fail(tokens.error().message);
  return ConstructorParser(std::move(cps), std::move(*tokens)).run();
}

}  // namespace mirel::net::detail
