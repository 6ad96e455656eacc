// Small POSIX file-system helpers of the installation: descriptors that close themselves, work
// folders with random names, recursive removal that never follows a symbolic link, and the atomic
// exchange of two folders. Everything works relative to open directory descriptors so that a path
// is resolved once and no symbolic link planted on the way is followed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "update/error.hpp"

namespace mirel::update::fs {

// Thread-safety: a plain owner; one thread at a time.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1);
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// "<what>: <the system's text for errno>" as an Io error.
UpdateError os_error(std::string_view what, int error_number);

// Opens a directory for *at calls; refuses a symbolic link in the last component.
UpdateResult<UniqueFd> open_dir(const std::filesystem::path& path);
UpdateResult<UniqueFd> open_dir_at(int dir_fd, const std::string& name);

// Creates a new folder `<prefix><6 random letters and digits><suffix>` (mode 0700) inside
// `dir_fd` and returns its name. Fails with the system's error number in `*error_number` when
// given. The installation's work folders are made by update::make_work_folder, which marks them.
UpdateResult<std::string> make_work_dir(int dir_fd, std::string_view prefix,
                                        std::string_view suffix, int* error_number = nullptr);

// Removes `name` inside `dir_fd` and everything below it; a symbolic link is removed, never
// followed. A folder that its owner may not read or write is given the owner's permissions
// first. `name` itself goes last. A missing entry is success.
UpdateResult<void> remove_tree_at(int dir_fd, const std::string& name);

// Swaps the folders `a` and `b` inside `dir_fd` in one step: at every instant each name holds
// one of the two complete folders. Fails with the system's error number in `*error_number`.
UpdateResult<void> exchange_at(int dir_fd, const std::string& a, const std::string& b,
                               int* error_number = nullptr);

// Writes every file and folder below the open folder `dir_fd`, and the folder itself, to the
// disk (fsync), so that a folder put in place by a rename is never found with empty or short
// files after a power loss. A symbolic link is not followed; a FIFO, socket or device is not
// opened. Fails with the first error.
UpdateResult<void> sync_tree(int dir_fd);

// fsync of the open folder `dir_fd`: its entries (a rename inside it) reach the disk.
UpdateResult<void> sync_dir(int dir_fd);

// The file whose presence marks a folder as a Mirel application folder on Linux. The packaging
// step writes it at the top of the folder it packs.
inline constexpr std::string_view kBundleMarker = ".mirel-bundle";

// True when `name` inside `dir_fd` is a regular file (not a link to one).
bool has_regular_file_at(int dir_fd, const std::string& name);

}  // namespace mirel::update::fs
