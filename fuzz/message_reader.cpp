// The posted-message reader: the posting frame's address on the first line, the posted text after
// it. An input without a line break stands for a message that is not a text.
#include "bridge/message_reader.hpp"

#include <cstdint>

#include "input.hpp"

using namespace mirel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  const bool is_text = rest.find('\n') != std::string_view::npos;
  platform::ScriptMessage message;
  message.frame_url = std::string(fuzz::next_line(rest));
  if (is_text) message.text = std::string(rest);
  message.document = "doc";
  message.webview_label = "main";

  auto call = bridge::read_posted_message(message);
  if (!call) {
    (void)bridge::console_error_script(call.error().message);
    return 0;
  }
  MIREL_FUZZ_CHECK(call->has_value() == is_text);
  if (!*call) return 0;
  if (const auto* json = std::get_if<nlohmann::json>(&(*call)->body)) {
    (void)bridge::to_json_text(*json);
  }
  for (const auto& [name, value] : (*call)->headers) {
    MIREL_FUZZ_CHECK(bridge::is_valid_header_name(name) && bridge::is_valid_header_value(value));
  }
  return 0;
}
