/*
 * Hashes a file and builds the text of its signature file. hash_file reduces the file to a
 * BLAKE2b-512 hash, and signature_file_text signs that hash rather than the file, so the size of
 * the file does not matter to the signing step. The comments are put into the text unchecked, so
 * check_comment has to pass for both of them first.
 */
#include "sign.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/base64.hpp"
#include "files.hpp"

namespace mirel::release {

namespace ms = update::minisign;

Result<ms::Hash> hash_file(const std::filesystem::path& path, std::string_view progress_label) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error(path, errno));
  struct stat st {};
  // A folder or a pipe can be opened too, but has no fixed size to read through or to give
  // Progress as its total.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(path.string() + ": not a regular file");
  }
#if defined(__linux__)
  // Darwin has no such hint; its read-ahead already follows a sequential reader.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  Progress progress(std::string(progress_label), static_cast<std::uint64_t>(st.st_size));
  ms::Blake2b512 hash;
  // Blocks that stay in the processor's cache between read() and hashing: 1 MiB blocks were
  // about a fifth slower here than minisign, 64 KiB blocks on par.
  constexpr std::size_t kBlock = 1 << 16;
  auto buffer = std::make_unique<unsigned char[]>(kBlock);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kBlock);
    // A signal can interrupt read() before any byte arrives; the same block is then simply asked
    // for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() may change errno.
      const int e = errno;
      ::close(fd);
      return fail(system_error(path, e));
    }
    if (n == 0) break;
    hash.update({buffer.get(), static_cast<std::size_t>(n)});
    progress.advance(static_cast<std::uint64_t>(n));
  }
  ::close(fd);
  return hash.finish();
}

std::string default_trusted_comment(std::int64_t unix_seconds, std::string_view file_name) {
  return fmt::format("timestamp:{}\tfile:{}\thashed", unix_seconds, file_name);
}

Result<void> check_comment(std::string_view what, std::string_view comment) {
  // The signature file is read line by line, so a break inside a comment would shift the lines
  // after it.
  if (comment.find_first_of("\r\n") != std::string_view::npos) {
    return fail(fmt::format("the {} comment must be one line (it holds a line break)", what));
  }
  if (comment.find('\0') != std::string_view::npos) {
    return fail(fmt::format("the {} comment holds a NUL byte", what));
  }
  return {};
}

std::string signature_file_text(const KeyPair& keys, const ms::Hash& hash,
                                std::string_view trusted_comment,
                                std::string_view untrusted_comment) {
  std::array<std::uint8_t, ms::kSignatureBytes> signature{};
  crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), keys.secret_key.data());

  // The second signature covers the first one's bytes followed by the trusted comment, without its
  // prefix. Changing either makes it fail to verify; the untrusted comment is covered by neither.
  std::string global_input(reinterpret_cast<const char*>(signature.data()), signature.size());
  global_input.append(trusted_comment);
  std::array<std::uint8_t, ms::kSignatureBytes> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), keys.secret_key.data());

  // The encoded line is the two algorithm letters, the key id and the signature as raw bytes, in
  // that order.
  std::string line("ED");
  line.append(reinterpret_cast<const char*>(keys.key_id.data()), keys.key_id.size());
  line.append(reinterpret_cast<const char*>(signature.data()), signature.size());
  return fmt::format("untrusted comment: {}\n{}\n{}{}\n{}\n", untrusted_comment,
                     base64::encode(line), ms::kTrustedCommentPrefix, trusted_comment,
                     base64::encode({reinterpret_cast<const char*>(global.data()), global.size()}));
}

}  // namespace mirel::release
