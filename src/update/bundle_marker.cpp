/*
 * Reads the identifier and version that name a bundle, from a small text marker or a macOS
 * Info.plist, and checks them against an expected update. The parsers work on text already in
 * memory and give nullopt unless both values are present, so callers never see half a marker.
 * read_marker_at() loads the file from an open bundle folder and picks the parser by platform.
 * check_marker() turns such a result, nullopt included, into success or an error.
 */
#include "update/bundle_marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/semver.hpp"
#include "update/check.hpp"
#include "update/fs_ops.hpp"

namespace mirel::update {
namespace {

// A marker is a few lines; an Info.plist a few kilobytes.
constexpr std::size_t kMaxMarkerBytes = 64 * 1024;

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A carriage return is cut only at the end, which takes care of lines that end in CR LF.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The text of the <string> element that follows <key>name</key>, XML entities decoded.
std::optional<std::string> plist_string(std::string_view text, std::string_view name) {
  // This is a plain text search, not an XML parser: the first match counts, and only white space
  // may stand between the key and its string element.
  const std::string key = "<key>" + std::string(name) + "</key>";
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + key.size());
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n' ||
                           rest.front() == '\r')) {
    rest.remove_prefix(1);
  }
  constexpr std::string_view kOpen = "<string>", kClose = "</string>";
  if (!rest.starts_with(kOpen)) return std::nullopt;
  rest.remove_prefix(kOpen.size());
  const std::size_t end = rest.find(kClose);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view raw = rest.substr(0, end);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool known = false;
    for (const auto& [entity, c] : kEntities) {
      if (raw.substr(i).starts_with(entity)) {
        out += c;
        // Moves past the entity, whose last character the loop's own increment takes, so decoded
        // text is not decoded again.
        i += entity.size() - 1;
        known = true;
        break;
      }
    }
    // Numeric character references land here too and make the whole value unreadable.
    if (!known) return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<BundleMarker> parse_marker_text(std::string_view text) {
  BundleMarker marker;
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimmed(text.substr(pos, end - pos));
    pos = end + 1;
    if (!line.empty()) lines.push_back(line);
  }
  // Set by any line with '=', even one with an unknown key, and rules out the one-line form. Of a
  // repeated key the last value stays.
  bool keyed = false;
  for (const std::string_view line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    keyed = true;
    const std::string_view key = trimmed(line.substr(0, eq));
    const std::string_view value = trimmed(line.substr(eq + 1));
    if (key == "identifier") marker.identifier = value;
    if (key == "version") marker.version = value;
  }
  // The one line of earlier releases: "<identifier> <version>".
  if (!keyed && lines.size() == 1) {
    const std::string_view line = lines.front();
    const std::size_t space = line.find_first_of(" \t");
    // "app.demo 1.2.0" splits at index 8 into app.demo and 1.2.0.
    if (space != std::string_view::npos) {
      marker.identifier = line.substr(0, space);
      marker.version = trimmed(line.substr(space + 1));
    }
  }
  if (marker.identifier.empty() || marker.version.empty()) return std::nullopt;
  return marker;
}

// Writes the keyed form that parse_marker_text() reads back; a value must hold no line break,
// which would end it early there.
std::string marker_text(const BundleMarker& marker) {
  return "identifier=" + marker.identifier + "\nversion=" + marker.version + "\n";
}

std::optional<BundleMarker> parse_info_plist(std::string_view text) {
  auto identifier = plist_string(text, "CFBundleIdentifier");
  auto version = plist_string(text, "CFBundleShortVersionString");
  if (!identifier || !version || identifier->empty() || version->empty()) return std::nullopt;
  // A build version, when one can be read, must be the same text as the version: 1.2.0 with build
  // 57 gives nullopt, while 1.2.0 without a build passes.
  if (auto build = plist_string(text, "CFBundleVersion"); build && *build != *version) {
    return std::nullopt;
  }
  return BundleMarker{std::move(*identifier), std::move(*version)};
}

std::string_view marker_path() {
#if defined(__APPLE__)
  return "Contents/Info.plist";
#else
  return fs::kBundleMarker;
#endif
}

std::optional<BundleMarker> read_marker_at(int dir_fd) {
  const std::string path(marker_path());
  // O_NONBLOCK: a FIFO planted in its place must not hold the installation.
  fs::UniqueFd fd(::openat(dir_fd, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // Checked on the open descriptor, so the file examined is the one read below. The size is
  // bounded before the buffer is allocated.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxMarkerBytes) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file before `st_size` bytes means that the file shrank meanwhile; no partial text is
    // parsed.
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
#if defined(__APPLE__)
  return parse_info_plist(text);
#else
  return parse_marker_text(text);
#endif
}

UpdateResult<void> check_marker(const std::optional<BundleMarker>& found,
                                const BundleExpectation& expected, std::string_view where) {
  if (!found) return fail_with(errors::marker_unreadable(where));
  if (found->identifier != expected.identifier) {
    return fail_with(errors::marker_of_another_app(where, found->identifier, expected.identifier));
  }
  auto version = Version::parse(found->version);
  auto announced = Version::parse(expected.version);
  // Compared as parsed versions, not as texts; one that cannot be parsed counts as a mismatch.
  if (!version || !announced || *version != *announced) {
    return fail_with(errors::marker_of_another_version(where, found->version, expected.version));
  }
  auto current = Version::parse(expected.current_version);
  // A current version that cannot be parsed gives the same error as a marker whose version is not
  // on offer.
  if (!current || !offered_version(*version, *current, expected.allow_downgrades)) {
    return fail_with(errors::marker_not_newer(where, found->version, expected.current_version));
  }
  return {};
}

}  // namespace mirel::update
