/*
 * Picks a content type for an asset from its name and its bytes. A ".svg" name decides at once;
 * otherwise the leading bytes are compared with known signatures, and only when none fits does the
 * file extension decide. Text formats such as CSS, JavaScript and JSON have no signature here, so
 * they depend on the extension table. An unknown extension ends as "application/octet-stream".
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "assets/assets.hpp"

namespace mirel::assets {
namespace {

// The size test comes first, so content shorter than the signature is a plain mismatch and substr
// never gets an offset past the end.
bool starts_with_bytes(std::string_view content, std::string_view magic, std::size_t at = 0) {
  return content.size() >= at + magic.size() && content.substr(at, magic.size()) == magic;
}

// Only the text is upper-cased, so the prefix must already be in capitals. The cast keeps bytes
// above 0x7F from reaching toupper as negative values, which would be undefined behaviour.
bool iequals_prefix(std::string_view text, std::string_view upper_prefix) {
  if (text.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != upper_prefix[i]) return false;
  }
  return true;
}

// The HTML openings of the MIME Sniffing standard: after leading white space, one of these tags
// (any letter case) followed by a space or ">".
bool looks_like_html(std::string_view content) {
  static constexpr std::array<std::string_view, 17> kTags = {"<!DOCTYPE HTML",
                                                             "<HTML",
                                                             "<HEAD",
                                                             "<SCRIPT",
                                                             "<IFRAME",
                                                             "<H1",
                                                             "<DIV",
                                                             "<FONT",
                                                             "<TABLE",
                                                             "<A",
                                                             "<STYLE",
                                                             "<TITLE",
                                                             "<B",
                                                             "<BODY",
                                                             "<BR",
                                                             "<P",
                                                             "<!--"};
  const auto start = content.find_first_not_of(" \t\n\f\r");
  if (start == std::string_view::npos) return false;
  content.remove_prefix(start);
  for (std::string_view tag : kTags) {
    // A tag at the very end of the content has no byte after it to check, so it doesn't count. A
    // failed match moves on to the next tag: "<body>" matches "<B" but is followed by "o", and is
    // then accepted by "<BODY".
    if (!iequals_prefix(content, tag) || content.size() <= tag.size()) continue;
    const char next = content[tag.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

// Content recognised from its leading bytes; empty when nothing is recognised.
std::string_view sniff(std::string_view c) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(c, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(c, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(c, "GIF87a"sv) || starts_with_bytes(c, "GIF89a"sv)) return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold its size, so the format name is looked for at offset 8.
  if (starts_with_bytes(c, "RIFF"sv) && starts_with_bytes(c, "WEBP"sv, 8)) return "image/webp";
  if (starts_with_bytes(c, "RIFF"sv) && starts_with_bytes(c, "WAVE"sv, 8)) return "audio/wav";
  // The sv suffix keeps the zero bytes in the signature; as a plain C string it would end at the
  // first one, be empty and match everything.
  if (starts_with_bytes(c, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  // Must stay ahead of the general "ftyp" test, which would otherwise report AVIF images as
  // video/mp4.
  if (starts_with_bytes(c, "ftypavif"sv, 4)) return "image/avif";
  if (starts_with_bytes(c, "ftyp"sv, 4)) return "video/mp4";
  if (starts_with_bytes(c, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(c, "wOF2"sv)) return "font/woff2";
  if (starts_with_bytes(c, "OTTO"sv)) return "font/otf";
  if (starts_with_bytes(c, "\x00\x01\x00\x00\x00"sv)) return "font/ttf";
  // The literal is split because "a" is a hex digit: written as one, "\x00asm" would start with
  // the single byte 0x0A.
  if (starts_with_bytes(c,
                        "\x00"
                        "asm"sv))
    return "application/wasm";
  if (starts_with_bytes(c, "%PDF-"sv)) return "application/pdf";
  if (starts_with_bytes(c, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with_bytes(c, "\x1f\x8b\x08"sv)) return "application/gzip";
  if (starts_with_bytes(c, "\x1a\x45\xdf\xa3"sv)) return "video/webm";
  if (starts_with_bytes(c, "OggS"sv)) return "audio/ogg";
  if (starts_with_bytes(c, "ID3"sv)) return "audio/mpeg";
  if (looks_like_html(c)) return "text/html";
  if (starts_with_bytes(c, "<?xml"sv)) return "application/xml";
  return {};
}

// Keys are lower case and without the dot, as the lookup expects. The array size must equal the
// number of rows: a larger one leaves empty pairs that a name ending in "." would match, giving an
// empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kExtensions = {{
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

std::string_view by_extension(std::string_view name) {
  const auto slash = name.rfind('/');
  // Cutting the directories off first keeps a dot in a folder name from counting: "/v1.2/readme"
  // has no extension, while "/js/app.min.JS" gives "js".
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(file.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  for (const auto& [extension, type] : kExtensions) {
    if (extension == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace

std::string content_type_for(std::string_view name, std::string_view content) {
  // Checked before the bytes, since an SVG that opens with "<?xml" would be sniffed as
  // application/xml.
  if (name.ends_with(".svg")) return "image/svg+xml";
  const std::string_view sniffed = sniff(content);
  // Recognised bytes outrank the extension, so PNG data stored as "/logo.jpg" is served as
  // image/png.
  if (!sniffed.empty() && sniffed != "text/plain") return std::string(sniffed);
  return std::string(by_extension(name));
}

}  // namespace mirel::assets
