/*
 * Rebuilds an application folder from an installed one and a compressed delta, or reads just the
 * bundle marker out of such a delta. Both ways unpack the container into memory, walk its tar
 * members strictly forward and parse the JSON list that comes first. apply() then validates the
 * whole list before writing, and takes the entries in list order, which puts folders ahead of
 * their contents and matches the order of the data members. File content is hashed before it is
 * written or linked. Folder modes come last, after the new tree has been compared with the list.
 */
#include "update/delta.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/byte_buffer.hpp"
#include "base/json_text.hpp"
#include "update/fs_ops.hpp"

namespace mirel::update::delta {
namespace {

using fs::UniqueFd;

// The file list is small (a few hundred bytes per entry) and nested three levels deep.
constexpr std::uint64_t kMaxListBytes = 64ull << 20;
constexpr std::size_t kMaxListDepth = 8;
constexpr std::size_t kMaxPathBytes = 4095;
constexpr std::size_t kMaxNameBytes = 255;

UpdateError invalid(std::string_view what) {
  return errors::io(fmt::format("invalid update delta: {}", what));
}

enum class Type { file, dir, link };
enum class Source { base, whole, patch };

// The type decides which fields are filled: a link has path, parts and target; a folder has path,
// parts and mode; a file has all but target. The rest keep their defaults, so size is 0 for
// folders and links and read_list() can sum it without looking at the type.
struct Entry {
  std::string path;
  std::vector<std::string> parts;
  Type type = Type::file;
  mode_t mode = 0;
  std::uint64_t size = 0;
  std::string hash;
  std::string target;
  Source source = Source::base;
};

// ---- The file list --------------------------------------------------------------------------

UpdateResult<std::vector<std::string>> split_path(const std::string& path,
                                                  const ExtractLimits& limits) {
  if (path.empty() || path.size() > kMaxPathBytes || path.find('\0') != std::string::npos) {
    return fail_with(invalid(fmt::format("bad path \"{}\"", path)));
  }
  std::vector<std::string> parts;
  std::size_t pos = 0;
  // The bound is <= so that a trailing slash gives one more, empty component and is refused: for
  // "lib/" pos becomes 4, equal to the size, and the part is "". For "lib/x.so" pos ends at 9,
  // past the size of 8, and the loop stops. A leading slash makes the first part empty, so
  // absolute paths fail too.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxNameBytes) {
      return fail_with(invalid(fmt::format("bad path \"{}\"", path)));
    }
    parts.push_back(std::move(part));
    if (parts.size() > limits.max_depth) {
      return fail_with(invalid(fmt::format("path nests too deep: {}", path)));
    }
    pos = end + 1;
  }
  return parts;
}

// Upper-case digits are refused because check_content() compares this text with the output of
// content_hash(), which is lower case.
bool is_hex_hash(const std::string& text) {
  if (text.size() != 2 * kHashBytes) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The result points into object and is valid only while that object lives unchanged; nullptr means
// the name is absent. A member that is present but null gives a non-null pointer, so callers still
// test its type.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

UpdateResult<Entry> read_entry(const nlohmann::json& value, const ExtractLimits& limits) {
  if (!value.is_object()) return fail_with(invalid("a list entry is not an object"));
  const nlohmann::json* path = member(value, "path");
  const nlohmann::json* type = member(value, "type");
  if (!path || !path->is_string() || !type || !type->is_string()) {
    return fail_with(invalid("a list entry lacks its path or type"));
  }
  Entry e;
  e.path = path->get<std::string>();
  auto parts = split_path(e.path, limits);
  if (!parts) return std::unexpected(parts.error());
  e.parts = std::move(*parts);
  auto bad = [&](std::string_view what) {
    return fail_with(invalid(fmt::format("{}: {}", e.path, what)));
  };
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "link") {
    e.type = Type::link;
    const nlohmann::json* target = member(value, "target");
    if (!target || !target->is_string()) return bad("a link without a target");
    e.target = target->get<std::string>();
    if (e.target.empty() || e.target.size() > kMaxPathBytes ||
        e.target.find('\0') != std::string::npos) {
      return bad("bad link target");
    }
    return e;
  }
  if (kind != "file" && kind != "dir") return bad("unknown type " + kind);
  e.type = kind == "file" ? Type::file : Type::dir;
  const nlohmann::json* mode = member(value, "mode");
  // Only a non-negative JSON integer passes: -1 and 493.0 both fail is_number_unsigned(). Modes
  // are written in decimal, so 493 is 0755 and 511 is the highest accepted.
  if (!mode || !mode->is_number_unsigned() || mode->get<std::uint64_t>() > 0777) {
    return bad("bad mode");
  }
  // The mask is applied once, here, so link_base(), create() and verify() all work with the
  // reduced mode.
  e.mode = static_cast<mode_t>(mode->get<std::uint64_t>()) & limits.permission_mask;
  if (e.type == Type::dir) return e;
  const nlohmann::json* size = member(value, "size");
  const nlohmann::json* hash = member(value, "blake2b");
  const nlohmann::json* source = member(value, "source");
  if (!size || !size->is_number_unsigned()) return bad("bad size");
  e.size = size->get<std::uint64_t>();
  if (e.size > limits.max_unpacked_bytes) {
    return bad(fmt::format("larger than {} bytes", limits.max_unpacked_bytes));
  }
  if (!hash || !hash->is_string() || !is_hex_hash(hash->get<std::string>())) {
    return bad("bad content hash");
  }
  e.hash = hash->get<std::string>();
  if (!source || !source->is_string()) return bad("no source");
  const std::string& from = source->get_ref<const std::string&>();
  if (from == "base") {
    e.source = Source::base;
  } else if (from == "whole") {
    e.source = Source::whole;
  } else if (from == "patch") {
    e.source = Source::patch;
  } else {
    return bad("unknown source " + from);
  }
  return e;
}

// A missing or wrongly typed member gives the same nullopt as no bundle at all. read_bundle()
// returns that as a success, while apply() hands it to check_marker().
std::optional<BundleMarker> read_bundle_member(const nlohmann::json& list) {
  const nlohmann::json* bundle = member(list, "bundle");
  if (!bundle || !bundle->is_object()) return std::nullopt;
  const nlohmann::json* identifier = member(*bundle, "identifier");
  const nlohmann::json* version = member(*bundle, "version");
  if (!identifier || !identifier->is_string() || !version || !version->is_string()) {
    return std::nullopt;
  }
  return BundleMarker{identifier->get<std::string>(), version->get<std::string>()};
}

// Checks only the outer shape and the format name, so read_bundle() can use it without validating
// the entries.
UpdateResult<nlohmann::json> read_list_json(std::string_view text) {
  auto json = parse_json(text, kMaxListDepth);
  if (!json) return fail_with(invalid("file list: " + json.error().message));
  if (!json->is_object()) return fail_with(invalid("the file list is not an object"));
  const nlohmann::json* format = member(*json, "format");
  if (!format || !format->is_string() || format->get<std::string>() != kFormat) {
    return fail_with(invalid("unknown format (not " + std::string(kFormat) + ")"));
  }
  return std::move(*json);
}

// The list, checked as a whole: byte order without repeats, each parent a folder listed before,
// bounded counts and sizes.
UpdateResult<std::vector<Entry>> read_list(const nlohmann::json* json,
                                           const ExtractLimits& limits) {
  const nlohmann::json* entries = member(*json, "entries");
  if (!entries || !entries->is_array()) return fail_with(invalid("the file list has no entries"));
  if (entries->size() > limits.max_entries) {
    return fail_with(invalid(fmt::format("more than {} entries", limits.max_entries)));
  }
  std::vector<Entry> list;
  list.reserve(entries->size());
  std::set<std::string> folders;
  std::uint64_t total = 0;
  for (const auto& value : *entries) {
    auto e = read_entry(value, limits);
    if (!e) return std::unexpected(e.error());
    // Strictly less refuses repeats as well as disorder. std::string compares its bytes as
    // unsigned values, which is the order the format asks for.
    if (!list.empty() && !(list.back().path < e->path)) {
      return fail_with(invalid(fmt::format("{}: out of order or repeated", e->path)));
    }
    const std::size_t slash = e->path.rfind('/');
    // A set is needed, not just the last folder seen, because siblings can sort between a folder
    // and its contents: "lib", "lib-a", "lib/x.so" is in byte order, as '-' comes before '/'. Only
    // folders enter the set, so an entry below a listed file or link is refused here.
    if (slash != std::string::npos && !folders.contains(e->path.substr(0, slash))) {
      return fail_with(invalid(fmt::format("{}: its folder is not listed before it", e->path)));
    }
    if (e->type == Type::dir) folders.insert(e->path);
    total += e->size;
    if (total > limits.max_unpacked_bytes) {
      return fail_with(invalid(fmt::format("more than {} bytes", limits.max_unpacked_bytes)));
    }
    list.push_back(std::move(*e));
  }
  return list;
}

// ---- Folders resolved without following links -----------------------------------------------

// The folder holding an entry's last component inside `root`, remembered for the next entry of
// the same folder. Every component is opened with O_NOFOLLOW.
class Folders {
 public:
  explicit Folders(int root) : root_(root) {}

  // Walks down from the root with one openat() per component except the last: for "lib/a/x.so" it
  // opens "lib", then "a" under it. The descriptor returned is the root or belongs to this object,
  // so callers must not close it, nor keep it past the next call, which may replace it. A failed
  // walk leaves the remembered folder as it was.
  UpdateResult<int> parent_of(const Entry& e, std::string_view what) {
    const std::size_t slash = e.path.rfind('/');
    if (slash == std::string::npos) return root_;
    const std::string parent = e.path.substr(0, slash);
    if (fd_ && parent == path_) return fd_.get();
    UniqueFd current;
    for (std::size_t i = 0; i + 1 < e.parts.size(); ++i) {
      const int at = current ? current.get() : root_;
      const int fd =
          ::openat(at, e.parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        return fail_with(
            fs::os_error(fmt::format("cannot open the folder of {} in {}", e.path, what), errno));
      }
      current = UniqueFd(fd);
    }
    fd_ = std::move(current);
    path_ = parent;
    return fd_.get();
  }

 private:
  int root_;
  std::string path_;
  UniqueFd fd_;
};

const std::string& name_of(const Entry& e) {
  return e.parts.back();
}

// The installed file at the entry's path, whole. A symbolic link there is refused, not followed.
UpdateResult<ByteBuffer> read_base(Folders& base, const Entry& e, const ExtractLimits& limits) {
  auto parent = base.parent_of(e, "the installed folder");
  if (!parent) return std::unexpected(parent.error());
  // Without blocking: opening a FIFO put in a file's place would wait for a writer for ever
  // (and hold the application's exit); it is refused as not a file below.
  const int fd =
      ::openat(*parent, name_of(e).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return fail_with(fs::os_error(
        fmt::format("the update delta needs the installed file {}, which cannot be read", e.path),
        errno));
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail_with(errors::io(
        fmt::format("the update delta needs the installed file {}, which is not a file", e.path)));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limits.max_unpacked_bytes) {
    return fail_with(errors::io(fmt::format("the installed file {} is too large", e.path)));
  }
  ByteBuffer bytes;
  if (!bytes.reserve(std::max<std::size_t>(size, 1))) {
    return fail_with(errors::io("out of memory for the update delta"));
  }
  // Reads at most the size fstat() gave. A file that grows meanwhile is cut there, and one that
  // shrinks ends the loop with a shorter buffer. Neither is an error here: the hash check on the
  // file, or on what is rebuilt from it, decides.
  while (bytes.size() < size) {
    const ssize_t n = ::read(fd, bytes.spare(), size - bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_with(fs::os_error(fmt::format("cannot read {}", e.path), errno));
    if (n == 0) break;
    bytes.commit(static_cast<std::size_t>(n));
  }
  return bytes;
}

// Gives the new folder the installed file itself, as a second name, when its mode is already
// the one listed: no byte is copied, and the installed folder only gains a link count until its
// removal after the swap. False when that cannot be done (another file system, another owner
// under protected hard links, another mode): the caller writes a copy.
bool link_base(Folders& base, Folders& dest, const Entry& e) {
  auto from = base.parent_of(e, "the installed folder");
  // Failures are dropped, not reported: apply() goes on to create(), which resolves the same
  // destination folder and returns the error if that is what failed.
  if (!from) return false;
  struct stat st {};
  // Both names of a hard link share one inode, so a later chmod of the new name would change the
  // installed file too. That is why a differing mode rules the link out instead of being corrected
  // afterwards.
  if (::fstatat(*from, name_of(e).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & 0777) != e.mode || static_cast<std::uint64_t>(st.st_size) != e.size) {
    return false;
  }
  auto to = dest.parent_of(e, "the new folder");
  if (!to) return false;
  // Without AT_SYMLINK_FOLLOW: a link put in the file's place meanwhile would be linked as a
  // link, which the final check refuses.
  return ::linkat(*from, name_of(e).c_str(), *to, name_of(e).c_str(), 0) == 0;
}

UpdateResult<void> check_content(const Entry& e, std::span<const unsigned char> bytes,
                                 std::string_view what) {
  if (bytes.size() != e.size || content_hash(bytes) != e.hash) {
    return fail_with(
        errors::io(fmt::format("{} {} does not match the update delta's file list", what, e.path)));
  }
  return {};
}

// Decodes a patch with the installed file's bytes as the prefix the frame may refer back to.
// Success means only that the frame decoded: a different installed file could still yield wrong
// bytes, so the caller runs check_content() on the result.
UpdateResult<ByteBuffer> unpatch(const Entry& e, std::span<const unsigned char> reference,
                                 std::span<const unsigned char> patch) {
  ByteBuffer out;
  if (!out.reserve(std::max<std::size_t>(e.size, 1))) {
    return fail_with(errors::io("out of memory for the update delta"));
  }
  std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!dctx) return fail_with(errors::io("out of memory for the update delta"));
  // zstd refers to the prefix without copying it, so reference has to stay alive until the
  // decompression is done.
  std::size_t r = ZSTD_DCtx_refPrefix(dctx.get(), reference.data(), reference.size());
  if (!ZSTD_isError(r)) {
    // The output room is the listed size, so a frame that would yield more fails here. One that
    // yields less succeeds with a smaller r, and check_content() refuses it by its size.
    r = ZSTD_decompressDCtx(dctx.get(), out.spare(), e.size, patch.data(), patch.size());
  }
  if (ZSTD_isError(r)) {
    return fail_with(
        errors::io(fmt::format("the update delta's patch of {} does not fit the installed file: {}",
                               e.path, ZSTD_getErrorName(r))));
  }
  out.commit(r);
  return out;
}

UpdateResult<void> write_all(int fd, std::span<const unsigned char> bytes, const Entry& e) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail_with(fs::os_error(fmt::format("cannot write {}", e.path), errno));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// The entry must not exist yet: mkdirat() and symlinkat() fail on an existing name, as O_EXCL
// makes openat() do. Its folder must have been made before, which the order of the list ensures.
// content is used for files only.
UpdateResult<void> create(Folders& dest, const Entry& e, std::span<const unsigned char> content) {
  auto parent = dest.parent_of(e, "the new folder");
  if (!parent) return std::unexpected(parent.error());
  const char* name = name_of(e).c_str();
  if (e.type == Type::dir) {
    if (::mkdirat(*parent, name, 0700) != 0) {
      return fail_with(fs::os_error(fmt::format("cannot create {}", e.path), errno));
    }
    return {};
  }
  if (e.type == Type::link) {
    if (::symlinkat(e.target.c_str(), *parent, name) != 0) {
      return fail_with(fs::os_error(fmt::format("cannot link {}", e.path), errno));
    }
    return {};
  }
  const int fd =
      ::openat(*parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail_with(fs::os_error(fmt::format("cannot create {}", e.path), errno));
  UniqueFd file(fd);
  if (auto written = write_all(fd, content, e); !written) return written;
  // fchmod() is not subject to the umask, unlike the mode given to openat(), so the file ends with
  // the listed bits. It follows the write, so a file that is still incomplete is open to its owner
  // only.
  if (::fchmod(fd, e.mode) != 0) {
    return fail_with(fs::os_error(fmt::format("cannot set the mode of {}", e.path), errno));
  }
  return {};
}

// The finished folder against the list: each entry's type, mode, size and link target.
UpdateResult<void> verify(int dest_fd, const std::vector<Entry>& list) {
  Folders dest(dest_fd);
  for (const auto& e : list) {
    auto parent = dest.parent_of(e, "the new folder");
    if (!parent) return std::unexpected(parent.error());
    struct stat st {};
    bool same = ::fstatat(*parent, name_of(e).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (same && e.type == Type::link) {
      // One byte more than expected, since readlinkat() cuts a long target silently. For an
      // expected "x.so" the buffer holds 5 bytes, so an actual "x.so.1" gives n = 5 instead of 4
      // and is noticed.
      std::string target(e.target.size() + 1, '\0');
      const ssize_t n = ::readlinkat(*parent, name_of(e).c_str(), target.data(), target.size());
      same = S_ISLNK(st.st_mode) && n == static_cast<ssize_t>(e.target.size()) &&
             target.compare(0, e.target.size(), e.target) == 0;
    } else if (same) {
      // A folder gets its mode after this check (see apply()).
      same = e.type == Type::dir ? S_ISDIR(st.st_mode)
                                 : S_ISREG(st.st_mode) && (st.st_mode & 0777) == e.mode &&
                                       static_cast<std::uint64_t>(st.st_size) == e.size;
    }
    if (!same) {
      return fail_with(
          errors::io(fmt::format("the new {} does not match the update delta's list", e.path)));
    }
  }
  return {};
}

// ---- The container ----------------------------------------------------------------------------

UpdateResult<ByteBuffer> decompress(std::span<const unsigned char> delta, std::uint64_t max_bytes) {
  std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!dctx) return fail_with(errors::io("out of memory for the update delta"));
  if (delta.empty()) return fail_with(invalid("empty"));
  ByteBuffer out;
  // The first guess is four times the input, at least 64 KiB and at most max_bytes: with a high
  // limit, a delta of 10,000 bytes starts at 65,536 and one of 100,000 at 400,000. From there the
  // capacity doubles up to the limit.
  std::uint64_t capacity = std::min<std::uint64_t>(
      std::max<std::uint64_t>(delta.size() * 4, std::uint64_t{1} << 16), max_bytes);
  if (!out.reserve(capacity)) return fail_with(errors::io("out of memory for the update delta"));
  ZSTD_inBuffer in{delta.data(), delta.size(), 0};
  std::size_t last = 1;
  // Using up the input does not end the loop by itself: a non-zero last shows that the frame is
  // unfinished or that zstd still holds output. Zero with input left means that one frame ended
  // and more data follows, so concatenated frames unpack as one stream.
  while (in.pos < in.size || last != 0) {
    if (out.size() == out.capacity()) {
      if (out.capacity() >= max_bytes) {
        return fail_with(invalid(fmt::format("it unpacks to more than {} bytes", max_bytes)));
      }
      if (!out.reserve(std::min<std::uint64_t>(out.capacity() * 2, max_bytes))) {
        return fail_with(errors::io("out of memory for the update delta"));
      }
    }
    ZSTD_outBuffer o{out.spare(), out.capacity() - out.size(), 0};
    const std::size_t before = in.pos;
    last = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(last)) return fail_with(invalid(ZSTD_getErrorName(last)));
    out.commit(o.pos);
    // With all input used, a call that writes nothing can make no further progress, so the frame
    // is incomplete. Without this test a cut-off delta would keep the loop spinning.
    if (in.pos == in.size && last != 0 && o.pos == 0 && before == in.pos) {
      return fail_with(invalid("the zstd stream is truncated"));
    }
  }
  return out;
}

// Each next() advances the reader and checks that the member found is the one expected, so the
// order of the calls enforces the order of the container. The reader works on tar's memory without
// copying it, so that buffer must outlive this object.
class Members {
 public:
  explicit Members(const ByteBuffer& tar) : reader_(archive_read_new(), archive_read_free) {
    if (!reader_) return;
    archive_read_support_format_tar(reader_.get());
    opened_ = archive_read_open_memory(reader_.get(), tar.data(), tar.size()) == ARCHIVE_OK;
  }

  // The next member, which must be the regular file `name`, whole.
  UpdateResult<ByteBuffer> next(std::string_view name, std::uint64_t max_bytes) {
    if (!reader_ || !opened_) return fail_with(invalid(error_text()));
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader_.get(), &entry);
    if (r == ARCHIVE_EOF) return fail_with(invalid(fmt::format("{} is missing", name)));
    // libarchive's codes fall as severity rises, so a mere warning passes while ARCHIVE_FAILED and
    // ARCHIVE_FATAL stop the reading.
    if (r < ARCHIVE_WARN) return fail_with(invalid(error_text()));
    const char* stored = archive_entry_pathname(entry);
    if (stored == nullptr || std::string_view(stored) != name ||
        archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      return fail_with(invalid(fmt::format("unexpected member {} where {} belongs",
                                           stored ? stored : "without a name", name)));
    }
    const la_int64_t size = archive_entry_size(entry);
    if (size < 0 || static_cast<std::uint64_t>(size) > max_bytes) {
      return fail_with(invalid(fmt::format("{} is too large", name)));
    }
    ByteBuffer bytes;
    if (!bytes.reserve(std::max<std::size_t>(static_cast<std::size_t>(size), 1))) {
      return fail_with(errors::io("out of memory for the update delta"));
    }
    while (bytes.size() < static_cast<std::size_t>(size)) {
      const la_ssize_t n = archive_read_data(reader_.get(), bytes.spare(),
                                             static_cast<std::size_t>(size) - bytes.size());
      if (n < 0) return fail_with(invalid(error_text()));
      if (n == 0) return fail_with(invalid(fmt::format("{} is truncated", name)));
      bytes.commit(static_cast<std::size_t>(n));
    }
    return bytes;
  }

  // Refuses any further member, so data that no entry refers to makes the delta fail. Call it only
  // after a next() has succeeded, which shows that the reader exists and was opened; that is not
  // tested again here.
  UpdateResult<void> at_end() {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(reader_.get(), &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail_with(invalid(error_text()));
    const char* stored = archive_entry_pathname(entry);
    return fail_with(invalid(fmt::format("unexpected member {}", stored ? stored : "")));
  }

 private:
  std::string error_text() const {
    const char* text = reader_ ? archive_error_string(reader_.get()) : nullptr;
    return text ? text : "cannot read the tar stream";
  }

  std::unique_ptr<archive, int (*)(archive*)> reader_;
  bool opened_ = false;
};

// The file list, the delta's first member, read and parsed.
UpdateResult<nlohmann::json> next_list(Members& members) {
  auto list_text = members.next(kListName, kMaxListBytes);
  if (!list_text) return std::unexpected(list_text.error());
  return read_list_json(
      std::string_view(reinterpret_cast<const char*>(list_text->data()), list_text->size()));
}

}  // namespace

std::string content_hash(std::span<const unsigned char> bytes) {
  [[maybe_unused]] const int ready = sodium_init();
  std::array<unsigned char, kHashBytes> hash{};
  // No key is passed, so this is the plain hash. The output length is itself a BLAKE2b parameter:
  // a 32-byte hash is not the first half of a 64-byte one, so changing kHashBytes would change the
  // whole value.
  crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
  std::string hex(2 * kHashBytes, '\0');
  // sodium_bin2hex() also wants room for a closing NUL: 64 digits need 65 bytes. The extra one is
  // the string's own terminator, onto which only a NUL is written.
  sodium_bin2hex(hex.data(), hex.size() + 1, hash.data(), hash.size());
  return hex;
}

// Unpacks the whole container although only its first member is read. The list's entries and the
// data members are not checked, so success here does not mean that apply() will succeed.
UpdateResult<std::optional<BundleMarker>> read_bundle(std::span<const unsigned char> delta_bytes,
                                                      const ExtractLimits& limits) {
  auto tar = decompress(delta_bytes, limits.max_unpacked_bytes);
  if (!tar) return std::unexpected(tar.error());
  Members members(*tar);
  auto json = next_list(members);
  if (!json) return std::unexpected(json.error());
  return read_bundle_member(*json);
}

UpdateResult<ApplySummary> apply(std::span<const unsigned char> delta_bytes, int base_fd,
                                 int dest_fd, const ExtractLimits& limits,
                                 const BundleExpectation* expected) {
  auto tar = decompress(delta_bytes, limits.max_unpacked_bytes);
  if (!tar) return std::unexpected(tar.error());
  Members members(*tar);
  auto json = next_list(members);
  if (!json) return std::unexpected(json.error());
  if (expected) {
    if (auto checked = check_marker(read_bundle_member(*json), *expected, "The update delta");
        !checked) {
      return std::unexpected(checked.error());
    }
  }
  auto list = read_list(&*json, limits);
  if (!list) return std::unexpected(list.error());

  ApplySummary summary;
  summary.entries = list->size();
  Folders base(base_fd);
  Folders dest(dest_fd);
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Entry& e = (*list)[i];
    ByteBuffer content;
    if (e.type == Type::file && e.source == Source::base) {
      // The file is read and hashed even if it ends up linked, since link_base() compares only
      // type, mode and size. The bytes are then at hand for a copy when the link cannot be made.
      auto bytes = read_base(base, e, limits);
      if (!bytes) return std::unexpected(bytes.error());
      if (auto same = check_content(e, bytes->bytes(), "the installed file"); !same) {
        return std::unexpected(same.error());
      }
      ++summary.copied;
      // Once linked, the entry is complete and create() has to be skipped: the name exists, so
      // O_EXCL would make it fail.
      if (link_base(base, dest, e)) continue;
      content = std::move(*bytes);
    } else if (e.type == Type::file) {
      // The number is the entry's index in the whole list, not a count of data members: with a
      // folder at 0, a base file at 1 and a whole file at 2, the first name asked for is "data/2".
      auto data = members.next(fmt::format("{}{}", kDataPrefix, i), limits.max_unpacked_bytes);
      if (!data) return std::unexpected(data.error());
      if (e.source == Source::patch) {
        auto reference = read_base(base, e, limits);
        if (!reference) return std::unexpected(reference.error());
        auto rebuilt = unpatch(e, reference->bytes(), data->bytes());
        if (!rebuilt) return std::unexpected(rebuilt.error());
        content = std::move(*rebuilt);
        ++summary.patched;
      } else {
        content = std::move(*data);
        ++summary.whole;
      }
      // The listed hash is that of the finished file, so for a patch it is compared after
      // unpatch(), not with the member's own bytes.
      if (auto same = check_content(e, content.bytes(), "the new file"); !same) {
        return std::unexpected(same.error());
      }
    }
    if (auto made = create(dest, e, content.bytes()); !made) return std::unexpected(made.error());
  }
  if (auto end = members.at_end(); !end) return std::unexpected(end.error());
  // Runs while the new folders still have their temporary 0700, so each can be searched; a listed
  // mode without that permission could prevent it.
  if (auto checked = verify(dest_fd, *list); !checked) return std::unexpected(checked.error());
  // Folder modes last (deepest first), so that a folder without write permission for its owner
  // is filled before it gets its mode.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (it->type != Type::dir) continue;
    // Walking backwards reaches "a/b" before "a", so "a" still has its 0700 when it is opened on
    // the way to "a/b". In forward order a mode such as 0600 on "a" would block an ordinary user
    // there.
    Folders at(dest_fd);
    auto parent = at.parent_of(*it, "the new folder");
    if (!parent) return std::unexpected(parent.error());
    UniqueFd dir(
        ::openat(*parent, name_of(*it).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // The mode is set through a descriptor opened with O_NOFOLLOW, so a link in the folder's place
    // fails to open and its target keeps its mode.
    if (!dir || ::fchmod(dir.get(), it->mode) != 0) {
      return fail_with(fs::os_error(fmt::format("cannot set the mode of {}", it->path), errno));
    }
  }
  return summary;
}

}  // namespace mirel::update::delta
