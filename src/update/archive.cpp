/*
 * Unpacks a gzip-compressed tar archive below an open folder, and reads a bundle's marker out of
 * such an archive without writing anything. Both start in open_tar(), which inflates the whole
 * stream, and then walk the headers in order. For unpacking, each stored path is split into
 * components and checked, and Writer supplies the parent folder in which the file, folder or link
 * is created. Folder modes that lack an owner permission wait until the last entry, because
 * entries below those folders may still follow.
 */
#include "update/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "update/fs_ops.hpp"

namespace mirel::update {

ExtractLimits default_extract_limits() {
  return {MIREL_UPDATE_MAX_UNPACKED_BYTES, MIREL_UPDATE_MAX_ENTRIES};
}

namespace {

using fs::UniqueFd;

// The texts of refused entries, written in one place.
namespace refusal {
UpdateError through_link(std::string_view path) {
  return errors::io(fmt::format("the update archive writes through a symbolic link: {}", path));
}
UpdateError special_file(std::string_view path) {
  return errors::io(
      fmt::format("the update archive holds a device file, FIFO or socket: {}", path));
}
UpdateError hard_link_outside(std::string_view path) {
  return errors::io(
      fmt::format("the update archive holds a hard link to a path outside the bundle: {}", path));
}
UpdateError replaces_folder(std::string_view path) {
  return errors::io(fmt::format("the update archive replaces a folder with a file: {}", path));
}
UpdateError too_many_entries(std::uint64_t max) {
  return errors::io(fmt::format("the update archive holds more than {} entries", max));
}
UpdateError too_large(std::uint64_t max) {
  return errors::io(fmt::format("the update archive unpacks to more than {} bytes", max));
}
UpdateError too_deep(std::string_view path) {
  return errors::io(fmt::format("the update archive nests too deep: {}", path));
}
UpdateError no_path() {
  return errors::io("the update archive holds an entry without a path");
}
}  // namespace refusal

// An entry path below the destination: the stored path split into components, its first
// component (the bundle's top folder, or "/" or "." when the path starts with one) dropped.
// Empty components and "." after the first one are dropped as well.
struct EntryPath {
  std::vector<std::string> parts;
  // Callers must skip or refuse such a path before using `parts`: O_NOFOLLOW does not stop ".."
  // from climbing out of the destination.
  bool has_parent_ref = false;
};

// "App/Contents/Info.plist" gives {Contents, Info.plist}, "./App/x" and "/App/x" give {App, x},
// and "App/" gives no parts at all, which is how the top folder itself is recognised.
EntryPath split_entry_path(std::string_view stored) {
  EntryPath path;
  bool first = true;
  if (!stored.empty() && stored.front() == '/') first = false;  // "/" was the first component
  std::size_t pos = 0;
  while (pos <= stored.size()) {
    std::size_t end = stored.find('/', pos);
    if (end == std::string_view::npos) end = stored.size();
    const std::string_view part = stored.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (first) {
      first = false;  // dropped, whatever it is
      continue;
    }
    if (part == ".") continue;
    if (part == "..") path.has_parent_ref = true;
    path.parts.emplace_back(part);
  }
  return path;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : "/") + part;
  return text;
}

// Writes entries below the destination. Keeps the chain of open folders of the last entry's
// parent, so entries in archive order (a folder's files together) cost one open per new folder.
class Writer {
 public:
  explicit Writer(int root) : root_(root) {}

  // The folder holding the entry's last component, created as needed (mode 0755).
  UpdateResult<int> parent(const std::vector<std::string>& parts) {
    // `parts` must not be empty, or this would wrap around. The last component is the entry's own
    // name and is not opened.
    const std::size_t want = parts.size() - 1;
    std::size_t keep = 0;
    while (keep < names_.size() && keep < want && names_[keep] == parts[keep]) ++keep;
    // After "a/b/x", the entry "a/c/y" keeps the folder a, drops b and opens c. `names_` and
    // `fds_` must stay the same length, one name for each descriptor.
    names_.resize(keep);
    fds_.resize(keep);
    for (std::size_t i = keep; i < want; ++i) {
      const int at = i == 0 ? root_ : fds_.back().get();
      auto fd = enter(at, parts, i, true);
      if (!fd) return std::unexpected(fd.error());
      names_.push_back(parts[i]);
      fds_.push_back(std::move(*fd));
    }
    // The descriptor still belongs to the cache, so use it only until the next call of parent() or
    // forget().
    return want == 0 ? root_ : fds_.back().get();
  }

  // The existing folder holding the last component of `parts`, without the cache.
  UpdateResult<UniqueFd> lookup_parent(const std::vector<std::string>& parts) {
    // A duplicate, so that the result can own its descriptor while `root_` stays open for the
    // caller.
    UniqueFd current(::dup(root_));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto fd = enter(current.get(), parts, i, false);
      if (!fd) return fd;
      current = std::move(*fd);
    }
    return current;
  }

  // Opens component `i` of `parts` inside `at` as a folder, refusing a symbolic link.
  static UpdateResult<UniqueFd> enter(int at, const std::vector<std::string>& parts, std::size_t i,
                                      bool create) {
    const char* name = parts[i].c_str();
    if (create && ::mkdirat(at, name, 0755) != 0 && errno != EEXIST) {
      return fail_with(fs::os_error(fmt::format("cannot create {}", joined(parts)), errno));
    }
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return UniqueFd(fd);
    // The error number for a link refused by O_NOFOLLOW with O_DIRECTORY differs between systems,
    // so a second look picks the message. It is saved first because fstatat may overwrite errno.
    const int error = errno;
    struct stat st {};
    if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return fail_with(refusal::through_link(joined(parts)));
    }
    return fail_with(fs::os_error(fmt::format("cannot open {}", joined(parts)), error));
  }

  void forget() {
    names_.clear();
    fds_.clear();
  }

 private:
  int root_;
  std::vector<std::string> names_;
  // No later entry takes the place of a folder held here, since make_room() refuses to replace a
  // folder.
  std::vector<UniqueFd> fds_;
};

// The reader's own text; libarchive leaves it unset for some damaged headers.
UpdateError reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return errors::io(text != nullptr ? text : "the update archive's tar stream cannot be read");
}

// Removes a non-folder entry at `name` so a new one can take its place.
UpdateResult<void> make_room(int parent, const std::string& name, std::string_view path) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  // Linux reports a folder as EISDIR, POSIX and macOS as EPERM.
  if (errno == EISDIR || errno == EPERM) return fail_with(refusal::replaces_folder(path));
  return fail_with(fs::os_error(fmt::format("cannot replace {}", path), errno));
}

// Fills the file from the reader's current entry, so it must run before the next header is read. A
// failure leaves the partly written file behind.
UpdateResult<void> write_file(archive* reader, archive_entry* entry, int parent,
                              const std::string& name, const std::string& path, mode_t mask) {
  // O_EXCL makes sure that the file is new: writing into an existing one would also change every
  // other name hard-linked to it. Mode 0600 keeps the content to the owner until the real mode is
  // set.
  int fd =
      ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    if (auto room = make_room(parent, name, path); !room) return room;
    fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return fail_with(fs::os_error(fmt::format("cannot create {}", path), errno));
  UniqueFd file(fd);
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail_with(reader_error(reader));
    const auto* bytes = static_cast<const char*>(block);
    while (size > 0) {
      // Blocks carry their own offset, and gaps between them are left as holes that read as zeros.
      // A short write goes on where it stopped: 4 of 10 bytes written at offset 100 leave 6 for
      // offset 104.
      const ssize_t n = ::pwrite(fd, bytes, size, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail_with(fs::os_error(fmt::format("cannot write {}", path), errno));
      bytes += n;
      size -= static_cast<std::size_t>(n);
      offset += n;
    }
  }
  // A sparse file ends in a hole that no block covers.
  const la_int64_t total = archive_entry_size(entry);
  if (offset < total && ::ftruncate(fd, total) != 0) {
    return fail_with(fs::os_error(fmt::format("cannot write {}", path), errno));
  }
  // Set after the last write, which would itself change the modification time. fchmod is not
  // subject to the umask, so the mode is exactly the entry's bits within `mask`.
  const timespec times[2] = {{0, UTIME_NOW},
                             {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
  if (::fchmod(fd, archive_entry_perm(entry) & mask) != 0 || ::futimens(fd, times) != 0) {
    return fail_with(fs::os_error(fmt::format("cannot set the mode of {}", path), errno));
  }
  return {};
}

// The archive's gzip stream inflated into memory and a tar reader over it. The reader reads the
// buffer in place, so the two are made and kept together (on the heap: the buffer never moves).
struct TarStream {
  ByteBuffer tar;
  // Declared after `tar`, so it is destroyed first and archive_read_free runs while the buffer
  // still exists.
  std::unique_ptr<archive, int (*)(archive*)> reader{nullptr, archive_read_free};
};

// Only the tar format is enabled, so a stream of another kind fails in the reader.
// `max_unpacked_bytes` bounds the inflated stream as a whole, headers and padding included.
UpdateResult<std::unique_ptr<TarStream>> open_tar(std::span<const unsigned char> archive_bytes,
                                                  const ExtractLimits& limits) {
  auto tar = inflate_gzip(archive_bytes, limits.max_unpacked_bytes);
  if (!tar) return std::unexpected(tar.error());
  auto stream = std::make_unique<TarStream>(TarStream{std::move(*tar)});
  stream->reader.reset(archive_read_new());
  if (!stream->reader) return fail_with(errors::io("out of memory for the tar reader"));
  archive_read_support_format_tar(stream->reader.get());
  if (archive_read_open_memory(stream->reader.get(), stream->tar.data(), stream->tar.size()) !=
      ARCHIVE_OK) {
    return fail_with(reader_error(stream->reader.get()));
  }
  return stream;
}

}  // namespace

UpdateResult<ExtractSummary> extract_archive(std::span<const unsigned char> archive_bytes,
                                             int dest_fd, const ExtractLimits& limits,
                                             const EntryHook& after_entry) {
  auto stream = open_tar(archive_bytes, limits);
  if (!stream) return std::unexpected(stream.error());
  archive* const reader = (*stream)->reader.get();

  ExtractSummary summary;
  Writer writer(dest_fd);
  // Folders whose own mode would stop the files below them from being written get it last.
  std::vector<std::pair<std::vector<std::string>, mode_t>> late_modes;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(reader, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail_with(reader_error(reader));
    // Counted before the path is looked at, so skipped entries use up the limit too. With a limit
    // of 3, the fourth header fails.
    if (++summary.entries > limits.max_entries) {
      return fail_with(refusal::too_many_entries(limits.max_entries));
    }
    const char* stored = archive_entry_pathname(entry);
    if (stored == nullptr) return fail_with(refusal::no_path());
    EntryPath path = split_entry_path(stored);
    if (path.parts.empty() || path.has_parent_ref) {
      ++summary.skipped;
      continue;
    }
    if (path.parts.size() > limits.max_depth) return fail_with(refusal::too_deep(stored));
    const std::string& name = path.parts.back();
    const std::string shown = joined(path.parts);
    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);

    if (hardlink == nullptr && type == AE_IFREG) {
      const auto size =
          static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      // This is the size declared in the header. A sparse entry can declare far more than the
      // archive holds, so the limit on the inflated stream does not cover it.
      summary.file_bytes += size;
      // `size` is also tested alone because adding a huge one could wrap the sum round to a small
      // number.
      if (size > limits.max_unpacked_bytes || summary.file_bytes > limits.max_unpacked_bytes) {
        return fail_with(refusal::too_large(limits.max_unpacked_bytes));
      }
    } else if (hardlink == nullptr && type != AE_IFDIR && type != AE_IFLNK) {
      return fail_with(refusal::special_file(stored));
    }

    auto parent = writer.parent(path.parts);
    if (!parent) return std::unexpected(parent.error());

    if (hardlink != nullptr) {
      // The target is stored as an archive path, so it loses the top folder like the entry's own:
      // "App/bin/a" becomes {bin, a}.
      EntryPath target = split_entry_path(hardlink);
      if (target.parts.empty() || target.has_parent_ref) {
        return fail_with(refusal::hard_link_outside(stored));
      }
      // Must not go through parent(): moving the cache to the target's folder could close the
      // descriptor in `*parent`. Nothing is created on the way, so the target has to be unpacked
      // already.
      auto target_parent = writer.lookup_parent(target.parts);
      if (!target_parent) return std::unexpected(target_parent.error());
      const char* target_name = target.parts.back().c_str();
      int rc = ::linkat(target_parent->get(), target_name, *parent, name.c_str(), 0);
      if (rc != 0 && errno == EEXIST) {
        if (auto room = make_room(*parent, name, shown); !room)
          return std::unexpected(room.error());
        rc = ::linkat(target_parent->get(), target_name, *parent, name.c_str(), 0);
      }
      if (rc != 0) return fail_with(fs::os_error(fmt::format("cannot link {}", shown), errno));
    } else if (type == AE_IFDIR) {
      auto dir = Writer::enter(*parent, path.parts, path.parts.size() - 1, true);
      if (!dir) return std::unexpected(dir.error());
      const mode_t mode = archive_entry_perm(entry) & limits.permission_mask;
      // The owner's bits are added for now: 0555 is set as 0755 and noted, and the last loop puts
      // 0555 back.
      if (::fchmod(dir->get(), mode | S_IRWXU) != 0) {
        return fail_with(fs::os_error(fmt::format("cannot set the mode of {}", shown), errno));
      }
      if ((mode & S_IRWXU) != S_IRWXU) late_modes.emplace_back(path.parts, mode);
    } else if (type == AE_IFLNK) {
      const char* link = archive_entry_symlink(entry);
      if (link == nullptr) return fail_with(refusal::no_path());
      // The link text is stored as it is. Later entries cannot pass through the link, because
      // enter() opens each parent folder with O_NOFOLLOW.
      int rc = ::symlinkat(link, *parent, name.c_str());
      if (rc != 0 && errno == EEXIST) {
        if (auto room = make_room(*parent, name, shown); !room)
          return std::unexpected(room.error());
        rc = ::symlinkat(link, *parent, name.c_str());
      }
      if (rc != 0) return fail_with(fs::os_error(fmt::format("cannot link {}", shown), errno));
    } else {
      if (auto written = write_file(reader, entry, *parent, name, shown, limits.permission_mask);
          !written) {
        return std::unexpected(written.error());
      }
    }
    // The index counts skipped entries, but the hook is not called for them: after a skipped top
    // folder the first index is 1.
    if (after_entry) after_entry(summary.entries - 1);
  }
  writer.forget();

  // Goes backwards, so a folder listed after its parent gets its mode before the parent may lose
  // the search permission needed to reach it.
  for (auto it = late_modes.rbegin(); it != late_modes.rend(); ++it) {
    auto parent = writer.lookup_parent(it->first);
    if (!parent) return std::unexpected(parent.error());
    auto dir = Writer::enter(parent->get(), it->first, it->first.size() - 1, false);
    if (!dir) return std::unexpected(dir.error());
    if (::fchmod(dir->get(), it->second) != 0) {
      return fail_with(
          fs::os_error(fmt::format("cannot set the mode of {}", joined(it->first)), errno));
    }
  }
  return summary;
}

// The first entry with the wanted path decides: its text is parsed, or the answer is nullopt when
// it is not a regular file with its own data or exceeds 64 KiB.
UpdateResult<std::optional<BundleMarker>> read_archive_marker(
    std::span<const unsigned char> archive_bytes, const ExtractLimits& limits, bool info_plist) {
  auto stream = open_tar(archive_bytes, limits);
  if (!stream) return std::unexpected(stream.error());
  archive* const reader = (*stream)->reader.get();
  const std::vector<std::string> wanted =
      info_plist ? std::vector<std::string>{"Contents", "Info.plist"}
                 : std::vector<std::string>{std::string(fs::kBundleMarker)};
  constexpr la_int64_t kMaxMarkerBytes = 64 * 1024;
  archive_entry* entry = nullptr;
  for (std::uint64_t count = 0;; ++count) {
    const int r = archive_read_next_header(reader, &entry);
    if (r == ARCHIVE_EOF) return std::optional<BundleMarker>();
    if (r < ARCHIVE_WARN) return fail_with(reader_error(reader));
    if (count >= limits.max_entries)
      return fail_with(refusal::too_many_entries(limits.max_entries));
    const char* stored = archive_entry_pathname(entry);
    if (stored == nullptr || split_entry_path(stored).parts != wanted) continue;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_size(entry) > kMaxMarkerBytes) {
      return std::optional<BundleMarker>();
    }
    std::string text(static_cast<std::size_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)),
                     '\0');
    // A short read counts as a failure, so a cut-off marker is never parsed.
    if (archive_read_data(reader, text.data(), text.size()) !=
        static_cast<la_ssize_t>(text.size())) {
      return fail_with(reader_error(reader));
    }
    return info_plist ? parse_info_plist(text) : parse_marker_text(text);
  }
}

}  // namespace mirel::update
