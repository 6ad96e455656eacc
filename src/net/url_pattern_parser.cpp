// The pattern-string parser, and the two generators that turn a part list back into a regular
// expression and into a normalised pattern string.
#include <fmt/format.h>

#include "net/url_internal.hpp"
#include "net/url_pattern_internal.hpp"

namespace mirel::net::detail {
namespace {

// Parses a pattern string into a list of parts, then renders such a list either as a regular
// expression or as a normalised pattern string. The parser walks the strict tokenizer's output
// once, gathering literal text in a buffer that is encoded and emitted as fixed text whenever a
// group or the end is reached. Both generators and the parser build the segment wildcard through
// the same helper, so its text compares equal wherever it is recognised or written out. With
// delimiter "/" that text is "[^\/]+?", and with no delimiter it is "[^]+?".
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

  // Each pass tries a group with an optional leading character, then plain text, then a braced
  // group, and finally the end token. The token pointers stay valid because tokens_ is not changed
  // while parsing.
  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      const Token* char_token = consume(TokenType::kChar);
      const Token* name_token = consume(TokenType::kName);
      const Token* regexp_token = consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_token) {
        std::string prefix = char_token ? char_token->value : std::string();
        // Only the configured prefix character may belong to the group after it. With prefix "/",
        // "/:id" gives a part with prefix "/", while in "a:id" the "a" goes back to the fixed
        // text.
        if (!prefix.empty() &&
            (options_.prefix == 0 || first_code_point(prefix) != options_.prefix)) {
          pending_ += prefix;
          prefix.clear();
        }
        // Flushing first keeps the parts in source order: the text before the group has to precede
        // it in parts_.
        if (auto r = flush_pending(); !r) return fail(r.error().message);
        const Token* modifier = consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_token, "", modifier); !r) {
          return fail(r.error().message);
        }
        continue;
      }
      // A character taken at the top of the pass that no group followed is ordinary text, so it
      // must not be lost here.
      const Token* fixed = char_token;
      if (!fixed) fixed = consume(TokenType::kEscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      if (consume(TokenType::kOpen)) {
        // Inside braces any text may be the prefix or suffix, so "{a:id}?" makes the "a" optional
        // together with the group.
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
      // Whatever is left must be the end token. A stray "}" or a modifier with nothing before it
      // ends up here and fails.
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
  // An asterisk right after a name is left for consume_modifier: ":id*" repeats the named group,
  // while a lone "*" is a full wildcard and "**" is a wildcard that repeats.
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
  // Encodes the gathered text as one run, so the callback sees neighbouring characters together
  // instead of one at a time. Empty text adds no part.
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
    // Braces without a group or modifier change nothing, so "a{b}c" becomes the single fixed text
    // "abc". The suffix is empty in this case, as the first consume_text already took all the
    // text.
    if (!name_token && !regexp_token && modifier == PartModifier::kNone) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r) return r;
    if (!name_token && !regexp_token) {
      // "{}?" has nothing to repeat and yields no part.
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
    // Wildcards are recognised by their expression's text, so "(.*)" and "*" give the same part
    // type. The value is cleared because generate_regexp fills it in again from the type.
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
    // Fixed text has an empty name, which no group has, so only real groups can clash.
    for (const auto& p : parts_) {
      if (p.name == name) {
        return fail(fmt::format("{}: duplicate group name '{}'", kInvalidPattern, name));
      }
    }
    // The callback runs even for an empty prefix or suffix, so it must accept empty input or the
    // whole pattern fails.
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return fail(encoded_prefix.error().message);
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return fail(encoded_suffix.error().message);
    parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                          std::move(*encoded_prefix), std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  // Held by reference: the caller's options must outlive the parser.
  const PatternOptions& options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  std::vector<Part> parts_;
  // Literal text not yet encoded; it may span several tokens and unmodified braces.
  std::string pending_;
  std::size_t index_ = 0;
  unsigned next_numeric_name_ = 0;
};

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               EncodingCallback encode) {
  auto tokens = tokenize(to_u32(input), TokenizePolicy::kStrict);
  if (!tokens) return fail(tokens.error().message);
  return PatternParser(std::move(*tokens), options, encode).run();
}

// Works byte by byte, since the escaped characters are ASCII and never occur inside a multi-byte
// UTF-8 sequence.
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

// Covers the characters that the tokenizer gives a meaning of their own, plus ")", so that literal
// text reads back as text.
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

// Appends one capture group, one name and one empty_is_unset entry for each part that is not fixed
// text, so the three stay in step. The tokenizer refuses a nested "(" without "?", which keeps
// plain captures in custom expressions from shifting the numbering.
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
    // With a prefix or suffix the "?" applies to an outer non-capturing group, so the flag stays
    // false there.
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
        // The repetition goes inside the capture, so the group holds the whole run and not just
        // its last round.
        out += "((?:" + value + ")" + mod + ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (single) {
      // The modifier covers the prefix and suffix too. For "/foo/:id?" with "/" as prefix and
      // delimiter this gives "(?:\/([^\/]+?))?", so both "/foo" and "/foo/1" match.
      out += "(?:" + prefix + "(" + value + ")" + suffix + ")" + mod;
      continue;
    }
    // Between two rounds the suffix of one and the prefix of the next must appear, but the
    // outermost prefix and suffix stay out of the capture. With prefix "/" and "+", "/a/b"
    // captures "a/b".
    out += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
           suffix + ")";
    // The expression above needs at least one round; this lets the whole of it be absent.
    if (part.modifier == PartModifier::kZeroOrMore) out += "?";
  }
  out += "$";
  return r;
}

// Writes the shortest form it can and adds braces or explicit expressions where neighbouring
// pieces would otherwise be read back as different parts.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string out;
  const std::string segment = segment_wildcard_regexp(options);
  std::string prefix;
  if (options.prefix) append_utf8(prefix, options.prefix);
  // A leading digit marks a name the parser numbered itself, and such names are not written out.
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
    // A suffix, or a prefix other than the configured one, can only be expressed inside braces.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != prefix);
    // A bare name would swallow what follows it. Name ":id" before the text "x" must be "{:id}x",
    // not ":idx", and before an unnamed group it must be "{:id}(\d+)", or the expression would
    // become its own.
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
    // With prefix "/", the pattern "/{:id}" has "/" as fixed text. Without the braces the slash
    // would be read back as the group's prefix.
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
      // An unnamed segment wildcard has no short form, so its expression is spelled out; add_part
      // turns it back into the same type.
      out += "(" + segment + ")";
    } else if (part.type == PartType::kFullWildcard) {
      // A bare "*" straight after an unmodified group would be read as that group's modifier, so
      // "(.*)" is written there. A named wildcard needs the long form for the same reason.
      if (!custom_name &&
          (!previous || previous->type == PartType::kFixedText ||
           previous->modifier != PartModifier::kNone || needs_grouping || !part.prefix.empty())) {
        out += "*";
      } else {
        out += "(" + std::string(kFullWildcard) + ")";
      }
    }
    // The backslash ends the name: a suffix "x" after ":id" is written "{:id\x}".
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
