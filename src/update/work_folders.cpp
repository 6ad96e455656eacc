#include "update/work_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/sysctl.h>

#include <cstring>
#endif

#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <vector>

#include "update/fs_ops.hpp"

namespace mirel::update {
const std::string& boot_id() {
  static const std::string id = [] {
    std::string text;
#if defined(__linux__)
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::getline(in, text);
#elif defined(__APPLE__)
    // A UUID made anew at every boot.
    std::array<char, 64> buffer{};
    std::size_t size = buffer.size();
    if (::sysctlbyname("kern.bootsessionuuid", buffer.data(), &size, nullptr, 0) == 0) {
      text.assign(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
    }
#endif
    return text;
  }();
  return id;
}

namespace {

using fs::UniqueFd;

constexpr std::size_t kMaxMarkBytes = 256;

// The boot id as a name carries it: without its dashes.
const std::string& boot_word() {
  static const std::string word = [] {
    std::string text;
    for (char c : boot_id()) {
      if (c != '-') text.push_back(c);
    }
    return text;
  }();
  return word;
}

constexpr std::size_t kRandomChars = 6;

struct Maker {
  pid_t pid = 0;
  std::string boot;
  bool boot_in_name = false;  // the boot as a name writes it (boot_word)
};

std::optional<pid_t> read_pid(std::string_view text) {
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The mark in a work folder's name: `<prefix><6 random>.<pid>.<boot word>`.
std::optional<Maker> mark_in_name(std::string_view name) {
  if (!name.starts_with(kWorkPrefix) || name.size() < kWorkPrefix.size() + kRandomChars + 2) {
    return std::nullopt;
  }
  std::string_view rest = name.substr(kWorkPrefix.size() + kRandomChars);
  if (rest.front() != '.') return std::nullopt;
  rest.remove_prefix(1);
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto pid = read_pid(rest.substr(0, dot));
  if (!pid) return std::nullopt;
  return Maker{*pid, std::string(rest.substr(dot + 1)), true};
}

// Reads the mark file of an earlier release in the open folder `dir`: a regular file of
// `owner` reading "pid=<pid>\nboot=<boot id>\n".
std::optional<Maker> mark_in_file(int dir, uid_t owner) {
  UniqueFd fd(::openat(dir, std::string(kWorkMark).c_str(),
                       O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner ||
      st.st_size > static_cast<off_t>(kMaxMarkBytes)) {
    return std::nullopt;
  }
  std::array<char, kMaxMarkBytes> buffer{};
  const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kPid = "pid=", kBoot = "\nboot=";
  const auto boot_at = text.find(kBoot);
  if (!text.starts_with(kPid) || boot_at == std::string_view::npos || !text.ends_with('\n')) {
    return std::nullopt;
  }
  auto pid = read_pid(text.substr(kPid.size(), boot_at - kPid.size()));
  if (!pid) return std::nullopt;
  return Maker{
      *pid,
      std::string(text.substr(boot_at + kBoot.size(), text.size() - boot_at - kBoot.size() - 1)),
      false};
}

bool maker_gone(const Maker& maker) {
  if (boot_id().empty()) return false;  // cannot tell: keep it
  if (maker.boot != (maker.boot_in_name ? boot_word() : boot_id())) return true;
  if (maker.pid == ::getpid()) return false;
  return ::kill(maker.pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

UpdateResult<std::string> make_work_folder(int parent_fd, int* error_number) {
  return fs::make_work_dir(parent_fd, kWorkPrefix, fmt::format(".{}.{}", ::getpid(), boot_word()),
                           error_number);
}

std::size_t remove_abandoned_work_folders(int parent_fd) {
  const uid_t owner = ::geteuid();
  std::vector<std::string> names;
  {
    DIR* dir = ::fdopendir(::dup(parent_fd));
    if (dir == nullptr) return 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name.starts_with(kWorkPrefix)) names.emplace_back(name);
    }
    ::closedir(dir);
  }
  std::size_t removed = 0;
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != owner) {
      continue;
    }
    auto maker = mark_in_name(name);
    if (!maker) {
      auto dir = fs::open_dir_at(parent_fd, name);
      if (!dir) continue;
      maker = mark_in_file(dir->get(), owner);
    }
    if (!maker || !maker_gone(*maker)) continue;
    if (fs::remove_tree_at(parent_fd, name)) ++removed;
  }
  return removed;
}

std::size_t remove_abandoned_work_folders_beside(const std::filesystem::path& location) {
  if (!location.has_parent_path()) return 0;
  auto parent = fs::open_dir(location.parent_path());
  if (!parent) return 0;
  return remove_abandoned_work_folders(parent->get());
}

}  // namespace mirel::update
