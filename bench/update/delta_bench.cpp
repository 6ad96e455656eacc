// An update delta side by side with the full archive, in one run: for a 110 MB, 4,000-file bundle
// whose 20 MB executable changed in a few places and whose 10 small files changed, the delta's
// size against the archive's, and the time to download and apply the delta against a full
// download and installation, both over loopback HTTPS with the signature checked.
// Usage: bench_delta [megabytes=110] [files=4000] [rounds=3]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "bundle.hpp"
#include "delta.hpp"
#include "https_fixture.hpp"
#include "update/delta_install.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that children get
// this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fsys = std::filesystem;
using mirel::test_support::LocalServer;
using mirel::test_support::TestPki;

// Waits for the program to end, and is true only when it started, exited normally and returned 0.
// The arguments come by value because argv needs pointers to writable characters.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself rather than -1, so anything but 0 means that no
  // child was started.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_file(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Tokens from a small random vocabulary: about as compressible as executables and resources.
std::string content(std::mt19937_64& random, const std::vector<std::string>& words,
                    std::size_t size) {
  std::string data;
  // The loop stops at the first word that reaches the size. Words are at most 11 bytes, so the
  // overshoot is at most 10 and the 16 spare bytes avoid a reallocation before the cut to size.
  data.reserve(size + 16);
  while (data.size() < size) data += words[random() % words.size()];
  data.resize(size);
  return data;
}

void make_bundles(const fsys::path& old_top, const fsys::path& new_top, std::size_t megabytes,
                  std::size_t files) {
  // A fixed seed, and the standard fixes this engine's output, so each run with the same arguments
  // builds the same bundles.
  std::mt19937_64 random(12);
  std::vector<std::string> words(512);
  for (auto& w : words) {
    // Lengths from 3 to 11 bytes, with arbitrary byte values, zero included.
    w.resize(3 + random() % 9);
    for (auto& c : w) c = static_cast<char>(random());
  }
  constexpr std::size_t kExecutable = 20000000;
  // What the executable leaves is shared evenly by the other files: 90,000,000 / 3,999 gives
  // 22,505 bytes each with the defaults.
  const std::size_t per_file = (megabytes * 1000000 - kExecutable) / (files - 1);
  for (const auto& top : {old_top, new_top}) {
    fsys::create_directories(top);
    std::ofstream(top / ".mirel-bundle");
  }
  std::string program = content(random, words, kExecutable);
  // Has to be written before the edits below, which change the same string.
  std::ofstream(old_top / "mirel", std::ios::binary) << program;
  for (std::size_t at : {1000000u, 5000000u, 9000000u, 14000000u, 19000000u}) {
    // 64 bytes replace 64, so the rest of the program keeps its offsets. The five edits touch 320
    // bytes of 20 MB.
    program.replace(at, 64, std::string(64, 'X'));  // a few changed functions
  }
  std::ofstream(new_top / "mirel", std::ios::binary) << program;
  fsys::permissions(old_top / "mirel", fsys::perms(0755));
  fsys::permissions(new_top / "mirel", fsys::perms(0755));
  // With 4,000 files this is 399, so files 399, 798 and so on up to 3990 change. The limit i /
  // every <= 10 below matters for other counts: with 20 files the step is 1, and it stops the
  // changes after file 10.
  const std::size_t every = (files - 1) / 10;  // ten small files change
  for (std::size_t i = 1; i < files; ++i) {
    // File 41 becomes d1/s6/f41. The full number in the name keeps paths unique even where the
    // folders repeat.
    const fsys::path rel = fsys::path("d" + std::to_string(i % 40)) /
                           ("s" + std::to_string(i % 7)) / ("f" + std::to_string(i));
    // Made once for both trees, so a file that is not picked below is identical in old and new.
    std::string data = content(random, words, per_file);
    for (const auto& top : {old_top, new_top}) {
      fsys::create_directories((top / rel).parent_path());
      // The old tree comes first in the loop, so its copy is written before this edit. The new
      // text is 16 bytes long like the part it replaces, so the file size stays the same.
      if (top == new_top && i % every == 0 && i / every <= 10)
        data.replace(0, 16, "changed resource");
      std::ofstream(top / rel, std::ios::binary) << data;
    }
  }
}

// minisign puts its signature beside the file, with .minisig added to the name; the result is that
// whole signature file in base64. Standard input is /dev/null, so the command cannot wait for
// typing.
std::string sign(const fsys::path& file) {
  const std::string keys = MIREL_TEST_KEYS_DIR;
  mirel::test_support::run_or_throw("minisign -S -s " + keys + "/dev.key -m " + file.native() +
                                    " </dev/null >/dev/null 2>&1");
  return mirel::base64::encode(read_file(file.native() + ".minisig"));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 110;
  const std::size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

  char pattern[] = "/tmp/mirel-bench-delta-XXXXXX";
  // mkdtemp fills in the X's of the array in place, which is why the pattern is not a const
  // string.
  const fsys::path root = mkdtemp(pattern);
  make_bundles(root / "old/Mirel", root / "new/Mirel", megabytes, files);
  const fsys::path archive_path = root / "bundle.tar.gz";
  const fsys::path delta_path = root / "bundle.delta";
  auto start = Clock::now();
  auto packed = mirel::release::bundle_folder(root / "new/Mirel", archive_path, {});
  const double pack_time = std::chrono::duration<double>(Clock::now() - start).count();
  start = Clock::now();
  auto made =
      mirel::release::write_delta(root / "old/Mirel", root / "new/Mirel", delta_path, false);
  const double make_time = std::chrono::duration<double>(Clock::now() - start).count();
  // Checked only after both steps are timed; when both failed, the archive's error is the one
  // printed.
  if (!packed || !made) {
    std::fprintf(stderr, "cannot make the archive or the delta: %s\n",
                 (!packed ? packed.error() : made.error()).message.c_str());
    return 1;
  }
  const std::string archive = read_file(archive_path);
  const std::string delta = read_file(delta_path);
  std::printf(
      "bundle: %zu MB in %zu files; archive %.2f MB (packed in %.1f s), delta %.3f MB "
      "(made in %.1f s: %llu patched, %llu whole, %llu unchanged)\n",
      megabytes, files, archive.size() / 1e6, pack_time, delta.size() / 1e6, make_time,
      static_cast<unsigned long long>(made->patched), static_cast<unsigned long long>(made->whole),
      static_cast<unsigned long long>(made->unchanged));
  std::printf("size: delta / archive %.4f (goal <= 0.05)\n",
              static_cast<double>(delta.size()) / static_cast<double>(archive.size()));

  TestPki pki;
  LocalServer server(pki);
  // The handler holds a reference to the body, not a copy, so the body must outlive the server.
  // The archive and the delta do, as they are declared before it in main.
  auto serve = [&server](const char* path, const std::string& body) {
    server.server().Get(path, [&body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  };
  serve("/archive", archive);
  serve("/delta", delta);
  server.start();
  mirel::update::PendingUpdate update;
  update.download_url = server.url("/archive");
  update.signature = sign(archive_path);
  update.download.pubkey = MIREL_DEV_PUBKEY;
  // The loopback server's certificate comes from this test authority, which the download is told
  // about here.
  update.download.test_ca_file = pki.ca();
  update.install_location = root / "apps/Mirel";
  // A copy, so it keeps the archive's address and signature and the same location; only the delta
  // source is added.
  mirel::update::PendingUpdate by_delta = update;
  by_delta.delta = mirel::update::DeltaSource{server.url("/delta"), sign(delta_path)};

  std::vector<double> full, partial;
  for (int round = 0; round < rounds; ++round) {
    for (const auto* u : {&update, &by_delta}) {
      fsys::create_directories(root / "apps");
      // cp -a keeps modes and times. The target itself must not exist yet, or cp would put the
      // bundle inside it as a subfolder.
      if (!run({"cp", "-a", (root / "old/Mirel").native(), update.install_location.native()})) {
        return 1;
      }
      // Writes the fresh copy out to disk now, so that its write-back does not fall into the time
      // measured next.
      run({"sync"});
      start = Clock::now();
      auto installed = mirel::update::download_and_install(*u, {}, {}, {});
      const double t = std::chrono::duration<double>(Clock::now() - start).count();
      if (!installed) {
        std::fprintf(stderr, "installation failed: %s\n", installed.error().message.c_str());
        return 1;
      }
      // Comes after the clock has been read. The executable differs between the two bundles, so an
      // installation that left the old one in place is caught here.
      if (read_file(update.install_location / "mirel") != read_file(root / "new/Mirel/mirel")) {
        std::fprintf(stderr, "the installed program is not the new one\n");
        return 1;
      }
      (u == &update ? full : partial).push_back(t);
      // Clears the location, so the next installation again starts from a fresh copy of the old
      // bundle.
      fsys::remove_all(root / "apps");
    }
  }
  server.stop();
  // The ratio printed is delta over full, so 0.5 means that the delta took half the time.
  const double f = median(full), p = median(partial);
  std::printf(
      "download and install (median of %d): delta %.3f s, full archive %.3f s, ratio %.2f "
      "(goal <= 0.5)\n",
      rounds, p, f, p / f);
  fsys::remove_all(root);
  return 0;
}
