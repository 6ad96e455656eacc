#include "update/download.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "update/minisign.hpp"

namespace mirel::update {
namespace {

// Hashes the bytes on a thread of its own while the network fills the buffer, so that a
// pre-hashed signature is checked almost at once after the last byte. Only for a buffer whose
// bytes never move (its whole length was reserved up front). Runs inside the HTTP client's
// callbacks, so it never throws: when no thread can be started, running() is false and the
// caller hashes the bytes itself.
class BackgroundHasher {
 public:
  explicit BackgroundHasher(const unsigned char* base) : base_(base) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  bool running() const { return thread_.joinable(); }
  ~BackgroundHasher() { finish(); }
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  // receiving thread: the first `available` bytes are in place.
  void publish(std::size_t available) {
    {
      std::lock_guard lock(mutex_);
      available_ = available;
    }
    cv_.notify_one();
  }

  // receiving thread: waits for the hash of everything published.
  minisign::Hash finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
    return hash_;
  }

 private:
  void run() {
    std::size_t hashed = 0;
    while (true) {
      std::size_t upto = 0;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return available_ > hashed || done_; });
        upto = available_;
      }
      if (upto == hashed) break;  // done, and nothing left
      hasher_.update(std::span<const unsigned char>(base_ + hashed, upto - hashed));
      hashed = upto;
    }
    hash_ = hasher_.finish();
  }

  const unsigned char* base_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t available_ = 0;
  bool done_ = false;
  minisign::Blake2b512 hasher_;
  minisign::Hash hash_{};
  std::thread thread_;  // last: started once the members above exist
};

// Maps the pages of a reserved buffer on a thread of its own, ahead of the bytes the network
// writes, so that the kernel's zero-filling of fresh memory (a large share of a download's
// processor time, and much more on virtual machines, where the host fills the page as well) is
// not paid on the receiving thread. Never more than kLead bytes ahead of what has arrived, so
// that an announced length alone does not make the memory resident. Runs inside the HTTP
// client's callbacks, so it never throws: without a thread, the pages are faulted in as they are
// written.
class Prefaulter {
 public:
  static constexpr std::size_t kStep = std::size_t{8} << 20;
  static constexpr std::size_t kLead = std::size_t{32} << 20;

  Prefaulter(unsigned char* base, std::size_t length) : base_(base), length_(length) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~Prefaulter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  Prefaulter(const Prefaulter&) = delete;
  Prefaulter& operator=(const Prefaulter&) = delete;

  // receiving thread: the first `written` bytes are in place.
  void advance(std::size_t written) {
    {
      std::lock_guard lock(mutex_);
      written_ = written;
    }
    cv_.notify_one();
  }

 private:
  void run() {
    std::size_t at = 0;
    while (at < length_) {
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || at < written_ + kLead; });
        if (stop_) return;
        at = std::max(at, written_);  // the writer has already faulted in what is behind it
      }
      if (at >= length_) return;
      const std::size_t count = std::min(kStep, length_ - at);
      if (!prefault_for_writing(base_ + at, count)) return;
      at += count;
    }
  }

  unsigned char* base_;
  std::size_t length_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t written_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: started once the members above exist
};

class ArchiveSink final : public net::HttpSink {
 public:
  static constexpr std::size_t kHashStep = std::size_t{4} << 20;
  // Below this, a thread to map the pages ahead costs more than it saves.
  static constexpr std::size_t kPrefaultFrom = std::size_t{16} << 20;

  ArchiveSink(const ProgressSink& progress, std::uint64_t limit, bool hash)
      : progress_(progress), limit_(limit), hash_(hash) {}

  bool on_head(const net::HttpResponseHead& head) override {
    status_ = head.status;
    if (status_ < 200 || status_ > 299) return false;
    content_length_ = parse_content_length(head.header("Content-Length"));
    if (content_length_ && *content_length_ > limit_) {
      error_ = fmt::format("the update archive announces {} bytes, more than the limit of {} bytes",
                           *content_length_, limit_);
      return false;
    }
    if (content_length_) {
      limit_ = *content_length_;
      // One copy of the body, never moved while it fills.
      if (!buffer_.reserve(*content_length_)) {
        error_ = fmt::format("cannot set aside {} bytes for the update archive", *content_length_);
        return false;
      }
      if (*content_length_ >= kPrefaultFrom) {
        prefaulter_.emplace(buffer_.spare(), *content_length_);
      }
      if (hash_ && *content_length_ > 0) {
        background_.emplace(buffer_.data());
        if (!background_->running()) background_.reset();  // hashed as the bytes arrive
      }
    }
    return true;
  }

  std::optional<std::string> on_chunk(std::span<const char> chunk) override {
    if (buffer_.size() + chunk.size() > limit_) {
      return content_length_
                 ? fmt::format("the update archive is longer than its Content-Length of {} bytes",
                               *content_length_)
                 : fmt::format("the update archive is larger than the limit of {} bytes", limit_);
    }
    if (!started_) {
      started_ = true;
      notify({DownloadProgress::Kind::Started, content_length_, 0});
    }
    notify({DownloadProgress::Kind::Progress, std::nullopt, chunk.size()});
    auto bytes = std::span<const unsigned char>(
        reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size());
    if (!buffer_.append(bytes)) return std::string("out of memory for the update archive");
    if (prefaulter_ && buffer_.size() - told_prefaulter_ >= Prefaulter::kStep) {
      told_prefaulter_ = buffer_.size();
      prefaulter_->advance(buffer_.size());
    }
    if (background_) {
      // Handed over in steps of a few MiB, not per network chunk: a wake-up of the hasher per
      // chunk cost more processor time than the copy, and the step is still small enough to
      // be hashed from the cache. The last bytes are always handed over.
      if (buffer_.size() - published_ < kHashStep && buffer_.size() < limit_) return std::nullopt;
      published_ = buffer_.size();
      background_->publish(buffer_.size());
    } else if (hash_) {
      hasher_.update(bytes);
    }
    return std::nullopt;
  }

  void notify(const DownloadProgress& p) const {
    if (progress_) progress_(p);
  }

  long status() const { return status_; }
  const std::optional<std::string>& error() const { return error_; }
  ByteBuffer& buffer() { return buffer_; }
  // What the connection's end left short of the Content-Length.
  std::uint64_t missing_bytes() const {
    return content_length_ ? *content_length_ - buffer_.size() : 0;
  }
  minisign::Hash hash() {
    if (!background_) return hasher_.finish();
    background_->publish(buffer_.size());
    return background_->finish();
  }

 private:
  const ProgressSink& progress_;
  std::uint64_t limit_;
  bool hash_;
  long status_ = 0;
  std::optional<std::uint64_t> content_length_;
  std::optional<std::string> error_;
  bool started_ = false;
  std::size_t published_ = 0;  // bytes handed to the background hasher
  ByteBuffer buffer_;
  minisign::Blake2b512 hasher_;
  std::size_t told_prefaulter_ = 0;             // bytes the prefaulter knows are in place
  std::optional<Prefaulter> prefaulter_;        // declared after the buffer it maps
  std::optional<BackgroundHasher> background_;  // declared after the buffer it reads
};

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

UpdateResult<ByteBuffer> download(const PendingUpdate& update, const DownloadOptions& options,
                                  const ProgressSink& progress, StopToken stop) {
  net::HeaderList headers;
  if (options.headers) {
    for (const auto& [name, value] : *options.headers) {
      if (!net::valid_header_name(name)) return fail_with(errors::invalid_header_name());
      if (!net::valid_header_value(value)) return fail_with(errors::invalid_header_value());
      headers.emplace_back(name, value);
    }
  } else {
    headers = update.download.headers;
  }
  if (std::none_of(headers.begin(), headers.end(),
                   [](const auto& kv) { return net::header_name_equals(kv.first, "Accept"); })) {
    headers.emplace_back("Accept", "application/octet-stream");
  }

  net::HttpClientOptions client;
  client.user_agent = std::string(kUserAgent);
  client.accept_invalid_certs = update.download.accept_invalid_certs;
  client.accept_invalid_hostnames = update.download.accept_invalid_hostnames;
  if (options.timeout_ms) {
    client.timeout = std::chrono::milliseconds(
        std::min<std::uint64_t>(*options.timeout_ms, std::chrono::milliseconds::max().count()));
  }
  client.proxy = update.download.proxy;
  client.max_redirects = 10;
  client.stall = update.download.stall;
  client.test_ca_file = update.download.test_ca_file;
  // A body that runs past its Content-Length must reach the sink, which refuses it by name.
  client.body_to_connection_end = true;

  // Knowing the signature's kind up front lets a pre-hashed one be hashed while the bytes
  // arrive. A signature that does not decode is reported after the body, in its usual place.
  auto signature = minisign::decode_signature(update.signature);
  const bool hash = signature && signature->prehashed();

  ArchiveSink sink(progress, update.download.max_body_bytes, hash);
  auto outcome = net::http_get(update.download_url, headers, client, sink, stop);
  if (!outcome) return fail_with(errors::http(outcome.error().message));
  if (sink.error()) return fail_with(errors::http(*sink.error()));
  if (sink.status() < 200 || sink.status() > 299) {
    return fail_with(errors::download_status(sink.status()));
  }
  if (auto missing = sink.missing_bytes()) {
    return fail_with(errors::http(fmt::format(
        "error reading response body: transfer closed with {} bytes remaining to read", missing)));
  }
  sink.notify({DownloadProgress::Kind::Finished, std::nullopt, 0});

  std::optional<minisign::Hash> digest;
  if (hash) digest = sink.hash();
  auto verified = minisign::verify(sink.buffer().bytes(), update.signature, update.download.pubkey,
                                   digest ? &*digest : nullptr);
  if (!verified) return std::unexpected(verified.error());
  return std::move(sink.buffer());
}

}  // namespace mirel::update
