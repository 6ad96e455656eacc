// libFuzzer harness: update deltas as they come from the update server, applied against a small
// installed folder into a scratch folder that sits inside a sentinel folder. Whatever the bytes,
// nothing may appear beside the scratch folder and the installed folder must stay as it was.
// Input that is not zstd is compressed first, so the fuzzer reaches the tar reader, the file list
// and the writer rather than stopping at the zstd header.
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "update/delta.hpp"

namespace {

namespace fsys = std::filesystem;

const fsys::path& sentinel() {
  static const fsys::path path = [] {
    char pattern[] = "/tmp/mirel-delta-fuzz-XXXXXX";
    const fsys::path made(::mkdtemp(pattern));
    fsys::create_directories(made / "base/bin");
    std::ofstream(made / "base/.mirel-bundle");
    std::ofstream(made / "base/bin/app") << "the installed program";
    std::ofstream(made / "base/notes.txt") << "notes";
    return made;
  }();
  return path;
}

std::uintmax_t base_size() {
  std::uintmax_t total = 0;
  for (const auto& entry : fsys::recursive_directory_iterator(sentinel() / "base")) {
    total += entry.is_regular_file() ? entry.file_size() + 1 : 1;
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> delta(data, data + size);
  // zstd's frame magic number, little-endian.
  const bool zstd =
      size >= 4 && data[0] == 0x28 && data[1] == 0xb5 && data[2] == 0x2f && data[3] == 0xfd;
  if (!zstd) {
    delta.resize(ZSTD_compressBound(size));
    delta.resize(ZSTD_compress(delta.data(), delta.size(), data, size, 1));
  }
  static const std::uintmax_t expected_base = base_size();
  const auto scratch = sentinel() / "scratch";
  fsys::create_directories(scratch);
  const int base = ::open((sentinel() / "base").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int fd = ::open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  (void)mirel::update::delta::apply(delta, base, fd, {16u << 20, 256});
  (void)mirel::update::delta::read_bundle(delta, {16u << 20, 256});
  ::close(fd);
  ::close(base);
  for (const auto& entry : fsys::directory_iterator(sentinel())) {
    if (entry.path() != scratch && entry.path() != sentinel() / "base") std::abort();
  }
  if (base_size() != expected_base) std::abort();  // the installed folder was written to
  std::error_code ec;
  for (const auto& entry : fsys::recursive_directory_iterator(scratch, ec)) {
    if (entry.is_directory() && !entry.is_symlink()) {
      fsys::permissions(entry.path(), fsys::perms::owner_all, fsys::perm_options::add, ec);
    }
  }
  fsys::permissions(scratch, fsys::perms::owner_all, ec);
  fsys::remove_all(scratch, ec);
  return 0;
}
