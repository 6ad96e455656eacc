// The bridge in the real engine: page scripts, both transports, the fallback, frames, remote and
// local callers against the build's grant table, and hostile requests. One engine run serves
// every scenario, one window at a time; each test then checks its scenario's report.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "attack_pages.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/js_sources.hpp"
#include "bridge/page_scripts.hpp"
#include "bridge/request_reader.hpp"
#include "bridge/script_text.hpp"
#include "bridge/transport.hpp"
#include "config/build_context.hpp"
#include "pages.hpp"
#include "platform/gtk/backend.hpp"
#include "support/watchdog.hpp"

namespace mirel::bridge::e2e {
namespace {

using nlohmann::json;

// One key serves the dispatcher, the page scripts and the `KEY` constant in the test pages. They
// have to agree, or ordinary calls would be dropped as calls with a wrong key. The hostile test
// also searches the mismatch log for this text.
constexpr const char* kKey = "e2e-key-0123456789ab";

using mirel::test_support::Watchdog;

// Commands of the test plug-in; "seq" records the order in which calls arrived.
class TestPlugin final : public Plugin {
 public:
  // The part before the bar in command names: pages call `plugin:test|echo`, and run_engine builds
  // the grant names with the same prefix.
  std::string_view name() const override { return "test"; }
  Result<void> initialize(const json*) override { return {}; }
  // Returns true once a command is taken, even when it is rejected, dropped or answered later.
  // False means the name is unknown here, which the page sees as "Command nothing not found".
  bool handle(Invocation& call) override {
    const std::string& c = call.command();
    if (c == "echo") {
      if (const auto* body = std::get_if<json>(&call.body())) {
        call.resolve(*body);
      } else {
        call.reject("echo takes JSON");
      }
    } else if (c == "headers") {
      // `std::get` throws on a bytes body, so this command is for JSON bodies only. A header that
      // is absent adds no field, while an empty one adds "", so the test can tell the two apart.
      json seen = {{"body", std::get<json>(call.body())}};
      for (const char* name : {"X-Odd", "X-Empty", "4", "X-Dup"}) {
        if (const auto value = call.header(name)) seen[name] = std::string(*value);
      }
      call.resolve(seen);
    } else if (c == "fail") {
      call.reject("boom");
    } else if (c == "bytes") {
      // The answer names the form in which the body arrived. Over the scheme an ArrayBuffer comes
      // as Bytes; over the message transport the same buffer comes as a JSON array of numbers, and
      // `kind` shows which path was taken.
      if (const auto* bytes = std::get_if<Bytes>(&call.body())) {
        json values = json::array();
        // Read as unsigned char so that 0xff is listed as 255; a plain char may be signed and
        // would give -1.
        for (unsigned char b : bytes->data) values.push_back(b);
        call.resolve({{"kind", "bytes"}, {"values", values}});
      } else {
        call.resolve({{"kind", "json"}, {"values", std::get<json>(call.body())}});
      }
    } else if (c == "give_bytes") {
      // Answered from another thread, as asynchronous commands are.
      std::thread([call = std::move(call)]() mutable {
        // The length is given because the data holds a zero byte: built from the literal alone,
        // the string would end after \x09. The page has to see 9, 0, 255.
        call.answer(CallAnswer::ok_bytes(std::string("\x09\x00\xff", 3)));
      }).detach();
    } else if (c == "drop") {
      ++dropped;  // let go without an answer
    } else if (c == "slow") {
      // The call is moved into the thread because its answer comes after `handle` has returned;
      // from then on the thread owns it.
      std::thread([call = std::move(call)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        call.resolve(std::get<json>(call.body()));
      }).detach();
    } else if (c == "seq") {
      // An argument that is missing or not an int is recorded as -1 instead of being skipped, so a
      // bad call still shows up in the order that the early test compares.
      auto n = call.arg<int>("n");
      seq.push_back(n ? *n : -1);
      call.resolve(n ? *n : -1);
    } else {
      return false;
    }
    return true;
  }
  std::vector<int> seq;
  std::atomic<int> dropped{0};
};

// One window showing one page. The name is the key for all that Results collects, and it is
// separate from the window label because two scenarios use the label "main".
struct Scenario {
  std::string name;
  std::string window_label;
  std::string url;  // "bridge://localhost/<name>" or the local HTTP server
  // How many posts to the report scheme end the scenario. "frames" needs two, one with the
  // sameOrigin result and one with the crossOrigin result.
  int reports = 1;
  bool without_ipc_script = false;
  bool fail_first_scheme_request = false;
};

// Everything the run gathers.
struct Results {
  // Keyed by scenario name, in order of arrival. A body that could not be read is stored as JSON
  // null, so it still counts towards the scenario's number of reports.
  std::map<std::string, std::vector<json>> reports;
  // Counts requests on the ipc scheme, including the one that fail_first_scheme_request leaves
  // unanswered.
  std::map<std::string, int> scheme_requests;
  std::map<std::string, int> messages;
  std::map<std::string, int> body_reads;
  int dropped = 0;
  std::vector<int> seq;
  std::vector<std::string> granted;  // the build's granted command names
  std::string mismatch_log;
  // Set as run_engine starts, not when it succeeds, so a run that stops at a failed assertion is
  // not tried again.
  bool ran = false;
};

// Holds the results beyond run_engine, whose plug-in, dispatcher and application are gone by the
// time the test bodies look at them.
Results& results() {
  static Results r;
  return r;
}

class Server {
 public:
  explicit Server(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    // The pattern takes a single path segment of word characters, so "/granted" looks up
    // "granted". Any name that is not in the map gets a 404.
    server_.Get(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      const auto found = pages_.find(req.matches[1]);
      if (found == pages_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(found->second, "text/html");
    });
    // The port is bound here, before the thread starts, so `url` is right as soon as the
    // constructor returns. `listen_after_bind` blocks, hence the thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    // The stop has to come before the join: the thread is inside the blocking listen call and
    // would otherwise not end.
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
  }

 private:
  std::map<std::string, std::string> pages_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Puts the prelude, the constants and the body into one inline script, so the body can use KEY,
// NAMES and REMOTE_FRAME directly. `names` goes in as a JavaScript expression and `frame_url`
// inside single quotes, both unescaped, so neither may contain text that ends the string or the
// script element.
std::string page(std::string_view body, const std::string& names, const std::string& frame_url) {
  std::string script = std::string(kPrelude) + "const KEY = '" + kKey +
                       "';\nconst NAMES = " + names + ";\nconst REMOTE_FRAME = '" + frame_url +
                       "';\n" + std::string(body);
  return "<!doctype html><html><body><script>" + script + "</script></body></html>";
}

// Sets up the bridge, then runs the scenarios one after another until the queue is empty. A failed
// ASSERT only returns from this function; the tests then find no report and fail on their own null
// checks. The lambdas below capture locals by reference, which holds because `app.run` returns
// before those locals go.
void run_engine() {
  Results& out = results();
  out.ran = true;
  auto build = config::make_build_context();
  ASSERT_TRUE(build) << build.error().message;
  permissions::GrantTable grants = build->grants;
  // Taken before the test commands are added, so the list given to the pages as NAMES holds just
  // what the build itself grants.
  for (const auto& [name, list] : grants.allowed) out.granted.push_back(name);
  for (const char* command : {"echo", "fail", "nothing", "bytes", "give_bytes", "seq", "drop",
                              "slow", "headers", "echo,2,3"}) {
    // Granted to local callers in any window, so a remote page calling `plugin:test|echo` is still
    // refused. "nothing" and "echo,2,3" are granted although the plug-in does not know them: that
    // takes them past the grant check and shows the "not found" answer.
    grants.allowed[std::string("plugin:test|") + command] = {
        permissions::CommandGrant{permissions::ContextKind::Local, "", {"*"}, {}, std::nullopt}};
  }
  auto authoriser = permissions::Authoriser::create(
      std::move(grants), {"bridge://localhost", std::nullopt, {"bridge", "ipc"}});
  ASSERT_TRUE(authoriser) << authoriser.error().message;
  TestPlugin plugin;
  // Lines about mismatched keys are collected with a newline after each, so the hostile test can
  // count lines by counting newlines.
  Dispatcher dispatcher(kKey, **authoriser, {&plugin}, {}, [&](std::string_view line) {
    out.mismatch_log += std::string(line) + "\n";
  });
  auto scripts = PageScripts::make({kKey, "linux", false}, {});
  ASSERT_TRUE(scripts);

  // A JSON array of strings is also a valid JavaScript array literal, so the page can use it as it
  // stands.
  const std::string names = json(out.granted).dump();
  std::map<std::string, std::string> pages = {
      {"invoke", page(kInvokePage, names, "")},
      {"early", page(kEarlyPage, names, "")},
      {"fallback", page(kFallbackPage, names, "")},
      {"granted", page(kGrantedPage, names, "")},
      {"hostile", page(kHostilePage, names, "")},
      {"frame", page(kFrameReporter, names, "")},
      {"attack", page(kAttackPage, names, "")},
      {"deep", page(kDeepPage, names, "")},
      {"dropped", page(kDroppedPage, names, "")},
      {"navigate", page(kNavigateAwayPage, names, "")},
      {"navigated", page(kNavigatedPage, names, "")},
  };
  Server server(pages);
  // Added after the server exists because this page needs the server's port in its frame address.
  // The server took its own copy of the map earlier and so does not serve "frames"; the bridge
  // scheme handler refers to this map and does.
  pages["frames"] = page(kFramesPage, names, server.url("frame"));

  std::deque<Scenario> scenarios = {
      {"invoke", "w-invoke", "bridge://localhost/invoke"},
      {"early", "w-early", "bridge://localhost/early", 1, true},
      {"fallback", "w-fallback", "bridge://localhost/fallback", 1, false, true},
      {"frames", "w-frames", "bridge://localhost/frames", 2},
      // Both in a window labelled "main", the one the grants name; closing a window takes a
      // moment, so another scenario runs between them.
      {"remote-granted", "main", server.url("granted")},
      {"hostile", "w-hostile", server.url("hostile")},
      {"local-granted", "main", "bridge://localhost/granted"},
      {"attack", "w-attack", "bridge://localhost/attack"},
      // The same attempts on the message transport: the first request fails, the rest are posts.
      {"attack-messages", "w-attack-messages", "bridge://localhost/attack", 1, false, true},
      {"deep", "w-deep", "bridge://localhost/deep"},
      {"dropped", "w-dropped", "bridge://localhost/dropped"},
      {"navigate", "w-navigate", "bridge://localhost/navigate", 1, false, true},
  };

  // A scenario ends only when its page reports, so a silent page would keep the loop waiting; this
  // is the time limit for the run as a whole.
  Watchdog watchdog(std::chrono::seconds(110));
  auto made = platform::gtk::make_application({.identifier = "org.mirel.BridgeTest", .name = "T"});
  ASSERT_TRUE(made) << made.error().message;
  platform::Application& app = **made;
  std::optional<Scenario> current;
  // Declared ahead of its body because the report handler in make_spec posts it, while the body in
  // turn calls make_spec.
  std::function<void()> next;

  // The link holds a label, not a pointer to the view. An answer can come from a worker thread
  // after the window has closed, so the view is looked up anew each time it is needed.
  const auto link_for = [&](const std::string& label) {
    WebViewLink link;
    link.site = {label, label};
    link.alive = [&app, label] { return app.find_webview(label) != nullptr; };
    link.evaluate = [&app, label](std::string script, platform::ScriptWorld world) {
      // Posted to the application's loop because answers may come from other threads. The lookup
      // is inside the posted task, since the view can go between the post and its turn.
      app.post([&app, label, script = std::move(script), world]() mutable {
        if (auto* view = app.find_webview(label)) view->evaluate_script(std::move(script), world);
      });
    };
    return link;
  };

  const auto make_spec = [&](const Scenario& s) {
    platform::WebViewSpec spec{.label = s.window_label,
                               .window_label = s.window_label,
                               .url = s.url,
                               .window_origin = "bridge://localhost",
                               .data_store = "org.mirel.BridgeTest"};
    auto list = *scripts->for_webview(s.window_label, s.window_label);
    // Fills the main template again with an empty ipc script, so the page starts with no ipc
    // object and its first calls have to wait for one.
    if (s.without_ipc_script) {
      TemplateValues values;
      values.raw = {{"freeze_prototype", ""},
                    {"pattern_script", ""},
                    {"ipc_script", ""},
                    {"core_script", std::string(js::core)},
                    {"event_init_script", std::string(js::event_init)}};
      for (auto& script : list) {
        // The list holds several scripts; the main one is found by comparing its text, and the
        // rest stay as they are.
        if (script.source == scripts->main_script())
          script.source = *fill_template(js::main, values);
      }
    }
    spec.scripts = std::move(list);
    spec.schemes.emplace_back(
        "bridge", [&pages](platform::SchemeRequest r, platform::SchemeResponder respond) {
          const std::string path = r.url.substr(std::string("bridge://localhost/").size());
          const auto found = pages.find(path);
          respond({.status = found == pages.end() ? 404 : 200,
                   .headers = {{"Content-Type", "text/html"}},
                   .body = found == pages.end() ? "" : found->second});
        });
    auto ipc = make_ipc_scheme_handler(dispatcher, link_for(s.window_label));
    // Shared through a pointer so that every copy of the handler sees the same flag, and so that
    // it outlives this call of make_spec.
    auto fail_next = std::make_shared<bool>(s.fail_first_scheme_request);
    spec.schemes.emplace_back(
        "ipc", [&, ipc, fail_next, name = s.name](platform::SchemeRequest r,
                                                  platform::SchemeResponder respond) {
          // Counted before the deliberate failure below, so in the fallback scenario the dropped
          // request is the one that makes the count 1.
          ++out.scheme_requests[name];
          if (r.read_body) {
            // Wraps the reader so that a body counts only when the bridge asks for it. A call
            // refused on its headers alone leaves body_reads unchanged.
            r.read_body = [&out, name, read = std::move(r.read_body)](std::size_t limit,
                                                                      platform::BodyReader done) {
              ++out.body_reads[name];
              read(limit, std::move(done));
            };
          }
          if (*fail_next) {
            *fail_next = false;
            return;  // dropped unanswered: the page sees a failed request
          }
          ipc(std::move(r), std::move(respond));
        });
    // The name is captured by value: `s` refers to `current`, which is overwritten when the next
    // scenario starts, and a late report would then be filed under the wrong name.
    spec.schemes.emplace_back(
        "report", [&, name = s.name](platform::SchemeRequest r, platform::SchemeResponder respond) {
          // The limit is 1 << 26 = 67,108,864 bytes, which leaves ample room for the large outcome
          // tables.
          r.read_body(1 << 26, [&, name, respond](Result<std::optional<std::string>> body) {
            const std::string text = body ? body->value_or("null") : "null";
            // Parsing with exceptions off keeps a malformed report from throwing inside the
            // engine's callback.
            out.reports[name].push_back(json::parse(text, nullptr, false));
            // The page posts to another scheme, which is another origin, so without this header
            // its fetch could not read the response.
            respond({.status = 200, .headers = {{"Access-Control-Allow-Origin", "*"}}});
            // Equality, not "at least", so a surplus report does not advance the queue a second
            // time. `next` is posted because it closes the very window whose request is being
            // handled here.
            if (static_cast<int>(out.reports[name].size()) == current->reports) app.post(next);
          });
        });
    auto messages = make_ipc_message_handler(dispatcher, link_for(s.window_label));
    spec.ipc_handler = [&, messages, name = s.name](platform::ScriptMessage m) {
      // Messages marked document_started are passed on but not counted; otherwise the exact counts
      // in the tests would include traffic that the page's calls did not cause.
      if (!m.document_started) ++out.messages[name];  // the page's own messages
      messages(std::move(m));
    };
    return spec;
  };

  // Closes the window of the finished scenario and opens the next one. The first call comes from
  // the Ready event, when `current` is still empty; once the queue is empty it ends the loop with
  // code 0.
  next = [&] {
    if (current) {
      if (auto* window = app.find_window(current->window_label)) window->close();
    }
    if (scenarios.empty()) {
      app.exit(0);
      return;
    }
    current = scenarios.front();
    scenarios.pop_front();
    std::fprintf(stderr, "scenario %s\n", current->name.c_str());
    auto created = app.create_window(
        {.label = current->window_label, .title = current->name, .size = {400, 300}},
        make_spec(*current));
    if (!created) {
      ADD_FAILURE() << current->name << ": " << created.error().message;
      app.exit(1);
    }
  };

  const int code = app.run([&](platform::RunEvent& event) {
    if (event.kind == platform::RunEventKind::Ready) {
      // A window that stays open keeps the loop running between scenarios.
      (void)app.create_window({.label = "anchor", .title = "anchor", .size = {100, 100}},
                              {.label = "anchor",
                               .window_label = "anchor",
                               .url = "about:blank",
                               .window_origin = "null",
                               .data_store = "org.mirel.BridgeTest"});
      next();
    }
    // Refuses to exit while scenarios are still queued, so a closing window cannot end the run
    // early.
    if (event.kind == platform::RunEventKind::ExitRequested && !scenarios.empty()) {
      event.prevent_exit = true;
    }
  });
  EXPECT_EQ(code, 0);
  // Copied out once the loop has ended, since the plug-in is a local of this function.
  out.seq = plugin.seq;
  out.dropped = plugin.dropped;
}

class BridgeEngine : public ::testing::Test {
 protected:
  // googletest calls this once before the suite's tests. The `ran` check keeps a repeated suite
  // from driving the engine again and adding second reports to the same entries.
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") && !results().ran) run_engine();
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
  }
  // A missing report comes back as JSON null instead of an out-of-range read, so tests check
  // is_null before they look at fields. `none` is static because a reference to it is returned.
  static const json& report(const std::string& name, std::size_t i = 0) {
    static const json none;
    const auto& all = results().reports[name];
    return i < all.size() ? all[i] : none;
  }
};

TEST_F(BridgeEngine, InvokeResolvesAndRejects) {
  const json& r = report("invoke");
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["echo"], (json{{"ok", {{"a", {1, "x"}}}}}));
  EXPECT_EQ(r["fail"], (json{{"err", "boom"}}));
  // This name has no grant, while "nothing" on the next line has a grant but no handler. The two
  // messages show that the grant check comes before the command lookup.
  EXPECT_EQ(r["refused"], (json{{"err", "Command plugin:nope|x not allowed by ACL"}}));
  EXPECT_EQ(r["missing"], (json{{"err", "Command nothing not found"}}));
  EXPECT_EQ(r["bytesIn"], (json{{"ok", {{"kind", "bytes"}, {"values", {1, 2, 255}}}}}));
  EXPECT_EQ(r["bytesOut"], (json{{"isBuffer", true}, {"values", {9, 0, 255}}}));
  EXPECT_EQ(r["map"], (json{{"ok", {{"m", {{"k", {7}}}}}}}));
  EXPECT_EQ(
      r["framed"],
      (json{{"ok",
              {{"body", "3,2,7,x"}, {"X-Odd", "12,7,a"}, {"X-Empty", ""}, {"4", "0,"}, {"X-Dup", "b"}}}}));
  // The name contains commas and has to arrive whole. Cut at the first comma it would be "echo",
  // which exists and would have been answered.
  EXPECT_EQ(r["commaCommand"], (json{{"err", "Command echo,2,3 not found"}}));
  EXPECT_EQ(r["commaAnswer"], (json{{"ok", "1,2,v"}}));
  EXPECT_EQ(r["trapped"], (json{{"ok", {{"t", 1}}}}));
  EXPECT_EQ(r["leaked"], false);
  EXPECT_EQ(r["callbacksLeft"], 0);
}

TEST_F(BridgeEngine, PageGlobalsAndAttributes) {
  const json& r = report("invoke");
  ASSERT_FALSE(r.is_null());
  const json hidden = {false, false, false};
  const std::vector<std::string> members = {
      "__BRIDGE_PATTERN__", "callbacks", "convertFileSrc", "invoke",      "ipc",
      "metadata",           "plugins",   "postMessage",    "runCallback", "transformCallback",
      "unregisterCallback"};
  // The size check catches a member nobody listed; the loop after it catches a listed one that is
  // missing or has other attributes.
  ASSERT_EQ(r["attributes"].size(), members.size()) << r["attributes"].dump();
  for (const auto& member : members) EXPECT_EQ(r["attributes"][member], hidden) << member;
  EXPECT_EQ(r["isBridge"], true);
  EXPECT_EQ(r["ipcFrozen"], true);
  EXPECT_EQ(r["ipcMembers"], json({"postMessage"}));
  EXPECT_EQ(r["pattern"], (json{{"pattern", "brownfield"}}));
  EXPECT_EQ(r["patternFrozen"], true);
  EXPECT_EQ(r["metadata"], (json{{"currentWindow", {{"label", "w-invoke"}}},
                                 {"currentWebview", {{"label", "w-invoke"}}}}));
  // The path is encoded as a single component: "/a b/c.png" becomes "%2Fa%20b%2Fc.png", slashes
  // included.
  EXPECT_EQ(r["convert"], json({"asset://localhost/%2Fa%20b%2Fc.png", "stream://localhost/x"}));
  EXPECT_EQ(r["webkit"], "undefined");  // the message handler is out of the page's reach
  EXPECT_EQ(r["keyVisible"], false);
  EXPECT_EQ(r["dispatch"], "function");
}

TEST_F(BridgeEngine, CallsBeforeIpcExistsAreSentInOrder) {
  const json& r = report("early");
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["hadIpc"], "undefined");
  EXPECT_EQ(r["values"], json({1, 2, 3}));
  // `seq` gathers calls from the whole run, so this comparison holds only while no other scenario
  // uses that command.
  EXPECT_EQ(results().seq, (std::vector<int>{1, 2, 3}));
}

TEST_F(BridgeEngine, FailedSchemeSwitchesToMessagesOnceAndForGood) {
  const json& r = report("fallback");
  ASSERT_FALSE(r.is_null());
  // The failed call is resent once, as a message; its ArrayBuffer arrives as numbers.
  EXPECT_EQ(r["first"], (json{{"ok", {{"kind", "json"}, {"values", {1, 2, 255}}}}}));
  EXPECT_EQ(r["second"], (json{{"ok", {{"kind", "json"}, {"values", {4, 5}}}}}));
  EXPECT_EQ(r["third"], (json{{"ok", {{"z", 1}}}}));
  EXPECT_EQ(r["refused"], (json{{"err", "Command plugin:nope|x not allowed by ACL"}}));
  EXPECT_EQ(r["leaked"], false);  // traps on Object.prototype, Map and call saw no key
  EXPECT_EQ(results().scheme_requests["fallback"], 1);
  // The four are the first call sent again, then second, third and refused. With the single scheme
  // request above, this shows that later calls did not try the scheme again.
  EXPECT_EQ(results().messages["fallback"], 4);
}

TEST_F(BridgeEngine, FramesHaveNoBridge) {
  const auto& all = results().reports["frames"];
  ASSERT_EQ(all.size(), 2u);
  const json none = {{"ipc", "undefined"}, {"internals", "undefined"}, {"webkit", "undefined"}};
  int seen = 0;
  for (const auto& r : all) {
    for (const char* kind : {"sameOrigin", "crossOrigin"}) {
      if (r.contains(kind)) {
        EXPECT_EQ(r[kind], none) << kind;
        ++seen;
      }
    }
  }
  // The reports may arrive in either order, and each kind is checked where it is found. This count
  // makes sure that both were there and the loop did not pass by finding nothing.
  EXPECT_EQ(seen, 2);
}

TEST_F(BridgeEngine, RemotePageIsRefusedEveryGrantedCommand) {
  // Pins the size of the build's grant table, so an empty list cannot make the loop below pass
  // unnoticed. A change in the build's grants means a change here.
  ASSERT_EQ(results().granted.size(), 97u);
  const json& remote = report("remote-granted");
  const json& local = report("local-granted");
  ASSERT_FALSE(remote.is_null());
  ASSERT_FALSE(local.is_null());
  for (const auto& name : results().granted) {
    // Both pages run in a window labelled "main" and try the same names, so the origin is what
    // separates this refusal from the local result below.
    EXPECT_EQ(remote["outcomes"][name], (json{{"err", "Command " + name + " not allowed by ACL"}}))
        << name;
    const json& outcome = local["outcomes"][name];
    ASSERT_TRUE(outcome.contains("err")) << name << ": " << outcome.dump();
    // Past the gate: no plug-in of that name is registered in this test.
    EXPECT_EQ(outcome["err"].get<std::string>().find("not allowed by ACL"), std::string::npos)
        << name << ": " << outcome.dump();
  }
}

TEST_F(BridgeEngine, HostileRequestsNeitherCrashNorStopTheBridge) {
  const json& r = report("hostile");
  ASSERT_FALSE(r.is_null()) << "the shell stopped serving";
  // "failed" means that the request got no answer at all, unlike the next case, where a missing
  // key is answered with status 500.
  EXPECT_EQ(r["blobWrongKey"], "failed");  // dropped: no answer
  EXPECT_EQ(r["blobNoKey"], 500);          // "missing Bridge-Invoke-Key header"
  // Admission comes before the body and its type: dropped, like any call with a wrong key.
  EXPECT_EQ(r["formWrongKey"], "failed");
  EXPECT_EQ(r["flood"], 500);
  EXPECT_EQ(r["get"], 405);
  EXPECT_EQ(r["getSeen"], json({405, "text/plain", nullptr, "only POST and OPTIONS are allowed"}));
  EXPECT_EQ(r["noKeySeen"], json({500, "text/plain", nullptr, "missing Bridge-Invoke-Key header"}));
  EXPECT_EQ(r["forged"], (json{{"err", "Command plugin:test|echo not allowed by ACL"}}));
  EXPECT_EQ(r["after"], (json{{"err", "Command plugin:test|echo not allowed by ACL"}}));
  // A flood writes a line, then at most one a second.
  const auto& log = results().mismatch_log;
  EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 60);
  // The log may report a mismatch but must not give away the real key.
  EXPECT_EQ(log.find(kKey), std::string::npos);
}

TEST_F(BridgeEngine, PatchedBuiltInsNeverSeeTheKeyOnEitherTransport) {
  for (const char* name : {"attack", "attack-messages"}) {
    const json& r = report(name);
    ASSERT_FALSE(r.is_null()) << name << ": the shell stopped serving";
    ASSERT_FALSE(r.contains("crash")) << r.dump();
    EXPECT_EQ(r["leaked"], false) << name;
    EXPECT_EQ(r["seen"], true) << name;  // the traps did run
    EXPECT_EQ(r["throughout"], (json{{"ok", {{"through", "out"}, {"n", 1}}}})) << name;
    EXPECT_EQ(r["commentTouched"], false) << name;
    // 12 traps with 7 payload kinds each make 84 calls per transport. Fixed sizes keep a page that
    // stopped halfway from passing on the few outcomes it has.
    ASSERT_EQ(r["outcomes"].size(), 12u) << name;
    for (const auto& [trap, outcomes] : r["outcomes"].items()) {
      ASSERT_EQ(outcomes.size(), 7u) << name << " " << trap;
      for (const auto& [kind, outcome] : outcomes.items()) {
        // Every call settles: answered, or rejected by the encoder or the sender's check.
        EXPECT_NE(outcome, "pending") << name << " " << trap << " " << kind;
      }
      // One ordinary call after each trap shows that the bridge still works once that trap has
      // been tried.
      EXPECT_EQ(r["after"][trap], (json{{"ok", {{"after", trap}}}})) << name << " " << trap;
    }
    // Without patches every payload kind is answered.
    for (const auto& [kind, outcome] : r["outcomes"]["textEncoder"].items()) {
      EXPECT_EQ(outcome, "ok") << name << " " << kind;
    }
  }
  EXPECT_EQ(results().scheme_requests["attack-messages"], 1);
  // 84 trapped calls and 12 follow-ups make 96, but a call rejected while being encoded sends no
  // message, so this is a lower bound and not an exact count.
  EXPECT_GT(results().messages["attack-messages"], 90);
  // Zero shows that the plain attack scenario stayed on the scheme throughout, so the two names
  // really cover two transports.
  EXPECT_EQ(results().messages["attack"], 0);
}

TEST_F(BridgeEngine, DeepNestingIsRefusedAndTheShellKeepsServing) {
  const json& r = report("deep");
  ASSERT_FALSE(r.is_null()) << "the shell stopped serving";
  EXPECT_EQ(r["rawMillion"], json({500, "JSON nested deeper than 1000 levels"}));
  // Paired with the refusal above: nesting that the limit allows has to be accepted, so the check
  // cannot pass by refusing all deep input.
  EXPECT_EQ(r["rawLimit"], 200);
  EXPECT_EQ(r["invokeLegit"], (json{{"ok", 2004}}));
  EXPECT_EQ(r["invokeTooDeep"], (json{{"err", "JSON nested deeper than 1000 levels"}}));
  // What the encoder cannot encode rejects that call alone, without a switch of transport.
  EXPECT_TRUE(r["cycle"].contains("err")) << r["cycle"];
  EXPECT_TRUE(r["bigint"].contains("err")) << r["bigint"];
  EXPECT_EQ(r["flat"],
            (json{{"ok", {{"counted", 1}, {"n", 1.5}, {"s", "x"}, {"f", false}, {"z", nullptr}}}}));
  EXPECT_EQ(
      r["mixed"],
      (json{{"ok", {{"counted", 2}, {"when", "then"}, {"bytes", {1, 2}}, {"m", {{"k", 1}}}}}}));
  EXPECT_EQ(r["ownJson"], (json{{"ok", {{"replaced", true}}}}));
  EXPECT_EQ(r["reads"], 2);
  EXPECT_EQ(r["after"], (json{{"ok", {{"still", "serving"}}}}));
  EXPECT_EQ(results().messages["deep"], 2);  // the two raw posts, nothing more
}

TEST_F(BridgeEngine, ACallLetGoUnansweredRunsOnceAndStaysPending) {
  const json& r = report("dropped");
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["settled"], false);
  EXPECT_EQ(r["after"], (json{{"ok", {{"a", 1}}}}));
  // A call sent again over the other transport would have run the command twice and made this 2;
  // the zero message count below confirms that there was no switch.
  EXPECT_EQ(results().dropped, 1);
  EXPECT_EQ(results().messages["dropped"], 0);
}

// This scenario uses the message transport, where link_for finds the view by label, and the label
// stays the same after navigation. An answer to the old document could therefore land in the new
// one; the empty list says that none did.
TEST_F(BridgeEngine, AnAnswerAfterNavigationReachesNoOtherDocument) {
  const json& r = report("navigate");
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["arrived"], json::array());
}

TEST_F(BridgeEngine, ARefusedCallersBodyIsNeverRead) {
  const json& r = report("hostile");
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["bigRefused"], "Command plugin:test|echo not allowed by ACL");
  EXPECT_EQ(results().body_reads["hostile"], 0);
  // Shows that the counter does work, so the zero above means that no body was read and not that
  // nothing was counted.
  EXPECT_GT(results().body_reads["invoke"], 0);
}

}  // namespace
}  // namespace mirel::bridge::e2e
