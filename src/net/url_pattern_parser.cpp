// The pattern-string tokenizer and parser, and the two generators that turn a part list back
// into a regular expression and into a normalised pattern string.
#include <fmt/format.h>
#include <unicode/uchar.h>

#include "net/url_internal.hpp"
#include "net/url_pattern_internal.hpp"

namespace mirel::net::detail {

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    if (!utf8_sequence(s.substr(i), len)) {
      out.push_back(U'\uFFFD');
      i += len;
      continue;
    }
    const auto b0 = static_cast<unsigned char>(s[i]);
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
  while (start > 0 && s.size() - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) {
    --start;
  }
  const auto cps = to_u32(s.substr(start));
  return cps.empty() ? 0 : cps.back();
}

bool is_valid_name_code_point(char32_t c, bool first) {
  if (c == U'$' || c == U'_') return true;
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  return c == 0x200c || c == 0x200d ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

namespace {

constexpr const char* kInvalidPattern = "invalid URL pattern";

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
        if (index_ == in_.size() - 1) {
          if (!error(next_, index_)) return fail(error_text_);
          continue;
        }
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
        add_default(TokenType::kChar);
      }
    }
    add(TokenType::kEnd, index_, index_, 0);
    return std::move(tokens_);
  }

 private:
  void seek(std::size_t i) {
    next_ = i;
    next();
  }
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

  bool regexp() {
    int depth = 1;
    std::size_t pos = next_;
    const std::size_t start = pos;
    bool failed = false;
    while (pos < in_.size()) {
      seek(pos);
      const char32_t c = code_point_;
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
    if (failed) return true;
    if (depth != 0) return error(start, index_);
    const std::size_t length = pos - start - 1;
    if (length == 0) return error(start, index_);
    add(TokenType::kRegexp, pos, start, length);
    return true;
  }

  std::u32string_view in_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0, next_ = 0;
  char32_t code_point_ = 0;
  std::string error_text_;
};

std::string segment_wildcard_regexp(const PatternOptions& options) {
  std::string delimiter;
  if (options.delimiter) append_utf8(delimiter, options.delimiter);
  return "[^" + escape_regexp_string(delimiter) + "]+?";
}

constexpr std::string_view kFullWildcard = ".*";

const char* modifier_text(PartModifier m) {
  switch (m) {
    case PartModifier::kZeroOrMore:
      return "*";
    case PartModifier::kOptional:
      return "?";
    case PartModifier::kOneOrMore:
      return "+";
    case PartModifier::kNone:
      break;
  }
  return "";
}

class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const PatternOptions& options, EncodingCallback encode)
      : tokens_(std::move(tokens)),
        options_(options),
        encode_(encode),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = consume(TokenType::kChar);
      const Token* name_token = consume(TokenType::kName);
      const Token* regexp_token = consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_token) {
        std::string prefix = char_token ? char_token->value : std::string();
        if (!prefix.empty() &&
            (options_.prefix == 0 || first_code_point(prefix) != options_.prefix)) {
          pending_ += prefix;
          prefix.clear();
        }
        if (auto r = flush_pending(); !r) return fail(r.error().message);
        const Token* modifier = consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_token, "", modifier); !r) {
          return fail(r.error().message);
        }
        continue;
      }
      const Token* fixed = char_token;
      if (!fixed) fixed = consume(TokenType::kEscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (consume(TokenType::kOpen)) {
        std::string prefix = consume_text();
        name_token = consume(TokenType::kName);
        regexp_token = consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (!consume(TokenType::kClose)) return unexpected_token();
        const Token* modifier = consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_token, suffix, modifier); !r) {
          return fail(r.error().message);
        }
        continue;
      }
      if (auto r = flush_pending(); !r) return fail(r.error().message);
      if (!consume(TokenType::kEnd)) return unexpected_token();
    }
    return std::move(parts_);
  }

 private:
  std::unexpected<Error> unexpected_token() const {
    const std::size_t at = index_ < tokens_.size() ? tokens_[index_].index : 0;
    return fail(fmt::format("{}: unexpected token at position {}", kInvalidPattern, at));
  }
  const Token* consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* consume_modifier() {
    const Token* t = consume(TokenType::kOtherModifier);
    return t ? t : consume(TokenType::kAsterisk);
  }
  const Token* consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = consume(TokenType::kRegexp);
    if (!name_token && !t) t = consume(TokenType::kAsterisk);
    return t;
  }
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* t = consume(TokenType::kChar);
      if (!t) t = consume(TokenType::kEscapedChar);
      if (!t) break;
      result += t->value;
    }
    return result;
  }
  Result<void> flush_pending() {
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    if (!encoded) return fail(encoded.error().message);
    pending_.clear();
    parts_.push_back(
        Part{PartType::kFixedText, std::move(*encoded), PartModifier::kNone, "", "", ""});
    return {};
  }
  Result<void> add_part(const std::string& prefix, const Token* name_token,
                        const Token* regexp_token, const std::string& suffix,
                        const Token* modifier_token) {
    PartModifier modifier = PartModifier::kNone;
    if (modifier_token) {
      modifier = modifier_token->value == "?"   ? PartModifier::kOptional
                 : modifier_token->value == "*" ? PartModifier::kZeroOrMore
                                                : PartModifier::kOneOrMore;
    }
    if (!name_token && !regexp_token && modifier == PartModifier::kNone) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r) return r;
    if (!name_token && !regexp_token) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return fail(encoded.error().message);
      parts_.push_back(Part{PartType::kFixedText, std::move(*encoded), modifier, "", "", ""});
      return {};
    }
    std::string regexp_value;
    if (!regexp_token) {
      regexp_value = segment_wildcard_;
    } else if (regexp_token->type == TokenType::kAsterisk) {
      regexp_value = kFullWildcard;
    } else {
      regexp_value = regexp_token->value;
    }
    PartType type = PartType::kRegexp;
    if (regexp_value == segment_wildcard_) {
      type = PartType::kSegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcard) {
      type = PartType::kFullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token) {
      name = name_token->value;
    } else {
      name = std::to_string(next_numeric_name_++);
    }
    for (const auto& p : parts_) {
      if (p.name == name) {
        return fail(fmt::format("{}: duplicate group name '{}'", kInvalidPattern, name));
      }
    }
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return fail(encoded_prefix.error().message);
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return fail(encoded_suffix.error().message);
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                          std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  const PatternOptions& options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  unsigned next_numeric_name_ = 0;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               EncodingCallback encode) {
  auto tokens = tokenize(to_u32(input), TokenizePolicy::kStrict);
  if (!tokens) return fail(tokens.error().message);
  return PatternParser(std::move(*tokens), options, encode).run();
}

std::string escape_regexp_string(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

std::string escape_pattern_string(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        out.push_back('\\');
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  return out;
}

RegexpAndNames generate_regexp(const std::vector<Part>& parts, const PatternOptions& options) {
  RegexpAndNames r;
  std::string& out = r.regexp;
  out = "^";
  const std::string segment = segment_wildcard_regexp(options);
  for (const Part& part : parts) {
    const char* mod = modifier_text(part.modifier);
    if (part.type == PartType::kFixedText) {
      if (part.modifier == PartModifier::kNone) {
        out += escape_regexp_string(part.value);
      } else {
        out += "(?:" + escape_regexp_string(part.value) + ")" + mod;
      }
      continue;
    }
    r.names.push_back(part.name);
    r.empty_is_unset.push_back(part.prefix.empty() && part.suffix.empty() &&
                               part.modifier == PartModifier::kOptional);
    std::string value = part.value;
    if (part.type == PartType::kSegmentWildcard) {
      value = segment;
    } else if (part.type == PartType::kFullWildcard) {
      value = kFullWildcard;
    }
    const bool single =
        part.modifier == PartModifier::kNone || part.modifier == PartModifier::kOptional;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single) {
        out += "(" + value + ")" + mod;
      } else {
        out += "((?:" + value + ")" + mod + ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (single) {
      out += "(?:" + prefix + "(" + value + ")" + suffix + ")" + mod;
      continue;
    }
    out += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
           suffix + ")";
    if (part.modifier == PartModifier::kZeroOrMore) out += "?";
  }
  out += "$";
  return r;
}

std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string out;
  const std::string segment = segment_wildcard_regexp(options);
  std::string prefix;
  if (options.prefix) append_utf8(prefix, options.prefix);
  auto digit = [](const std::string& s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; };
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    const char* mod = modifier_text(part.modifier);
    if (part.type == PartType::kFixedText) {
      if (part.modifier == PartModifier::kNone) {
        out += escape_pattern_string(part.value);
      } else {
        out += "{" + escape_pattern_string(part.value) + "}" + mod;
      }
      continue;
    }
    const bool custom_name = !digit(part.name);
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != prefix);
    if (!needs_grouping && custom_name && part.type == PartType::kSegmentWildcard &&
        part.modifier == PartModifier::kNone && next && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::kFixedText) {
        needs_grouping =
            !next->value.empty() && is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = digit(next->name);
      }
    }
    if (!needs_grouping && part.prefix.empty() && previous &&
        previous->type == PartType::kFixedText && !previous->value.empty() && options.prefix != 0 &&
        last_code_point(previous->value) == options.prefix) {
      needs_grouping = true;
    }
    if (needs_grouping) out += "{";
    out += escape_pattern_string(part.prefix);
    if (custom_name) out += ":" + part.name;
    if (part.type == PartType::kRegexp) {
      out += "(" + part.value + ")";
    } else if (part.type == PartType::kSegmentWildcard && !custom_name) {
      out += "(" + segment + ")";
    } else if (part.type == PartType::kFullWildcard) {
      if (!custom_name &&
          (!previous || previous->type == PartType::kFixedText ||
           previous->modifier != PartModifier::kNone || needs_grouping || !part.prefix.empty())) {
        out += "*";
      } else {
        out += "(" + std::string(kFullWildcard) + ")";
      }
    }
    if (part.type == PartType::kSegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      out += "\\";
    }
    out += escape_pattern_string(part.suffix);
    if (needs_grouping) out += "}";
    out += mod;
  }
  return out;
}

}  // namespace mirel::net::detail
