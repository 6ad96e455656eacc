// The download against local HTTPS servers: progress order, bodies with and without a length,
// redirects, status texts, headers, limits and the signature check after the last byte.
#include "update/download.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/base64.hpp"
#include "update/tasks.hpp"
#include "update_server.hpp"

namespace mirel::update {
namespace {

using test_support::UpdateServer;
using Kind = DownloadProgress::Kind;

// Runs download() against servers on this machine and compares the returned bytes, the error and
// the recorded progress events. signed_archive() builds one archive and its signatures once per
// process, update_for() turns a server path and a signature into a request, and Recorded collects
// the events of a call and checks their order. The Download fixture loads the archive into a
// server of its own for each test, and the path asked for selects how that server behaves. The
// later tests go through UpdateTasks, whose destruction stops a running transfer, or use
// RawServer, whose body is longer than its header says.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// archive holds raw bytes; the other three hold the base64 text of a whole minisign signature
// file, the form that PendingUpdate::signature takes. hashed and legacy both sign archive, while
// other_bytes is a valid signature by the same key over a different file.
struct Signed {
  std::string archive, hashed, legacy, other_bytes;
};

// An archive of 300 000 bytes and the minisign tool's signatures of it (and of other bytes).
const Signed& signed_archive() {
  // A function-local static is built once, so the minisign runs are paid for by the first caller
  // and the returned reference stays valid until the process ends.
  static const Signed s = [] {
    Signed out;
    // The i >> 9 term changes the pattern every 512 bytes: byte 0 is 0 but byte 512 is 1, so a
    // chunk that is dropped or shifted by 512 bytes does not compare equal.
    for (int i = 0; i < 300000; ++i) out.archive.push_back(static_cast<char>((i * 131) ^ (i >> 9)));
    // The process id keeps test processes that run side by side out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("mirel-dl-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before minisign reads it.
    std::ofstream(dir / "a", std::ios::binary) << out.archive;
    std::ofstream(dir / "b", std::ios::binary) << "other bytes";
    const std::string key = std::string(MIREL_TEST_KEYS_DIR) + "/dev.key";
    const std::string d = dir.string();
    // With stdin at /dev/null a prompt of the tool meets end of file instead of waiting, and its
    // output stays out of the test log.
    const std::string quiet = " </dev/null >/dev/null 2>&1";
    // EXPECT is needed here: ASSERT returns without a value, which does not compile in a lambda
    // that returns a Signed.
    EXPECT_EQ(
        std::system(("minisign -S -s " + key + " -m " + d + "/a -x " + d + "/h" + quiet).c_str()),
        0);
    // -l asks for the legacy format, which signs the file itself and not its hash, so both kinds
    // of signature can be checked against the same archive.
    EXPECT_EQ(std::system(
                  ("minisign -S -l -s " + key + " -m " + d + "/a -x " + d + "/l" + quiet).c_str()),
              0);
    EXPECT_EQ(
        std::system(("minisign -S -s " + key + " -m " + d + "/b -x " + d + "/o" + quiet).c_str()),
        0);
    out.hashed = base64::encode(read_file(dir / "h"));
    out.legacy = base64::encode(read_file(dir / "l"));
    out.other_bytes = base64::encode(read_file(dir / "o"));
    std::filesystem::remove_all(dir);
    return out;
  }();
  return s;
}

// Callers adjust the returned copy before the download, for instance its key, size limit or stall
// window. The CA file lets the client accept the test server's certificate.
PendingUpdate update_for(const UpdateServer& server, const std::string& path,
                         const std::string& signature) {
  PendingUpdate u;
  u.current_version = "0.1.0";
  u.version = "0.2.0";
  u.download_url = server.url(path);
  u.signature = signature;
  u.download.pubkey = MIREL_DEV_PUBKEY;
  u.download.test_ca_file = UpdateServer::ca_file();
  return u;
}

// The sink captures this, so the object must stay in place and outlive the download. Nothing locks
// events: when the download runs on another thread, read them after its runner is gone.
struct Recorded {
  std::vector<DownloadProgress> events;
  ProgressSink sink() {
    return [this](const DownloadProgress& p) { events.push_back(p); };
  }
  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& e : events) out.push_back(e.kind);
    return out;
  }
  // Counts Progress events alone, so the sum can be compared with the number of body bytes
  // reported.
  std::uint64_t progressed() const {
    std::uint64_t n = 0;
    for (const auto& e : events) n += e.kind == Kind::Progress ? e.chunk_length : 0;
    return n;
  }
  // Started, then at least one Progress, then (when `finished`) Finished last.
  void expect_well_ordered(bool finished) const {
    // Three events are Started, one Progress and Finished; without Finished two are enough. The
    // check also guards front() and back() against an empty vector. A failed ASSERT leaves this
    // helper, not the test that called it.
    ASSERT_GE(events.size(), finished ? 3u : 2u);
    EXPECT_EQ(events.front().kind, Kind::Started);
    // With five events and finished set, i runs from 1 to 3 and leaves the last one to the check
    // below; without finished it runs to 4. Adding on the left avoids an unsigned subtraction.
    for (std::size_t i = 1; i + (finished ? 1 : 0) < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, Kind::Progress) << i;
      EXPECT_GT(events[i].chunk_length, 0u);
    }
    if (finished) {
      EXPECT_EQ(events.back().kind, Kind::Finished);
    } else {
      EXPECT_NE(events.back().kind, Kind::Finished);
    }
  }
};

// The fixture object, and the server in it, is made anew for each test, so the counts from
// server_.requests() start at zero.
class Download : public ::testing::Test {
 protected:
  void SetUp() override { server_.set_archive(signed_archive().archive); }
  UpdateServer server_;
};

TEST_F(Download, BodiesWithAndWithoutALengthVerify) {
  const auto& s = signed_archive();
  struct Case {
    const char* path;
    const std::string* signature;
    // Nothing here means that the response announces no length, as with the chunked bodies; the
    // Started event must then carry no length either.
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"/archive", &s.hashed, s.archive.size()},
      {"/archive", &s.legacy, s.archive.size()},
      {"/archive-chunked", &s.hashed, std::nullopt},
      {"/archive-chunked", &s.legacy, std::nullopt},
      {"/archive-elsewhere", &s.hashed, s.archive.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Recorded r;
    auto bytes = download(update_for(server_, c.path, *c.signature), {}, r.sink());
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), s.archive);
    EXPECT_EQ(bytes->size(), s.archive.size());
    r.expect_well_ordered(true);
    EXPECT_EQ(r.events.front().content_length, c.length);
    EXPECT_EQ(r.progressed(), s.archive.size());
  }
  auto seen = server_.requests();
  // The comparison is with the exact target, so requests for /archive-chunked and
  // /archive-elsewhere are not counted.
  auto direct =
      std::count_if(seen.begin(), seen.end(), [](const auto& r) { return r.target == "/archive"; });
  EXPECT_EQ(direct, 3);  // two asked for, one reached through the redirect
}

TEST_F(Download, StatusOutside2xxFailsWithTheReasonAndNoProgress) {
  // The backquotes are part of the expected message. 599 has no registered reason phrase, so its
  // text ends in a placeholder.
  const std::pair<const char*, const char*> cases[] = {
      {"/status/404", "`Download request failed with status: 404 Not Found`"},
      {"/status/500", "`Download request failed with status: 500 Internal Server Error`"},
      {"/status/418", "`Download request failed with status: 418 I'm a teapot`"},
      {"/status/599", "`Download request failed with status: 599 <unknown status code>`"},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path);
    Recorded r;
    auto bytes = download(update_for(server_, path, signed_archive().hashed), {}, r.sink());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, UpdateErrorKind::DownloadStatus);
    EXPECT_EQ(bytes.error().message, text);
    // The status is judged before Started is sent, so a caller sees no progress at all for a
    // refused response.
    EXPECT_TRUE(r.events.empty());
  }
}

// Finished means that the body has arrived, not that it is genuine: each of these cases reports
// Finished and then fails on the key or the signature. Callers must wait for the result before
// they use the bytes.
TEST_F(Download, VerificationFailsAfterFinished) {
  const auto& s = signed_archive();
  struct Case {
    const char* name;
    const char* path;
    std::string signature;
    std::string pubkey;
    // The whole message is compared. For the signature "%%%" it names symbol 37, the character
    // code of the percent sign, at offset 0, where the first one stands.
    std::string message;
  } cases[] = {
      {"empty body", "/empty", s.hashed, MIREL_DEV_PUBKEY, "The signature verification failed"},
      {"signature over other bytes", "/archive", s.other_bytes, MIREL_DEV_PUBKEY,
       "The signature verification failed"},
      {"another key", "/archive", s.hashed,
       base64::encode(
           "untrusted comment: x\nRWQAAAAAAAAAAJ4ZXsX+rkTn8BPJb9mnAEuZVqcZhwtY9FnPmGeT7XHT\n"),
       "The signature was created with a different key than the one provided"},
      {"signature not base64", "/archive", "%%%", MIREL_DEV_PUBKEY, "Invalid symbol 37, offset 0."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = update_for(server_, c.path, c.signature);
    u.download.pubkey = c.pubkey;
    Recorded r;
    auto bytes = download(u, {}, r.sink());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message, c.message);
    // Stops the test here if there are no events, since back() on an empty vector is undefined.
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back().kind, Kind::Finished);
  }
  Recorded empty;
  // An empty body has no chunk to report, so Finished stands alone: Started is not sent for a body
  // without bytes.
  ASSERT_FALSE(download(update_for(server_, "/empty", s.hashed), {}, empty.sink()));
  EXPECT_EQ(empty.kinds(), std::vector<Kind>{Kind::Finished});
}

// Headers given with the call replace those of the check instead of joining them: X-Token reaches
// the server in the first request and is absent from the second.
TEST_F(Download, HeadersOfTheCheckOrOfTheCall) {
  auto u = update_for(server_, "/archive", signed_archive().hashed);
  u.download.headers = {{"X-Token", "t"}};
  // An empty sink is accepted, for callers that do not want progress.
  ASSERT_TRUE(download(u, {}, {}));
  DownloadOptions options;
  // The two spellings of one name must both arrive, in this order, and the Accept given here takes
  // the place of the default application/octet-stream.
  options.headers = net::HeaderList{{"X-A", "1"}, {"x-a", "2"}, {"Accept", "*/*"}};
  ASSERT_TRUE(download(u, options, {}));
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].values("X-Token"), std::vector<std::string>{"t"});
  EXPECT_EQ(seen[0].values("Accept"), std::vector<std::string>{"application/octet-stream"});
  EXPECT_EQ(seen[0].values("User-Agent"), std::vector<std::string>{"bridge-plugin-updater/2.10.1"});
  EXPECT_TRUE(seen[1].values("X-Token").empty());
  EXPECT_EQ(seen[1].values("X-A"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(seen[1].values("Accept"), std::vector<std::string>{"*/*"});

  // Both the name (it has a space) and the value (a line feed) of the second header are invalid;
  // the expected error shows that the name is reported first.
  options.headers = net::HeaderList{{"X-A", "1"}, {"X B", "\n"}};
  Recorded r;
  auto bad = download(u, options, r.sink());
  EXPECT_EQ(bad.error().kind, UpdateErrorKind::InvalidHeaderName);
  // 0x7f is the DEL control character, which a header value may not contain.
  options.headers = net::HeaderList{{"X-A", "\x7f"}};
  EXPECT_EQ(download(u, options, r.sink()).error().kind, UpdateErrorKind::InvalidHeaderValue);
  EXPECT_TRUE(r.events.empty());
  // The count is still 2, so both bad lists were refused before a request went out.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(Download, TimeLimitWhileReadingEndsWithoutFinished) {
  DownloadOptions options;
  options.timeout_ms = 500;
  Recorded r;
  auto bytes = download(update_for(server_, "/stall", signed_archive().hashed), options, r.sink());
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, UpdateErrorKind::Http);
  EXPECT_NE(bytes.error().message.find("timed out"), std::string::npos) << bytes.error().message;
  r.expect_well_ordered(false);
  // The server sends half of the archive and then stays silent, so 150 000 of the 300 000 bytes
  // are reported before the limit of 500 ms ends the wait.
  EXPECT_EQ(r.progressed(), signed_archive().archive.size() / 2);
}

// Without a time limit from the page, the stall guard ends a body that stops half way or comes a
// byte a second; the page's own limit still applies on top of it.
TEST_F(Download, TheStallGuardEndsABodyThatHardlyMoves) {
  for (const char* path : {"/stall", "/trickle"}) {
    SCOPED_TRACE(path);
    auto u = update_for(server_, path, signed_archive().hashed);
    // A window of one second keeps the test short and is where the "1 seconds" in the expected
    // text comes from. One byte a second is far below the 100 bytes a second that the text names.
    u.download.stall.window = std::chrono::seconds(1);
    Recorded r;
    auto bytes = download(u, {}, r.sink());
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().kind, UpdateErrorKind::Http);
    EXPECT_NE(bytes.error().message.find(
                  "Operation too slow. Less than 100 bytes/sec transferred the last 1 seconds"),
              std::string::npos)
        << bytes.error().message;
    r.expect_well_ordered(false);
  }
  // This fresh request keeps the default stall window, so the limit of 300 ms is what ends it, and
  // the text speaks of a timeout and not of a slow transfer.
  auto u = update_for(server_, "/trickle", signed_archive().hashed);
  DownloadOptions options;
  options.timeout_ms = 300;
  auto limited = download(u, options, {});
  ASSERT_FALSE(limited);
  EXPECT_NE(limited.error().message.find("timed out after"), std::string::npos)
      << limited.error().message;
}

// A redirect off https is refused for the archive too, before the http server is asked.
TEST_F(Download, ARedirectOffHttpsIsRefused) {
  // nullptr in place of a certificate makes this a plain HTTP server.
  UpdateServer plain(nullptr);
  plain.set_archive(signed_archive().archive);
  const std::string target = plain.url("/archive");
  Recorded r;
  auto bytes =
      download(update_for(server_, "/to?u=" + target, signed_archive().hashed), {}, r.sink());
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, UpdateErrorKind::Http);
  EXPECT_NE(bytes.error().message.find("refused a redirect from https to " + target),
            std::string::npos)
      << bytes.error().message;
  EXPECT_TRUE(r.events.empty());
  // The redirect target really listens and holds the archive, so a count of zero shows that the
  // refusal came before any request to it.
  EXPECT_EQ(plain.requests().size(), 0u);
}

TEST_F(Download, ABodyBeyondTheLimitEndsTheDownload) {
  auto u = update_for(server_, "/endless", signed_archive().hashed);
  // 1 << 20 is 1048576, the number in the expected message.
  u.download.max_body_bytes = 1 << 20;
  Recorded r;
  auto bytes = download(u, {}, r.sink());
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, UpdateErrorKind::Http);
  EXPECT_EQ(bytes.error().message, "the update archive is larger than the limit of 1048576 bytes");
  r.expect_well_ordered(false);
  // Bytes beyond the limit are not reported as progress either, however large the chunk that
  // crosses it.
  EXPECT_LE(r.progressed(), 1u << 20);

  // An announced length above the limit is refused before any byte is kept.
  u = update_for(server_, "/archive", signed_archive().hashed);
  u.download.max_body_bytes = 1000;
  Recorded announced;
  bytes = download(u, {}, announced.sink());
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message,
            "the update archive announces 300000 bytes, more than the limit of 1000 bytes");
  // The header alone decides here, 300 000 against 1000, so unlike the endless body this one does
  // not even send Started.
  EXPECT_TRUE(announced.events.empty());
}

TEST_F(Download, NoResponseAndOtherSchemesAreClientErrors) {
  auto u = update_for(server_, "/archive", signed_archive().hashed);
  u.download_url = UpdateServer::closed_url("/archive");
  auto refused = download(u, {}, {});
  EXPECT_EQ(refused.error().kind, UpdateErrorKind::Http);
  // Just the start of the text is compared, since what follows holds the address with its changing
  // port.
  EXPECT_TRUE(refused.error().message.starts_with("error sending request for url ("));
  u.download_url = "ftp://127.0.0.1/archive";
  EXPECT_EQ(download(u, {}, {}).error().kind, UpdateErrorKind::Http);
}

TEST_F(Download, RunsOnItsOwnThreadAndReportsProgressThere) {
  std::promise<void> done;
  // Filled on the download's thread without a lock. The wait on done, which the final callback
  // sets, orders these writes before the reads below.
  std::vector<std::thread::id> threads;
  bool ok = false;
  {
    // Declared after the locals that the callbacks capture by reference and in a block of its own,
    // so it is gone before they are.
    UpdateTasks tasks;
    tasks.download(
        update_for(server_, "/archive", signed_archive().hashed), {},
        [&](const DownloadProgress&) { threads.push_back(std::this_thread::get_id()); },
        [&](auto result) {
          ok = result && result->size() == signed_archive().archive.size();
          done.set_value();
        });
    // Without this wait the block would end at once, and destroying tasks would stop the download.
    done.get_future().wait();
  }
  EXPECT_TRUE(ok);
  ASSERT_FALSE(threads.empty());
  for (auto id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// An archive large enough for its buffer's pages to be mapped on a thread of their own while
// the network writes into them: every byte written meanwhile is kept, and a download stopped
// halfway (the mapping still going on) ends cleanly.
TEST(LargeDownload, PagesMappedAheadKeepEveryByteAndAStopEndsCleanly) {
  std::string archive(24u << 20, '\0');
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  // 24 MiB is a multiple of 8, so the loop fills the archive to its last byte.
  for (std::size_t i = 0; i + 8 <= archive.size(); i += 8) {
    // One xorshift step: the fixed non-zero start gives the same varied bytes on each run, where
    // zero would stay zero for good. Misplaced or missing pages then show up in the comparison.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(archive.data() + i, &x, 8);
  }
  // The name differs from the folder in signed_archive(), which carries the same process id.
  auto dir =
      std::filesystem::temp_directory_path() / ("mirel-dl-large-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a", std::ios::binary) << archive;
  const std::string d = dir.string();
  ASSERT_EQ(std::system(("minisign -S -s " + std::string(MIREL_TEST_KEYS_DIR) + "/dev.key -m " + d +
                         "/a -x " + d + "/h </dev/null >/dev/null 2>&1")
                            .c_str()),
            0);
  const std::string signature = base64::encode(read_file(dir / "h"));
  std::filesystem::remove_all(dir);

  UpdateServer server;
  server.set_archive(archive);
  Recorded r;
  auto bytes = download(update_for(server, "/archive", signature), {}, r.sink());
  ASSERT_TRUE(bytes) << bytes.error().message;
  // A plain == inside EXPECT_TRUE keeps a failure from printing two strings of 24 MiB.
  EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()) ==
              archive);
  r.expect_well_ordered(true);
  EXPECT_EQ(r.progressed(), archive.size());

  std::promise<UpdateError> done;
  Recorded stopped;
  {
    // The end of this block destroys tasks while the server still holds back the second half, and
    // that is what stops the download.
    UpdateTasks tasks;
    tasks.download(update_for(server, "/stall", signature), {}, stopped.sink(),
                   [&](auto result) { done.set_value(result ? UpdateError{} : result.error()); });
    while (server.count("/stall") == 0) std::this_thread::yield();
  }
  // The callback must answer for a stopped download too, or this get() would wait for good. Had
  // the download succeeded, the default UpdateError would fail the check for "cancelled".
  auto error = done.get_future().get();
  EXPECT_EQ(error.kind, UpdateErrorKind::Http);
  EXPECT_NE(error.message.find("cancelled"), std::string::npos) << error.message;
  for (const auto& e : stopped.events) EXPECT_NE(e.kind, Kind::Finished);
}

// A download that a silent server holds up ends when its runner goes away: the transfer is
// stopped, the callback still answers, and nothing claims the body finished.
TEST_F(Download, StopsWithItsRunner) {
  // The promise and the recorder stand outside the block because the download's thread uses them
  // until tasks is destroyed.
  std::promise<UpdateError> done;
  Recorded r;
  {
    UpdateTasks tasks;
    tasks.download(update_for(server_, "/stall", signed_archive().hashed), {}, r.sink(),
                   [&](auto result) { done.set_value(result ? UpdateError{} : result.error()); });
    // Wait until the first half has arrived, so the stop lands in the middle of the body.
    while (server_.count("/stall") == 0) std::this_thread::yield();
  }
  auto error = done.get_future().get();
  EXPECT_EQ(error.kind, UpdateErrorKind::Http);
  EXPECT_NE(error.message.find("cancelled"), std::string::npos) << error.message;
  for (const auto& e : r.events) EXPECT_NE(e.kind, Kind::Finished);
}

}  // namespace
}  // namespace mirel::update

namespace mirel::update {
namespace {

// A plain-HTTP server on 127.0.0.1 that answers one request with `head` and `body` written in
// one go, then closes: a server whose body disagrees with its own Content-Length.
class RawServer {
 public:
  RawServer(std::string head, std::string body) : response_(std::move(head) + std::move(body)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);  // Darwin has no SOCK_CLOEXEC
    // The port stays zero, which asks the kernel for a free one; getsockname() then reads back the
    // number chosen. If a call fails, the constructor returns with port_ at 0 and no thread.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // The socket already listens, so a client that connects before accept() runs waits in the
    // queue. thread_ is the last member, so what the thread uses is built before it starts.
    thread_ = std::thread([this] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // A request may arrive in several pieces; the blank line marks the end of its headers.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      (void)!::write(client, response_.data(), response_.size());
      ::shutdown(client, SHUT_WR);
      // Reads until the client closes. Closing with unread bytes could make the kernel send a
      // reset, and the client might lose the end of the response.
      while (::read(client, buffer, sizeof buffer) > 0) {
      }
      ::close(client);
    });
  }
  // On Linux the shutdown wakes a thread that is still in accept(). The descriptor is closed after
  // the join, so its number cannot be reused while the thread still holds it.
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/archive"; }

 private:
  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The buffer is sized from the announced length: a body that runs past it is not what the maker
// signed for, and says so (not "the signature verification failed" over a cut body).
TEST(DownloadLength, ABodyLongerThanItsContentLengthIsRefusedAsSuch) {
  const Signed& s = signed_archive();
  // 299 000 bytes are announced and 300 000 are sent. The signature is valid for the whole
  // archive, so the length is the one thing wrong.
  const std::size_t announced = s.archive.size() - 1000;
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) +
                       "\r\nConnection: close\r\n\r\n",
                   s.archive);
  PendingUpdate u;
  u.download_url = server.url();
  u.signature = s.hashed;
  u.download.pubkey = MIREL_DEV_PUBKEY;
  auto result = download(u, {}, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, UpdateErrorKind::Http);
  EXPECT_EQ(result.error().message, "the update archive is longer than its Content-Length of " +
                                        std::to_string(announced) + " bytes");
}

}  // namespace
}  // namespace mirel::update
