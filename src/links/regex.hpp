#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mirel::links {

// A compiled regular expression with Unicode word classes (PCRE2, UTF + UCP): `\w` covers
// letters and digits of every script. `$` matches only at the very end. Immutable; any thread.
class Regex {
 public:
  // Fails with PCRE2's own message and the offset it names.
  static Result<Regex> compile(std::string pattern);

  // Searches anywhere in `subject` (anchors in the pattern decide). Invalid UTF-8 never matches.
  bool is_match(std::string_view subject) const;
  const std::string& source() const { return source_; }

 private:
  struct Code;
  std::string source_;
  std::shared_ptr<const Code> code_;
};

}  // namespace mirel::links
