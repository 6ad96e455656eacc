// Packing an installed application folder into an update archive: gzip around a tar stream
// (ustar, with pax headers only where ustar cannot hold a name), every path under one top
// folder. The archive depends on nothing but what the folder holds: entries sorted by path byte
// order, owner and group 0 without names, modes (read/write/execute bits) kept, and no time of
// the files' own: every entry carries the release's time (SOURCE_DATE_EPOCH, files older than it
// keeping theirs) or, without one, time 0; no time in the gzip header. So the same tree gives the
// same archive byte for byte, however often its files were touched or copied.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "update/bundle_marker.hpp"

namespace mirel::release {

// One entry of a folder being packed.
struct FolderEntry {
  enum class Kind { file, folder, link };
  std::string path;  // relative to the folder, '/'-separated
  Kind kind;
  mode_t mode;  // read, write and execute bits
  std::int64_t mtime;
  std::uint64_t size = 0;
  std::string link_target;
};

// Everything below `folder` (not the folder itself), sorted by path in byte order, so that every
// folder comes before what it holds. Refuses device files, FIFOs and sockets.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// Refuses a folder that is not a Mirel application folder (no regular `.mirel-bundle` at its
// top); `shown` is the path named in the message.
Result<void> check_bundle_folder(const std::filesystem::path& folder,
                                 const std::filesystem::path& shown);

// What the folder's marker names (its `.mirel-bundle`, or a .app bundle's Contents/Info.plist);
// nullopt when it names no identifier and version.
std::optional<update::BundleMarker> read_folder_marker(const std::filesystem::path& folder);

struct BundleOptions {
  std::string top;  // the archive's top folder; empty: the folder's own name
  bool overwrite = false;
  // SOURCE_DATE_EPOCH: entry times are clamped to it; absent, every entry has time 0.
  std::optional<std::int64_t> source_date_epoch;
};

// Reads SOURCE_DATE_EPOCH's text (a whole number of seconds since 1970, as reproducible builds
// define it); a text that is not one is an error, not a reason to fall back to the files' times.
Result<std::int64_t> parse_source_date_epoch(std::string_view text);

struct BundleSummary {
  std::uint64_t entries = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t archive_bytes = 0;
};

// Packs `folder` into `archive` (written atomically). Refuses a folder that is not a Mirel
// application folder (no regular `.mirel-bundle` file at its top), device files, FIFOs and
// sockets, an archive path inside the folder, and a folder the shell's installer would refuse
// for its size or entry count. Hard links are stored as separate files; symbolic links as links,
// their targets as they are.
Result<BundleSummary> bundle_folder(const std::filesystem::path& folder,
                                    const std::filesystem::path& archive,
                                    const BundleOptions& options);

}  // namespace mirel::release
