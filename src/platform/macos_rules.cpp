/*
 * Turns the program's own values into what AppKit, WebKit and the bundle format expect: property
 * list text, flipped and scaled coordinates, style bits, action selectors, key characters and
 * store UUIDs. No function keeps state, so calls need no order. Values that reach the property
 * list pass through xml_text, while key_equivalent relies on the key table and utf8 for keys other
 * than single letters and digits.
 */
#include "platform/macos_rules.hpp"

#include <array>
#include <cctype>
#include <cstdlib>

namespace mirel::platform::macos {
namespace {

// Handles code points up to U+FFFF only, in one to three bytes; the callers below stay under that,
// their highest being Page_Down at U+F72D. For F12, U+F70F becomes the bytes EF 9C 8F.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Key names as shortcuts carry them, to the characters AppKit's key equivalents use (the
// function keys are Unicode private-use characters, NSUpArrowFunctionKey = U+F700 and on).
struct NamedKey {
  std::string_view name;
  char32_t key;
};

// Matched by exact, case-sensitive name. The array size has to equal the number of rows: a larger
// one would leave entries with an empty name, and a shortcut with an empty key would then match
// them.
constexpr std::array<NamedKey, 27> kNamedKeys{{
    {"plus", U'+'},        {"minus", U'-'},       {"equal", U'='},        {"comma", U','},
    {"period", U'.'},      {"slash", U'/'},       {"backslash", U'\\'},   {"semicolon", U';'},
    {"apostrophe", U'\''}, {"bracketleft", U'['}, {"bracketright", U']'}, {"grave", U'`'},
    {"space", U' '},       {"Return", U'\r'},     {"Tab", U'\t'},         {"BackSpace", U'\b'},
    {"Escape", U'\x1b'},   {"Delete", 0xF728},    {"Insert", 0xF727},     {"Home", 0xF729},
    {"End", 0xF72B},       {"Page_Up", 0xF72C},   {"Page_Down", 0xF72D},  {"Up", 0xF700},
    {"Down", 0xF701},      {"Left", 0xF702},      {"Right", 0xF703},
}};

constexpr char32_t kF1FunctionKey = 0xF704;

// A value that is present but empty is still added; only an absent one leaves the key out.
void add_option(std::vector<std::pair<std::string, std::string>>& out, const char* key,
                const std::optional<std::string>& value) {
  if (value) out.emplace_back(key, *value);
}

}  // namespace

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Bytes of multi-byte UTF-8 characters are negative where char is signed; compared that way
    // they would fall below 0x20 and be dropped, hence the unsigned copy.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // This break leaves the switch before the append, which is how the character is dropped.
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out += c;
    }
  }
  return out;
}

std::string info_plist(const BundleInfo& info) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  auto entry = [&](std::string_view key, std::string_view value) {
    out += "\t<key>" + std::string(key) + "</key>\n\t<string>" + xml_text(value) + "</string>\n";
  };
  entry("CFBundleDevelopmentRegion", "en");
  entry("CFBundleDisplayName", info.display_name);
  entry("CFBundleExecutable", info.executable);
  if (!info.icon_file.empty()) entry("CFBundleIconFile", info.icon_file);
  entry("CFBundleIdentifier", info.identifier);
  entry("CFBundleInfoDictionaryVersion", "6.0");
  entry("CFBundleName", info.name);
  entry("CFBundlePackageType", "APPL");
  entry("CFBundleShortVersionString", info.version);
  entry("CFBundleVersion", info.version);
  entry("LSMinimumSystemVersion", info.minimum_system_version);
  if (!info.copyright.empty()) entry("NSHumanReadableCopyright", info.copyright);
  if (info.allow_local_networking) {
    out +=
        "\t<key>NSAppTransportSecurity</key>\n\t<dict>\n"
        "\t\t<key>NSAllowsLocalNetworking</key>\n\t\t<true/>\n\t</dict>\n";
  }
  out += "\t<key>NSHighResolutionCapable</key>\n\t<true/>\n";
  // The menu bar is the bundle's own (built in code), so no main nib is named.
  out += "\t<key>NSPrincipalClass</key>\n\t<string>NSApplication</string>\n";
  out += "</dict>\n</plist>\n";
  return out;
}

// Subtracting the height as well moves the origin to the opposite horizontal edge: on a 900-point
// screen, a rectangle 300 high at y 100 goes to y 500, and flipping that gives 100 again.
Rect flip_rect(const Rect& rect, double primary_height) {
  return {{rect.position.x, primary_height - rect.position.y - rect.size.height}, rect.size};
}

Position flip_point(Position point, double primary_height) {
  return {point.x, primary_height - point.y};
}

Rect to_physical(const Rect& points, double scale) {
  return {{points.position.x * scale, points.position.y * scale},
          {points.size.width * scale, points.size.height * scale}};
}

Position frame_origin_for_top_left(Position top_left, double height, double primary_height) {
  return {top_left.x, primary_height - top_left.y - height};
}

// The top edge, y plus height, is what must stay fixed: a frame at y 500, 300 high, shrunk to 200
// moves to y 600, and its top remains at 800.
Rect frame_keeping_top_left(const Rect& frame, Size size) {
  return {{frame.position.x, frame.position.y + frame.size.height - size.height}, size};
}

std::uint64_t window_style_mask(const WindowSpec& spec) {
  // The closable, minimizable and resizable flags count only with decorations; a decorated window
  // that is closable and resizable but not minimizable gets 1 + 2 + 8 = 11.
  if (!spec.decorations) return 0;
  std::uint64_t mask = kStyleTitled;
  if (spec.closable) mask |= kStyleClosable;
  if (spec.minimizable) mask |= kStyleMiniaturizable;
  if (spec.resizable) mask |= kStyleResizable;
  return mask;
}

std::optional<ItemAction> item_action(MenuItemKind kind) {
  using enum MenuItemKind;
  switch (kind) {
    case Hide:
      return ItemAction{"hide:", ActionTarget::Application};
    case HideOthers:
      return ItemAction{"hideOtherApplications:", ActionTarget::Application};
    case ShowAll:
      return ItemAction{"unhideAllApplications:", ActionTarget::Application};
    case BringAllToFront:
      return ItemAction{"arrangeInFront:", ActionTarget::Application};
    case Quit:
      return ItemAction{"terminate:", ActionTarget::Application};
    case CloseWindow:
      return ItemAction{"performClose:"};
    case Undo:
      return ItemAction{"undo:"};
    case Redo:
      return ItemAction{"redo:"};
    case Cut:
      return ItemAction{"cut:"};
    case Copy:
      return ItemAction{"copy:"};
    case Paste:
      return ItemAction{"paste:"};
    case SelectAll:
      return ItemAction{"selectAll:"};
    case Minimize:
      return ItemAction{"performMiniaturize:"};
    case Zoom:
      return ItemAction{"performZoom:"};
    case ToggleFullScreen:
      return ItemAction{"toggleFullScreen:"};
    case Separator:
    case About:
    case Services:
    case Action:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<KeyEquivalent> key_equivalent(const Shortcut& shortcut) {
  KeyEquivalent out;
  const std::string& key = shortcut.key;
  // Letters are lower-cased because AppKit reads an upper-case key equivalent as including Shift,
  // which must come from the modifiers alone. The unsigned char casts matter: the ctype functions
  // are undefined for negative values other than EOF. A lone "F" is taken here, as the letter.
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    out.key = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
  } else if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' &&
             std::isdigit(static_cast<unsigned char>(key[1])) && key[1] != '0' &&
             (key.size() == 2 || std::isdigit(static_cast<unsigned char>(key[2])))) {
    // The key is now "F" with one or two digits and no leading zero, so atoi cannot overflow. F12
    // gives n = 12 and U+F704 + 11 = U+F70F; F25 to F99 are turned away.
    const int n = std::atoi(key.c_str() + 1);
    if (n < 1 || n > 24) return std::nullopt;
    out.key = utf8(kF1FunctionKey + static_cast<char32_t>(n - 1));
  } else {
    const NamedKey* found = nullptr;
    for (const auto& named : kNamedKeys) {
      if (named.name == key) found = &named;
    }
    if (!found) return std::nullopt;
    out.key = utf8(found->key);
  }
  const unsigned m = shortcut.modifiers;
  // Command is both the primary modifier and the logo key ("Cmd", "Super") here.
  if (m & (kPrimary | kSuper)) out.modifiers |= kModCommand;
  if (m & kShift) out.modifiers |= kModShift;
  if (m & kAlt) out.modifiers |= kModOption;
  if (m & kControl) out.modifiers |= kModControl;
  return out;
}

std::vector<std::pair<std::string, std::string>> about_panel_options(const AboutMetadata& about) {
  std::vector<std::pair<std::string, std::string>> out;
  add_option(out, "ApplicationName", about.name);
  add_option(out, "ApplicationVersion", about.version);
  add_option(out, "Version", about.short_version);
  add_option(out, "Copyright", about.copyright);
  add_option(out, "Credits", about.credits);
  return out;
}

// Changing the constants, the arithmetic or the output byte order would give existing names new
// UUIDs, and their stored data would no longer be found.
std::array<unsigned char, 16> data_store_uuid(std::string_view name) {
  // FNV-1a, 128 bits (offset basis and prime as published), in 32-bit limbs, least significant
  // first: ISO C++ has no 128-bit integer.
  std::array<std::uint64_t, 4> hash = {0x6295c58d, 0x62b82175, 0x07bb0142, 0x6c62272e};
  constexpr std::array<std::uint64_t, 4> kPrime = {0x13b, 0, 0x1000000, 0};
  for (const char c : name) {
    hash[0] ^= static_cast<unsigned char>(c);
    std::array<std::uint64_t, 4> product{};
    for (std::size_t i = 0; i < 4; ++i) {
      std::uint64_t carry = 0;
      // Schoolbook multiplication; stopping at i + j < 4 discards everything above bit 127, which
      // is the reduction modulo 2^128.
      for (std::size_t j = 0; i + j < 4; ++j) {
        // Cannot overflow: with every operand below 2^32, the largest sum is (2^32 - 1)^2 + 2 *
        // (2^32 - 1) = 2^64 - 1.
        const std::uint64_t t = product[i + j] + hash[i] * kPrime[j] + carry;
        product[i + j] = t & 0xffffffff;
        carry = t >> 32;
      }
    }
    hash = product;
  }
  std::array<unsigned char, 16> out{};
  for (std::size_t i = 0; i < 16; ++i) {
    // Written most significant byte first: byte 0 is the top of hash[3], and byte 5 is hash[2] >>
    // 16, cut to its low eight bits by the cast.
    const std::uint64_t limb = hash[3 - i / 4];
    out[i] = static_cast<unsigned char>(limb >> (24 - 8 * (i % 4)));
  }
  out[6] = static_cast<unsigned char>((out[6] & 0x0f) | 0x80);  // version 8
  out[8] = static_cast<unsigned char>((out[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return out;
}

bool is_app_bundle_name(const std::filesystem::path& folder) {
  // "Mirel.app/" names the same folder as "Mirel.app".
  std::filesystem::path name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();
  const std::string& text = name.native();
  // The length test turns away a folder called just ".app"; the comparison is case-sensitive, so
  // "Mirel.APP" does not count.
  return text.size() > 4 && text.ends_with(".app");
}

}  // namespace mirel::platform::macos
