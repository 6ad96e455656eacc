// libFuzzer harness: update archives as they come from the update server, unpacked into a
// scratch folder that sits inside a sentinel folder. Whatever the bytes, nothing may appear
// beside the scratch folder. Input that is not gzip is compressed first, so the fuzzer reaches
// the tar reader and the writer rather than stopping at the gzip header. The archive's marker and
// the marker texts are read from the same bytes.
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "update/archive.hpp"

namespace {

const std::filesystem::path& sentinel() {
  static const std::filesystem::path path = [] {
    char pattern[] = "/tmp/mirel-archive-fuzz-XXXXXX";
    return std::filesystem::path(::mkdtemp(pattern));
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> archive(data, data + size);
  if (size < 2 || data[0] != 0x1f || data[1] != 0x8b) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    archive.resize(libdeflate_gzip_compress_bound(c, size));
    archive.resize(libdeflate_gzip_compress(c, data, size, archive.data(), archive.size()));
    libdeflate_free_compressor(c);
  }
  const auto scratch = sentinel() / "scratch";
  std::filesystem::create_directories(scratch);
  const int fd = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  (void)mirel::update::extract_archive(archive, fd, {16u << 20, 256});
  ::close(fd);
  // The marker, as the release tool reads it from an archive and the installation from a file.
  (void)mirel::update::read_archive_marker(archive, {16u << 20, 256}, size % 2 == 1);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)mirel::update::parse_marker_text(text);
  (void)mirel::update::parse_info_plist(text);
  for (const auto& entry : std::filesystem::directory_iterator(sentinel())) {
    if (entry.path() != scratch) std::abort();  // written outside the destination
  }
  std::error_code ec;
  std::filesystem::permissions(scratch, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(scratch, ec);
  return 0;
}
