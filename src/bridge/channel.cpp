#include "bridge/channel.hpp"

#include <fmt/format.h>

#include <optional>

#include "bridge/answers.hpp"
#include "bridge/request_reader.hpp"

namespace mirel::bridge {

Result<CallbackId> parse_channel_argument(std::string_view text) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!text.starts_with(kPrefix)) return fail("invalid channel string");
  const auto id = parse_u32(text.substr(kPrefix.size()));
  if (!id) return fail("invalid channel ID");
  return *id;
}

std::string channel_json_record(CallbackId channel, std::string_view json_text,
                                std::uint64_t index) {
  std::string record;
  record.reserve(json_text.size() + 40);
  record += "{ message: ";
  record += json_text;
  record += ", index: ";
  record += fmt::format_int(index).c_str();
  record += " }";
  return run_callback_script(channel, record);
}

std::string channel_bytes_record(CallbackId channel, std::string_view bytes, std::uint64_t index) {
  return run_callback_script(channel,
                             fmt::format("{{ message: new Uint8Array({}).buffer, index: {} }}",
                                         bytes_as_json_array(bytes), index));
}

// The bridge's sender fetches the body itself, over whichever transport the page uses, and
// hands the page "{ message: response, index }"; the data id never reaches the page's world.
std::string channel_fetch_record(CallbackId channel, std::uint32_t data_id, std::uint64_t index) {
  return fmt::format("window.__BRIDGE_INTERNALS__.fetchChannelData({}, {}, {})", channel, data_id,
                     index);
}

std::string channel_end_record(CallbackId channel, std::uint64_t count) {
  return run_callback_script(channel, fmt::format("{{ end: true, index: {} }}", count));
}

Result<void> Channel::send(ChannelDataQueue::Body body) {
  std::lock_guard lock(order_);
  const std::uint64_t index = counter_.fetch_add(1);
  if (!route_.pages || !route_.queue) return fail("webview not found");
  // A document that is gone gets nothing more, least of all a body that no one could fetch.
  if (auto showing = route_.pages->showing(route_.webview, route_.document); !showing) {
    return showing;
  }
  std::string script;
  std::optional<std::uint32_t> stored;
  if (const auto* json = std::get_if<CallAnswer::Json>(&body);
      json && json->text.size() < kInlineJsonLimit) {
    script = channel_json_record(id_, json->text, index);
  } else if (const auto* bytes = std::get_if<Bytes>(&body);
             bytes && bytes->data.size() < kInlineBytesLimit) {
    script = channel_bytes_record(id_, bytes->data, index);
  } else {
    auto data_id = route_.queue->store({route_.webview, route_.document}, std::move(body));
    if (!data_id) return std::unexpected(data_id.error());
    stored = *data_id;
    script = channel_fetch_record(id_, *data_id, index);
  }
  // The document may have gone while the body was stored, after its bodies were released: the
  // body is taken back, or it would wait for a fetch that never comes.
  Result<void> sent = route_.pages->showing(route_.webview, route_.document);
  if (sent) sent = route_.pages->evaluate(route_.webview, for_document(route_.document, script));
  if (!sent && stored) (void)route_.queue->take(*stored, {route_.webview, route_.document});
  return sent;
}

Channel::~Channel() {
  if (!route_.pages) return;
  // A web view that is gone has nothing left to tell.
  (void)route_.pages->evaluate(route_.webview,
                               for_document(route_.document, channel_end_record(id_, sent())));
}

}  // namespace mirel::bridge
