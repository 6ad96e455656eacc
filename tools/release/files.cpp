/*
 * Loads bounded files into memory and publishes new ones under their final name only once their
 * content is complete. A caller creates an AtomicFile, writes to it, then commits it once. The
 * temporary path and descriptor it holds record what its destructor still has to clean up, so an
 * early return at any step needs no cleanup code. Progress shares nothing with this; it counts
 * bytes and draws on standard error.
 */
#include "files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace mirel::release {

std::string system_error(const std::filesystem::path& path, int error_number) {
  return fmt::format("{}: {}", path.string(), std::strerror(error_number));
}

Result<std::string> read_small_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? system_error(path, EISDIR)
                : e                 ? system_error(path, e)
                                    : path.string() + ": not a regular file");
  }
  // Refuses by the reported size before reading anything. The loop below checks again, since the
  // file can grow after fstat().
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return fail(fmt::format("{}: too large ({} bytes; at most {} expected)", path.string(),
                            st.st_size, max_bytes));
  }
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close(), which may change errno.
      const int e = errno;
      ::close(fd);
      return fail(system_error(path, e));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) {
      ::close(fd);
      return fail(
          fmt::format("{}: too large (at most {} bytes expected)", path.string(), max_bytes));
    }
  }
  ::close(fd);
  return out;
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& path, mode_t mode) {
  const std::filesystem::path folder =
      path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // Sharing the target's folder keeps both names on one filesystem, which rename() and link()
  // need. For "out/app.bin" the pattern is "out/.app.bin.XXXXXX".
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) return fail(system_error(folder, errno));
  // fchmod() sets the mode exactly; the umask does not apply to it.
  if (::fchmod(fd, mode) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    return fail(system_error(pattern, e));
  }
  return AtomicFile(path, pattern, fd);
}

// Leaves `other` with descriptor -1 and an empty temporary path, so its destructor neither closes
// nor unlinks what now belongs here.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)) {
  other.temp_.clear();
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

// write() may take fewer bytes than offered, so each pass drops what was accepted and offers the
// rest.
Result<void> AtomicFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error(target_, errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> AtomicFile::commit(Overwrite overwrite) {
  // The content must reach the disk before the name does, or a crash could leave the target name
  // on incomplete data.
  if (::fsync(fd_) != 0) return fail(system_error(target_, errno));
  // Given up before close(), so the destructor cannot close the same number twice even if close()
  // reports an error.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(system_error(target_, errno));
  if (overwrite == Overwrite::yes) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail(system_error(target_, errno));
  } else {
    // link() fails if the target exists, where rename() would replace it.
    if (::link(temp_.c_str(), target_.c_str()) != 0) {
      const int e = errno;
      if (e == EEXIST) {
        return fail(target_.string() + " already exists (pass --force to replace it)");
      }
      return fail(system_error(target_, e));
    }
    ::unlink(temp_.c_str());
  }
  // Tells the destructor that no temporary name is left to remove.
  temp_.clear();
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                               mode_t mode, Overwrite overwrite) {
  auto file = AtomicFile::create(path, mode);
  if (!file) return std::unexpected(file.error());
  // On failure `file` goes out of scope and removes its temporary file; the target is untouched.
  if (auto written = file->write(content); !written) return written;
  return file->commit(overwrite);
}

Progress::Progress(std::string label, std::uint64_t total)
    : label_(std::move(label)), total_(total), active_(total >= (64u << 20) && ::isatty(2)) {}

Progress::~Progress() {
  // Ends the redrawn line, but only if one was drawn.
  if (active_ && shown_percent_ >= 0) std::fputs("\n", stderr);
}

void Progress::advance(std::uint64_t bytes) {
  done_ += bytes;
  if (!active_ || total_ == 0) return;
  // Capped at the total, so extra bytes never show above 100; 96 of 128 MiB gives 75. Calls that
  // leave the percentage unchanged draw nothing.
  const int percent = static_cast<int>(std::min<std::uint64_t>(done_, total_) * 100 / total_);
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  std::fprintf(stderr, "\r%s: %3d%% (%llu of %llu MiB)", label_.c_str(), percent,
               static_cast<unsigned long long>(done_ >> 20),
               static_cast<unsigned long long>(total_ >> 20));
  std::fflush(stderr);
}

}  // namespace mirel::release
