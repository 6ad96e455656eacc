/*
 * Translates between the page's calls and the updater's own types. On the way in, each reader
 * takes a command's arguments one by one and returns at the first error, so the reading order
 * decides which error the page sees. On the way out, answers and progress messages are assembled
 * as JSON text, with strings encoded before they are inserted. The functions keep no state.
 */
#include "update/commands.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/rfc3339.hpp"

namespace mirel::update {
namespace {

// "headers": an array of [name, value] pairs of texts; a pair of any other length is refused
// rather than cut or padded.
Result<std::optional<net::HeaderList>> read_headers(const bridge::Invocation& call) {
  auto value = call.optional_arg<nlohmann::json>("headers");
  if (!value) return std::unexpected(value.error());
  // An absent argument stays distinct from an empty array: the download options preserve the
  // difference, while the check treats both as no extra headers.
  if (!*value) return std::optional<net::HeaderList>{};
  const nlohmann::json& list = **value;
  if (!list.is_array()) {
    return fail(call.arg_error(
        "headers", fmt::format("invalid type: {}, expected a sequence", list.type_name())));
  }
  net::HeaderList headers;
  headers.reserve(list.size());
  for (const auto& pair : list) {
    // Must come before the length test, because a JSON object with two members also has size 2 but
    // cannot be indexed by position.
    if (!pair.is_array()) {
      return fail(call.arg_error(
          "headers",
          fmt::format("invalid type: {}, expected a tuple of size 2", pair.type_name())));
    }
    if (pair.size() != 2) {
      return fail(call.arg_error(
          "headers", fmt::format("invalid length {}, expected a tuple of size 2", pair.size())));
    }
    // Checked first because get<std::string>() throws on any other JSON type; here a number
    // becomes an argument error instead.
    for (const auto& text : pair) {
      if (!text.is_string()) {
        return fail(call.arg_error(
            "headers", fmt::format("invalid type: {}, expected a string", text.type_name())));
      }
    }
    headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return std::optional<net::HeaderList>(std::move(headers));
}

}  // namespace

Result<CheckOptions> read_check_arguments(const bridge::Invocation& call) {
  CheckOptions options;
  auto headers = read_headers(call);
  if (!headers) return std::unexpected(headers.error());
  if (*headers) options.headers = std::move(**headers);
  auto timeout = call.optional_arg<std::uint64_t>("timeout");
  if (!timeout) return std::unexpected(timeout.error());
  options.timeout_ms = *timeout;
  auto proxy = call.optional_arg<std::string>("proxy");
  if (!proxy) return std::unexpected(proxy.error());
  options.proxy = std::move(*proxy);
  auto target = call.optional_arg<std::string>("target");
  if (!target) return std::unexpected(target.error());
  options.target = std::move(*target);
  auto downgrades = call.optional_arg<bool>("allowDowngrades");
  if (!downgrades) return std::unexpected(downgrades.error());
  options.allow_downgrades = downgrades->value_or(false);
  return options;
}

// rid and onEvent are required, so their absence is an error; headers and timeout may be left out
// and then remain unset in the options.
Result<DownloadArguments> read_download_arguments(const bridge::Invocation& call) {
  DownloadArguments out;
  auto rid = call.arg<bridge::ResourceId>("rid");
  if (!rid) return std::unexpected(rid.error());
  out.rid = *rid;
  auto channel = call.channel_arg("onEvent");
  if (!channel) return std::unexpected(channel.error());
  out.on_event = std::move(*channel);
  auto headers = read_headers(call);
  if (!headers) return std::unexpected(headers.error());
  out.options.headers = std::move(*headers);
  auto timeout = call.optional_arg<std::uint64_t>("timeout");
  if (!timeout) return std::unexpected(timeout.error());
  out.options.timeout_ms = *timeout;
  return out;
}

Result<InstallArguments> read_install_arguments(const bridge::Invocation& call) {
  auto update_rid = call.arg<bridge::ResourceId>("updateRid");
  if (!update_rid) return std::unexpected(update_rid.error());
  auto bytes_rid = call.arg<bridge::ResourceId>("bytesRid");
  if (!bytes_rid) return std::unexpected(bytes_rid.error());
  // Both ids have the same type, so the compiler would not notice a swap: the order must follow
  // the struct's fields.
  return InstallArguments{*update_rid, *bytes_rid};
}

// Optional fields start as the bare word null, and present ones are replaced by quoted, escaped
// JSON strings. The manifest text is inserted as it stands because it is JSON already; encoding it
// again would hand the page a string instead of an object. A date that cannot be written fails the
// whole answer.
UpdateResult<std::string> update_info_json(bridge::ResourceId rid, const PendingUpdate& update) {
  std::string date = "null";
  if (update.date) {
    auto written = format_rfc3339(*update.date);
    if (!written) return fail_with(errors::date_format());
    date = bridge::to_json_text(*written);
  }
  const std::string body = update.notes ? bridge::to_json_text(*update.notes) : "null";
  return fmt::format(R"({{"rid":{},"currentVersion":{},"version":{},"date":{},"body":{},)"
                     R"("rawJson":{}}})",
                     rid, bridge::to_json_text(update.current_version),
                     bridge::to_json_text(update.version), date, body, update.raw_json);
}

// A chunk of 4096 bytes gives {"event":"Progress","data":{"chunkLength":4096}}. Doubled braces in
// the format strings produce single ones.
std::string progress_json(const DownloadProgress& progress) {
  switch (progress.kind) {
    case DownloadProgress::Kind::Started:
      // An unknown length is sent as null, which keeps it apart from a length of 0. That variant
      // bypasses the formatter, so its braces are written once.
      return progress.content_length
                 ? fmt::format(R"({{"event":"Started","data":{{"contentLength":{}}}}})",
                               *progress.content_length)
                 : std::string(R"({"event":"Started","data":{"contentLength":null}})");
    case DownloadProgress::Kind::Progress:
      return fmt::format(R"({{"event":"Progress","data":{{"chunkLength":{}}}}})",
                         progress.chunk_length);
    case DownloadProgress::Kind::Finished:
      // Leaves the switch for the shared return below, so the function has a result on every path;
      // this event carries no data member.
      break;
  }
  return R"({"event":"Finished"})";
}

}  // namespace mirel::update
