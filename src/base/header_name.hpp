// Header field names, which compare without regard to ASCII case.
#pragma once

#include <string_view>

namespace mirel {

// Equality of header names: ASCII letters compared without regard to case.
bool header_name_equals(std::string_view a, std::string_view b);

}  // namespace mirel
