// Compiles a pattern with PCRE2 once and shares the code between copies of a Regex, while each
// match makes its own match data. The width macro must stand before pcre2.h, which chooses its
// 8-bit names by it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "links/regex.hpp"

#include <pcre2.h>

#include <string>

namespace mirel::links {

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

Result<Regex> Regex::compile(std::string pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    return fail(std::string(reinterpret_cast<const char*>(message)) + " at offset " +
                std::to_string(offset));
  }
  Regex out;
  out.source_ = std::move(pattern);
  auto holder = std::make_shared<Code>();
  holder->code = code;
  out.code_ = std::move(holder);
  return out;
}

bool Regex::is_match(std::string_view subject) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  // Failed allocation counts as no match.
  if (!data) return false;
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), 0, 0, data, nullptr);
  pcre2_match_data_free(data);
  // No match and errors, such as invalid UTF-8, are both negative codes and give false.
  return rc >= 0;
}

}  // namespace mirel::links
