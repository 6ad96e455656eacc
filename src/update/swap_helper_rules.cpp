/*
 * Works out which folder counts as an application folder and who may write around it, from paths,
 * file status and open descriptors. The path functions never touch the disk, so they cannot tell
 * whether a folder exists. The tests on a folder's content start from the caller's descriptor, so
 * they hold for the folder that was opened even if its path changes meanwhile.
 */
#include "update/swap_helper_rules.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "platform/macos_rules.hpp"
#include "update/fs_ops.hpp"

namespace mirel::update {
namespace {

// A regular file (not a link) at `path` below `dir_fd`, owned by `owner` unless `any_owner`.
bool regular_file_of(int dir_fd, const char* path, uid_t owner, bool any_owner) {
  // O_NONBLOCK keeps a FIFO under that name from stalling the open; fstat then rejects it as not
  // regular.
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (any_owner || st.st_uid == owner);
  ::close(fd);
  return ok;
}

// `Contents/Info.plist` as a regular file, reached without following a link.
bool bundle_plist_of(int dir_fd, uid_t owner, bool any_owner) {
  auto contents = fs::open_dir_at(dir_fd, "Contents");
  return contents && regular_file_of(contents->get(), "Info.plist", owner, any_owner);
}

}  // namespace

UpdateResult<std::string> application_folder_of(const std::filesystem::path& executable,
                                                HelperRules rules) {
  const auto refused = [] {
    return fail_with(errors::io("the helper is not installed in an application folder"));
  };
  // A path ending in a slash has no filename and is refused, as its parent_path would be the
  // folder itself.
  if (!executable.is_absolute() || executable.lexically_normal() != executable ||
      !executable.has_filename()) {
    return refused();
  }
  std::filesystem::path folder = executable.parent_path();
  if (rules == HelperRules::MacOS) {
    if (folder.filename() != "MacOS" || folder.parent_path().filename() != "Contents") {
      return refused();
    }
    // "/Applications/Mirel.app/Contents/MacOS/mirel" gives "/Applications/Mirel.app".
    folder = folder.parent_path().parent_path();
    if (!platform::macos::is_app_bundle_name(folder)) return refused();
  }
  // An executable directly in "/" would make the whole file system the application folder.
  if (folder == folder.root_path()) return refused();
  return folder.native();
}

std::filesystem::path swap_helper_path(const std::filesystem::path& folder, HelperRules rules) {
  if (rules == HelperRules::MacOS) return folder / "Contents" / "MacOS" / kSwapHelperName;
  return folder / kSwapHelperName;
}

bool only_admins_share_write(const struct stat& st, HelperRules rules) {
  // root with group 80 and mode 0775 passes; 0777 fails on the write bit for others.
  return rules == HelperRules::MacOS && st.st_uid == 0 && st.st_gid == kMacAdminGroup &&
         (st.st_mode & S_IWOTH) == 0;
}

bool others_may_change_parent(const struct stat& st, uid_t owner, HelperRules rules) {
  // Sticky counts even without shared write. Past this line only group write is left to judge:
  // 0755 is fine, 0775 needs the administrators' exception.
  if (st.st_uid != owner || (st.st_mode & (S_IWOTH | S_ISVTX)) != 0) return true;
  if ((st.st_mode & S_IWGRP) == 0) return false;
  return !only_admins_share_write(st, rules);
}

bool is_application_folder(int dir_fd, std::string_view name, uid_t owner, HelperRules rules) {
  if (rules == HelperRules::MacOS) {
    return platform::macos::is_app_bundle_name(std::string(name)) &&
           bundle_plist_of(dir_fd, owner, false);
  }
  return regular_file_of(dir_fd, std::string(fs::kBundleMarker).c_str(), owner, false);
}

bool is_staged_application(int dir_fd, HelperRules rules) {
  // The owner is not compared for a staged tree: `true` accepts any, and the 0 is ignored.
  if (rules == HelperRules::MacOS) return bundle_plist_of(dir_fd, 0, true);
  return fs::has_regular_file_at(dir_fd, std::string(fs::kBundleMarker));
}

}  // namespace mirel::update
