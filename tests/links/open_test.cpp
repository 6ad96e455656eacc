// The shell plug-in's `open` command without a display or a real launcher: its arguments, the
// program table, the open scope, the launcher's outcome and the texts the page receives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "links/shell_plugin.hpp"

namespace mirel::links {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Builds commands as the Linux desktop does and records what it is asked to run.
class FakeLauncher final : public platform::Launcher {
 public:
  // Notes the requested application, then delegates to the Linux builder, so the expected vectors
  // are the same on whatever system runs the tests. A failure from the builder passes through
  // unchanged, and nothing is added to runs_ here.
  Result<platform::LaunchCommand> open_command(
      const std::string& target, const std::optional<std::string>& application) const override {
    std::lock_guard lock(mutex_);
    applications_.push_back(application);
    return platform::linux_open_command(target, application);
  }
  // Records the vector before it waits, so runs() already shows a launcher that is still held. The
  // wait releases the mutex, which is what lets other runs enter and raise the count.
  Result<platform::ExitStatus> run(const platform::LaunchCommand& command) const override {
    std::unique_lock lock(mutex_);
    runs_.push_back(command.argv);
    // The count is never lowered: once it reaches hold, the waiting runs are released and later
    // ones pass straight through.
    ++running_;
    cv_.notify_all();
    // Holds every run until `hold` runs are in progress at once (or a limit passes).
    cv_.wait_for(lock, 10s, [&] { return running_ >= hold; });
    // A run that hits the ten-second limit also returns the set outcome, so a stuck test ends
    // instead of hanging.
    return outcome;
  }

  // Returns a copy made under the lock, since a launcher on another thread may be appending at the
  // same moment.
  std::vector<std::vector<std::string>> runs() const {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  std::vector<std::optional<std::string>> applications() const {
    std::lock_guard lock(mutex_);
    return applications_;
  }

  // Set this and hold before the first call is handled: the tests write them without the mutex,
  // while run() may read them on another thread. The default is a zero exit status, which counts
  // as success.
  Result<platform::ExitStatus> outcome = platform::ExitStatus{};
  // With 1, a run meets the condition by itself and returns without waiting.
  int hold = 1;

 private:
  // The launcher interface's methods are const, so the lock and the records they change have to be
  // mutable.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable int running_ = 0;
  mutable std::vector<std::vector<std::string>> runs_;
  mutable std::vector<std::optional<std::string>> applications_;
};

// The answer of one call, whenever and wherever it comes.
struct Answer {
  // Has to stay above future, whose initializer calls get_future() on it; members are initialized
  // in the order of declaration.
  std::promise<bridge::CallAnswer> promise;
  std::future<bridge::CallAnswer> future = promise.get_future();
};

// Wraps a body in an invocation addressed to the shell plug-in. The callback holds a shared
// pointer to the answer, so a reply that comes late from another thread still finds its promise
// alive.
bridge::Invocation make_call(bridge::CallBody body, const std::shared_ptr<Answer>& answer,
                             std::string command = "open") {
  // The command is copied into the full name here and moved from only in the return statement
  // below, so the two statements cannot be swapped.
  bridge::BridgeCall call{"plugin:shell|" + command, 1,  2, *net::Url::parse("bridge://localhost"),
                          std::move(body),           {}, ""};
  // A promise takes one value: a second answer to the same call would make set_value throw.
  return bridge::Invocation(std::move(call), std::move(command), {"main", "main"}, {}, nullptr,
                            [answer](bridge::CallAnswer a) { answer->promise.set_value(a); });
}

// "ok:<json>" or "error:<text>"; "none" when no answer came in time.
std::string outcome(const std::shared_ptr<Answer>& answer) {
  // The limit turns a lost answer into the text "none", which then fails the comparison, rather
  // than blocking the test for good.
  if (answer->future.wait_for(10s) != std::future_status::ready) return "none";
  // get() uses the future up, so this function may be called once for an answer.
  const bridge::CallAnswer a = answer->future.get();
  if (const auto* ok = std::get_if<bridge::CallAnswer::Json>(&a.value)) return "ok:" + ok->text;
  // A string failure is shown bare; another JSON value is dumped, so its quotes and braces show in
  // the comparison.
  if (const auto* failure = std::get_if<bridge::CallAnswer::Failure>(&a.value)) {
    return "error:" +
           (failure->value.is_string() ? failure->value.get<std::string>() : failure->value.dump());
  }
  return "bytes";
}

// A null settings pointer stands for an application that configured nothing, which leaves the
// default open pattern in force.
std::unique_ptr<ShellPlugin> plugin_with(std::shared_ptr<FakeLauncher> launcher,
                                         const json* settings = nullptr) {
  auto plugin = std::make_unique<ShellPlugin>(std::move(launcher));
  auto initialized = plugin->initialize(settings);
  // ASSERT_TRUE needs a function that returns void, so a failed initialization is only reported
  // and the plug-in is returned all the same.
  EXPECT_TRUE(initialized) << initialized.error().message;
  return plugin;
}

// The start of a scope refusal. The pattern in force follows directly, which is why the text ends
// with a space.
const std::string kScopeText =
    "Scoped command argument at position 0 was found, but failed regex validation ";

// Sends each row through a new plug-in and checks two things: the text the page gets and the
// vector that really ran. A refused row must also leave the launcher without a run.
TEST(ShellOpen, ArgumentsScopeAndProgramsGiveTheirAnswers) {
  const std::string def(kDefaultOpenPattern);
  const json custom{{"open", "https://example\\.com/.*"}};
  // A false value refuses even a plain web address, with the same scope text as a failed match.
  const json disabled{{"open", false}};
  // Lets "--help" through the scope, so that the refusal in the last row comes from the command
  // builder instead.
  const json anything{{"open", ".*"}};
  struct Case {
    const char* name;
    bridge::CallBody body;
    const json* settings;
    std::string expected;           // outcome(), or a prefix of it when it ends in "…"
    std::vector<std::string> argv;  // what ran; empty: nothing ran
    // The name after lookup, not as typed: "SAFARI" reaches the launcher as "Safari". Rows that
    // pass no application, or null, keep the nullopt default.
    std::optional<std::string> application = std::nullopt;  // what the launcher was asked for
  };
  const std::vector<Case> cases = {
      {"web address",
       json{{"path", "https://example.com/a?b"}},
       nullptr,
       "ok:null",
       {"xdg-open", "https://example.com/a?b"}},
      {"mail with two characters",
       json{{"path", "mailto:ab"}},
       nullptr,
       "ok:null",
       {"xdg-open", "mailto:ab"}},
      {"mail with one character",
       json{{"path", "mailto:a"}},
       nullptr,
       "error:" + kScopeText + def,
       {}},
      {"telephone digits",
       json{{"path", "tel:0123"}},
       nullptr,
       "ok:null",
       {"xdg-open", "tel:0123"}},
      {"telephone with plus",
       json{{"path", "tel:+4412"}},
       nullptr,
       "error:" + kScopeText + def,
       {}},
      {"capital scheme",
       json{{"path", "HTTPS://example.com"}},
       nullptr,
       "error:" + kScopeText + def,
       {}},
      {"ftp", json{{"path", "ftp://example.com/x"}}, nullptr, "error:" + kScopeText + def, {}},
      {"file", json{{"path", "file:///etc/passwd"}}, nullptr, "error:" + kScopeText + def, {}},
      {"host of one character",
       json{{"path", "http://x"}},
       nullptr,
       "error:" + kScopeText + def,
       {}},
      {"safari in capitals",
       json{{"path", "https://a.b"}, {"with", "SAFARI"}},
       nullptr,
       "ok:null",
       {"safari", "https://a.b"},
       "Safari"},
      {"chrome",
       json{{"path", "https://a.b"}, {"with", "Chrome"}},
       nullptr,
       "ok:null",
       {"google-chrome", "https://a.b"},
       "Google Chrome"},
      {"google chrome",
       json{{"path", "https://a.b"}, {"with", "Google CHROME"}},
       nullptr,
       "ok:null",
       {"google-chrome", "https://a.b"},
       "Google Chrome"},
      {"kelvin sign folds to k",
       json{{"path", "https://a.b"},
            {"with",
             "\xE2\x84\xAA"
             "de-open"}},
       nullptr,
       "ok:null",
       {"kde-open", "https://a.b"},
       "kde-open"},
      {"open is the desktop's opener",
       json{{"path", "https://a.b"}, {"with", "open"}},
       nullptr,
       "ok:null",
       {"xdg-open", "https://a.b"},
       "open"},
      {"gio opens with its command",
       json{{"path", "https://a.b"}, {"with", "gio"}},
       nullptr,
       "ok:null",
       {"gio", "open", "https://a.b"},
       "gio"},
      {"with null",
       json{{"path", "https://a.b"}, {"with", nullptr}},
       nullptr,
       "ok:null",
       {"xdg-open", "https://a.b"}},
      {"unknown program",
       json{{"path", "https://a.b"}, {"with", "Netscape Navigator"}},
       nullptr,
       "error:invalid args `with` for command `open`: unknown program Netscape Navigator",
       {}},
      {"unknown program before the scope",
       json{{"path", "ftp://a"}, {"with", "lynx"}},
       nullptr,
       "error:invalid args `with` for command `open`: unknown program lynx",
       {}},
      {"with of the wrong type",
       json{{"path", "https://a.b"}, {"with", 5}},
       nullptr,
       "error:invalid args `with` for command `open`: …",
       {}},
      {"path missing",
       json::object(),
       nullptr,
       "error:invalid args `path` for command `open`: command open missing required key path",
       {}},
      {"payload not an object",
       json::array({"https://a.b"}),
       nullptr,
       "error:invalid args `path` for command `open`: command open missing required key path",
       {}},
      {"path of the wrong type",
       json{{"path", json::array({"https://a.b"})}},
       nullptr,
       "error:invalid args `path` for command `open`: …",
       {}},
      {"bytes payload",
       bridge::Bytes{"https://a.b"},
       nullptr,
       "error:invalid args `path` for command `open`: command open expected a value for key path "
       "but the IPC call used a bytes payload",
       {}},
      {"opening disabled",
       json{{"path", "https://a.b"}},
       &disabled,
       "error:" + kScopeText + "bridge^",
       {}},
      {"custom pattern matches",
       json{{"path", "https://example.com/x"}},
       &custom,
       "ok:null",
       {"xdg-open", "https://example.com/x"}},
      {"custom pattern must match the whole target",
       json{{"path", "xhttps://example.com/x"}},
       &custom,
       "error:" + kScopeText + "^https://example\\.com/.*$",
       {}},
      {"custom pattern refuses the default's targets",
       json{{"path", "mailto:someone"}},
       &custom,
       "error:" + kScopeText + "^https://example\\.com/.*$",
       {}},
      {"a target that reads as an option",
       json{{"path", "--help"}},
       &anything,
       "error:a target that begins with \"-\" cannot be handed to the launcher",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A launcher for each row, so the records compared below hold nothing from earlier rows.
    auto launcher = std::make_shared<FakeLauncher>();
    auto plugin = plugin_with(launcher, c.settings);
    auto answer = std::make_shared<Answer>();
    auto call = make_call(c.body, answer);
    // True means the plug-in took the command, not that it opened anything; refused rows return
    // true as well and carry the error in their answer.
    ASSERT_TRUE(plugin->handle(call));
    // Wait for the answer before reading the records: a success is reported after the run, so the
    // vector is there by then.
    const std::string got = outcome(answer);
    // The ellipsis takes three bytes in UTF-8, so its whole size is cut off rather than one
    // character. What remains is compared as a prefix, because the tail is the JSON parser's own
    // wording.
    if (c.expected.ends_with("…")) {
      const std::string prefix = c.expected.substr(0, c.expected.size() - std::string("…").size());
      EXPECT_TRUE(got.starts_with(prefix)) << got;
      EXPECT_GT(got.size(), prefix.size()) << "the parser's message is missing";
    } else {
      EXPECT_EQ(got, c.expected);
    }
    const auto runs = launcher->runs();
    // Only runs are checked here: the launcher may have been asked to build a command that it then
    // refused, as with "--help".
    if (c.argv.empty()) {
      EXPECT_TRUE(runs.empty());
    } else {
      // The count is asserted first because the next line indexes the vector.
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_EQ(runs[0], c.argv);
      ASSERT_EQ(launcher->applications().size(), 1u);
      EXPECT_EQ(launcher->applications()[0], c.application);
    }
  }
}

// Carries each kind of launcher result to the page: status zero gives null, a non-zero status or a
// signal gives a text with the quoted command line, and a failure to start gives its message
// alone.
TEST(ShellOpen, TheLauncherOutcomeIsTheAnswer) {
  struct Case {
    const char* name;
    Result<platform::ExitStatus> outcome;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"exit status zero", platform::ExitStatus{}, "ok:null"},
      {"non-zero exit status", platform::ExitStatus{.code = 3},
       "error:Launcher \"xdg-open\" \"https://a.b/\\\"q\" failed with exit status: 3"},
      {"killed", platform::ExitStatus{.code = 0, .signal = 9},
       "error:Launcher \"xdg-open\" \"https://a.b/\\\"q\" failed with signal: 9"},
      {"cannot start", fail("No such file or directory"), "error:No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto launcher = std::make_shared<FakeLauncher>();
    launcher->outcome = c.outcome;
    auto plugin = plugin_with(launcher);
    auto answer = std::make_shared<Answer>();
    // The quote in the target tests the escaping: it comes back as \" inside the quoted argument
    // of the failure text.
    auto call = make_call(json{{"path", "https://a.b/\"q"}}, answer);
    ASSERT_TRUE(plugin->handle(call));
    EXPECT_EQ(outcome(answer), c.expected);
  }
}

// Starts three calls before waiting for an answer. The first two fake runs stay in progress until
// the third raises the count to 3 and wakes them.
TEST(ShellOpen, ConcurrentCallsEachRunTheirOwnLauncherOffTheCallingThread) {
  auto launcher = std::make_shared<FakeLauncher>();
  launcher->hold = 3;  // no run returns before all three are running at once
  auto plugin = plugin_with(launcher);
  std::vector<std::shared_ptr<Answer>> answers;
  for (int i = 0; i < 3; ++i) {
    answers.push_back(std::make_shared<Answer>());
    auto call = make_call(json{{"path", "https://a.b/" + std::to_string(i)}}, answers.back());
    ASSERT_TRUE(plugin->handle(call));  // returns while its launcher still runs
  }
  // The runs may finish in a different order; waiting in call order still works because each call
  // has its own promise.
  for (const auto& answer : answers) EXPECT_EQ(outcome(answer), "ok:null");
  EXPECT_EQ(launcher->runs().size(), 3u);
}

// Holds one launcher across the exit event, then releases it and checks that its call stays
// unanswered.
TEST(ShellOpen, ALauncherThatEndsAfterTheApplicationExitedAnswersNoOne) {
  auto launcher = std::make_shared<FakeLauncher>();
  launcher->hold = 2;  // the first run waits for a second that the test starts after exiting
  auto plugin = plugin_with(launcher);
  auto late = std::make_shared<Answer>();
  auto call = make_call(json{{"path", "https://a.b/"}}, late);
  ASSERT_TRUE(plugin->handle(call));
  // Has to come between the two calls: the first run must still be held when the plug-in learns of
  // the exit.
  plugin->on_run_event({.kind = bridge::RunEventKind::Exiting});
  auto other = std::make_shared<Answer>();
  auto second = make_call(json{{"path", "https://a.b/2"}}, other);
  // Calls are still taken after the exit event, and this one's run brings the count to 2, which
  // releases the first.
  ASSERT_TRUE(plugin->handle(second));
  // Silence can only be shown by letting the time pass, so this line costs two seconds whenever
  // the test succeeds.
  EXPECT_EQ(late->future.wait_for(2s), std::future_status::timeout);
  // Shows that both launchers did start, so the missing answer is not just a run that never
  // happened.
  EXPECT_EQ(launcher->runs().size(), 2u);
}

// For a foreign command, handle() returns false and leaves the call open for someone else to
// answer. "Open" and "open " show that the name has to match exactly, in case and in spaces.
TEST(ShellOpen, OtherCommandsAreNotItsToHandle) {
  auto plugin = plugin_with(std::make_shared<FakeLauncher>());
  for (const char* command : {"execute", "spawn", "kill", "stdin_write", "Open", "open "}) {
    SCOPED_TRACE(command);
    auto answer = std::make_shared<Answer>();
    auto call = make_call(json{{"path", "https://a.b"}}, answer, command);
    EXPECT_FALSE(plugin->handle(call));
    EXPECT_FALSE(call.answered());
  }
}

// Feeds huge, deeply nested and wrongly shaped arguments and expects an error for each. Only the
// "error:" prefix is compared, since what matters here is that an answer comes and nothing runs.
TEST(ShellOpen, HostileArgumentsAreAnsweredWithoutRunningAnything) {
  auto launcher = std::make_shared<FakeLauncher>();
  auto plugin = plugin_with(launcher);
  json deep = json::array();
  json* inner = &deep;
  // As deep as a call can carry: the bridge refuses JSON nested deeper than 1,000 levels.
  for (int i = 0; i < 1000; ++i) {
    // Each new array goes into the innermost one, so the outer arrays no longer change and the
    // pointer taken from back() stays valid.
    inner->push_back(json::array());
    inner = &inner->back();
  }
  // The bodies fail at different steps: the long run of letters has no scheme, the long address
  // names an unknown program, and the nested values have the wrong type. The last two are not
  // objects, so they have no path.
  const std::vector<json> bodies = {
      json{{"path", std::string(8 * 1024 * 1024, 'a')}},
      json{{"path", "https://" + std::string(4 * 1024 * 1024, 'a')}, {"with", "nope"}},
      json{{"path", deep}},
      json{{"path", "https://a.b"}, {"with", deep}},
      json{{"path", json::object({{"toString", "https://a.b"}})}},
      json{{"path", "mailto:\n"}},
      json("https://a.b"),
      json(nullptr),
  };
  for (const auto& body : bodies) {
    auto answer = std::make_shared<Answer>();
    auto call = make_call(body, answer);
    ASSERT_TRUE(plugin->handle(call));
    EXPECT_TRUE(outcome(answer).starts_with("error:"));
  }
  // One check after the loop covers all the bodies, because they share this launcher.
  EXPECT_TRUE(launcher->runs().empty());
}

}  // namespace
}  // namespace mirel::links
