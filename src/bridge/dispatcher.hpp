#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/call.hpp"
#include "bridge/channel_data.hpp"
#include "bridge/hub.hpp"
#include "bridge/invocation.hpp"
#include "bridge/plugin.hpp"
#include "permissions/authorise.hpp"

namespace mirel::bridge {

// Writes the one-line report of a call dropped for a wrong invoke key. A page can send such
// calls as fast as it likes, so after the first line at most one line a second is written,
// counting the ones left out. Neither key is ever written. Any thread.
class KeyMismatchLog {
 public:
  using Writer = std::function<void(std::string_view line)>;
  explicit KeyMismatchLog(Writer writer = {});
  void report();

 private:
  Writer writer_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_{};
  bool written_ = false;
  std::uint64_t left_out_ = 0;
};

// Compares two keys in time that depends only on their lengths.
bool keys_equal(std::string_view presented, std::string_view expected);

// What the dispatcher decided about a call from its head alone (name, caller, key, site), before
// anything else of it is read.
struct Admission {
  enum class Kind { Dropped, Refused, Admitted };
  Kind kind = Kind::Dropped;
  std::string refusal;            // Refused: the text to answer with
  permissions::GrantRefs grants;  // Admitted: the grants that apply
};

// Routes checked calls to their handlers and their answers back.
// Thread-safety: dispatch runs on the thread that delivered the call (the main thread); the
// answer sinks it hands out may be called from any thread.
class Dispatcher {
 public:
  using AppHandler = std::function<bool(Invocation&)>;

  // `plugins` in registration order; they, `authoriser` and `hub` outlive the dispatcher. Without
  // a hub the dispatcher keeps one of its own.
  Dispatcher(std::string invoke_key, const permissions::Authoriser& authoriser,
             std::vector<Plugin*> plugins, AppHandler app_handler = {},
             KeyMismatchLog::Writer log = {}, Hub* hub = nullptr);

  // False, after the diagnostic line, when the presented key is not the process's key.
  bool check_key(std::string_view presented);

  // The key, then the grants. A call with a wrong key is Dropped (after the diagnostic line); a
  // refused one carries its text.
  Admission admit(std::string_view command, const net::Url& caller, std::string_view key,
                  const CallSite& site);

  // Hands an admitted call to its plug-in (or the application), which answers it through `sink`.
  void route(BridgeCall&& call, const CallSite& site, permissions::GrantRefs grants,
             AnswerSink sink);

  // The whole of one call: admit, then route. A call with a wrong key is dropped without an
  // answer; every other call is answered through `sink`, at most once.
  void dispatch(BridgeCall call, const CallSite& site, AnswerSink sink);

  ChannelDataQueue& channel_data() { return hub_.channel_data; }
  Hub& hub() { return hub_; }
  const permissions::Authoriser& authoriser() const { return authoriser_; }

 private:
  const std::string invoke_key_;
  const permissions::Authoriser& authoriser_;
  std::unique_ptr<Hub> own_hub_;
  Hub& hub_;
  ChannelFetchPlugin channel_plugin_{hub_.channel_data};
  ResourcesPlugin resources_plugin_{hub_.resources};
  std::vector<Plugin*> plugins_;
  AppHandler app_handler_;
  KeyMismatchLog log_;
};

// The parts of a command name.
struct CommandName {
  bool plugin_call = false;
  std::string_view plugin;   // plug-in calls
  std::string_view command;  // the command part, or the full name for the application's own
};
CommandName split_command_name(std::string_view name);

}  // namespace mirel::bridge
