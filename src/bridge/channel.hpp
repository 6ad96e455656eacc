#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/call.hpp"
#include "bridge/channel_data.hpp"
#include "bridge/pages.hpp"

namespace mirel::bridge {

// A JSON message shorter than this goes into the page inside the record's script; bytes below
// the second limit likewise, as an array of numbers. Larger ones are fetched by the page.
inline constexpr std::size_t kInlineJsonLimit = 8192;
inline constexpr std::size_t kInlineBytesLimit = 1024;

// Reads a channel argument, "__CHANNEL__:{id}". The texts are the {reason} of an argument error:
// "invalid channel string", "invalid channel ID".
Result<CallbackId> parse_channel_argument(std::string_view text);

// Where a channel's records go: the web view and the document that made the call.
struct ChannelRoute {
  Pages* pages = nullptr;
  ChannelDataQueue* queue = nullptr;
  std::string webview;
  std::string document;
};

// A page callback that a command keeps talking to. Shared by whoever sends on it; when the last
// reference goes, the end record tells the page how many messages there were.
// Any thread: records are posted to the main thread in the order their indexes were drawn.
class Channel {
 public:
  Channel(CallbackId id, ChannelRoute route) : id_(id), route_(std::move(route)) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  CallbackId id() const { return id_; }
  // Messages sent so far: the index of the next one.
  std::uint64_t sent() const { return counter_.load(); }

  // Sends one message. Fails when the web view is gone or its unfetched data is at its limit;
  // the index is used up all the same.
  Result<void> send(ChannelDataQueue::Body body);
  Result<void> send_json(std::string json_text) {
    return send(CallAnswer::Json{std::move(json_text)});
  }
  Result<void> send_bytes(std::string bytes) { return send(Bytes{std::move(bytes)}); }

 private:
  const CallbackId id_;
  const ChannelRoute route_;
  std::mutex order_;  // held while an index is drawn and its record posted
  std::atomic<std::uint64_t> counter_{0};
};

using ChannelRef = std::shared_ptr<Channel>;

// The record scripts, evaluated in the bridge's world of the channel's document.
std::string channel_json_record(CallbackId channel, std::string_view json_text,
                                std::uint64_t index);
std::string channel_bytes_record(CallbackId channel, std::string_view bytes, std::uint64_t index);
std::string channel_fetch_record(CallbackId channel, std::uint32_t data_id, std::uint64_t index);
std::string channel_end_record(CallbackId channel, std::uint64_t count);

}  // namespace mirel::bridge
