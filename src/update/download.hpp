// The download of an update archive, with progress notifications and the signature check.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/byte_buffer.hpp"
#include "base/stop_token.hpp"
#include "update/check.hpp"

namespace mirel::update {

struct DownloadOptions {
  std::optional<net::HeaderList> headers;  // replace every header of the check; names may repeat
  std::optional<std::uint64_t> timeout_ms;
};

struct DownloadProgress {
  enum class Kind { Started, Progress, Finished };
  Kind kind;
  std::optional<std::uint64_t> content_length;  // Started only; nullopt when unknown
  std::uint64_t chunk_length = 0;               // Progress only
};

// Receives the notifications in order, on the downloading thread: Started with the first chunk,
// Progress for every chunk, Finished at the end of the body. It must not throw.
using ProgressSink = std::function<void(const DownloadProgress&)>;

// The Content-Length value as a number: decimal digits with an optional leading '+', fitting in
// 64 bits; anything else is an unknown length.
std::optional<std::uint64_t> parse_content_length(std::optional<std::string_view> value);

// Downloads the update's archive into memory and verifies its signature against the configured
// key. The BLAKE2b-512 of a pre-hashed signature is computed while the bytes arrive. A body
// longer than its Content-Length, or than `max_body_bytes` of the update's download settings,
// ends the download with an Http error. The bytes are held once, in a buffer sized from the
// Content-Length when the server sends one. Blocks on the network: call it on a thread of its own
// (see UpdateTasks). Any thread.
UpdateResult<ByteBuffer> download(const PendingUpdate& update, const DownloadOptions& options,
                                  const ProgressSink& progress, StopToken stop = {});

}  // namespace mirel::update
