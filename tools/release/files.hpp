// File helpers of the release tool: whole small files in, files out written atomically (a
// temporary file beside the target, then a rename), and a progress line for long jobs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace mirel::release {

// The whole of a file no larger than `max_bytes` (key, signature and manifest files).
Result<std::string> read_small_file(const std::filesystem::path& path,
                                    std::uint64_t max_bytes = 1 << 20);

enum class Overwrite { no, yes };

// Writes `content` to a new temporary file in the target's folder with `mode`, flushes it to
// disk and renames it over `path`. With Overwrite::no an existing `path` is an error (checked
// again at the rename: the link-then-unlink form, so a file that appears meanwhile is kept).
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                               mode_t mode, Overwrite overwrite);

// A temporary file beside `path` that becomes `path` on commit() and is removed otherwise.
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::filesystem::path& path, mode_t mode);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  int fd() const { return fd_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  Result<void> write(std::string_view bytes);
  Result<void> commit(Overwrite overwrite);  // fsync, close, rename

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

// "path: reason" with the system's text for errno.
std::string system_error(const std::filesystem::path& path, int error_number);

// A progress line on standard error, redrawn as a job advances; silent unless standard error is a
// terminal and the job is large (64 MiB or more).
class Progress {
 public:
  Progress(std::string label, std::uint64_t total);
  ~Progress();
  void advance(std::uint64_t bytes);

 private:
  std::string label_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  int shown_percent_ = -1;
  bool active_;
};

}  // namespace mirel::release
