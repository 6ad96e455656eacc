// Making an update delta: the new application folder described against the previous one, in the
// format the shell's updater applies (see update/delta.hpp). Unchanged files are named only,
// changed files are carried as zstd patches against the previous file at the same path when that
// is smaller, new files whole. The delta depends on nothing but the two folders' contents and
// modes (no times, owners or compression threads), so the same folders give the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace mirel::release {

struct DeltaSummary {
  std::uint64_t entries = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t whole = 0;
  std::uint64_t patched = 0;
  std::uint64_t delta_bytes = 0;
};

// The delta's bytes. Refuses folders that are not Mirel application folders, and a new folder
// the shell would refuse for its size or entry count.
Result<std::string> make_delta(const std::filesystem::path& old_folder,
                               const std::filesystem::path& new_folder,
                               DeltaSummary* summary = nullptr);

// make_delta() written atomically to `output` (replacing an existing file only with
// `overwrite`).
Result<DeltaSummary> write_delta(const std::filesystem::path& old_folder,
                                 const std::filesystem::path& new_folder,
                                 const std::filesystem::path& output, bool overwrite);

}  // namespace mirel::release
