/*
 * Builds lists of awkward addresses by gluing together random picks from tables of schemes, hosts,
 * ports and other parts, then often damaging the result. odd_urls() hands one random generator to
 * the builders and to disturb(), so the draws come from a single sequence. Adding, removing or
 * reordering a draw, or changing the size of a table, therefore changes the addresses that follow
 * for the same seed. Repeated entries in a table are weights: they make that choice more likely.
 */
#include "support/odd_urls.hpp"

#include <array>
#include <string_view>

namespace mirel::test_support {
namespace {

// splitmix64: small, fast, and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state moves on before it is mixed, so a seed of 0 does not give a run of zeros. The sums
    // and products are unsigned and wrap at 64 bits by definition, which keeps the sequence the
    // same on all platforms.
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be 0, as the remainder would divide by it. The remainder is taken
  // in 64 bits before narrowing, so the width of size_t does not change the draw.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <std::size_t N>
  std::string_view pick(const std::array<std::string_view, N>& items) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 24> kSchemes = {
    "http", "https",  "HTTP",  "hTtPs",  "ws",  "wss",         "ftp",     "file",
    "FILE", "bridge", "ipc",   "Bridge", "IPC", "foo",         "a+b-c.d", "javascript",
    "data", "blob",   "about", "mailto", "sc",  "non-special", "1x",      ""};

constexpr std::array<std::string_view, 10> kSeparators = {"://",   "://",  "://",  ":/",   ":",
                                                          ":\\\\", ":/\\", ":///", ":\\/", "://\t"};

// Each entry that is not empty brings its own closing @, so the empty ones add no userinfo. In
// "a@b@" the last @ is the one that ends it.
constexpr std::array<std::string_view, 14> kUserinfo = {"",
                                                        "",
                                                        "",
                                                        "",
                                                        "user@",
                                                        "user:pass@",
                                                        "u%40:p@",
                                                        ":@",
                                                        "@",
                                                        "a@b@",
                                                        "\u00fc:\u00df@",
                                                        "%zz@",
                                                        "us er:p\tw@",
                                                        "u:p:q@"};

// Several entries change shape when decoded: "ex%2emple" becomes "ex.mple" and gains a label, and
// the U+3002 between a and b counts as a dot in IDNA.
constexpr std::array<std::string_view, 40> kDomains = {
    "example.com",
    "EXAMPLE.Com",
    "xn--",
    "xn--a",
    "xn--nxasmq6b",
    "xn--abc-",
    "a.xn--.b",
    "XN--",
    "xn--.example",
    "b\u00fccher.de",
    "B\u00dcCHER.de",
    "\uff25\uff38\uff21\uff2d\uff30\uff2c\uff25.com",
    "ex%41mple.com",
    "ex%2emple",
    "%F0%9F%92%A9.com",
    "a..b",
    ".",
    "..",
    "a.",
    "localhost",
    "exa mple",
    "exa<mple",
    "\u00df.de",
    "fa\u00df.de",
    "\u200d.com",
    "xn--zca.de",
    "a\u3002b",
    "%00",
    "a%00b",
    "soft\u00adhyphen.com",
    "x.y.z.w",
    "host",
    "notes.example",
    "-lead.com",
    "trail-.com",
    "xn--ls8h.la",
    "%e2%80%8d.com",
    "a.b.c.d.e.f.g.h",
    "\u0661.example",
    "0--.com"};

constexpr std::array<std::string_view, 28> kIpv4 = {"127.0.0.1",
                                                    "0x7f.1",
                                                    "0177.0.0.1",
                                                    "2130706433",
                                                    "127.1",
                                                    "256.0.0.1",
                                                    "1.2.3.4.5",
                                                    "1.2.3.09",
                                                    "0x",
                                                    "4294967296",
                                                    "1.2.3.4.",
                                                    "\uff10x7f.0.0.1",
                                                    "09.1",
                                                    "1.0x100.1.1",
                                                    "0",
                                                    "0.0.0.0",
                                                    "255.255.255.255",
                                                    "0xffffffff",
                                                    "1.2.3",
                                                    "1.2",
                                                    "0x1.0x2.0x3.0x4",
                                                    "00000000000000000001",
                                                    "1..2",
                                                    "1.2.3.4..",
                                                    "0x100000000",
                                                    "a.1.2.3",
                                                    "1.2.3.a",
                                                    "%31.2.3.4"};

constexpr std::array<std::string_view, 24> kIpv6 = {"[::1]",
                                                    "[::ffff:127.0.0.1]",
                                                    "[0:0:0:0:0:0:0:1]",
                                                    "[1:2:3:4:5:6:7:8]",
                                                    "[::]",
                                                    "[1::2::3]",
                                                    "[::1.2.3]",
                                                    "[FFFF::]",
                                                    "[::1%25eth0]",
                                                    "[1:2:3:4:5:6:7:8:9]",
                                                    "[::127.0.0.1]",
                                                    "[0::0:a:b]",
                                                    "[1:0:0:2::3:0]",
                                                    "[::1",
                                                    "[:1]",
                                                    "[1:2:3:4:5:6:7::]",
                                                    "[::1.2.3.4.5]",
                                                    "[::01.2.3.4]",
                                                    "[::1.2.3.256]",
                                                    "[AbCd::eF]",
                                                    "[0:0::0:0:8]",
                                                    "[2001:db8::1]",
                                                    "[::ffff:1.2.3.4]",
                                                    "[1:2:3:4:5:6:1.2.3.4]"};

// 65535 is the largest port and 65536 one too many; the last entry also overflows 32 bits, for
// parsers that add up digits before they check.
constexpr std::array<std::string_view, 14> kPorts = {
    "",   "",       "",       "",       ":",   ":80", ":443",
    ":0", ":65535", ":65536", ":08080", ":8a", ":-1", ":99999999999"};

// Dot segments appear plain and as %2e. Removing the dot from "/.//" leaves "//", which must not
// be read as the start of a host.
constexpr std::array<std::string_view, 22> kPaths = {
    "",         "",       "/",       "/a/b",   "/%2e/", "/./",  "/../x", "/a/../..",
    "/%2E%2e/", "\\a\\b", "/\u00fc", "/a b",   "/a\tb", "/%zz", "//x",   "/.//",
    "/c:/x",    "/C|/",   "/a%2fb",  "/{}|^`", "/.",    "/a/."};

constexpr std::array<std::string_view, 8> kQueries = {"",     "",        "",        "?",
                                                      "?a=b", "?\u00fc", "? '\"<>", "?%"};

constexpr std::array<std::string_view, 6> kFragments = {"", "", "", "#", "#f\u00fc", "# `<>"};

// These follow the scheme and a bare colon, yet not all stay opaque: "//" opens a host, and with a
// special scheme and no base "http:a:b@c" has the host c.
constexpr std::array<std::string_view, 12> kOpaque = {
    "alert(1)", "text/html,<p>", "//", "",   "a:b@c",  "\\\\x\\y",
    "%",        " x ",           "?q", "#f", "/..//p", "C:/x"};

// Of the ten equally likely draws, three give IPv4, two IPv6, one no host, one a joined pair and
// three a single domain.
std::string host(Random& random) {
  switch (random.below(10)) {
    case 0:
    case 1:
    case 2:
      return std::string(random.pick(kIpv4));
    case 3:
    case 4:
      return std::string(random.pick(kIpv6));
    case 5:
      return std::string();
    case 6: {  // two domain labels joined
      // Drawn in its own statement: two draws in one expression could run in either order, and the
      // list would depend on the compiler.
      std::string h(random.pick(kDomains));
      return h + "." + std::string(random.pick(kDomains));
    }
    default:
      return std::string(random.pick(kDomains));
  }
}

// Case flips, percent-escapes, tabs and line breaks, C0 and space padding, backslashes.
void disturb(Random& random, std::string& url) {
  if (url.empty()) return;
  // Zero to three edits, each on the result of the one before, so the position is drawn afresh
  // from the current size.
  const std::size_t edits = random.below(4);
  for (std::size_t i = 0; i < edits; ++i) {
    const std::size_t at = random.below(url.size());
    const auto c = static_cast<unsigned char>(url[at]);
    if ((c & 0xc0) == 0x80) continue;  // inside a UTF-8 sequence: keep the text valid
    switch (random.below(7)) {
      case 0:
        // Both tests use c as read before the edit, so a letter turned to upper case is not turned
        // back: 'a' (97) becomes 'A' (65) and stays.
        if (c >= 'a' && c <= 'z') url[at] = static_cast<char>(c - 32);
        if (c >= 'A' && c <= 'Z') url[at] = static_cast<char>(c + 32);
        break;
      case 1: {
        if (c >= 0x80) break;  // keep the text valid UTF-8
        static constexpr char kHex[] = "0123456789ABCDEF";
        const std::string escaped = {'%', kHex[c >> 4], kHex[c & 15]};
        url.replace(at, 1, escaped);
        break;
      }
      case 2:
        url.insert(at, 1, "\t\n\r"[random.below(3)]);
        break;
      case 3:
        url.insert(0, random.chance(50) ? " " : "\x01");
        url.push_back(random.chance(50) ? ' ' : '\x1f');
        break;
      case 4:
        if (c == '/') url[at] = '\\';
        break;
      case 5:
        // A lone percent sign, unless two hex digits happen to follow: before "ab" it forms %ab.
        url.insert(at, "%");
        break;
      default:
        break;
    }
  }
}

std::string hierarchical(Random& random) {
  std::string url(random.pick(kSchemes));
  url += random.pick(kSeparators);
  url += random.pick(kUserinfo);
  url += host(random);
  url += random.pick(kPorts);
  url += random.pick(kPaths);
  url += random.pick(kQueries);
  url += random.pick(kFragments);
  return url;
}

std::string opaque(Random& random) {
  std::string url(random.pick(kSchemes));
  url += ':';
  url += random.pick(kOpaque);
  url += random.pick(kQueries);
  url += random.pick(kFragments);
  return url;
}

}  // namespace

std::vector<std::string> odd_urls(std::uint64_t seed, std::size_t count) {
  Random random(seed);
  std::vector<std::string> urls;
  urls.reserve(count);
  // Duplicates are kept, and a longer list starts with the shorter one of the same seed.
  while (urls.size() < count) {
    std::string url = random.below(8) == 0 ? opaque(random) : hierarchical(random);
    if (random.chance(60)) disturb(random, url);
    urls.push_back(std::move(url));
  }
  return urls;
}

}  // namespace mirel::test_support
