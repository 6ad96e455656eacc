// Builds tar.gz archives byte by byte for the unpacking tests: well-formed ustar, pax and GNU
// long-name entries, and the hostile shapes no well-behaved packer writes.
#pragma once

#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace mirel::update::testing {

// Appends 512-byte headers and padded data to one growing buffer, in call order. The shorthand
// methods end in entry(), which writes one header and its data, so an extended header lands
// directly before the entry it describes. Calls chain because each returns the builder. tar() and
// gzip() work on a copy with the end marker added, so more entries can follow, and edits made
// through raw() show up in later output.
class TarBuilder {
 public:
  TarBuilder& file(const std::string& path, const std::string& data, unsigned mode = 0644) {
    return entry(path, '0', mode, data, "");
  }
  TarBuilder& dir(const std::string& path, unsigned mode = 0755) {
    return entry(path, '5', mode, "", "");
  }
  TarBuilder& symlink(const std::string& path, const std::string& target) {
    return entry(path, '2', 0777, "", target);
  }
  TarBuilder& hardlink(const std::string& path, const std::string& target) {
    return entry(path, '1', 0644, "", target);
  }
  TarBuilder& special(const std::string& path, char type) {
    return entry(path, type, 0644, "", "");
  }

  // A pax extended header carrying the path (and link path), then the entry.
  TarBuilder& pax(const std::string& path, char type, const std::string& data,
                  const std::string& link = "") {
    // Readers take the full path from these records; the entry below carries at most 99 characters
    // of it.
    std::string records = record("path", path);
    if (!link.empty()) records += record("linkpath", link);
    entry("PaxHeader/x", 'x', 0644, records, "");
    return entry(path.substr(0, 99), type, 0755, data, link.substr(0, 99));
  }
  // A GNU long-name header ('L'), then the entry.
  TarBuilder& gnu_long(const std::string& path, const std::string& data) {
    // Adding '\0' puts the terminator into the data, so a 200-character path is stored with size
    // 201.
    entry("././@LongLink", 'L', 0644, path + '\0', "");
    return entry(path.substr(0, 99), '0', 0644, data, "");
  }

  TarBuilder& entry(const std::string& path, char type, unsigned mode, const std::string& data,
                    const std::string& link) {
    char h[512] = {};
    // Cut at 100 bytes; a name that fills the field has no terminator, which ustar permits.
    std::memcpy(h, path.data(), std::min<std::size_t>(path.size(), 100));
    std::snprintf(h + 100, 8, "%07o", mode);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(data.size()));
    std::snprintf(h + 136, 12, "%011o", 1700000000u);
    h[156] = type;
    std::memcpy(h + 157, link.data(), std::min<std::size_t>(link.size(), 100));
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    // The checksum is defined with its own field read as eight spaces, so this must come before
    // the sum. Afterwards six digits and a NUL overwrite seven of them and the last space stays.
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    bytes_.append(h, 512);
    bytes_ += data;
    // Pads to a full block: 700 bytes get 324 zeros. The outer % 512 keeps a multiple of 512, or
    // empty data, from gaining a block.
    bytes_.append((512 - data.size() % 512) % 512, '\0');
    return *this;
  }

  // Two zero blocks mark the end of a tar archive.
  std::string tar() const { return bytes_ + std::string(1024, '\0'); }
  std::string& raw() { return bytes_; }

  std::vector<unsigned char> gzip() const { return gzip_bytes(tar()); }

  static std::vector<unsigned char> gzip_bytes(const std::string& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<unsigned char> out(libdeflate_gzip_compress_bound(c, data.size()));
    out.resize(libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
  }

 private:
  static std::string record(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    // The length counts its own digits, so it is searched upwards. For path=ab the body is 9
    // bytes: 10 fails because 2 + 9 is 11, then 11 fits.
    std::size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) ++length;
    return std::to_string(length) + body;
  }

  std::string bytes_;
};

}  // namespace mirel::update::testing
