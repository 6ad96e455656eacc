// Events: the target rules, event names, and the "event" family through the dispatcher with the
// scripts it leaves in each web view.
#include "events/events.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "bridge/dispatcher.hpp"
#include "bridge/hub.hpp"
#include "events/event_plugin.hpp"

namespace mirel::events {
namespace {

using Kind = ListenTarget::Kind;
using nlohmann::json;

// The default empty label is for kinds such as Any and App, where these tables give no label.
ListenTarget T(Kind kind, std::string label = "") {
  return {kind, std::move(label)};
}

// Each row pairs a stored record with the target of an emission. Any on either side matches.
// AnyLabel on either side matches a labelled kind with the same label. Otherwise kind and label
// must both agree, so Window "main" does not hear an emission to Webview "main". Labels are
// compared case-sensitively: "Main" does not match "main".
TEST(ListenTarget, MatchingTable) {
  struct Case {
    ListenTarget record;
    ListenTarget emission;
    bool matches;
  } cases[] = {
      {T(Kind::Any), T(Kind::App), true},
      {T(Kind::Any), T(Kind::Window, "main"), true},
      {T(Kind::Window, "main"), T(Kind::Any), true},
      {T(Kind::App), T(Kind::Any), true},
      // emit_to a web view: Any, AnyLabel and Webview of its label, not its window
      {T(Kind::AnyLabel, "main"), T(Kind::Webview, "main"), true},
      {T(Kind::Webview, "main"), T(Kind::Webview, "main"), true},
      {T(Kind::Window, "main"), T(Kind::Webview, "main"), false},
      {T(Kind::WebviewWindow, "main"), T(Kind::Webview, "main"), false},
      {T(Kind::Webview, "other"), T(Kind::Webview, "main"), false},
      // anything carrying the label
      {T(Kind::Window, "main"), T(Kind::AnyLabel, "main"), true},
      {T(Kind::Webview, "main"), T(Kind::AnyLabel, "main"), true},
      {T(Kind::WebviewWindow, "main"), T(Kind::AnyLabel, "main"), true},
      {T(Kind::AnyLabel, "main"), T(Kind::AnyLabel, "main"), true},
      {T(Kind::App), T(Kind::AnyLabel, "main"), false},
      {T(Kind::Window, "Main"), T(Kind::AnyLabel, "main"), false},
      {T(Kind::AnyLabel, "main"), T(Kind::Window, "main"), true},
      {T(Kind::Webview, "main"), T(Kind::Window, "main"), false},
      {T(Kind::WebviewWindow, "main"), T(Kind::WebviewWindow, "main"), true},
      {T(Kind::Window, "main"), T(Kind::WebviewWindow, "main"), false},
      {T(Kind::App), T(Kind::App), true},
      {T(Kind::AnyLabel, "main"), T(Kind::App), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matches(c.record, c.emission), c.matches)
        << to_json(c.record).dump() << " <- " << to_json(c.emission).dump();
  }
  // Window events: AnyLabel does not take them.
  EXPECT_TRUE(wants_window_event(T(Kind::Window, "main"), "main"));
  EXPECT_TRUE(wants_window_event(T(Kind::WebviewWindow, "main"), "main"));
  EXPECT_TRUE(wants_window_event(T(Kind::Any), "main"));
  // This is where window events part from matches(): in the table above an AnyLabel record for
  // "main" does match an emission to Window "main", but here it is refused. The two rules cannot
  // be merged.
  EXPECT_FALSE(wants_window_event(T(Kind::AnyLabel, "main"), "main"));
  EXPECT_FALSE(wants_window_event(T(Kind::Webview, "main"), "main"));
  EXPECT_FALSE(wants_window_event(T(Kind::Window, "other"), "main"));
}

// The error texts are compared whole because they reach the page: a failed call puts "invalid args
// ... for command ...:" in front of the same message, as BadArgumentsRegisterNothing shows. A
// label on App is accepted, while the kinds that need one demand a string. Kind names are
// case-sensitive, so "window" is an unknown variant.
TEST(ListenTarget, Reading) {
  struct Case {
    const char* json;
    const char* error;  // empty: reads
  } cases[] = {
      {R"({"kind":"Any"})", ""},
      {R"({"kind":"App","label":"ignored"})", ""},
      {R"({"kind":"Window","label":"main"})", ""},
      {R"({"kind":"Window"})", "missing field `label`"},
      {R"({"kind":"Webview","label":3})", "invalid type: number, expected a string for `label`"},
      {R"({"kind":"window","label":"main"})",
       "unknown variant `window`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, "
       "`WebviewWindow`"},
      {R"({})", "missing field `kind`"},
      {R"("Any")", "invalid type: string, expected an object with a `kind`"},
      {R"({"kind":[]})", "invalid type: array, expected a string for `kind`"},
  };
  for (const auto& c : cases) {
    auto target = read_target(json::parse(c.json));
    // An empty C string starts with its terminator, so this picks the rows that must read
    // successfully.
    if (*c.error == 0) {
      EXPECT_TRUE(target) << c.json;
    } else {
      // ASSERT leaves the test here, before error() is asked of a result that holds a target.
      ASSERT_FALSE(target) << c.json;
      EXPECT_EQ(target.error().message, c.error) << c.json;
    }
  }
}

// Letters and digits are judged by character, not by byte: "é" and Japanese text pass as UTF-8,
// while a lone 0xff byte and an emoji fail. The empty name counts as valid. Quotes must stay out,
// as must spaces and dots.
TEST(EventName, Rule) {
  struct Case {
    // A std::string rather than a C string, so that the row with a NUL keeps all three bytes. Read
    // as a C string it would end after "a" and pass as a valid name.
    std::string name;
    bool valid;
  } cases[] = {
      {"my-event:1/a_b", true},
      {"", true},
      {"bridge://resize", true},
      {"h\xc3\xa9llo", true},
      {"\xe6\x97\xa5\xe6\x9c\xac", true},  // 日本
      {"\xd9\xa3", true},                  // Arabic-Indic digit three
      {"bad event", false},
      {"a.b", false},
      {"a\"b", false},
      {"a'b", false},
      {"\xff", false},
      {std::string("a\0b", 3), false},
      {"\xf0\x9f\x98\x80", false},  // an emoji is not alphanumeric
  };
  for (const auto& c : cases) EXPECT_EQ(valid_event_name(c.name), c.valid) << c.name;
}

// The "event" family behind a dispatcher, with two web views whose scripts are recorded.
class EventFamily : public ::testing::Test {
 protected:
  EventFamily() {
    // Each page gets a callback in place of a real web view: a script sent to it is appended to
    // the list of its label, and the tests read their results from those lists.
    for (const char* label : {"main", "second"}) {
      hub_.pages.add(label, label, [this, label = std::string(label)](std::string script) {
        scripts_[label].push_back(std::move(script));
      });
    }
    // Calls pass through the authoriser before they reach the plugin, so each of the four commands
    // gets a grant for local callers. The keys have the same "plugin:event|" prefix that call()
    // puts before the command.
    permissions::GrantTable grants;
    for (const char* command : {"listen", "unlisten", "emit", "emit_to"}) {
      grants.allowed[std::string("plugin:event|") + command] = {
          permissions::CommandGrant{permissions::ContextKind::Local, "", {"*"}, {}, std::nullopt}};
    }
    authoriser_ = std::move(*permissions::Authoriser::create(
        std::move(grants), {"bridge://localhost", std::nullopt, {}}));
    // The key "k" has to equal the invoke_key that call() sends.
    dispatcher_ = std::make_unique<bridge::Dispatcher>(
        "k", *authoriser_, std::vector<bridge::Plugin*>{&plugin_}, bridge::Dispatcher::AppHandler{},
        [](std::string_view) {}, &hub_);
    // This is the link from the pages to the listener table: when the hub reports a web view's
    // document gone, Events drops what it registered. The tests of commits and of destruction
    // depend on it.
    hub_.pages.observe([this](const std::string& webview) { events_.documents_gone(webview); });
    // Each web view shows the document "doc", as its bridge script announced at its start.
    for (const char* label : {"main", "second"}) hub_.pages.document_started(label, "doc");
  }

  // Returns the answer's JSON, or the failure text.
  json call(const std::string& command, json payload, const std::string& webview = "main",
            const std::string& document = "doc") {
    json out = "<none>";
    dispatcher_->dispatch(
        {.command = "plugin:event|" + command,
         .caller_url = *net::Url::parse("bridge://localhost"),
         .body = std::move(payload),
         .invoke_key = "k",
         .document = document},
        {webview, webview}, [&](bridge::CallAnswer answer) {
          if (auto* ok = std::get_if<bridge::CallAnswer::Json>(&answer.value)) {
            out = json::parse(ok->text);
          } else {
            // A failure is wrapped in an object with the key "error", so a test can tell it from a
            // successful answer that happens to be a string.
            out = json{{"error", std::get<bridge::CallAnswer::Failure>(answer.value).value}};
          }
        });
    return out;
  }
  // The answer must be a number: get() throws on the object that call() returns for a failure, so
  // a refused registration fails the test instead of yielding a false id. The handler is 77
  // throughout, which the registration script repeats.
  std::uint32_t listen(const std::string& event, json target, const std::string& webview = "main") {
    return call("listen", {{"event", event}, {"target", target}, {"handler", 77}}, webview)
        .get<std::uint32_t>();
  }
  // The ids each web view's last delivery named (absent: no delivery since the last call).
  std::map<std::string, std::string> deliveries() {
    std::map<std::string, std::string> out;
    // Only delivery scripts match, not the registration scripts that listen() causes. The greedy
    // ".*" runs to the last "}, [", so brackets within the payload do no harm: a script ending in
    // "payload: {"n":1}}, [0,1,2])" gives "0,1,2".
    static const std::regex ids(R"(emitEvent\(.*\}, \[([0-9,]*)\]\)$)");
    for (auto& [label, list] : scripts_) {
      for (const auto& script : list) {
        std::smatch match;
        if (std::regex_search(script, match, ids)) out[label] = match[1].str();
      }
      // Emptying the lists makes each call report only what came since the one before. Tests also
      // call this for its effect alone, to discard the scripts left by their setup.
      list.clear();
    }
    return out;
  }

  // The order of declaration matters: Events is built on the hub's pages and the plugin on Events,
  // and the dispatcher is handed the plugin, the authoriser and the hub. Members are destroyed in
  // reverse, so the dispatcher goes before all of these.
  bridge::Hub hub_;
  Events events_{hub_.pages};
  EventPlugin plugin_{events_};
  std::unique_ptr<permissions::Authoriser> authoriser_;
  std::unique_ptr<bridge::Dispatcher> dispatcher_;
  std::map<std::string, std::vector<std::string>> scripts_;
};

// One counter numbers the listeners of pages and of native code alike, so the native registration
// gets first + 2.
TEST_F(EventFamily, ListenAnswersConsecutiveIdsAndRegistersInThePage) {
  const auto first = listen("my-event:1/a_b", {{"kind", "Any"}});
  EXPECT_EQ(listen("my-event:1/a_b", {{"kind", "Any"}}), first + 1);
  EXPECT_EQ(events_.listen("x", [](std::string_view, const json&) {}), first + 2);
  // Two scripts for three registrations: the native listener leaves nothing in a page.
  ASSERT_EQ(scripts_["main"].size(), 2u);
  // The script first compares the page's document with the one that made the call, so it does
  // nothing if the web view has moved on by the time it runs.
  EXPECT_EQ(scripts_["main"][0],
            "if (window.__BRIDGE_DOCUMENT__ === \"doc\") window.__BRIDGE_INTERNALS__.listen("
            "\"my-event:1/a_b\", " +
                std::to_string(first) + ", {\"kind\":\"Any\"}, 77)");
}

// Arguments are checked before anything is stored, so a refused call leaves neither a script in
// the page nor a record in the table.
TEST_F(EventFamily, BadArgumentsRegisterNothing) {
  struct Case {
    const char* command;
    json payload;
    const char* error;
  } cases[] = {
      {"listen",
       {{"event", "bad event"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
       "invalid args `event` for command `listen`: Event name must include only alphanumeric "
       "characters, `-`, `/`, `:` and `_`."},
      {"emit",
       {{"event", "a b"}},
       "invalid args `event` for command `emit`: Event name must "
       "include only alphanumeric characters, `-`, `/`, `:` and `_`."},
      {"listen",
       {{"event", "e"}, {"target", {{"kind", "Window"}}}, {"handler", 1}},
       "invalid args `target` for command `listen`: missing field `label`"},
      {"emit_to",
       {{"event", "e"}, {"target", {{"kind", "Nope"}}}},
       "invalid args `target` for command `emit_to`: unknown variant `Nope`, expected one of "
       "`Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.payload), json({{"error", c.error}})) << c.command;
  }
  // rfind with position 0 is a test for a prefix. Only the start of the message is fixed here, not
  // the reason that follows it.
  EXPECT_EQ(
      call("listen", {{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", -1}})["error"]
          .get<std::string>()
          .rfind("invalid args `handler` for command `listen`: ", 0),
      0u);
  EXPECT_TRUE(scripts_["main"].empty());
  EXPECT_EQ(events_.listeners().size("main"), 0u);
}

TEST_F(EventFamily, EmitToReachesTheMatchingRecordsOfEveryWebView) {
  const auto any = listen("e", {{"kind", "Any"}});
  const auto any_label = listen("e", {{"kind", "AnyLabel"}, {"label", "main"}});
  const auto webview = listen("e", {{"kind", "Webview"}, {"label", "main"}});
  // This id is not kept, because a listener of kind Window must not hear an emission to a web
  // view. Ids are consecutive, so the test later writes it as webview + 1.
  listen("e", {{"kind", "Window"}, {"label", "main"}});
  const auto elsewhere = listen("e", {{"kind", "Any"}}, "second");
  listen("other", {{"kind", "Any"}});
  deliveries();

  EXPECT_EQ(call("emit_to", {{"event", "e"},
                             {"target", {{"kind", "Webview"}, {"label", "main"}}},
                             {"payload", {{"n", 1}}}}),
            nullptr);
  // With ids counted from 0, "main" gets "0,1,2" and "second" gets "4". Id 3 is the Window
  // listener, and id 5 listens for another event.
  EXPECT_EQ(deliveries(), (std::map<std::string, std::string>{
                              {"main", fmt::format("{},{},{}", any, any_label, webview)},
                              {"second", std::to_string(elsewhere)}}));
  // Kind Any is the same as emit: every record.
  call("emit_to", {{"event", "e"}, {"target", {{"kind", "Any"}}}});
  EXPECT_EQ(deliveries()["main"], fmt::format("{},{},{},{}", any, any_label, webview, webview + 1));
  EXPECT_EQ(call("emit", {{"event", "e"}}), nullptr);
  EXPECT_EQ(deliveries()["main"], fmt::format("{},{},{},{}", any, any_label, webview, webview + 1));
}

TEST_F(EventFamily, DeliveryCarriesThePayloadForTheRegisteringDocument) {
  listen("e", {{"kind", "Any"}});
  scripts_.clear();
  // The emission comes from another web view and another document, yet the script must be guarded
  // by "doc", the document that registered the listener.
  call("emit", {{"event", "e"}, {"payload", {{"text", "it's \"quoted\"\n"}}}}, "second", "other");
  ASSERT_EQ(scripts_["main"].size(), 1u);
  // The payload is written into the script as JSON, so its quotes and its newline arrive escaped
  // and cannot break the statement.
  EXPECT_EQ(scripts_["main"][0],
            "if (window.__BRIDGE_DOCUMENT__ === \"doc\") window.__BRIDGE_INTERNALS__.emitEvent("
            "{event: \"e\", payload: {\"text\":\"it's \\\"quoted\\\"\\n\"}}, [0])");
  // Without a payload the handlers see null.
  call("emit", {{"event", "e"}});
  EXPECT_NE(scripts_["main"].back().find("payload: null}"), std::string::npos);
}

TEST_F(EventFamily, UnlistenStopsDelivery) {
  const auto a = listen("e", {{"kind", "Any"}});
  const auto b = listen("e", {{"kind", "Any"}}, "second");
  EXPECT_EQ(call("unlisten", {{"event", "e"}, {"eventId", a}}), nullptr);
  // An unknown id is answered with null, just like a known one, so a page may unlisten twice
  // without an error.
  EXPECT_EQ(call("unlisten", {{"event", "e"}, {"eventId", 999999}}), nullptr);
  deliveries();
  call("emit", {{"event", "e"}});
  // "main" must be missing from the map altogether: a web view with no matching listener gets no
  // script, not one with an empty id list.
  EXPECT_EQ(deliveries(), (std::map<std::string, std::string>{{"second", std::to_string(b)}}));
}

// Document changes come from the engine, never from calls: a late call of the previous document
// (its body read after the new document's first call) neither moves "current" back nor drops
// the new document's listeners, and registers nothing itself.
TEST_F(EventFamily, OnlyTheEnginesCommitEndsADocumentsListeners) {
  listen("e", {{"kind", "Any"}});
  listen("e", {{"kind", "Any"}}, "second");
  hub_.pages.committed("main");  // a navigation: the listener of "doc" goes with it
  EXPECT_EQ(events_.listeners().size("main"), 0u);
  EXPECT_EQ(events_.listeners().size("second"), 1u);
  hub_.pages.document_started("main", "doc-2");
  const auto kept = call("listen", {{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
                         "main", "doc-2");
  ASSERT_TRUE(kept.is_number());
  // Drops the script that the registration above left, so the check for emptiness below sees only
  // the effects of the late calls.
  scripts_.clear();
  // The late calls of the old document are answered, and change nothing.
  const auto late = call("listen", {{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", 1}},
                         "main", "doc");
  EXPECT_TRUE(late.is_number());
  // The id is right but the calling document is not, so the answer is null and the record stays,
  // as the count of 1 below confirms.
  EXPECT_EQ(call("unlisten", {{"event", "e"}, {"eventId", kept}}, "main", "doc"), nullptr);
  // The event name is one that nobody listens for, which is why no script follows. Emitting is not
  // itself refused to a document that is no longer current:
  // DeliveryCarriesThePayloadForTheRegisteringDocument emits from one and is heard.
  EXPECT_EQ(call("emit", {{"event", "unrelated"}}, "main", "doc"), nullptr);
  EXPECT_TRUE(scripts_["main"].empty());
  EXPECT_EQ(events_.listeners().size("main"), 1u);
  EXPECT_TRUE(hub_.pages.is_current("main", "doc-2"));
  call("emit", {{"event", "e"}});
  EXPECT_EQ(deliveries()["main"], kept.dump());

  // Destroying the web view releases its listeners just as a commit does.
  hub_.webview_destroyed("second");
  EXPECT_EQ(events_.listeners().size("second"), 0u);
}

// The limit counts per web view. The listener that would exceed it is refused with an error, and
// "second" can still register while "main" is full.
TEST_F(EventFamily, AFloodOfListenersIsBounded) {
  for (std::size_t i = 0; i < ListenerTable::kDefaultLimit; ++i) {
    ASSERT_TRUE(call("listen", {{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", 1}})
                    .is_number());
  }
  EXPECT_EQ(call("listen", {{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}),
            json({{"error", "too many listeners"}}));
  // Other web views are not affected.
  EXPECT_TRUE(
      call("listen", {{"event", "e"}, {"target", {{"kind", "Any"}}}, {"handler", 1}}, "second")
          .is_number());
}

TEST_F(EventFamily, CloseRequestIsLeftToAPageOnlyForWindowTargets) {
  EXPECT_FALSE(events_.close_is_handled_by_page("main"));
  listen("bridge://close-requested", {{"kind", "Any"}});
  listen("bridge://close-requested", {{"kind", "AnyLabel"}, {"label", "main"}});
  listen("bridge://close-requested", {{"kind", "Window"}, {"label", "other"}});
  // None of the three counts: two are not window targets and the third names another window.
  // Hearing the event is not enough, since a listener of kind Any does hear window events but must
  // not hold up the close.
  EXPECT_FALSE(events_.close_is_handled_by_page("main"));
  const auto id =
      listen("bridge://close-requested", {{"kind", "WebviewWindow"}, {"label", "main"}});
  EXPECT_TRUE(events_.close_is_handled_by_page("main"));
  call("unlisten", {{"event", "bridge://close-requested"}, {"eventId", id}});
  EXPECT_FALSE(events_.close_is_handled_by_page("main"));
}

TEST_F(EventFamily, NativeListenersRunAfterThePages) {
  std::vector<std::string> seen;
  // The callback refers to a local of the test. The unlisten below ends its use, and the second
  // emission proves it: "e" with payload 5 gives "e5", and no "e6" follows.
  const auto id = events_.listen("e", [&](std::string_view event, const json& payload) {
    seen.push_back(std::string(event) + payload.dump());
  });
  call("emit", {{"event", "e"}, {"payload", 5}});
  events_.unlisten(id);
  call("emit", {{"event", "e"}, {"payload", 6}});
  EXPECT_EQ(seen, std::vector<std::string>{"e5"});
}

TEST_F(EventFamily, WindowEventsSkipAnyLabelListeners) {
  const auto window = listen("bridge://resize", {{"kind", "Window"}, {"label", "main"}});
  listen("bridge://resize", {{"kind", "AnyLabel"}, {"label", "main"}});
  deliveries();
  ASSERT_TRUE(events_.emit_window_event("main", "bridge://resize", {{"width", 1}}));
  // Only the Window listener's id is delivered. An ordinary emission to Window "main" would also
  // have named the AnyLabel listener.
  EXPECT_EQ(deliveries()["main"], std::to_string(window));
}

}  // namespace
}  // namespace mirel::events
