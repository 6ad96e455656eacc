// Compiled ECMAScript regular expressions on PCRE2 (see ecmascript_regexp.cpp for the syntax).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include "net/url_pattern_internal.hpp"

namespace mirel::net::detail {

// Compiles a translated ECMAScript expression with PCRE2 and runs it against whole subjects,
// copying out the captures. Copies of a Regex share one immutable compiled code, freed with the
// last of them. Matching writes only to a per-thread or per-call match block, which is what lets
// several threads use the same code at once.
struct Regex::Code {
  pcre2_code* code = nullptr;
  std::uint32_t capture_count = 0;
  ~Code() { pcre2_code_free(code); }
};

Result<Regex> Regex::compile(std::string_view ecmascript, bool ignore_case) {
  auto translated = translate_ecmascript_regexp(ecmascript);
  if (!translated) return fail(translated.error().message);
  // Two options follow ECMAScript: "$" does not match before a final newline, and a backreference
  // to an unset group matches the empty string. "\C" is refused because it could split a UTF-8
  // character.
  std::uint32_t options =
      PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C;
  if (ignore_case) options |= PCRE2_CASELESS;
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()), translated->size(), options,
                    &error_code, &error_offset, nullptr);
  if (code == nullptr) {
    return fail(fmt::format("invalid regular expression: /{}/v", ecmascript));
  }
  // The interpreter still runs when JIT compilation is unavailable.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto holder = std::make_shared<Code>();
  holder->code = code;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &holder->capture_count);
  Regex r;
  r.code_ = std::move(holder);
  return r;
}

bool Regex::match(std::string_view subject, std::vector<std::optional<std::string>>* groups) const {
  // One match block per thread, big enough for any pattern we compile in practice.
  constexpr std::uint32_t kPairs = 64;
  struct MatchData {
    pcre2_match_data* data = pcre2_match_data_create(kPairs, nullptr);
    ~MatchData() { pcre2_match_data_free(data); }
  };
  thread_local MatchData shared;
  pcre2_match_data* data = shared.data;
  pcre2_match_data* own = nullptr;
  // Pair 0 is the whole match, so up to 63 groups fit the shared block; larger patterns get their
  // own.
  if (code_->capture_count + 1 > kPairs || data == nullptr) {
    own = pcre2_match_data_create_from_pattern(code_->code, nullptr);
    data = own;
    if (data == nullptr) return false;
  }
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), 0, 0, data, nullptr);
  // PCRE2 errors, such as a subject that is not valid UTF-8, are negative as well and count as no
  // match, leaving groups untouched.
  const bool matched = rc >= 0;
  if (matched && groups) {
    groups->clear();
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    for (std::uint32_t g = 1; g <= code_->capture_count; ++g) {
      // rc is one more than the highest group that was set, so later groups are unset without
      // looking at their offsets.
      if (static_cast<int>(g) >= rc || ov[2 * g] == PCRE2_UNSET) {
        groups->push_back(std::nullopt);
      } else {
        groups->push_back(std::string(subject.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])));
      }
    }
  }
  if (own) pcre2_match_data_free(own);
  return matched;
}

}  // namespace mirel::net::detail
