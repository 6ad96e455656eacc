// The "ipc" scheme request reader: an address, then header lines, an empty line and the body.
#include "bridge/request_reader.hpp"

#include <cstdint>

#include "bridge/answers.hpp"
#include "input.hpp"

using namespace mirel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  platform::SchemeRequest request;
  request.method = "POST";
  request.url = std::string(fuzz::next_line(rest));
  auto block = fuzz::read_header_block(rest);
  request.headers = platform::RequestHeaders(block.headers);
  request.body = std::move(block.body);

  auto head = bridge::read_request_head(request);
  if (!head) {
    (void)bridge::text_failure_answer(head.error().message);
    return 0;
  }
  auto body = bridge::read_request_body(*head, request.body);
  if (!body) {
    (void)bridge::text_failure_answer(body.error().message);
    return 0;
  }
  if (const auto* json = std::get_if<nlohmann::json>(&*body)) (void)bridge::to_json_text(*json);
  // The whole reading in one step must agree with the two halves.
  auto call = bridge::read_scheme_request(request);
  MIREL_FUZZ_CHECK(call.has_value());
  // The name decoded over the address's own text is the same name.
  MIREL_FUZZ_CHECK(bridge::take_command_from_url(std::string(request.url)) == head->command);
  MIREL_FUZZ_CHECK(call->command == head->command && call->callback == head->callback &&
                   call->error == head->error && call->caller_url == head->caller_url);
  return 0;
}
