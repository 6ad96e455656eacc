// The path states of the URL parser, shared by the parser and URL Pattern canonicalisation.
#include <array>

#include "net/url_internal.hpp"

namespace mirel::net::detail {
namespace {

// Folds only `a`, so `lower` has to be in lower case already; a capital in it would never match.
bool ieq(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

// Bytes that end a path segment, by the condition under which they do.
constexpr std::uint8_t kSlash = 1, kBackslash = 2, kQueryOrHash = 4;
constexpr std::array<std::uint8_t, 256> make_stops() {
  std::array<std::uint8_t, 256> t{};
  t['/'] = kSlash;
  t['\\'] = kBackslash;
  t['?'] = kQueryOrHash;
  t['#'] = kQueryOrHash;
  return t;
}
// Ordinary bytes map to 0; parse_path masks out the classes that do not end a segment in its mode.
constexpr std::array<std::uint8_t, 256> kStops = make_stops();

bool is_single_dot(std::string_view s) {
  return s == "." || ieq(s, "%2e");
}

bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

}  // namespace

bool is_normalized_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool starts_with_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// Drops the last segment together with its slash: "/a/b" becomes "/a", and "/a" becomes empty. A
// non-empty path must contain a '/', because the cut is made where rfind finds it. A file path
// that is just "/C:" stays, so ".." cannot climb above the drive.
void shorten_path(std::string& out, std::size_t path_start, bool file) {
  const std::string_view path(out.data() + path_start, out.size() - path_start);
  if (path.empty()) return;
  const std::size_t last = path.rfind('/');
  if (file && last == 0 && is_normalized_drive_letter(path.substr(1))) return;
  out.resize(path_start + last);
}

// Appends `input` segment by segment, each with its own leading '/', and returns the index of the
// '?' or '#' that ended it, or the input's size. With `whole_input` those two bytes count as path
// text. On an empty path, empty input gives "/", and "a/../b" goes through "/a" and "" to "/b".
std::size_t parse_path(std::string& out, std::size_t path_start, std::string_view input,
                       bool special, bool file, bool whole_input) {
  std::size_t i = 0;
  const std::size_t n = input.size();
  const std::uint8_t stop_mask =
      kSlash | (special ? kBackslash : 0) | (whole_input ? 0 : kQueryOrHash);
  while (true) {
    std::size_t j = i;
    while (j < n && !(kStops[static_cast<unsigned char>(input[j])] & stop_mask)) ++j;
    const std::string_view segment = input.substr(i, j - i);
    const bool slash = j < n && (input[j] == '/' || (special && input[j] == '\\'));
    if (is_double_dot(segment)) {
      shorten_path(out, path_start, file);
      // A dot segment at the end leaves a trailing slash: "a/b/.." goes from "/a/b" to "/a" to
      // "/a/".
      if (!slash) out.push_back('/');
    } else if (is_single_dot(segment)) {
      if (!slash) out.push_back('/');
    } else {
      const std::size_t segment_start = out.size();
      out.push_back('/');
      append_encoded(out, segment, EncodeSet::kPath);
      // Only a segment written at the very start of the path can be a drive. Neither a letter nor
      // '|' is in the path set, so "C|" was stored as "/C|" and offset 2 is the byte to turn into
      // ':'.
      if (file && segment_start == path_start && is_windows_drive_letter(segment)) {
        out[segment_start + 2] = ':';
      }
    }
    if (!slash) return j;
    i = j + 1;
  }
}

// Returns an index as parse_path does. In a run of spaces only the last one before the delimiter
// is encoded: "a  ?q" gives "a %20" and index 3.
std::size_t parse_opaque_path(std::string& out, std::string_view input) {
  std::size_t i = 0;
  const std::size_t n = input.size();
  while (i < n) {
    std::size_t j = i;
    while (j < n && input[j] != '?' && input[j] != '#' && input[j] != ' ') ++j;
    append_encoded(out, input.substr(i, j - i), EncodeSet::kC0Control);
    if (j == n || input[j] != ' ') return j;
    // A space right before the query or fragment is encoded so that it survives a later
    // removal of that query or fragment.
    const bool before_delimiter = j + 1 < n && (input[j + 1] == '?' || input[j + 1] == '#');
    out.append(before_delimiter ? "%20" : " ");
    i = j + 1;
  }
  return n;
}

}  // namespace mirel::net::detail
