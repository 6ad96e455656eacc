// Update deltas: the new application folder described as the installed one plus what changed.
//
// A delta is a zstd stream around a ustar tar stream holding, in this order:
//   `mirel-delta.json`   the file list of the new folder (below)
//   `data/<n>`           the content of entry n of the list, for each entry whose source is
//                        "whole" or "patch", in increasing n (decimal, no leading zeros)
// and nothing else. The file list is a JSON object:
//   {"format": "mirel-delta/1", "bundle": {"identifier": ID, "version": V}, "entries": [ENTRY,
//   ...]}
// "bundle" names what the new folder's marker names (bundle_marker.hpp), so that the marker rule
// can refuse a delta before anything is written; deltas of earlier releases lack it.
// with one ENTRY per file, folder and symbolic link of the new folder except its top, sorted by
// path in byte order (so a folder comes before what it holds), each path once:
//   {"path": "lib/x.so", "type": "file", "mode": 493, "size": 1234,
//    "blake2b": "<BLAKE2b-256 of the content, 64 lowercase hex digits>",
//    "source": "base" | "whole" | "patch"}
//   {"path": "lib", "type": "dir", "mode": 493}
//   {"path": "lib/libx.so", "type": "link", "target": "x.so"}
// "base": the file is unchanged, taken from the same path of the installed folder (a hard link
// to it when its mode is unchanged and the file system allows, else a copy). "whole":
// `data/<n>` is the content. "patch": `data/<n>` is a zstd frame compressed with the installed
// file at the same path as its reference prefix (`zstd --patch-from`). Paths are relative,
// '/'-separated, without empty, "." or ".." components; modes keep the read, write and execute
// bits only.
//
// The delta is outside input even when its signature checked out. Applying it writes only into
// the destination folder, resolving every path one component at a time without following a
// symbolic link, in the installed folder as in the destination; sizes and counts are bounded by
// the archive's limits; each file's content is checked against its size and hash before it is
// written, and the finished folder is checked against the list (type, mode, size, link target).
// A fault leaves the destination partly written; the installed folder is only read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/archive.hpp"
#include "update/bundle_marker.hpp"
#include "update/error.hpp"

namespace mirel::update::delta {

inline constexpr std::string_view kFormat = "mirel-delta/1";
inline constexpr std::string_view kListName = "mirel-delta.json";
inline constexpr std::string_view kDataPrefix = "data/";
inline constexpr std::size_t kHashBytes = 32;  // BLAKE2b-256

// The BLAKE2b-256 of `bytes` as 64 lowercase hex digits. Any thread.
std::string content_hash(std::span<const unsigned char> bytes);

struct ApplySummary {
  std::uint64_t entries = 0;
  std::uint64_t copied = 0;   // files taken unchanged from the installed folder (linked or copied)
  std::uint64_t whole = 0;    // files carried whole
  std::uint64_t patched = 0;  // files rebuilt from a patch
};

// Builds the new folder in the empty folder `dest_fd` from the installed folder `base_fd` and
// the delta. With `expected`, the file list's "bundle" must pass the marker rule before anything
// is written (a list without it is refused). Every failure is an Io error whose text names the
// delta and the faulty entry. Any thread; one call per destination at a time.
UpdateResult<ApplySummary> apply(std::span<const unsigned char> delta, int base_fd, int dest_fd,
                                 const ExtractLimits& limits,
                                 const BundleExpectation* expected = nullptr);

// The file list's "bundle": nullopt when the list has none or it is malformed. Fails as apply()
// does on a delta whose container or list cannot be read. Any thread.
UpdateResult<std::optional<BundleMarker>> read_bundle(std::span<const unsigned char> delta,
                                                      const ExtractLimits& limits);

}  // namespace mirel::update::delta
