// Events and channels in the real engine under Xvfb, with web views assembled and windows wired
// as start-up does it: a local page listens and receives emit / emit_to per target kind and stops
// after unlisten; the real window's resize and move reach the page in device pixels; a close
// request is kept open by a page's listener (and not without one); a channel streams 10,000
// messages, small and large, that the page puts back in order; a remote page is refused.
#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <map>
#include <thread>

#include "app/bridge_state.hpp"
#include "app/webview_setup.hpp"
#include "app/window_events.hpp"
#include "bridge/invocation.hpp"
#include "config/build_context.hpp"
#include "events_pages.hpp"
#include "platform/gtk/backend.hpp"
#include "support/watchdog.hpp"

namespace mirel::events::e2e {
namespace {

using nlohmann::json;
constexpr const char* kKey = "e2e-key-events-01234";

// "stream": sends `count` messages on the channel `onEvent` from a worker thread, mixing small
// and large JSON and bytes; each carries its index (bytes: the low 16 bits, little-endian).
class StreamPlugin final : public bridge::Plugin {
 public:
  std::string_view name() const override { return "test"; }
  Result<void> initialize(const json*) override { return {}; }
  bool handle(bridge::Invocation& call) override {
    if (call.command() != "stream") return false;
    auto channel = call.channel_arg("onEvent");
    auto count = call.arg<int>("count");
    if (!channel || !count) {
      call.reject(!channel ? channel.error().message : count.error().message);
      return true;
    }
    call.resolve(nullptr);
    std::thread([channel = std::move(*channel), count = *count] {
      for (int i = 0; i < count; ++i) {
        std::string tag{static_cast<char>(i & 0xff), static_cast<char>((i >> 8) & 0xff)};
        Result<void> sent;
        if (i % 50 == 0) {
          sent =
              channel->send_json(json{{"i", i & 0xffff}, {"pad", std::string(9000, 'p')}}.dump());
        } else if (i % 50 == 25) {
          sent = channel->send_bytes(tag + std::string(2000, '\x01'));
        } else if (i % 10 == 5) {
          sent = channel->send_bytes(tag + std::string(8, '\x02'));
        } else {
          sent = channel->send_json(json{{"i", i & 0xffff}}.dump());
        }
        if (!sent) return;
      }
    }).detach();
    return true;
  }
};

struct Scenario {
  std::string name;
  std::string url;  // "bridge://localhost/<page>" or the local HTTP server
  int reports = 1;
  bool fail_first_scheme_request = false;  // the page then uses the message transport
};

struct Results {
  std::map<std::string, std::vector<json>> reports;
  bool kept_open = false;   // the window with a close listener was still there after close()
  bool plain_gone = false;  // the window without one was gone after close()
  bool ran = false;
};

Results& results() {
  static Results r;
  return r;
}

std::string page(const char* body) {
  return std::string("<!doctype html><html><body><script>") + kEventsPrelude + body +
         "</script></body></html>";
}

class Server {
 public:
  Server() {
    server_.Get("/remote", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page(kRemotePage), "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/remote"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

void run_engine() {
  Results& out = results();
  out.ran = true;
  auto build = config::make_build_context();
  ASSERT_TRUE(build) << build.error().message;
  // The build grants its commands to the window "main"; here every local window gets them.
  for (auto& [name, grants] : build->grants.allowed) {
    grants.push_back({permissions::ContextKind::Local, "", {"*"}, {}, std::nullopt});
  }
  build->grants.allowed["plugin:test|stream"] = {
      {permissions::ContextKind::Local, "", {"*"}, {}, std::nullopt}};

  const std::map<std::string, std::string> pages = {
      {"events", page(kEventsPage)},
      {"window", page(kWindowPage)},
      {"close-keep", page(kClosePage)},
      {"close-plain", page(kClosePage)},
      {"channel", page(kChannelPage)},
      {"channel-messages", page(kChannelPage)},
      {"back-forward", page(kBackForwardPage)},
      {"back-forward-second", page(kBackForwardPage)},
  };
  Server server;
  std::deque<Scenario> scenarios = {
      {"events", "bridge://localhost/events"},
      {"window", "bridge://localhost/window", 2},
      {"close-keep", "bridge://localhost/close-keep", 2},
      {"close-plain", "bridge://localhost/close-plain"},
      {"channel", "bridge://localhost/channel"},
      {"channel-messages", "bridge://localhost/channel-messages", 1, true},
      {"remote", server.url()},
      {"back-forward", "bridge://localhost/back-forward"},
  };

  test_support::Watchdog watchdog(std::chrono::seconds(170));
  auto made = platform::gtk::make_application({.identifier = "org.mirel.EventsTest", .name = "T"});
  ASSERT_TRUE(made) << made.error().message;
  platform::Application& platform = **made;
  app::PluginRegistry plugins;
  ASSERT_TRUE(plugins.add(std::make_unique<StreamPlugin>()));
  app::WorkerPool workers(1);
  auto bridge = app::prepare_bridge(kKey, "linux");
  ASSERT_TRUE(bridge);
  app::AppContext app{*build, plugins, platform, workers, *bridge};

  std::optional<Scenario> current;
  std::function<void()> next;
  std::function<void()> wait_gone;

  // What the test does when a scenario's page reports.
  const auto on_report = [&](const std::string& name, std::size_t count) {
    platform::Window* window = platform.find_window(name);
    if (name == "window" && count == 1 && window) {
      window->set_inner_size({520, 380});
      window->set_position({30, 40});
    } else if (name == "close-keep" && count == 1 && window) {
      window->close();  // the request is sent from the loop; the page hears of it
    } else if (name == "close-keep" && count == 2) {
      // The page received the event, so the request has been handled: the window stays.
      out.kept_open = window != nullptr;
    } else if (name == "close-plain" && window) {
      window->close();
      // The window goes once the loop has sent the request; waited for without a timer.
      wait_gone = [&] {
        if (platform.find_window("close-plain")) {
          platform.post(wait_gone);
          return;
        }
        out.plain_gone = true;
        platform.post(next);
      };
      platform.post(wait_gone);
      return;
    }
    if (static_cast<int>(count) == current->reports) platform.post(next);
  };

  const auto create = [&](const Scenario& s) {
    platform::WindowSpec window{.label = s.name, .title = s.name, .size = {400, 300}};
    platform::WebViewSpec spec{.label = s.name,
                               .window_label = s.name,
                               .url = s.url,
                               .window_origin = "bridge://localhost",
                               .data_store = "org.mirel.EventsTest"};
    app::assemble_webview(app, spec);
    for (auto& [scheme, handler] : spec.schemes) {
      if (scheme != "bridge") continue;
      handler = [&pages](platform::SchemeRequest r, platform::SchemeResponder respond) {
        const std::string path = r.url.substr(std::string("bridge://localhost/").size());
        const auto found = pages.find(path);
        respond({.status = found == pages.end() ? 404 : 200,
                 .headers = {{"Content-Type", "text/html"}},
                 .body = found == pages.end() ? "" : found->second});
      };
    }
    for (auto& [scheme, handler] : spec.schemes) {
      if (scheme != "ipc" || !s.fail_first_scheme_request) continue;
      handler = [ipc = handler, fail = std::make_shared<bool>(true)](
                    platform::SchemeRequest r, platform::SchemeResponder respond) {
        if (*fail) {
          *fail = false;
          return;  // dropped unanswered: the page sees a failed request
        }
        ipc(std::move(r), std::move(respond));
      };
    }
    spec.schemes.emplace_back(
        "report", [&, name = s.name](platform::SchemeRequest r, platform::SchemeResponder respond) {
          r.read_body(1 << 26, [&, name, respond](Result<std::optional<std::string>> body) {
            const std::string text = body ? body->value_or("null") : "null";
            out.reports[name].push_back(json::parse(text, nullptr, false));
            respond({.status = 200, .headers = {{"Access-Control-Allow-Origin", "*"}}});
            on_report(name, out.reports[name].size());
          });
        });
    app::wire_window_events(app, window, spec);
    auto created = platform.create_window(std::move(window), std::move(spec));
    if (!created) {
      ADD_FAILURE() << s.name << ": " << created.error().message;
      platform.exit(1);
      return;
    }
    app::announce_window(app, s.name, s.name);
  };

  next = [&] {
    if (current) {
      if (auto* window = platform.find_window(current->name)) {
        // Windows kept open by their page are let go by the test.
        (void)window;
        app.bridge->events->listeners().drop(current->name);
        window->close();
      }
    }
    if (scenarios.empty()) {
      platform.exit(0);
      return;
    }
    current = scenarios.front();
    scenarios.pop_front();
    std::fprintf(stderr, "scenario %s\n", current->name.c_str());
    create(*current);
  };

  const int code = platform.run([&](platform::RunEvent& event) {
    if (event.kind == platform::RunEventKind::Ready) {
      (void)platform.create_window({.label = "anchor", .title = "anchor", .size = {100, 100}},
                                   {.label = "anchor",
                                    .window_label = "anchor",
                                    .url = "about:blank",
                                    .window_origin = "null",
                                    .data_store = "org.mirel.EventsTest"});
      next();
    }
    if (event.kind == platform::RunEventKind::ExitRequested && !scenarios.empty()) {
      event.prevent_exit = true;
    }
  });
  EXPECT_EQ(code, 0);
}

class EventsEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") && !results().ran) run_engine();
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no DISPLAY: the engine tests need an X server";
  }
  static const json& report(const std::string& name, std::size_t i = 0) {
    static const json none;
    const auto& all = results().reports[name];
    return i < all.size() ? all[i] : none;
  }
};

// [name, event, payload, id matched] of each handler that ran.
json got(std::initializer_list<const char*> names, const json& payload = nullptr) {
  json out = json::array();
  for (const char* name : names) out.push_back({name, "e", payload, true});
  return out;
}

TEST_F(EventsEngine, EmitEmitToAndUnlisten) {
  const json& r = report("events");
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["emit"]["answer"], json({{"ok", nullptr}}));
  EXPECT_EQ(r["emit"]["got"], got({"any", "app", "webview", "window"}, {{"n", 1}}));
  EXPECT_EQ(r["toWebview"]["got"], got({"any", "webview"}));
  EXPECT_EQ(r["toWindow"]["got"], got({"any", "window"}));
  EXPECT_EQ(r["toApp"]["got"], got({"any", "app"}));
  EXPECT_EQ(r["toOther"]["got"], got({"any"}));
  EXPECT_EQ(r["unlisten"], json({{"ok", nullptr}}));
  EXPECT_EQ(r["afterUnlisten"]["got"], got({"app", "webview", "window"}));
  // unregisterListener took the page's record of the listener too.
  EXPECT_EQ(r["records"], json({r["ids"]["webview"], r["ids"]["window"], r["ids"]["app"]}));
  EXPECT_EQ(r["badName"],
            json({{"err",
                   "invalid args `event` for command `listen`: Event name must include only "
                   "alphanumeric characters, `-`, `/`, `:` and `_`."}}));
  EXPECT_EQ(r["store"], json({"e", "mark"}));
  EXPECT_EQ(r["ids"]["webview"].get<int>(), r["ids"]["any"].get<int>() + 1);
}

TEST_F(EventsEngine, ResizeAndMoveOfTheRealWindowArriveInDevicePixels) {
  const json& r = report("window", 1);
  ASSERT_FALSE(r.is_null());
  const double ratio = r["ratio"].get<double>();
  ASSERT_FALSE(r["sizes"].empty());
  EXPECT_EQ(r["sizes"].back(), json({{"width", 520 * ratio}, {"height", 380 * ratio}}));
  ASSERT_FALSE(r["moves"].empty());
  EXPECT_EQ(r["moves"].back(), json({{"x", 30 * ratio}, {"y", 40 * ratio}}));
  // Sizes are sent as they change, never the same one twice in a row.
  for (std::size_t i = 1; i < r["sizes"].size(); ++i) EXPECT_NE(r["sizes"][i], r["sizes"][i - 1]);
}

TEST_F(EventsEngine, CloseRequestListenerKeepsTheWindowOpen) {
  const json& r = report("close-keep", 1);
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["requested"], 1);
  EXPECT_TRUE(results().kept_open);
  EXPECT_FALSE(report("close-plain").is_null());
  EXPECT_TRUE(results().plain_gone);
}

// The shell knows a document from its main frame's commit; the web view keeps no back/forward
// cache, so going back loads a new document, which hears its events as any other.
TEST_F(EventsEngine, GoingBackLoadsANewDocumentThatHearsItsEvents) {
  EXPECT_EQ(report("back-forward"), json({{"got", 1}, {"restored", false}, {"load", 2}}));
}

TEST_F(EventsEngine, ChannelStreamsTenThousandOrderedMessages) {
  const json& r = report("channel");
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["answer"], json({{"ok", nullptr}}));
  EXPECT_EQ(r["end"], 10000);
  EXPECT_EQ(r["count"], 10000);
  EXPECT_EQ(r["wrong"], 0);
  EXPECT_EQ(r["kinds"], json({{"smallJson", 8800},
                              {"largeJson", 200},
                              {"buffer", 1000},
                              {"smallBuffer", 800},
                              {"largeBuffer", 200}}));
  // Every stored body was fetched once; a page's own fetch finds nothing left.
  EXPECT_EQ(r["again"], json({{"err", "data not found"}}));
}

TEST_F(EventsEngine, ChannelLargeMessagesAreFetchedOnTheMessageTransportToo) {
  const json& r = report("channel-messages");
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["end"], 2000);
  EXPECT_EQ(r["count"], 2000);
  EXPECT_EQ(r["wrong"], 0);
  EXPECT_EQ(r["kinds"], json({{"smallJson", 1760},
                              {"largeJson", 40},
                              {"buffer", 160},
                              {"smallBuffer", 160},
                              {"largeArray", 40}}));
  EXPECT_EQ(r["again"], json({{"err", "data not found"}}));
}

TEST_F(EventsEngine, RemotePageEventCommandsAreRefused) {
  const json& r = report("remote");
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["listen"], json({{"err", "Command plugin:event|listen not allowed by ACL"}}));
  EXPECT_EQ(r["emit"], json({{"err", "Command plugin:event|emit not allowed by ACL"}}));
  EXPECT_EQ(r["close"], json({{"err", "Command plugin:resources|close not allowed by ACL"}}));
}

}  // namespace
}  // namespace mirel::events::e2e
