// Signing an update archive: `mirel-release sign` against `minisign -S` of the same file with the
// same (unencrypted) key, both run as programs, interleaved, medians of the rounds.
// Usage: bench_release [MiB=256] [rounds=3]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "keys.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Runs a program to its end and returns the wall time, which includes starting the process. A
// failed run ends the whole benchmark, so its time never enters a median.
double run_seconds(std::vector<std::string> argv) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // With no terminal behind stdin, a prompt reads end of file instead of waiting for someone to
    // type.
    if (!std::freopen("/dev/null", "r", stdin) || !std::freopen("/dev/null", "w", stdout) ||
        !std::freopen("/dev/null", "w", stderr)) {
      // _exit leaves the stdio buffers copied from the parent unflushed, so nothing is written
      // twice.
      _exit(127);
    }
    // These pointers refer to argv's own strings, and execvp needs the null entry to find the end.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; the parent then sees a non-zero status.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return seconds;
}

// Sorts its own copy, so the caller's order stays. An even count takes the upper middle value:
// index 2 of 4. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // mkdtemp replaces the X's in place, so dir may only be taken from pattern afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "mirel-bench-sign.XXXXXX");
  if (!mkdtemp(pattern.data())) return 1;
  const std::filesystem::path dir = pattern;
  const auto archive = dir / "mirel.tar.gz";
  const auto key = dir / "bench.key";

  {  // Incompressible-looking bytes, as an archive is.
    std::ofstream out(archive, std::ios::binary);
    // 2^17 words of 8 bytes make 1 MiB, so the loop below writes one block per MiB asked for.
    std::vector<std::uint64_t> block(1 << 17);
    // Must not be zero, since shifts and xors would then give only zeros. It lives outside the
    // loop so that blocks differ.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t m = 0; m < mib; ++m) {
      for (auto& w : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        w = x;
      }
      out.write(reinterpret_cast<const char*>(block.data()), block.size() * sizeof block[0]);
    }
  }
  const auto keys = mirel::release::KeyPair::generate();
  // The temporary stream closes at the end of this statement, so the key file is complete before
  // either program reads it.
  std::ofstream(key) << *mirel::release::secret_key_file_text(keys, std::nullopt,
                                                              mirel::release::sensitive_kdf_cost());

  const std::vector<std::string> ours = {MIREL_RELEASE_PATH, "sign", archive.string(), "-s",
                                         key.string(),       "-f"};
  const std::vector<std::string> peer = {"minisign", "-S",
                                         "-s",       key.string(),
                                         "-m",       archive.string(),
                                         "-x",       (dir / "peer.minisig").string()};
  run_seconds(ours);  // warms the page cache for both
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    // The order alternates, so neither program gets the second place in every round.
    if (r % 2 == 0) {
      a.push_back(run_seconds(ours));
      b.push_back(run_seconds(peer));
    } else {
      b.push_back(run_seconds(peer));
      a.push_back(run_seconds(ours));
    }
  }
  const double ma = median(a), mb = median(b);
  std::printf("sign %zu MiB (median of %d): mirel-release %.3f s, minisign -S %.3f s, ratio %.2f\n",
              mib, rounds, ma, mb, ma / mb);
  std::filesystem::remove_all(dir);
  return 0;
}
