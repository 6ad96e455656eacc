/*
 * Compares two application folders and builds a compressed tar that describes the new one in terms
 * of the old. make_delta walks the new folder's sorted entries, reads each file, looks up the old
 * file at the same path and decides whether to name it, patch it or carry it whole. The decisions
 * collect in a JSON list and the data in memory; the tar is written only once the list is
 * complete, because the list is its first member. That stream is then compressed as a whole and
 * held to the download limit. write_delta puts the result on disk.
 */
#include "delta.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "bundle.hpp"
#include "files.hpp"
#include "update/archive.hpp"
#include "update/delta.hpp"

namespace mirel::release {
namespace {

namespace fsys = std::filesystem;

constexpr std::uint64_t kMaxDownloadBytes = MIREL_UPDATE_MAX_DOWNLOAD_BYTES;
// Patches: a middle level with long-distance matching finds the unchanged stretches of a large
// file in a few seconds. The container: whole files compress better at a higher level.
constexpr int kPatchLevel = 9;
constexpr int kContainerLevel = 12;
// The shell's zstd decoder accepts windows up to 2^27 bytes by default; 2^10 is zstd's least.
constexpr int kMinWindowLog = 10;
constexpr int kMaxWindowLog = 27;

// Only a view: the string must outlive it and stay unchanged while it is used.
std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Reads exactly `expected` bytes or fails. The buffer has one byte more so that growth shows: with
// 10 expected, a file that grew fills all 11 and is refused, and one that shrank ends early with
// fewer than 10.
Result<std::string> read_file(const fsys::path& path, std::uint64_t expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(system_error(path, errno));
  std::string content(expected + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(fd, content.data() + have, content.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const int err = errno;
      ::close(fd);
      return fail(system_error(path, err));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (have == content.size()) break;
  }
  ::close(fd);
  if (have != expected) return fail(path.string() + ": changed while it was being read");
  content.resize(have);
  return content;
}

// The regular file at `relative` inside `root`, reached as the shell reaches an installed file:
// one component at a time, without following a symbolic link on the way. A file the shell cannot
// reach so (behind a link to a folder, say) is nothing, and travels whole: a delta that took it
// from the installed folder would be refused by every shell.
std::optional<std::string> base_file(const fsys::path& root, const std::string& relative) {
  int current = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return std::nullopt;
  std::size_t pos = 0;
  for (;;) {
    // For "lib/a.so" the first round takes "lib" and moves `pos` to 4; the second finds no further
    // slash and takes "a.so" as the last part.
    const std::size_t slash = relative.find('/', pos);
    const std::string part = relative.substr(pos, slash == std::string::npos ? slash : slash - pos);
    const bool last = slash == std::string::npos;
    // O_NONBLOCK keeps the open from hanging when the old folder has a FIFO at this path; the
    // fstat below then turns it away as not regular.
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC
                           : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Each part is opened relative to the folder just reached, whose descriptor is closed at once,
    // so a single descriptor is carried along the path.
    const int next = ::openat(current, part.c_str(), flags);
    ::close(current);
    if (next < 0) return std::nullopt;
    current = next;
    if (last) break;
    pos = slash + 1;
  }
  struct stat st {};
  std::optional<std::string> content;
  if (::fstat(current, &st) == 0 && S_ISREG(st.st_mode)) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t have = 0;
    while (have < bytes.size()) {
      const ssize_t n = ::read(current, bytes.data() + have, bytes.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    // A read that fails or ends early leaves the content unset, so the caller sends the new file
    // whole instead of patching against partial data.
    if (have == bytes.size()) content = std::move(bytes);
  }
  ::close(current);
  return content;
}

using CCtx = std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)>;

// ZSTD_compressBound gives the worst-case size, so one call is enough and the string is cut to the
// real length afterwards. ZSTD_compress2 uses the parameters and prefix already set on the
// context.
Result<std::string> compress(ZSTD_CCtx* cctx, const std::string& input, const char* what) {
  std::string out(ZSTD_compressBound(input.size()), '\0');
  const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), input.data(), input.size());
  if (ZSTD_isError(n))
    return fail(fmt::format("cannot compress {}: {}", what, ZSTD_getErrorName(n)));
  out.resize(n);
  return out;
}

bool set(ZSTD_CCtx* cctx, ZSTD_cParameter p, int value) {
  return !ZSTD_isError(ZSTD_CCtx_setParameter(cctx, p, value));
}

// `next` as a zstd frame with `previous` as its reference prefix.
Result<std::string> patch(const std::string& previous, const std::string& next,
                          const std::string& shown) {
  CCtx cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx) return fail("out of memory for zstd");
  // Picks the smallest window that covers both files, so that matches can reach back to the start
  // of the old one. For two files of 3,000,000 bytes, 2^22 (4,194,304) is too small and 2^23
  // (8,388,608) is taken. Larger pairs stop at 27, beyond which a decoder with default settings
  // would refuse the frame.
  int window = kMinWindowLog;
  while (window < kMaxWindowLog && (std::uint64_t{1} << window) < previous.size() + next.size()) {
    ++window;
  }
  // zstd keeps a reference to the prefix, not a copy, so `previous` must stay alive until the
  // compression below is done. The prefix serves one frame only, which fits a context made anew
  // for each patch.
  if (!set(cctx.get(), ZSTD_c_compressionLevel, kPatchLevel) ||
      !set(cctx.get(), ZSTD_c_windowLog, window) ||
      !set(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1) ||
      !set(cctx.get(), ZSTD_c_checksumFlag, 1) ||
      ZSTD_isError(ZSTD_CCtx_refPrefix(cctx.get(), previous.data(), previous.size()))) {
    return fail("cannot set up zstd for " + shown);
  }
  return compress(cctx.get(), next, shown.c_str());
}

// A ustar stream in memory, every member a regular file owned by 0:0, mode 0644, time 0.
class TarWriter {
 public:
  TarWriter() : writer_(archive_write_new(), archive_write_free) {}

  Result<void> open() {
    // libarchive keeps `this` for its callback, so the writer must stay at the same address from
    // open() until finish() is done. A failed archive_write_new is also caught here.
    if (!writer_ || archive_write_set_format_ustar(writer_.get()) != ARCHIVE_OK ||
        archive_write_open(writer_.get(), this, nullptr, &TarWriter::append, nullptr) !=
            ARCHIVE_OK) {
      return fail("cannot start the delta: " + error_text());
    }
    return {};
  }

  // The header announces the size before the data follows, so a short write is an error. Empty
  // content has a header and no data call.
  Result<void> add(const std::string& name, const std::string& content) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                   archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_entry_set_mtime(entry.get(), 0, 0);
    if (archive_write_header(writer_.get(), entry.get()) != ARCHIVE_OK ||
        (!content.empty() && archive_write_data(writer_.get(), content.data(), content.size()) !=
                                 static_cast<la_ssize_t>(content.size()))) {
      return fail(fmt::format("cannot write {} into the delta: {}", name, error_text()));
    }
    return {};
  }

  // Closing writes the end of the archive through append(), so the bytes are complete only
  // afterwards. They are moved out, which makes this the last call on a writer.
  Result<std::string> finish() {
    if (archive_write_close(writer_.get()) != ARCHIVE_OK) {
      return fail("cannot finish the delta: " + error_text());
    }
    return std::move(bytes_);
  }

 private:
  // Returning the full size tells libarchive that the whole block was taken.
  static la_ssize_t append(archive*, void* self, const void* data, std::size_t size) {
    static_cast<TarWriter*>(self)->bytes_.append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
  }
  std::string error_text() const {
    const char* text = writer_ ? archive_error_string(writer_.get()) : nullptr;
    return text ? text : "unknown libarchive error";
  }

  std::unique_ptr<archive, int (*)(archive*)> writer_;
  std::string bytes_;
};

// Resolves links and requires the folder to exist, so later steps work on a real absolute path.
// Messages keep the path as the user gave it.
Result<fsys::path> app_folder(const fsys::path& given) {
  std::error_code ec;
  const fsys::path folder = fsys::canonical(given, ec);
  if (ec) return fail(given.string() + ": " + ec.message());
  if (!fsys::is_directory(folder, ec)) return fail(given.string() + ": not a folder");
  if (auto marked = check_bundle_folder(folder, given); !marked) {
    return std::unexpected(marked.error());
  }
  return folder;
}

}  // namespace

// The new folder is checked against the installer's limits before any file content is read.
// `summary_out` is filled only on success.
Result<std::string> make_delta(const fsys::path& old_given, const fsys::path& new_given,
                               DeltaSummary* summary_out) {
  auto old_folder = app_folder(old_given);
  if (!old_folder) return std::unexpected(old_folder.error());
  auto new_folder = app_folder(new_given);
  if (!new_folder) return std::unexpected(new_folder.error());
  // The shell holds the delta to what its list says the new folder is.
  const auto marker = read_folder_marker(*new_folder);
  if (!marker) {
    return fail(new_given.string() +
                ": its marker names no identifier and version (cmake --install writes them); the "
                "shell refuses such an update");
  }
  auto entries = list_folder(*new_folder);
  if (!entries) return std::unexpected(entries.error());

  const auto limits = update::default_extract_limits();
  std::uint64_t file_bytes = 0;
  for (const auto& e : *entries) file_bytes += e.size;
  if (entries->size() > limits.max_entries || file_bytes > limits.max_unpacked_bytes) {
    return fail(fmt::format(
        "the new folder holds {} entries and {} bytes of files; the installer refuses more than "
        "{} entries (MIREL_UPDATE_MAX_ENTRIES) or {} bytes (MIREL_UPDATE_MAX_UNPACKED_BYTES)",
        entries->size(), file_bytes, limits.max_entries, limits.max_unpacked_bytes));
  }

  DeltaSummary summary;
  summary.entries = entries->size();
  nlohmann::json list = nlohmann::json::array();
  // Held back until the loop ends, since the list has to come before them in the tar. Patches and
  // whole files therefore stay in memory together.
  std::vector<std::pair<std::string, std::string>> members;  // data members, in list order
  Progress progress("comparing", file_bytes);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const FolderEntry& e = (*entries)[i];
    nlohmann::json item = {{"path", e.path}};
    if (e.kind == FolderEntry::Kind::link) {
      item["type"] = "link";
      item["target"] = e.link_target;
      list.push_back(std::move(item));
      continue;
    }
    // Set for folders and files only; links have left the loop body by now and carry no mode.
    item["mode"] = static_cast<unsigned>(e.mode);
    if (e.kind == FolderEntry::Kind::folder) {
      item["type"] = "dir";
      list.push_back(std::move(item));
      continue;
    }
    // The size comes from the earlier listing, so a file changed since then makes the run fail
    // instead of giving a list that disagrees with its data.
    auto content = read_file(*new_folder / e.path, e.size);
    if (!content) return std::unexpected(content.error());
    progress.advance(e.size);
    item["type"] = "file";
    item["size"] = e.size;
    // Hashes the new content, also when only a patch is sent, so it describes the file that
    // applying the delta must produce.
    item["blake2b"] = update::delta::content_hash(bytes_of(*content));
    const std::optional<std::string> previous = base_file(*old_folder, e.path);
    // Numbered by position in the entry list, not by count of members, so numbers may have gaps.
    // If entry 0 is a folder, 1 is unchanged and 2 is new, the only data member ends in "2". The
    // item itself stores no member name.
    const std::string name = fmt::format("{}{}", update::delta::kDataPrefix, i);
    // Compares bytes, not times or sizes. A file whose mode alone changed still counts as
    // unchanged, since the item carries the new mode anyway.
    if (previous && *previous == *content) {
      item["source"] = "base";
      ++summary.unchanged;
    } else if (previous && !previous->empty() && !content->empty()) {
      auto patched = patch(*previous, *content, e.path);
      if (!patched) return std::unexpected(patched.error());
      // The patch must be strictly smaller than the file itself: at 1000 bytes against 1000, the
      // file travels whole. An empty file on either side skips patching and ends as whole too.
      if (patched->size() < content->size()) {
        item["source"] = "patch";
        members.emplace_back(name, std::move(*patched));
        ++summary.patched;
      } else {
        item["source"] = "whole";
        members.emplace_back(name, std::move(*content));
        ++summary.whole;
      }
    } else {
      item["source"] = "whole";
      members.emplace_back(name, std::move(*content));
      ++summary.whole;
    }
    list.push_back(std::move(item));
  }

  // nlohmann::json keeps object keys sorted, so the text does not depend on the order in which the
  // fields were set, while the entries array keeps the folder's order.
  const nlohmann::json document = {
      {"format", update::delta::kFormat},
      {"bundle", {{"identifier", marker->identifier}, {"version", marker->version}}},
      {"entries", list}};
  std::string list_text;
  // File names on Linux can be any bytes, but dump() throws on text that is not valid UTF-8; that
  // becomes an ordinary error here.
  try {
    list_text = document.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(
        "the new folder holds a path or link target that is not UTF-8 text; the "
        "delta's file list cannot carry it");
  }
  TarWriter tar;
  if (auto opened = tar.open(); !opened) return std::unexpected(opened.error());
  if (auto added = tar.add(std::string(update::delta::kListName), list_text); !added) {
    return std::unexpected(added.error());
  }
  for (const auto& [name, content] : members) {
    if (auto added = tar.add(name, content); !added) return std::unexpected(added.error());
  }
  auto stream = tar.finish();
  if (!stream) return std::unexpected(stream.error());
  CCtx cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  // A fresh context, without the window and prefix settings used for patches. The checksum lets a
  // decoder notice a damaged container.
  if (!cctx || !set(cctx.get(), ZSTD_c_compressionLevel, kContainerLevel) ||
      !set(cctx.get(), ZSTD_c_checksumFlag, 1)) {
    return fail("cannot set up zstd for the delta");
  }
  auto compressed = compress(cctx.get(), *stream, "the delta");
  if (!compressed) return std::unexpected(compressed.error());
  // Only the compressed size counts here, as this is what a shell downloads.
  if (compressed->size() > kMaxDownloadBytes) {
    return fail(
        fmt::format("the delta would be {} bytes; the shell refuses downloads above {} "
                    "(MIREL_UPDATE_MAX_DOWNLOAD_BYTES)",
                    compressed->size(), kMaxDownloadBytes));
  }
  summary.delta_bytes = compressed->size();
  if (summary_out) *summary_out = summary;
  return compressed;
}

Result<DeltaSummary> write_delta(const fsys::path& old_folder, const fsys::path& new_folder,
                                 const fsys::path& output, bool overwrite) {
  DeltaSummary summary;
  auto bytes = make_delta(old_folder, new_folder, &summary);
  if (!bytes) return std::unexpected(bytes.error());
  // The delta is complete in memory before the output is touched, so a failure in make_delta
  // leaves an existing file alone.
  auto written =
      write_file_atomic(output, *bytes, 0644, overwrite ? Overwrite::yes : Overwrite::no);
  if (!written) return std::unexpected(written.error());
  return summary;
}

}  // namespace mirel::release
