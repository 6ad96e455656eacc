// The updater's download and signature check, side by side with the reference tools in one run:
// download + verify of a signed archive over loopback HTTPS against `curl -o /dev/null`,
// verification alone against `minisign -V`, and the download's peak memory.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "base/byte_buffer.hpp"
#include "https_fixture.hpp"
#include "update/download.hpp"
#include "update/minisign.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using mirel::test_support::LocalServer;
using mirel::test_support::TestPki;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Cost {
  double wall = 0;
  double cpu = 0;  // user + system time of the child
};

// Runs a program and waits; returns its wall and processor time.
Cost run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double t = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  auto secs = [](timeval v) { return static_cast<double>(v.tv_sec) + v.tv_usec / 1e6; };
  return {t, secs(usage.ru_utime) + secs(usage.ru_stime)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

mirel::update::PendingUpdate pending(const std::string& url, const std::string& signature,
                                     const std::string& ca) {
  mirel::update::PendingUpdate u;
  u.download_url = url;
  u.signature = signature;
  u.download.pubkey = MIREL_DEV_PUBKEY;
  u.download.test_ca_file = ca;
  return u;
}

// This process's peak resident set in KiB (VmHWM: the figure of this program image alone; the
// rusage maximum would also count the parent's memory shared before exec).
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

long read_number(const std::string& path) {
  std::ifstream in(path);
  long n = -1;
  in >> n;
  return n;
}

// The child of the memory measurement: one download, nothing else.
int download_child(const std::string& url, const std::string& signature_file, const std::string& ca,
                   const std::string& out) {
  auto signature = mirel::base64::encode(read_file(signature_file));
  auto bytes = mirel::update::download(pending(url, signature, ca), {}, {});
  if (!bytes) {
    std::fprintf(stderr, "download failed: %s\n", bytes.error().message.c_str());
    return 1;
  }
  std::ofstream(out) << peak_rss_kib() << "\n";
  return 0;
}

// The child of the floor measurement: what the download must do with the bytes besides
// receiving them, without a network: fill a fresh buffer of `size` bytes in chunks of a TLS
// record's size and hash it with BLAKE2b-512, on one thread.
int bytes_child(std::size_t size) {
  std::vector<unsigned char> chunk(16384);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<unsigned char>(i * 131);
  mirel::ByteBuffer buffer;
  if (!buffer.reserve(size)) return 1;
  while (buffer.size() < size) {
    auto n = std::min(chunk.size(), size - buffer.size());
    if (!buffer.append({chunk.data(), n})) return 1;
  }
  mirel::update::minisign::Blake2b512 hasher;
  hasher.update(buffer.bytes());
  volatile unsigned char first = hasher.finish()[0];  // kept: the hash must be computed
  (void)first;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--download-child") {
    return download_child(argv[2], argv[3], argv[4], argv[5]);
  }
  if (argc == 3 && std::string(argv[1]) == "--bytes-child") {
    return bytes_child(std::strtoull(argv[2], nullptr, 10));
  }
  if (argc == 3 && std::string(argv[1]) == "--baseline-child") {
    // Everything the download child loads, without the download.
    auto signature = mirel::base64::encode("x");
    std::ofstream(argv[2]) << peak_rss_kib() << "\n";
    return signature.empty() ? 1 : 0;
  }
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::size_t size = mib << 20;

  TestPki pki;
  const auto dir = pki.dir();
  const std::string archive_path = (dir / "archive.tar.gz").string();
  std::string archive(size, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(archive.data() + i, &x, 8);
  }
  std::ofstream(archive_path, std::ios::binary) << archive;
  const std::string keys = MIREL_TEST_KEYS_DIR;
  mirel::test_support::run_or_throw("minisign -S -s " + keys + "/dev.key -m " + archive_path +
                                    " </dev/null >/dev/null 2>&1");
  const std::string signature_file = archive_path + ".minisig";
  const std::string signature = mirel::base64::encode(read_file(signature_file));
  mirel::test_support::run_or_throw("minisign -S -l -s " + keys + "/dev.key -m " + archive_path +
                                    " -x " + archive_path + ".legacy </dev/null >/dev/null 2>&1");
  const std::string legacy = mirel::base64::encode(read_file(archive_path + ".legacy"));

  LocalServer server(pki);
  server.server().Get("/archive", [&archive](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(archive.size(), "application/octet-stream",
                             [&archive](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(archive.data() + offset,
                                                 std::min<size_t>(length, 1 << 20));
                             });
  });
  server.start();
  const std::string url = server.url("/archive");
  const auto update = pending(url, signature, pki.ca());

  std::printf("archive: %zu MiB, %d rounds, alternating; medians\n", mib, rounds);
  // Four ways to fetch the same bytes, in a rotating order each round: the download with the
  // pre-hashed signature (hashed while the bytes arrive), with a legacy signature (checked over
  // the whole buffer after the last byte), the HTTP client alone (bytes dropped), and curl.
  auto legacy_update = update;
  legacy_update.signature = legacy;
  auto fetch = [&](const mirel::update::PendingUpdate& u) {
    auto bytes = mirel::update::download(u, {}, {});
    if (!bytes || bytes->size() != size) {
      std::fprintf(stderr, "download failed: %s\n", bytes ? "size" : bytes.error().message.c_str());
      std::exit(1);
    }
  };
  auto transfer_only = [&] {
    struct Drop final : mirel::net::HttpSink {
      bool on_head(const mirel::net::HttpResponseHead&) override { return true; }
      std::optional<std::string> on_chunk(std::span<const char>) override { return {}; }
    } sink;
    mirel::net::HttpClientOptions options;
    options.test_ca_file = pki.ca();
    if (!mirel::net::http_get(url, {}, options, sink)) std::exit(1);
  };
  std::vector<std::function<void()>> variants = {
      [&] { fetch(update); },
      [&] { fetch(legacy_update); },
      transfer_only,
      [&] {
        run({"curl", "-s", "-o", "/dev/null", "--cacert", pki.ca(), url});
      },
  };
  std::vector<std::vector<double>> times(variants.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < variants.size(); ++k) {
      std::size_t v = (k + r) % variants.size();
      auto start = Clock::now();
      variants[v]();
      times[v].push_back(seconds_since(start));
    }
  }
  const double d_ours = median(times[0]), d_legacy = median(times[1]), d_client = median(times[2]),
               d_curl = median(times[3]);
  std::printf(
      "download+verify  mirel %.3f s (%.0f MiB/s)   curl -o /dev/null %.3f s   ratio %.3f\n",
      d_ours, mib / d_ours, d_curl, d_ours / d_curl);
  std::printf(
      "  legacy (Ed) signature %.3f s (ratio %.3f); HTTP client alone, bytes dropped %.3f s "
      "(ratio %.3f)\n",
      d_legacy, d_legacy / d_curl, d_client, d_client / d_curl);

  std::vector<double> verify_ours, verify_cli;
  auto data = std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(archive.data()),
                                             archive.size());
  const std::string pubkey = mirel::base64::encode(read_file(keys + "/dev.pub"));
  for (int r = 0; r < rounds; ++r) {
    auto one_ours = [&] {
      auto start = Clock::now();
      auto ok = mirel::update::minisign::verify(data, signature, pubkey);
      verify_ours.push_back(seconds_since(start));
      if (!ok) std::exit(1);
    };
    auto one_cli = [&] {
      verify_cli.push_back(run({"minisign", "-V", "-q", "-p", keys + "/dev.pub", "-m", archive_path,
                                "-x", signature_file})
                               .wall);
    };
    if (r % 2 == 0) {
      one_ours();
      one_cli();
    } else {
      one_cli();
      one_ours();
    }
  }
  const double v_ours = median(verify_ours), v_cli = median(verify_cli);
  std::printf("verify alone     mirel %.3f s   minisign -V %.3f s   ratio %.3f\n", v_ours, v_cli,
              v_ours / v_cli);

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string peak_file = (dir / "peak").string();
  (void)run({self, "--baseline-child", peak_file});
  const long baseline = read_number(peak_file);
  // The client's processor time, the server's left out: the download in a child of its own
  // against curl, alternating. Unlike wall time it holds up on a busy machine.
  std::vector<double> cpu_ours, cpu_curl;
  long peak = 0;
  for (int r = 0; r < rounds; ++r) {
    auto ours = [&] {
      cpu_ours.push_back(
          run({self, "--download-child", url, signature_file, pki.ca(), peak_file}).cpu);
      peak = std::max(peak, read_number(peak_file));
    };
    auto curl = [&] {
      cpu_curl.push_back(run({"curl", "-s", "-o", "/dev/null", "--cacert", pki.ca(), url}).cpu);
    };
    if (r % 2 == 0) {
      ours();
      curl();
    } else {
      curl();
      ours();
    }
  }
  // The floor, in rounds of its own so that it leaves the figures above as they were: the
  // bytes' own cost (a fresh buffer filled, BLAKE2b-512) without a network and without the
  // program's start, which every child pays.
  std::vector<double> cpu_bytes, cpu_start;
  for (int r = 0; r < rounds; ++r) {
    cpu_bytes.push_back(run({self, "--bytes-child", std::to_string(size)}).cpu);
    cpu_start.push_back(run({self, "--baseline-child", peak_file}).cpu);
  }
  std::printf(
      "client CPU       mirel download+verify %.3f s   curl -o /dev/null %.3f s   ratio %.3f\n",
      median(cpu_ours), median(cpu_curl), median(cpu_ours) / median(cpu_curl));
  const double bytes_cost = median(cpu_bytes) - median(cpu_start);
  std::printf(
      "  floor: a fresh buffer filled + BLAKE2b-512, no network %.3f s; (curl + that) / curl "
      "%.3f\n",
      bytes_cost, (median(cpu_curl) + bytes_cost) / median(cpu_curl));
  std::printf(
      "peak memory      download child %.1f MiB, baseline child %.1f MiB: %.2f copies "
      "of the body\n",
      peak / 1024.0, baseline / 1024.0, (peak - baseline) / 1024.0 / mib);
  server.stop();
  return 0;
}
