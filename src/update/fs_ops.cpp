#include "update/fs_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/entropy.hpp"

namespace mirel::update::fs {

// A negative value means no descriptor is held, so nothing is closed for it.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

UpdateError os_error(std::string_view what, int error_number) {
  return errors::io(fmt::format("{}: {}", what, std::strerror(error_number)));
}

UpdateResult<UniqueFd> open_dir(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_with(os_error(fmt::format("cannot open {}", path.native()), errno));
  return UniqueFd(fd);
}

UpdateResult<UniqueFd> open_dir_at(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail_with(os_error(fmt::format("cannot open {}", name), errno));
  return UniqueFd(fd);
}

UpdateResult<std::string> make_work_dir(int dir_fd, std::string_view prefix,
                                        std::string_view suffix, int* error_number) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::byte, 6> random{};
    if (auto filled = fill_random(random); !filled)
      return fail_with(errors::io(filled.error().message));
    std::string name(prefix);
    for (std::byte b : random) name += kAlphabet[static_cast<unsigned>(b) % kAlphabet.size()];
    name += suffix;
    if (::mkdirat(dir_fd, name.c_str(), 0700) == 0) return name;
    if (errno != EEXIST) {
      if (error_number != nullptr) *error_number = errno;
      return fail_with(os_error("cannot create a work folder", errno));
    }
  }
  if (error_number != nullptr) *error_number = EEXIST;
  return fail_with(os_error("cannot create a work folder", EEXIST));
}

namespace {

// Empties the open directory `fd`. The caller then removes the directory itself.
UpdateResult<void> empty_dir(UniqueFd fd) {
  // Entries of a folder without write permission cannot be unlinked; the folder goes anyway.
  ::fchmod(fd.get(), S_IRWXU);
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return fail_with(os_error("cannot read a folder to remove", errno));
  // Released only after fdopendir() succeeded: before that UniqueFd must close the descriptor,
  // afterwards closedir() does, and never both.
  const int dir_fd = fd.release();  // now owned by `dir`
  // Names are gathered first because unlinking entries during a readdir() scan can disturb what it
  // returns.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  UpdateResult<void> result;
  for (const auto& name : names) {
    // Keeps the first error but goes on, removing as much as possible.
    if (auto removed = remove_tree_at(dir_fd, name); !removed && result) result = removed;
  }
  ::closedir(dir);
  return result;
}

}  // namespace

UpdateResult<void> remove_tree_at(int dir_fd, const std::string& name) {
  if (::unlinkat(dir_fd, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) {
    return fail_with(os_error(fmt::format("cannot remove {}", name), errno));
  }
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder without read permission for its owner (a release may hold one): given it, the
  // link itself never (a link is refused by the flag, not followed).
  if (fd < 0 && errno == EACCES &&
      ::fchmodat(dir_fd, name.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
    fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return fail_with(os_error(fmt::format("cannot remove {}", name), errno));
  auto emptied = empty_dir(UniqueFd(fd));
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    return fail_with(os_error(fmt::format("cannot remove {}", name), errno));
  }
  return emptied;
}

UpdateResult<void> exchange_at(int dir_fd, const std::string& a, const std::string& b,
                               int* error_number) {
#if defined(__linux__)
  const int rc = ::renameat2(dir_fd, a.c_str(), dir_fd, b.c_str(), RENAME_EXCHANGE);
#elif defined(__APPLE__)
  const int rc = ::renameatx_np(dir_fd, a.c_str(), dir_fd, b.c_str(), RENAME_SWAP);
#else
#error "no atomic folder exchange on this system"
#endif
  if (rc == 0) return {};
  if (error_number != nullptr) *error_number = errno;
  return fail_with(os_error("cannot exchange the application folders", errno));
}

namespace {

UpdateResult<void> sync_fd(int fd, std::string_view what) {
#if defined(__APPLE__)
  // Darwin's fsync leaves the bytes in the drive's cache; only F_FULLFSYNC asks the drive to write
  // them (fsync then stands in where the file system does not support it).
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // A file system that keeps nothing to write back (EINVAL) has nothing to lose either.
    if (errno == EINVAL || errno == EROFS) return {};
    return fail_with(os_error(fmt::format("cannot write {} to the disk", what), errno));
  }
  return {};
}

// Pass `Start` only asks the kernel to begin writing the files back, all of them at once; pass
// `Wait` then fsyncs each file and folder, which mostly waits for writes already under way. Done
// in one pass, each fsync waited for its own writes (and a journal commit) before the next file's
// began: three times the unpacking's time for a bundle of 4,000 files.
enum class Pass { Start, Wait };

UpdateResult<void> sync_below(int dir_fd, unsigned depth, Pass pass) {
  // Deeper than any bundle the unpacking accepts; a guard against a loop, not a rule.
  if (depth > 1024)
    return fail_with(errors::io("cannot write the new bundle to the disk: too deep"));
  DIR* dir = ::fdopendir(::dup(dir_fd));
  if (dir == nullptr) return fail_with(os_error("cannot read the new bundle", errno));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  ::rewinddir(dir);  // the duplicate shares its position with `dir_fd`, read to its end before
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail_with(os_error(fmt::format("cannot read {}", name), errno));
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    const int flags = S_ISDIR(st.st_mode) ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK;
    UniqueFd fd(::openat(dir_fd, entry->d_name, flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail_with(os_error(fmt::format("cannot open {}", name), errno));
    if (S_ISDIR(st.st_mode)) {
      if (auto synced = sync_below(fd.get(), depth + 1, pass); !synced) return synced;
    } else if (pass == Pass::Start) {
#if defined(__linux__)
      (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
    } else if (auto synced = sync_fd(fd.get(), name); !synced) {
      return synced;
    }
  }
  if (pass == Pass::Start) return {};
  return sync_fd(dir_fd, "a folder of the new bundle");
}

}  // namespace

UpdateResult<void> sync_tree(int dir_fd) {
#if defined(__linux__)
  if (auto started = sync_below(dir_fd, 0, Pass::Start); !started) return started;
#endif
  return sync_below(dir_fd, 0, Pass::Wait);
}

UpdateResult<void> sync_dir(int dir_fd) {
  return sync_fd(dir_fd, "the application's folder");
}

// False for a symbolic link, even one to a regular file, and for any fstatat() failure.
bool has_regular_file_at(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace mirel::update::fs
