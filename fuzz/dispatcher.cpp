// One bridge call from the page to its answer, over either transport: the reader, the key, the
// grants (local and remote callers, URL patterns, label globs), routing, a handler that reads its
// arguments, and the answer's script or response.
//
// First line: "message" for the posted-message path, followed by the frame address and the
// posted text as in the message_reader harness; otherwise the request method ("POST",
// "OPTIONS", ...; "POST lazy" has the body read on demand), followed by the request as in the
// request_reader harness.
#include "bridge/dispatcher.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include "bridge/answers.hpp"
#include "bridge/invocation.hpp"
#include "bridge/transport.hpp"
#include "input.hpp"

using namespace mirel;

namespace {

constexpr const char* kKey = "fuzz-invoke-key-0123456789";

// "echo" answers the payload, "args" reads typed arguments, "bytes" answers raw bytes, "drop"
// never answers, "fail" answers a failure value; anything else is not its command.
class FuzzPlugin final : public bridge::Plugin {
 public:
  std::string_view name() const override { return "fz"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  bool handle(bridge::Invocation& call) override {
    const std::string& command = call.command();
    if (command == "echo") {
      if (const auto* json = std::get_if<nlohmann::json>(&call.body())) {
        call.resolve(*json);
      } else {
        call.answer(bridge::CallAnswer::ok_bytes(std::get<bridge::Bytes>(call.body()).data));
      }
      return true;
    }
    if (command == "args") {
      auto text = call.arg<std::string>("text");
      auto numbers = call.optional_arg<std::vector<std::int64_t>>("numbers");
      if (!text || !numbers) {
        call.reject(!text ? text.error().message : numbers.error().message);
        return true;
      }
      auto scope = call.command_scope<std::string>();
      call.resolve({{"text", *text}, {"scope", scope ? scope->allow.size() : 0}});
      return true;
    }
    if (command == "bytes") {
      call.answer(bridge::CallAnswer::ok_bytes(call.full_name()));
      return true;
    }
    if (command == "drop") return true;
    if (command == "fail") {
      const auto* json = std::get_if<nlohmann::json>(&call.body());
      call.answer(bridge::CallAnswer::failure_value(json ? *json : nlohmann::json(nullptr)));
      return true;
    }
    return false;
  }
};

permissions::GrantTable grants() {
  using permissions::CommandGrant;
  using permissions::ContextKind;
  permissions::GrantTable table;
  const CommandGrant local{ContextKind::Local, "", {"main"}, {}, 1};
  const CommandGrant remote{ContextKind::Remote, "https://*.example.com/*", {"ma*"}, {}, 2};
  const CommandGrant loopback{ContextKind::Remote, "http://127.0.0.1\\:*/notes/*", {}, {"*"}, {}};
  for (const char* command :
       {"plugin:fz|echo", "plugin:fz|args", "plugin:fz|bytes", "plugin:fz|drop", "plugin:fz|fail",
        "plugin:fz|missing", "plugin:nobody|x", "app_command"}) {
    table.allowed[command] = {local, remote, loopback};
  }
  table.denied["plugin:fz|fail"] = {
      CommandGrant{ContextKind::Remote, "https://bad.example.com/*", {"*"}, {}, {}}};
  table.command_scopes[1] = {{"one", "two"}, {"three"}};
  table.command_scopes[2] = {{42}, {}};
  return table;
}

struct World {
  std::unique_ptr<permissions::Authoriser> authoriser = [] {
    auto created = permissions::Authoriser::create(
        grants(), {"bridge://localhost", "http://127.0.0.1:1420", {"bridge", "ipc"}});
    if (!created) __builtin_trap();
    return std::move(*created);
  }();
  FuzzPlugin plugin;
  bridge::Dispatcher dispatcher{kKey,
                                *authoriser,
                                {&plugin},
                                [](bridge::Invocation& call) {
                                  if (call.full_name() != "app_command") return false;
                                  call.resolve(call.caller_url().href());
                                  return true;
                                },
                                [](std::string_view) {}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  std::string_view rest = fuzz::as_text(data, size);
  const std::string_view first = fuzz::next_line(rest);

  int answers = 0;
  bridge::WebViewLink link;
  link.site = {"main", "main"};
  link.alive = [] { return true; };
  link.evaluate = [&answers](std::string script, platform::ScriptWorld) {
    ++answers;
    MIREL_FUZZ_CHECK(!script.empty());
  };

  if (first == "message") {
    const bool is_text = rest.find('\n') != std::string_view::npos;
    platform::ScriptMessage message;
    message.frame_url = std::string(fuzz::next_line(rest));
    if (is_text) message.text = std::string(rest);
    message.document = "doc";
    message.webview_label = "main";
    bridge::serve_posted_message(world.dispatcher, link, message);
    MIREL_FUZZ_CHECK(answers <= 1);
    return 0;
  }

  platform::SchemeRequest request;
  const bool lazy = first.ends_with(" lazy");
  request.method = std::string(lazy ? first.substr(0, first.size() - 5) : first);
  request.url = std::string(fuzz::next_line(rest));
  auto block = fuzz::read_header_block(rest);
  request.headers = platform::RequestHeaders(block.headers);
  if (lazy) {
    request.read_body = [body = std::move(block.body)](std::size_t limit,
                                                       platform::BodyReader done) {
      if (body && body->size() > limit) {
        done(fail("request body too large"));
      } else {
        done(body);
      }
    };
  } else {
    request.body = std::move(block.body);
  }
  int responses = 0;
  bridge::serve_scheme_request(world.dispatcher, link, std::move(request),
                               [&responses](platform::SchemeResponse response) {
                                 ++responses;
                                 MIREL_FUZZ_CHECK(response.status >= 200 && response.status < 600);
                               });
  MIREL_FUZZ_CHECK(responses <= 1);
  return 0;
}
