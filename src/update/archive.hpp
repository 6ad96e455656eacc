// Unpacking an update archive (gzip around a tar stream) into a folder. The archive is outside
// input even when its signature checked out, so the unpacking confines every write to the
// destination folder: paths are resolved one component at a time below an open descriptor
// without following symbolic links, hard links must designate a file inside the folder, device
// files, FIFOs and sockets are refused, and the mode keeps only the read, write and execute bits.
// The gzip stream is inflated in one call into one buffer (libdeflate) and the tar headers are
// read from that buffer by libarchive, whose entry data then points into it: no copies, and one
// write per file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/byte_buffer.hpp"
#include "update/bundle_marker.hpp"
#include "update/error.hpp"

namespace mirel::update {

// Bounds that keep a small archive from filling the disk or the memory (build settings
// MIREL_UPDATE_MAX_UNPACKED_BYTES and MIREL_UPDATE_MAX_ENTRIES).
struct ExtractLimits {
  std::uint64_t max_unpacked_bytes;  // the inflated tar stream, and the sum of file sizes
  std::uint64_t max_entries;
  std::uint32_t max_depth = 128;  // path components below the destination
  // The permission bits an entry may keep: the root helper drops write permission for group
  // and others from what it installs.
  std::uint32_t permission_mask = 0777;
};
ExtractLimits default_extract_limits();

struct ExtractSummary {
  std::uint64_t entries = 0;  // entries read, skipped ones included
  std::uint64_t skipped = 0;  // entries with a `..` component, or the top folder itself
  std::uint64_t file_bytes = 0;
};

// Inflates a gzip stream (one or more members) into one buffer. Any thread.
UpdateResult<ByteBuffer> inflate_gzip(std::span<const unsigned char> gzip, std::uint64_t max_bytes);

// Called after each entry has been written (tests stop the process there). Any thread.
using EntryHook = std::function<void(std::uint64_t entry_index)>;

// Unpacks `archive` into the folder `dest_fd`, dropping each path's first component (the
// bundle's top folder, whatever its name). An entry with a `..` component is skipped; any other
// unsafe entry ends the unpacking with an Io error, as do the decoder's and the reader's
// failures (their texts passed through). What was written before a failure stays: the caller
// owns and removes the folder. Any thread; one call per destination at a time.
UpdateResult<ExtractSummary> extract_archive(std::span<const unsigned char> archive, int dest_fd,
                                             const ExtractLimits& limits,
                                             const EntryHook& after_entry = {});

}  // namespace mirel::update

namespace mirel::update {

// The marker an archive's bundle holds, read without unpacking it: `.mirel-bundle` at the top,
// or, with `info_plist`, Contents/Info.plist (a macOS bundle's). nullopt when the archive has
// none, or it names no identifier and version. Fails on an archive that cannot be read. Any
// thread.
UpdateResult<std::optional<BundleMarker>> read_archive_marker(
    std::span<const unsigned char> archive, const ExtractLimits& limits, bool info_plist);

}  // namespace mirel::update
