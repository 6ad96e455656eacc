#pragma once

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"
#include "base/inline_function.hpp"
#include "bridge/call.hpp"
#include "bridge/channel.hpp"
#include "permissions/authorise.hpp"

namespace mirel::bridge {

class Hub;

// Delivers one answer to the page over the transport that carried the call. Any thread; the
// transport hands it to the web view on the main thread. Move-only: each call has one, and the
// sinks of both transports fit in place, so a call allocates nothing for it.
using AnswerSink = InlineFunction<void(CallAnswer), 80>;

// The web view a call came from.
struct CallSite {
  std::string webview_label;
  std::string window_label;
};

// One admitted call on its way to a handler. Move-only, so a handler can take it to a worker;
// answers exactly once from any thread (later answers are ignored). An invocation that goes
// unanswered drops its sink, which tells the transport (see SchemeReply); a moved-from one has
// no sink and says nothing.
class Invocation {
 public:
  Invocation(BridgeCall&& call, std::string command, const CallSite& site,
             permissions::GrantRefs grants, const permissions::Authoriser* authoriser,
             AnswerSink sink, Hub* hub = nullptr);
  Invocation(Invocation&& other) noexcept;
  Invocation& operator=(Invocation&&) = delete;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  const std::string& full_name() const { return call_.command; }
  // The command part for a plug-in call, the full name for the application's own commands.
  const std::string& command() const { return command_; }
  const CallBody& body() const { return call_.empty_object ? empty_object_body() : call_.body; }
  const platform::RequestHeaders& headers() const { return call_.headers; }
  std::optional<std::string_view> header(std::string_view name) const {
    return call_.headers.find(name);
  }
  const net::Url& caller_url() const { return call_.caller_url; }
  const CallSite& site() const { return site_; }
  // The calling document's id (empty when the transport did not name it).
  const std::string& document() const { return call_.document; }
  // The process's bridge state; null only in tests that route calls by hand.
  Hub* hub() const { return hub_; }

  // A channel argument ("__CHANNEL__:{id}") as a channel to the calling document.
  Result<ChannelRef> channel_arg(std::string_view key) const;
  const permissions::GrantRefs& grants() const { return grants_; }

  void answer(CallAnswer answer);
  void resolve(const nlohmann::json& value) { answer(CallAnswer::ok(value)); }
  void reject(std::string text) { answer(CallAnswer::failure(std::move(text))); }
  bool answered() const { return answered_.load(); }

  // A required argument of the payload object, read into T.
  template <class T>
  Result<T> arg(std::string_view key) const {
    auto value = find_arg(key);
    if (!value) return std::unexpected(value.error());
    if (!*value)
      return fail(arg_error(key, fmt::format("command {} missing required key {}", command_, key)));
    return convert<T>(key, **value);
  }

  // An optional argument: absent or null gives nothing.
  template <class T>
  Result<std::optional<T>> optional_arg(std::string_view key) const {
    auto value = find_arg(key);
    if (!value) return std::unexpected(value.error());
    if (!*value || (*value)->is_null()) return std::optional<T>{};
    auto converted = convert<T>(key, **value);
    if (!converted) return std::unexpected(converted.error());
    return std::optional<T>(std::move(*converted));
  }

  // An optional argument as it came, without a copy: null when absent or null. It lives as long
  // as the invocation.
  Result<const nlohmann::json*> optional_json_arg(std::string_view key) const {
    auto value = find_arg(key);
    if (!value) return std::unexpected(value.error());
    if (*value && (*value)->is_null()) return nullptr;
    return *value;
  }

  // "invalid args `{key}` for command `{command}`: {reason}"
  std::string arg_error(std::string_view key, std::string_view reason) const;

  template <class T>
  Result<permissions::ScopeLists<T>> command_scope() const {
    if (!authoriser_) return permissions::ScopeLists<T>{};
    return authoriser_->command_scope<T>(grants_);
  }
  template <class T>
  Result<permissions::ScopeLists<T>> global_scope() const {
    if (!authoriser_) return permissions::ScopeLists<T>{};
    return authoriser_->global_scope<T>(plugin_name());
  }

 private:
  std::optional<std::string_view> plugin_name() const;
  // The member under `key` (null when absent), or the bytes-payload failure.
  Result<const nlohmann::json*> find_arg(std::string_view key) const;

  template <class T>
  Result<T> convert(std::string_view key, const nlohmann::json& value) const {
    // The JSON reader would wrap -1 to the type's maximum, or cut 2^32 to 0, for an unsigned
    // number; ids and counts must be read exactly or refused.
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
      if (value.is_number_float() || (value.is_number_integer() && !in_range<T>(value))) {
        return fail(arg_error(
            key, fmt::format("invalid value: {}, expected {}", value.dump(), integer_name<T>())));
      }
    }
    try {
      return value.get<T>();
    } catch (const std::exception& e) {
      return fail(arg_error(key, e.what()));
    }
  }

  template <class T>
  static bool in_range(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
      return value.get<std::uint64_t>() <=
             static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    }
    const auto n = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      return n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max();
    } else {
      return n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max();
    }
  }
  template <class T>
  static std::string integer_name() {
    return fmt::format("{}{}", std::is_unsigned_v<T> ? "u" : "i", sizeof(T) * 8);
  }

  BridgeCall call_;
  std::string command_;
  CallSite site_;
  permissions::GrantRefs grants_;
  const permissions::Authoriser* authoriser_;
  Hub* hub_ = nullptr;
  std::atomic<bool> answered_{false};
  AnswerSink sink_;  // emptied by the answer
};

}  // namespace mirel::bridge
