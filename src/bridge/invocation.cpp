/*
 * Carries one call to its handler: looks up arguments in the JSON body, opens channels back to the
 * calling document and passes a single answer to the sink. The argument readers of the class go
 * through find_arg, which tells an absent member (a null pointer) from a bytes body (a failure).
 * answered_ is what racing threads share: the one that sets it first takes the sink.
 */
#include "bridge/invocation.hpp"

#include "bridge/hub.hpp"
#include "bridge/request_reader.hpp"

namespace mirel::bridge {

Invocation::Invocation(BridgeCall&& call, std::string command, const CallSite& site,
                       permissions::GrantRefs grants, const permissions::Authoriser* authoriser,
                       AnswerSink sink, Hub* hub)
    : call_(std::move(call)),
      command_(std::move(command)),
      site_(site),
      grants_(std::move(grants)),
      authoriser_(authoriser),
      hub_(hub),
      sink_(std::move(sink)) {}

// An atomic cannot be moved, so its value is loaded and copied; a move must therefore not run
// while another thread is answering `other`.
Invocation::Invocation(Invocation&& other) noexcept
    : call_(std::move(other.call_)),
      command_(std::move(other.command_)),
      site_(std::move(other.site_)),
      grants_(std::move(other.grants_)),
      authoriser_(other.authoriser_),
      hub_(other.hub_),
      answered_(other.answered_.load()),
      sink_(std::move(other.sink_)) {}

void Invocation::answer(CallAnswer answer) {
  // exchange returns the old value, so of two threads racing here just one sees false and goes on
  // to touch sink_, which has no lock of its own.
  if (answered_.exchange(true)) return;
  AnswerSink sink = std::move(sink_);
  if (sink) sink(std::move(answer));
}

std::string Invocation::arg_error(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::optional<std::string_view> Invocation::plugin_name() const {
  constexpr std::string_view kPrefix = "plugin:";
  std::string_view name = call_.command;
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  // `plugin:app|version` gives `app`; without a '|' find returns npos and substr keeps the whole
  // rest.
  return name.substr(0, name.find('|'));
}

Result<const nlohmann::json*> Invocation::find_arg(std::string_view key) const {
  if (call_.empty_object) return nullptr;
  if (std::holds_alternative<Bytes>(call_.body)) {
    return fail(arg_error(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                         "payload",
                         command_, key)));
  }
  const auto& json = std::get<nlohmann::json>(call_.body);
  // An array or scalar body has no members, so a required key is then reported as missing.
  if (!json.is_object()) return nullptr;
  const auto found = json.find(key);
  return found == json.end() ? nullptr : &*found;
}

}  // namespace mirel::bridge

namespace mirel::bridge {

Result<ChannelRef> Invocation::channel_arg(std::string_view key) const {
  auto text = arg<std::string>(key);
  if (!text) return std::unexpected(text.error());
  auto id = parse_channel_argument(*text);
  if (!id) return fail(arg_error(key, id.error().message));
  ChannelRoute route;
  if (hub_) {
    route = {&hub_->pages, &hub_->channel_data, site_.webview_label, call_.document};
  }
  return std::make_shared<Channel>(*id, std::move(route));
}

}  // namespace mirel::bridge
