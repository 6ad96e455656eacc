// Internals of URL Pattern: tokenizer, pattern parser, regular expression translation,
// canonicalisation and the constructor-string parser. Not part of the public API.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "net/url_pattern.hpp"

namespace mirel::net::detail {

// The start of every pattern syntax error's text.
inline constexpr const char* kInvalidPattern = "invalid URL pattern";

// UTF-8 <-> code points; invalid UTF-8 reads as U+FFFD.
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);
char32_t first_code_point(std::string_view s);
char32_t last_code_point(std::string_view s);

bool is_valid_name_code_point(char32_t c, bool first);

enum class TokenType {
  kOpen,
  kClose,
  kRegexp,
  kName,
  kChar,
  kEscapedChar,
  kOtherModifier,
  kAsterisk,
  kEnd,
  kInvalidChar,
};
struct Token {
  TokenType type;
  std::size_t index;  // in code points
  std::string value;
};
enum class TokenizePolicy { kStrict, kLenient };
Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

enum class PartType { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };
enum class PartModifier { kNone, kOptional, kZeroOrMore, kOneOrMore };
struct Part {
  PartType type;
  std::string value;
  PartModifier modifier = PartModifier::kNone;
  std::string name, prefix, suffix;
};

// Delimiter and prefix are one code point or 0 for none.
struct PatternOptions {
  char32_t delimiter = 0;
  char32_t prefix = 0;
  bool ignore_case = false;
};

using EncodingCallback = Result<std::string> (*)(std::string_view);

Result<std::vector<Part>> parse_pattern_string(std::string_view input,
                                               const PatternOptions& options,
                                               EncodingCallback encode);
struct RegexpAndNames {
  std::string regexp;
  std::vector<std::string> names;
  // Per group: the group sits alone under a "?", where ECMAScript rejects an iteration that
  // matches the empty string, so an empty capture there reads as "did not take part".
  std::vector<bool> empty_is_unset;
};
RegexpAndNames generate_regexp(const std::vector<Part>& parts, const PatternOptions& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);
std::string escape_pattern_string(std::string_view s);
std::string escape_regexp_string(std::string_view s);

// An ECMAScript regular expression (with the "v" flag) compiled through PCRE2.
class Regex {
 public:
  static Result<Regex> compile(std::string_view ecmascript, bool ignore_case);
  // Matches the whole subject (the expression is anchored). With `groups`, fills one entry per
  // capture group. Any thread.
  bool match(std::string_view subject, std::vector<std::optional<std::string>>* groups) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
};
// Translates ECMAScript "v"-flag syntax to PCRE2 syntax; fails on what ECMAScript rejects.
Result<std::string> translate_ecmascript_regexp(std::string_view pattern);

struct CompiledComponent {
  // How test() decides; kPrefix and kSuffix are fixed text joined to a bare "*".
  enum class Kind { kAnything, kExact, kPrefix, kSuffix, kRegex };
  std::string pattern_string;
  Kind kind = Kind::kRegex;
  std::string exact;  // for kExact, kPrefix and kSuffix
  std::optional<Regex> regex;
  std::vector<std::string> group_names;
  std::vector<bool> empty_is_unset;
  bool has_regexp_groups = false;

  bool matches(std::string_view input) const;
};
Result<std::shared_ptr<const CompiledComponent>> compile_component(std::string_view input,
                                                                   EncodingCallback encode,
                                                                   const PatternOptions& options);

// Canonicalisation of component values, as the encoding callbacks and for URL inputs.
Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_hostname_for(std::string_view value,
                                              std::optional<std::string_view> protocol);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_port_for(std::string_view value,
                                          std::optional<std::string_view> protocol);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

Result<UrlPatternInit> parse_constructor_string(std::string_view input);
enum class InitType { kPattern, kUrl };
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type);

bool protocol_component_matches_special_scheme(const CompiledComponent& protocol);

}  // namespace mirel::net::detail
