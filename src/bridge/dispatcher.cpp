/*
 * Takes a call from key check to handler. dispatch asks admit, which compares the invoke key and
 * then consults the authoriser; a dropped call ends there without an answer, a refused one is
 * answered with its text, and an admitted one goes to route with its grants. route splits the
 * command name, wraps the call and its sink in an Invocation and offers it to the application
 * handler or to the first plug-in of that name, rejecting it when none takes it.
 */
#include "bridge/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace mirel::bridge {

namespace {

constexpr std::string_view kMismatchLine = "bridge: dropped a call whose invoke key did not match";

void write_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

KeyMismatchLog::KeyMismatchLog(Writer writer)
    : writer_(writer ? std::move(writer) : Writer(write_stderr)) {}

void KeyMismatchLog::report() {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // `written_` lets the first report through whatever the clock reads. Reports at 0, 0.3, 0.6
    // and 1.2 seconds write two lines: the plain one at 0, and at 1.2 one that says 2 more.
    if (written_ && now - last_ < std::chrono::seconds(1)) {
      ++left_out_;
      return;
    }
    line = left_out_ == 0
               ? std::string(kMismatchLine)
               : fmt::format("{} ({} more since the last report)", kMismatchLine, left_out_);
    written_ = true;
    last_ = now;
    left_out_ = 0;
  }
  // Called with the lock released, so a slow writer does not hold up other reporters; the writer
  // may therefore run on several threads at once.
  writer_(line);
}

bool keys_equal(std::string_view presented, std::string_view expected) {
  // A length mismatch alone makes the result false, so the zeros standing in for the missing end
  // of a short key cannot produce a match. With 20 bytes expected and 10 presented, one word
  // covers bytes 0 to 7 and the byte loop 8 to 19, the last ten against zero.
  std::uint64_t diff = presented.size() == expected.size() ? 0 : 1;
  const std::size_t n = expected.size();
  // Every byte of the expected key is looked at, eight at a time where both have them.
  const std::size_t common = std::min(n, presented.size());
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, presented.data() + i, 8);
    std::memcpy(&b, expected.data() + i, 8);
    diff |= a ^ b;
  }
  for (; i < n; ++i) {
    const unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    diff |= static_cast<unsigned char>(a ^ static_cast<unsigned char>(expected[i]));
  }
  // Keep the compiler from turning the loop into an early exit.
  volatile std::uint64_t result = diff;
  return result == 0;
}

// "plugin:shell|open|x" gives plug-in "shell" and command "open", the rest being dropped;
// "plugin:shell" gives an empty command. The views point into `name` and are valid only as long as
// its characters.
CommandName split_command_name(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return {false, {}, name};
  std::string_view rest = name.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return {true, rest, {}};
  std::string_view command = rest.substr(bar + 1);
  command = command.substr(0, command.find('|'));
  return {true, rest.substr(0, bar), command};
}

Dispatcher::Dispatcher(std::string invoke_key, const permissions::Authoriser& authoriser,
                       std::vector<Plugin*> plugins, AppHandler app_handler,
                       KeyMismatchLog::Writer log, Hub* hub)
    : invoke_key_(std::move(invoke_key)),
      authoriser_(authoriser),
      own_hub_(hub ? nullptr : std::make_unique<Hub>()),
      hub_(hub ? *hub : *own_hub_),
      plugins_(std::move(plugins)),
      app_handler_(std::move(app_handler)),
      log_(std::move(log)) {
  // In front, because route stops at the first matching name: a registered plug-in that shares a
  // built-in name is never reached.
  plugins_.insert(plugins_.begin(), {&channel_plugin_, &resources_plugin_});
}

bool Dispatcher::check_key(std::string_view presented) {
  if (keys_equal(presented, invoke_key_)) return true;
  log_.report();
  return false;
}

Admission Dispatcher::admit(std::string_view command, const net::Url& caller, std::string_view key,
                            const CallSite& site) {
  if (!check_key(key)) return {};
  auto decision = authoriser_.check(
      permissions::CallSubject{command, caller, site.webview_label, site.window_label});
  if (decision.refusal) return {Admission::Kind::Refused, std::move(*decision.refusal), {}};
  return {Admission::Kind::Admitted, {}, std::move(decision.grants)};
}

void Dispatcher::dispatch(BridgeCall call, const CallSite& site, AnswerSink sink) {
  Admission admission = admit(call.command, call.caller_url, call.invoke_key, site);
  switch (admission.kind) {
    case Admission::Kind::Dropped:
      return;
    case Admission::Kind::Refused:
      sink(CallAnswer::failure(std::move(admission.refusal)));
      return;
    case Admission::Kind::Admitted:
      route(std::move(call), site, std::move(admission.grants), std::move(sink));
      return;
  }
}

void Dispatcher::route(BridgeCall&& call, const CallSite& site, permissions::GrantRefs grants,
                       AnswerSink sink) {
  const CommandName name = split_command_name(call.command);
  const bool plugin_call = name.plugin_call;
  // Where the plug-in's name sits in the full name: read from the invocation's own copy below,
  // which a handler may not change (a moved string may have moved its characters).
  const std::size_t plugin_at = plugin_call ? name.plugin.data() - call.command.data() : 0;
  const std::size_t plugin_size = name.plugin.size();
  std::string command(name.command);
  Invocation invocation(std::move(call), std::move(command), site, std::move(grants), &authoriser_,
                        std::move(sink), &hub_);
  // For "plugin:shell|open" this is the 5 characters from position 7.
  const std::string_view plugin =
      std::string_view(invocation.full_name()).substr(plugin_at, plugin_size);

  if (!plugin_call) {
    if (!app_handler_ || !app_handler_(invocation)) {
      invocation.reject(fmt::format("Command {} not found", invocation.full_name()));
    }
    return;
  }
  for (Plugin* candidate : plugins_) {
    if (candidate->name() != plugin) continue;
    // False stands for an unknown command and becomes the rejection here; the text names only the
    // command part, while an application command is reported by its full name.
    if (!candidate->handle(invocation)) {
      invocation.reject(fmt::format("Command {} not found", invocation.command()));
    }
    return;
  }
  invocation.reject(fmt::format("plugin {} not found", plugin));
}

}  // namespace mirel::bridge
