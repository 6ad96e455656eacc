// Code-point helpers and the pattern-string tokenizer.
#include <fmt/format.h>
#include <unicode/uchar.h>

#include "net/url_internal.hpp"
#include "net/url_pattern_internal.hpp"

namespace mirel::net::detail {

// Converts between UTF-8 and code points and splits a pattern string into tokens. The tokenizer
// works on code points, so token positions count characters rather than bytes, while each token
// carries its own UTF-8 text. One pass picks a token kind from the current character, and names
// and parenthesised expressions have scanners of their own. Errors either stop the run or become
// invalid-character tokens, depending on the policy.
std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    if (!utf8_sequence(s.substr(i), len)) {
      out.push_back(U'\uFFFD');
      // Progress depends on utf8_sequence setting a nonzero length for invalid input too.
      i += len;
      continue;
    }
    const auto b0 = static_cast<unsigned char>(s[i]);
    // The lead byte gives its low bits and each further byte adds six: C3 A9 becomes 3, then (3 <<
    // 6) | 0x29 = 0xE9.
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// Returns 0 for empty input, the same value that stands for "none" in PatternOptions.
char32_t first_code_point(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t len = 0;
  utf8_sequence(s, len);
  const auto cps = to_u32(s.substr(0, len));
  return cps.empty() ? 0 : cps[0];
}

char32_t last_code_point(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t start = s.size() - 1;
  // Steps back over continuation bytes, at most three, as a UTF-8 sequence has no more than four
  // bytes.
  while (start > 0 && s.size() - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) {
    --start;
  }
  const auto cps = to_u32(s.substr(start));
  return cps.empty() ? 0 : cps.back();
}

// Digits and the two zero-width joiners may continue a name but not start it.
bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == U'$' || c == U'_') return true;
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == 0x200c || c == 0x200d ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

namespace {

// index_ is where the current token starts and next_ is the read position, which may run ahead
// while scanning. Only add moves index_, and run seeks back to it, so characters read too far are
// looked at again.
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : in_(input), policy_(policy) {}

  Result<std::vector<Token>> run() {
    while (index_ < in_.size()) {
      seek(index_);
      const char32_t c = code_point_;
      if (c == U'*') {
        add_default(TokenType::kAsterisk);
      } else if (c == U'+' || c == U'?') {
        add_default(TokenType::kOtherModifier);
      } else if (c == U'\\') {
        // Nothing follows a final backslash, and next() would read past the end.
        if (index_ == in_.size() - 1) {
          if (!error(next_, index_)) return fail(error_text_);
          continue;
        }
        // The value leaves out the backslash but the index points at it: "\*" at the start gives
        // value "*" and index 0.
        const std::size_t escaped = next_;
        next();
        add(TokenType::kEscapedChar, next_, escaped, next_ - escaped);
      } else if (c == U'{') {
        add_default(TokenType::kOpen);
      } else if (c == U'}') {
        add_default(TokenType::kClose);
      } else if (c == U':') {
        if (!name()) return fail(error_text_);
      } else if (c == U'(') {
        if (!regexp()) return fail(error_text_);
      } else {
        // This includes a ")" outside an expression, which is plain text.
        add_default(TokenType::kChar);
      }
    }
    // The parser relies on this empty token to flush its last text and to detect the end.
    add(TokenType::kEnd, index_, index_, 0);
    return std::move(tokens_);
  }

 private:
  void seek(std::size_t i) {
    next_ = i;
    next();
  }
  // Does no bounds check, so callers make sure next_ is inside the input.
  void next() { code_point_ = in_[next_++]; }
  void add(TokenType type, std::size_t next_pos, std::size_t value_pos, std::size_t length) {
    tokens_.push_back(Token{type, index_, to_utf8(in_.substr(value_pos, length))});
    index_ = next_pos;
  }
  void add_default(TokenType type) { add(type, next_, index_, next_ - index_); }
  // Returns false when the error is fatal (strict policy).
  bool error(std::size_t next_pos, std::size_t value_pos) {
    if (policy_ == TokenizePolicy::kStrict) {
      error_text_ =
          fmt::format("{}: unexpected character at position {}", kInvalidPattern, value_pos);
      return false;
    }
    add(TokenType::kInvalidChar, next_pos, value_pos, next_pos - value_pos);
    return true;
  }

  // For ":id/" start is 1 and the loop stops at pos 3, giving the value "id". A ":" with no name
  // after it is an error; under the lenient policy it becomes an invalid token and scanning
  // resumes right after it.
  bool name() {
    std::size_t pos = next_;
    const std::size_t start = pos;
    while (pos < in_.size()) {
      seek(pos);
      if (!is_valid_name_code_point(code_point_, pos == start)) break;
      pos = next_;
    }
    if (pos <= start) return error(start, index_);
    add(TokenType::kName, pos, start, pos - start);
    return true;
  }

  // Finds the matching ")" by counting depth. Every lenient error marks just the opening "(" as
  // invalid and resumes after it, so the contents are tokenized again as ordinary input.
  bool regexp() {
    int depth = 1;
    std::size_t pos = next_;
    const std::size_t start = pos;
    bool failed = false;
    while (pos < in_.size()) {
      seek(pos);
      const char32_t c = code_point_;
      // Expressions must be ASCII. A leading "?" is refused because generate_regexp puts the value
      // straight after "(", where "?:" would turn the capture into a non-capturing group.
      if (c >= 0x80 || (pos == start && c == U'?')) {
        if (!error(start, index_)) return false;
        failed = true;
        break;
      }
      if (c == U'\\') {
        if (pos == in_.size() - 1) {
          if (!error(start, index_)) return false;
          failed = true;
          break;
        }
        // Skips the escaped character, so "\)" does not close the expression.
        next();
        if (code_point_ >= 0x80) {
          if (!error(start, index_)) return false;
          failed = true;
          break;
        }
        pos = next_;
        continue;
      }
      if (c == U')') {
        if (--depth == 0) {
          pos = next_;
          break;
        }
      } else if (c == U'(') {
        ++depth;
        if (pos == in_.size() - 1) {
          if (!error(start, index_)) return false;
          failed = true;
          break;
        }
        // Peeks one character ahead, then restores next_ so that the loop visits the "?" itself.
        const std::size_t temporary = next_;
        next();
        if (code_point_ != U'?') {
          if (!error(start, index_)) return false;
          failed = true;
          break;
        }
        next_ = temporary;
      }
      pos = next_;
    }
    // The lenient error has already added its token, so run can carry on.
    if (failed) return true;
    if (depth != 0) return error(start, index_);
    // pos is just past the ")": for "(ab)" it is 4 and start is 1, so the length is 2.
    const std::size_t length = pos - start - 1;
    if (length == 0) return error(start, index_);
    add(TokenType::kRegexp, pos, start, length);
    return true;
  }

  // Only a view: the input must outlive the run, though the returned tokens own their text.
  std::u32string_view in_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0, next_ = 0;
  char32_t code_point_ = 0;
  std::string error_text_;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace mirel::net::detail
