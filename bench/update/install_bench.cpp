// Unpacking an update archive side by side with `tar -xzf` of the same archive, in one run, and
// the whole installation (unpack beside the location, swap, remove the old bundle, touch).
// Usage: bench_install [megabytes=110] [files=4000] [rounds=5]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "update/archive.hpp"
#include "update/install.hpp"

// Not declared by the POSIX headers, so the program does it; run() passes it on so that tar and cp
// see the same environment as the benchmark.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fsys = std::filesystem;

// Starts a program found through PATH and blocks until it ends, so a caller that reads the clock
// around it also counts process start. A program that cannot be started, is killed by a signal or
// returns non-zero gives false.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A bundle of `files` files in nested folders, `megabytes` in all, about as compressible as
// executables and resources (tokens from a small random vocabulary).
void make_bundle(const fsys::path& top, std::size_t megabytes, std::size_t files) {
  // The constant seed makes the bundle the same for the same arguments, so figures from separate
  // runs compare.
  std::mt19937_64 random(12);
  std::vector<std::string> words(512);
  for (auto& w : words) {
    w.resize(3 + random() % 9);
    for (auto& c : w) c = static_cast<char>(random());
  }
  // 110 MB over 4,000 files gives 27,500 bytes each; the remainder of the division is dropped.
  const std::size_t per_file = megabytes * 1000000 / files;
  fsys::create_directories(top);
  std::ofstream(top / ".mirel-bundle");
  for (std::size_t i = 0; i < files; ++i) {
    // File 100 goes to d20/s2. As 40 and 7 share no factor, the files spread over up to 280
    // folders, and create_directories accepts one that already exists.
    const fsys::path dir = top / ("d" + std::to_string(i % 40)) / ("s" + std::to_string(i % 7));
    fsys::create_directories(dir);
    std::string data;
    data.reserve(per_file + 16);
    while (data.size() < per_file) data += words[random() % words.size()];
    // Cuts off what the last word added beyond the size.
    data.resize(per_file);
    std::ofstream(dir / ("f" + std::to_string(i)), std::ios::binary) << data;
  }
}

std::vector<unsigned char> read_all(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators pass the raw bytes on, without skipping white space as formatted input
  // would.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 110;
  const std::size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

  char pattern[] = "/tmp/mirel-bench-install-XXXXXX";
  const fsys::path root = mkdtemp(pattern);
  make_bundle(root / "src/Mirel", megabytes, files);
  const fsys::path archive_path = root / "bundle.tar.gz";
  // -C makes the names in the archive start at Mirel/ instead of holding the temporary path.
  if (!run({"tar", "-czf", archive_path.native(), "-C", (root / "src").native(), "Mirel"})) {
    std::fprintf(stderr, "tar -czf failed\n");
    return 1;
  }
  // Held in memory for all rounds, so extract_archive and install_update get bytes, while tar
  // reads the file itself.
  const auto archive = read_all(archive_path);
  std::printf("bundle: %zu MB in %zu files, archive %.1f MB\n", megabytes, files,
              static_cast<double>(archive.size()) / 1e6);

  std::vector<double> ours, theirs, install;
  const auto limits = mirel::update::default_extract_limits();
  for (int round = 0; round < rounds; ++round) {
    const fsys::path a = root / "ours";
    const fsys::path b = root / "tar";
    fsys::create_directories(a);
    fsys::create_directories(b);
    auto start = Clock::now();
    // extract_archive takes the target as an open folder. Opening and closing it are inside the
    // measured time.
    const int fd = open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto unpacked = mirel::update::extract_archive(archive, fd, limits);
    close(fd);
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // Looked at only after the time is stored, so the check costs the figure nothing.
    if (!unpacked) {
      std::fprintf(stderr, "unpacking failed: %s\n", unpacked.error().message.c_str());
      return 1;
    }
    start = Clock::now();
    if (!run({"tar", "-xzf", archive_path.native(), "-C", b.native()})) return 1;
    theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // Both trees go before the next step, and the next round unpacks into empty folders again.
    fsys::remove_all(a);
    fsys::remove_all(b);

    // The whole installation over a copy of the bundle.
    const fsys::path location = root / "apps/Mirel";
    // Creates only the parent: with the location itself absent, cp makes the copy under that name
    // instead of nesting it one level deeper.
    fsys::create_directories(location.parent_path());
    if (!run({"cp", "-a", (root / "src/Mirel").native(), location.native()})) return 1;
    start = Clock::now();
    // The bundle being replaced has the same content as the archive, so this times the steps of an
    // installation and not a change of content.
    auto installed = mirel::update::install_update({location}, archive, {});
    install.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!installed) {
      std::fprintf(stderr, "install failed: %s\n", installed.error().message.c_str());
      return 1;
    }
    // Without this the next round's cp would find the location already there.
    fsys::remove_all(root / "apps");
  }
  // One median for each of the three measurements. The ratio is mirel over tar, so 0.67 means two
  // thirds of tar's time.
  const double o = median(ours), t = median(theirs), i = median(install);
  std::printf("unpack (median of %d): mirel %.3f s, tar -xzf %.3f s, ratio %.2f (goal <= 0.67)\n",
              rounds, o, t, o / t);
  std::printf("whole install (unpack beside, swap, remove old, touch): %.3f s\n", i);
  fsys::remove_all(root);
  return 0;
}
