/*
 * Packs an application folder into a gzip-compressed tar archive and refuses early what the
 * installer would refuse later. bundle_folder drives the rest: check_bundle_folder tests the
 * layout, list_folder collects sorted entries, their totals are held against the limits, then put
 * writes each header and write_file_data the contents, through libarchive into an AtomicFile. The
 * output is committed last, after its own size has been checked. A listed FolderEntry carries the
 * facts found by lstat, and a file whose length differs when it is read stops the run.
 */
#include "bundle.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <system_error>
#include <vector>

#include "files.hpp"
#include "platform/macos_rules.hpp"
#include "update/archive.hpp"
#include "update/fs_ops.hpp"

namespace mirel::release {
namespace {

// The modification time's whole seconds (Darwin names the field st_mtimespec).
std::int64_t modified_seconds(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec.tv_sec;
#else
  return st.st_mtim.tv_sec;
#endif
}

namespace fsys = std::filesystem;

// The shell's build setting: it refuses a longer download.
constexpr std::uint64_t kMaxDownloadBytes = MIREL_UPDATE_MAX_DOWNLOAD_BYTES;

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Writer = std::unique_ptr<archive, ArchiveDeleter>;

struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// lstat looks at a link itself, so a link is recorded with its target text and not as the file or
// folder it points to.
Result<FolderEntry> describe(const fsys::path& folder, const fsys::path& full) {
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) return fail(system_error(full, errno));
  FolderEntry e;
  e.path = full.lexically_relative(folder).generic_string();
  // Keeps the nine permission bits; set-user-ID, set-group-ID and sticky bits are dropped.
  e.mode = st.st_mode & 0777;
  e.mtime = modified_seconds(st);
  if (S_ISREG(st.st_mode)) {
    e.kind = FolderEntry::Kind::file;
    e.size = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISDIR(st.st_mode)) {
    e.kind = FolderEntry::Kind::folder;
  } else if (S_ISLNK(st.st_mode)) {
    e.kind = FolderEntry::Kind::link;
    std::error_code ec;
    e.link_target = fsys::read_symlink(full, ec).string();
    if (ec) return fail(full.string() + ": " + ec.message());
  } else {
    return fail(full.string() +
                ": a device file, FIFO or socket cannot go into an update archive (the "
                "installer refuses them)");
  }
  return e;
}

}  // namespace

// Covers what lies below the folder but not the folder itself, which bundle_folder adds. Links to
// folders are listed without being entered.
Result<std::vector<FolderEntry>> list_folder(const fsys::path& folder) {
  std::vector<FolderEntry> entries;
  std::error_code ec;
  fsys::recursive_directory_iterator it(folder, fsys::directory_options::none, ec);
  if (ec) return fail(folder.string() + ": " + ec.message());
  for (; it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto entry = describe(folder, it->path());
    if (!entry) return std::unexpected(entry.error());
    entries.push_back(std::move(*entry));
  }
  // After a failed increment the iterator equals the end, so the loop stops as if complete; only
  // `ec` shows that entries are missing.
  if (ec) return fail(folder.string() + ": " + ec.message());
  // Byte order puts every folder before what it holds (a prefix sorts first).
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.path < b.path; });
  return entries;
}

namespace {

// A regular file itself, not a link to one.
bool regular_file(const fsys::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// `folder` is the path tested and `shown` the one printed, so bundle_folder can test the canonical
// path and still report what the caller gave.
Result<void> check_bundle_folder(const fsys::path& folder, const fsys::path& shown) {
  // A macOS application bundle is recognised by its layout (the installer there asks for an
  // .app folder, not for the marker).
  const bool app_bundle = platform::macos::is_app_bundle_name(folder) &&
                          regular_file(folder / "Contents" / "Info.plist");
  if (!app_bundle && !regular_file(folder / std::string(update::fs::kBundleMarker))) {
    return fail(fmt::format(
        "{} is not a Mirel application folder: it holds no regular file {} (cmake --install "
        "writes one; the installer refuses a bundle without it) and is no .app bundle with a "
        "Contents/Info.plist",
        shown.string(), update::fs::kBundleMarker));
  }
  return {};
}

// Picks the file by the same test as check_bundle_folder, so an Info.plist in an .app folder wins
// over a marker. A missing or unreadable file gives nullopt, with no reason.
std::optional<update::BundleMarker> read_folder_marker(const fsys::path& folder) {
  const bool app_bundle = platform::macos::is_app_bundle_name(folder) &&
                          regular_file(folder / "Contents" / "Info.plist");
  const fsys::path file = app_bundle ? folder / "Contents" / "Info.plist"
                                     : folder / std::string(update::fs::kBundleMarker);
  if (!regular_file(file)) return std::nullopt;
  auto text = read_small_file(file, 64 * 1024);
  if (!text) return std::nullopt;
  return app_bundle ? update::parse_info_plist(*text) : update::parse_marker_text(*text);
}

namespace {

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown libarchive error";
}

// Copies in blocks of at most 1 MiB, so memory use does not grow with the file. The header written
// before already states e.size, so exactly that many bytes must follow.
Result<void> write_file_data(archive* a, const fsys::path& full, const FolderEntry& e,
                             Progress& progress) {
  // O_NOFOLLOW makes the open fail if the path has become a link since it was listed.
  const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(system_error(full, errno));
  constexpr std::size_t kBlock = 1 << 20;
  auto buffer = std::make_unique<char[]>(kBlock);
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(system_error(full, err));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // A grown file stops here before the surplus is written: with size 10 and a read of 12, total
    // is 12 and the comparison after the loop fails.
    if (total > e.size) break;
    if (archive_write_data(a, buffer.get(), static_cast<std::size_t>(n)) != n) {
      ::close(fd);
      return fail("cannot write the archive: " + archive_text(a));
    }
    progress.advance(static_cast<std::uint64_t>(n));
  }
  ::close(fd);
  if (total != e.size) return fail(full.string() + ": changed while it was being packed");
  return {};
}

// Compares whole components, so "/b/app2" is not inside "/b/app", though the characters match; the
// folder itself counts as inside. Both paths must be resolved beforehand, as links and ".." are
// not interpreted.
bool inside(const fsys::path& path, const fsys::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

}  // namespace

Result<std::int64_t> parse_source_date_epoch(std::string_view text) {
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first character it cannot use: "12x" yields 12 with `end` before the
  // x. "-5" parses and fails the sign test; a number too large for 64 bits is reported in `ec`.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || seconds < 0) {
    return fail("SOURCE_DATE_EPOCH must be a whole number of seconds since 1970 (got '" +
                std::string(text) + "')");
  }
  return seconds;
}

Result<BundleSummary> bundle_folder(const fsys::path& folder_in, const fsys::path& archive_path,
                                    const BundleOptions& options) {
  std::error_code ec;
  // Resolving first gives "." a real name, so packing "." inside /b/app uses "app" as the default
  // top folder.
  const fsys::path folder = fsys::canonical(folder_in, ec);
  if (ec) return fail(folder_in.string() + ": " + ec.message());
  if (!fsys::is_directory(folder, ec)) return fail(folder_in.string() + ": not a folder");
  if (auto marked = check_bundle_folder(folder, folder_in); !marked) {
    return std::unexpected(marked.error());
  }
  const fsys::path archive_full = fsys::weakly_canonical(fsys::absolute(archive_path), ec);
  if (!ec && inside(archive_full, folder)) {
    return fail(archive_path.string() + " lies inside the folder being packed");
  }
  const std::string top = options.top.empty() ? folder.filename().string() : options.top;
  if (top.empty() || top == "." || top == ".." || top.find('/') != std::string::npos) {
    return fail("the archive's top folder must be one plain name (got '" + top + "')");
  }

  auto entries = list_folder(folder);
  if (!entries) return std::unexpected(entries.error());
  BundleSummary summary;
  summary.entries = entries->size() + 1;  // the top folder
  for (const auto& e : *entries) summary.file_bytes += e.size;
  const auto limits = update::default_extract_limits();
  if (summary.entries > limits.max_entries) {
    return fail(
        fmt::format("the folder holds {} entries; the installer refuses more than {} "
                    "(MIREL_UPDATE_MAX_ENTRIES)",
                    summary.entries, limits.max_entries));
  }
  if (summary.file_bytes > limits.max_unpacked_bytes) {
    return fail(
        fmt::format("the folder holds {} bytes of files; the installer refuses more than {} "
                    "(MIREL_UPDATE_MAX_UNPACKED_BYTES)",
                    summary.file_bytes, limits.max_unpacked_bytes));
  }

  auto out = AtomicFile::create(archive_path, 0644);
  if (!out) return std::unexpected(out.error());
  // Declared after `out` and so destroyed before it: on an early return, freeing the archive can
  // still write to the descriptor, which has to be open then.
  Writer writer(archive_write_new());
  archive* a = writer.get();
  if (archive_write_set_format_pax_restricted(a) != ARCHIVE_OK ||
      archive_write_add_filter_gzip(a) != ARCHIVE_OK ||
      // No time in the gzip header: the same folder must give the same bytes.
      archive_write_set_filter_option(a, "gzip", "timestamp", nullptr) != ARCHIVE_OK ||
      archive_write_open_fd(a, out->fd()) != ARCHIVE_OK) {
    return fail("cannot start the archive: " + archive_text(a));
  }

  // The files' own times say when they were built or copied, not what they hold.
  auto entry_time = [&](std::int64_t mtime) -> std::int64_t {
    // With an epoch, later times are lowered to it and earlier ones kept: for 1000, 1500 becomes
    // 1000 and 800 stays.
    if (!options.source_date_epoch) return 0;
    return std::min(mtime, *options.source_date_epoch);
  };
  Progress progress("packing", summary.file_bytes);
  std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
  struct stat top_stat {};
  ::stat(folder.c_str(), &top_stat);
  // One archive_entry serves all calls and is cleared each time; otherwise a link target or size
  // would carry over to the next entry.
  auto put = [&](const FolderEntry& e, const fsys::path& full) -> Result<void> {
    archive_entry_clear(entry.get());
    archive_entry_set_pathname(entry.get(),
                               e.path.empty() ? (top + "/").c_str() : (top + "/" + e.path).c_str());
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    archive_entry_set_mtime(entry.get(), entry_time(e.mtime), 0);
    switch (e.kind) {
      case FolderEntry::Kind::folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case FolderEntry::Kind::file:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.size));
        break;
      case FolderEntry::Kind::link:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.link_target.c_str());
        break;
    }
    archive_entry_set_perm(entry.get(), e.mode);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
      return fail(fmt::format("cannot write {} into the archive: {}", e.path, archive_text(a)));
    }
    if (e.kind == FolderEntry::Kind::file && e.size > 0) {
      if (auto data = write_file_data(a, full, e, progress); !data) return data;
    }
    return {};
  };

  // The empty path makes put write the top folder itself, and it goes first so that it precedes
  // its contents.
  FolderEntry root{"", FolderEntry::Kind::folder, static_cast<mode_t>(top_stat.st_mode & 0777),
                   modified_seconds(top_stat)};
  if (auto r = put(root, folder); !r) return std::unexpected(r.error());
  for (const auto& e : *entries) {
    if (auto r = put(e, folder / e.path); !r) return std::unexpected(r.error());
  }
  // Closing writes the end of the tar and gzip streams, so the size is only final afterwards. The
  // descriptor stays open, since archive_write_open_fd leaves closing it to the caller.
  if (archive_write_close(a) != ARCHIVE_OK) {
    return fail("cannot finish the archive: " + archive_text(a));
  }
  struct stat written {};
  if (::fstat(out->fd(), &written) == 0) {
    summary.archive_bytes = static_cast<std::uint64_t>(written.st_size);
  }
  if (summary.archive_bytes > kMaxDownloadBytes) {
    return fail(
        fmt::format("the archive would be {} bytes; the shell refuses downloads above {} "
                    "(MIREL_UPDATE_MAX_DOWNLOAD_BYTES)",
                    summary.archive_bytes, kMaxDownloadBytes));
  }
  // An archive that failed or came out too large has returned by now, uncommitted.
  if (auto committed = out->commit(options.overwrite ? Overwrite::yes : Overwrite::no);
      !committed) {
    return std::unexpected(committed.error());
  }
  return summary;
}

}  // namespace mirel::release
