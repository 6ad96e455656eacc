#include "update/swap_helper.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <expected>
#include <filesystem>

#include "update/archive.hpp"
#include "update/check.hpp"
#include "update/fs_ops.hpp"
#include "update/swap_helper_rules.hpp"
#include "update/work_folders.hpp"

namespace mirel::update {
namespace {

using fs::UniqueFd;

UpdateError refused(std::string_view why) {
  return errors::io(std::string(why));
}

bool normal_absolute(const std::string& text) {
  if (text.empty() || text.front() != '/' || text.size() >= PATH_MAX) return false;
  if (text.size() > 1 && text.back() == '/') return false;
  const std::filesystem::path path(text);
  return path.lexically_normal().native() == text;
}

struct Budget {
  std::uint64_t entries;
  std::uint64_t bytes;
  unsigned depth;
};

// The mode a copied entry gets: its permission bits without set-user-id, set-group-id, sticky,
// or write permission for group and others.
mode_t installed_mode(mode_t mode) {
  return mode & 0755;
}

// Copies `size` bytes from `in` to `out`, both at their start. copy_file_range does it inside
// the kernel, but not across file systems on every kernel (EXDEV), nor on some file systems:
// then read and write. Fails with the error number.
std::expected<void, int> copy_bytes(int in, int out, off_t size) {
  off_t left = size;
#if !defined(__APPLE__)
  // Darwin has no copy_file_range: there the read and write below copy everything.
  while (left > 0) {
    const ssize_t n =
        ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(left), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
      break;
    }
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);  // the file shrank while it was copied
    left -= n;
  }
#endif
  // Both offsets moved by what copy_file_range copied; read and write go on from there.
  std::array<char, 1 << 16> buffer{};
  while (left > 0) {
    const ssize_t n =
        ::read(in, buffer.data(), static_cast<std::size_t>(std::min<off_t>(left, buffer.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) return std::unexpected(EIO);
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(errno);
      done += w;
    }
    left -= n;
  }
  return {};
}

UpdateResult<void> copy_file(int src_dir, int dst_dir, const char* name, unsigned uid,
                             Budget& budget) {
  UniqueFd in(::openat(src_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in) return fail_with(fs::os_error(fmt::format("cannot open {}", name), errno));
  struct stat st {};
  // The descriptor's own status is what counts: the name may have changed since it was listed.
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) {
    return fail_with(refused(fmt::format("{} is not a regular file of the caller", name)));
  }
  if (static_cast<std::uint64_t>(st.st_size) > budget.bytes) {
    return fail_with(refused("the staged bundle is too large"));
  }
  budget.bytes -= static_cast<std::uint64_t>(st.st_size);
  UniqueFd out(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail_with(fs::os_error(fmt::format("cannot create {}", name), errno));
  if (auto copied = copy_bytes(in.get(), out.get(), st.st_size); !copied) {
    return fail_with(fs::os_error(fmt::format("cannot copy {}", name), copied.error()));
  }
#if defined(__APPLE__)
  const timespec times[2] = {{0, UTIME_NOW}, st.st_mtimespec};
#else
  const timespec times[2] = {{0, UTIME_NOW}, st.st_mtim};
#endif
  if (::fchmod(out.get(), installed_mode(st.st_mode)) != 0 || ::futimens(out.get(), times) != 0) {
    return fail_with(fs::os_error(fmt::format("cannot set the mode of {}", name), errno));
  }
  return {};
}

UpdateResult<void> copy_tree(int src, int dst, unsigned uid, Budget& budget, unsigned depth) {
  if (depth > budget.depth) return fail_with(refused("the staged bundle nests too deep"));
  DIR* dir = ::fdopendir(::dup(src));
  if (dir == nullptr) return fail_with(fs::os_error("cannot read the staged bundle", errno));
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (budget.entries-- == 0)
      return fail_with(refused("the staged bundle holds too many entries"));
    struct stat st {};
    if (::fstatat(src, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail_with(fs::os_error(fmt::format("cannot read {}", name), errno));
    }
    if (st.st_uid != uid)
      return fail_with(refused(fmt::format("{} is not owned by the caller", name)));
    if (S_ISREG(st.st_mode)) {
      if (auto copied = copy_file(src, dst, entry->d_name, uid, budget); !copied) return copied;
    } else if (S_ISDIR(st.st_mode)) {
      auto from = fs::open_dir_at(src, entry->d_name);
      if (!from) return std::unexpected(from.error());
      struct stat opened {};
      if (::fstat(from->get(), &opened) != 0 || opened.st_uid != uid) {
        return fail_with(refused(fmt::format("{} is not owned by the caller", name)));
      }
      if (::mkdirat(dst, entry->d_name, 0700) != 0) {
        return fail_with(fs::os_error(fmt::format("cannot create {}", name), errno));
      }
      auto to = fs::open_dir_at(dst, entry->d_name);
      if (!to) return std::unexpected(to.error());
      if (auto copied = copy_tree(from->get(), to->get(), uid, budget, depth + 1); !copied) {
        return copied;
      }
      if (::fchmod(to->get(), installed_mode(opened.st_mode)) != 0) {
        return fail_with(fs::os_error(fmt::format("cannot set the mode of {}", name), errno));
      }
    } else if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      const ssize_t n = ::readlinkat(src, entry->d_name, target, sizeof target - 1);
      if (n < 0) return fail_with(fs::os_error(fmt::format("cannot read {}", name), errno));
      target[n] = '\0';
      if (::symlinkat(target, dst, entry->d_name) != 0) {
        return fail_with(fs::os_error(fmt::format("cannot create {}", name), errno));
      }
    } else {
      return fail_with(refused(fmt::format("{} is a device file, FIFO or socket", name)));
    }
  }
  return {};
}

// Opens the folder `path` from "/" one component at a time, refusing any symbolic link.
UpdateResult<UniqueFd> open_without_links(const std::filesystem::path& path) {
  UniqueFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const auto& part : path.relative_path()) {
    auto next = fs::open_dir_at(current.get(), part.native());
    if (!next)
      return fail_with(refused(fmt::format("{}: {}", path.native(), next.error().message)));
    current = std::move(*next);
  }
  return current;
}

}  // namespace

UpdateResult<SwapRequest> parse_swap_arguments(const std::vector<std::string>& args,
                                               const char* pkexec_uid) {
  if (args.size() != 2) return fail_with(refused("usage: mirel-swap-helper <staging> <location>"));
  for (const auto& arg : args) {
    if (!normal_absolute(arg)) return fail_with(refused("paths must be absolute and normal"));
  }
  if (args[1] == "/") return fail_with(refused("the install location cannot be /"));
  SwapRequest request{args[0], args[1]};
  if (pkexec_uid != nullptr) {
    const std::string_view text = pkexec_uid;
    unsigned uid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return fail_with(refused("PKEXEC_UID is not a user id"));
    }
    request.caller_uid = uid;
    request.caller_known = true;
  } else if (::geteuid() != 0) {
    request.caller_uid = ::geteuid();
    request.caller_known = true;
  }
  return request;
}

UpdateResult<std::string> helper_folder() {
  // The same notion of the running executable as the shell's (check.hpp), so that the folder the
  // shell names and the one the helper serves are found alike.
  auto executable = running_executable_path();
  if (!executable) return std::unexpected(executable.error());
  return application_folder_of(*executable, kHostRules);
}

UpdateResult<void> run_swap(const SwapRequest& request) {
  // Only the application the helper belongs to is ever replaced.
  if (request.location != request.own_folder) {
    return fail_with(refused(fmt::format("{} is not the folder of this helper ({})",
                                         request.location, request.own_folder)));
  }
  const std::filesystem::path location(request.location);
  auto parent = open_without_links(location.parent_path());
  if (!parent) return std::unexpected(parent.error());
  const uid_t owner = ::geteuid();  // root, when run through pkexec
  struct stat st {};
  if (::fstat(parent->get(), &st) != 0)
    return fail_with(fs::os_error("cannot read the parent", errno));
  if (others_may_change_parent(st, owner, request.rules)) {
    return fail_with(refused("other users may change the install location's folder"));
  }
  const std::string name = location.filename().native();
  auto installed = fs::open_dir_at(parent->get(), name);
  if (!installed) return std::unexpected(installed.error());
  struct stat installed_st {};
  if (::fstat(installed->get(), &installed_st) != 0)
    return fail_with(fs::os_error("cannot read the install location", errno));
  if (installed_st.st_uid != owner || (installed_st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail_with(refused("other users may change the install location"));
  }
  if (!is_application_folder(installed->get(), name, owner, request.rules)) {
    return fail_with(errors::not_an_app_folder(request.location));
  }

  auto staging = fs::open_dir(request.staging);
  if (!staging) return std::unexpected(staging.error());
  struct stat staging_st {};
  if (::fstat(staging->get(), &staging_st) != 0)
    return fail_with(fs::os_error("cannot read the staging folder", errno));
  const unsigned uid = request.caller_known ? request.caller_uid : staging_st.st_uid;
  if (staging_st.st_uid != uid || (!request.caller_known && uid == 0)) {
    return fail_with(refused("the staging folder is not owned by the caller"));
  }
  if (!is_staged_application(staging->get(), request.rules)) {
    return fail_with(errors::archive_not_an_app_folder());
  }

  // What a helper that was killed left here goes first (root's own marked work folders).
  (void)remove_abandoned_work_folders(parent->get());
  auto work = fs::make_work_dir(parent->get(), kWorkPrefix);
  if (!work) return std::unexpected(work.error());
  auto copied = [&]() -> UpdateResult<void> {
    if (auto marked = mark_work_folder(parent->get(), *work); !marked) return marked;
    auto to = fs::open_dir_at(parent->get(), *work);
    if (!to) return std::unexpected(to.error());
    const ExtractLimits limits = default_extract_limits();
    Budget budget{limits.max_entries, limits.max_unpacked_bytes, limits.max_depth};
    if (auto done = copy_tree(staging->get(), to->get(), uid, budget, 0); !done) return done;
    if (::fchmod(to->get(), installed_mode(installed_st.st_mode)) != 0) {
      return fail_with(fs::os_error("cannot set the mode of the new bundle", errno));
    }
    if (auto unmarked = unmark_work_folder(parent->get(), *work); !unmarked) return unmarked;
    if (auto swapped = fs::exchange_at(parent->get(), *work, name); !swapped) return swapped;
    (void)mark_work_folder(parent->get(), *work);  // now the previous bundle, removed below
    return {};
  }();
  // After a successful exchange the work folder holds the previous bundle.
  (void)fs::remove_tree_at(parent->get(), *work);
  if (!copied) return copied;
  ::utimensat(parent->get(), name.c_str(), nullptr, 0);
  return {};
}

}  // namespace mirel::update
