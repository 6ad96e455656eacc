// Both transports end to end, headless: what a page's request or message turns into.
#include "bridge/transport.hpp"

#include <gtest/gtest.h>

#include "bridge/answers.hpp"
#include "test_fixture.hpp"

namespace mirel::bridge {
namespace {

// Also the default key of request(). Some tests splice it unescaped into JSON text, so it must
// hold no quote or backslash.
constexpr const char* kKey = "0123456789abcdefghij";

// Drives one dispatcher through both transports. The scheme path goes through serve(), which hands
// back the answer given to the responder; the message path has no return value, so its effect is
// read from scripts_ and worlds_, filled by link_.evaluate. Lines the dispatcher logs land in
// log_. The callbacks capture `this`, so they work on the state of the running test.
class TransportTest : public ::testing::Test {
 protected:
  // The four grants match the four commands of the plug-in. `execute` is in neither list, which
  // lets a test ask for a command without a grant.
  TransportTest()
      : authoriser_(*permissions::Authoriser::create(
            testing::local_main_grants({"plugin:shell|open", "plugin:shell|echo",
                                        "plugin:shell|drop", "plugin:shell|park"}),
            {"bridge://localhost", std::nullopt, {"bridge", "ipc"}})),
        shell_("shell", {"open", "echo", "drop", "park"}),
        dispatcher_(kKey, *authoriser_, {&shell_}, {},
                    [this](std::string_view line) { log_.emplace_back(line); }) {
    link_.site = {"main", "main"};
    // Reads alive_ when called, not when set up, so a test can let the view die between two
    // requests.
    link_.alive = [this] { return alive_; };
    link_.evaluate = [this](std::string script, platform::ScriptWorld world) {
      // Script and world are pushed together: scripts_[i] ran in worlds_[i]. A test that clears
      // one of them must clear the other before it compares by index.
      scripts_.push_back(std::move(script));
      worlds_.push_back(world);
    };
  }

  // A well-formed call from the local page; tests change one part at a time. In the URL %3A is `:`
  // and %7C is `|`, so the path reads plugin:shell|open. The `origin` argument sets the Origin
  // header while window_origin stays local, so a refusal of another origin comes from the header.
  platform::SchemeRequest request(std::string method, std::string key = kKey,
                                  std::string origin = "bridge://localhost") {
    return {.method = std::move(method),
            .url = "ipc://localhost/plugin%3Ashell%7Copen",
            .headers = {{"Content-Type", "application/json"},
                        {"Bridge-Invoke-Key", std::move(key)},
                        {"Origin", std::move(origin)},
                        {"Bridge-Callback", "11"},
                        {"Bridge-Error", "12"}},
            .body = std::nullopt,
            .webview_label = "main",
            .window_origin = "bridge://localhost"};
  }

  // The answer, or nothing when the responder was dropped without one.
  std::optional<platform::SchemeResponse> serve(platform::SchemeRequest r) {
    // Shared with the responder, because a parked call keeps the responder after serve() has
    // returned. A local captured by reference would dangle when that call is answered or let go
    // later.
    auto answer = std::make_shared<std::optional<platform::SchemeResponse>>();
    // An answer given after this call returns is not seen by the caller of serve(), who then gets
    // nullopt.
    serve_scheme_request(dispatcher_, link_, std::move(r),
                         [answer](platform::SchemeResponse response) { *answer = response; });
    return *answer;
  }

  // Members are built in this order and destroyed in reverse. The authoriser, the plug-in and the
  // log come before dispatcher_, which is built from the first two and logs into the third, so
  // they also outlive it.
  std::unique_ptr<permissions::Authoriser> authoriser_;
  testing::EchoPlugin shell_;
  std::vector<std::string> log_;
  Dispatcher dispatcher_;
  WebViewLink link_;
  bool alive_ = true;
  std::vector<std::string> scripts_;
  std::vector<platform::ScriptWorld> worlds_;
};

// OPTIONS and GET are settled by the method alone. Any serve() here that gave no answer would be
// dereferenced empty, so the test relies on all three being answered.
TEST_F(TransportTest, SchemeMethodsAndDeadViews) {
  EXPECT_EQ(serve(request("OPTIONS"))->status, 200);
  const auto get = serve(request("GET"));
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "only POST and OPTIONS are allowed");
  // Stays false for the rest of the test, so the requests that need a live view come first. The
  // POST to a dead view still gets an answer, a 500 with plain text, and is not dropped.
  alive_ = false;
  const auto gone = serve(request("POST"));
  EXPECT_EQ(gone->status, 500);
  EXPECT_EQ(gone->body, "failed to acquire webview reference");
}

TEST_F(TransportTest, SchemeCallIsAnsweredOk) {
  auto r = request("POST");
  r.body = R"({"url":"x"})";
  const auto answer = serve(std::move(r));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The plug-in answers `open` with the names it was called by; the url argument sent in the body
  // does not show up here.
  EXPECT_EQ(answer->body, R"({"command":"open","plugin":"shell"})");
}

// A call without arguments shares one empty object instead of building its own: the handler
// sees the same object whatever form the page sent it in, also after it took the call away.
TEST_F(TransportTest, JsonBodiesAsTheHandlerSeesThem) {
  // The first value is the body sent, the second what `echo` gives back. A missing body, empty
  // text and an object holding nothing but blanks all arrive as {}. An empty array and null are
  // values of their own and must not be turned into {}.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "{}"},         {"", "{}"},   {"{}", "{}"},     {" {} ", "{}"}, {"{ }", "{}"},
      {R"({"a":1})", R"({"a":1})"}, {"[]", "[]"}, {"null", "null"},
  };
  for (const auto& [body, seen] : cases) {
    auto r = request("POST");
    r.url = "ipc://localhost/plugin%3Ashell%7Cecho";
    r.body = body;
    const auto answer = serve(std::move(r));
    ASSERT_TRUE(answer);
    // Prints `(none)` for a missing body, so that a failure there can be told from one with empty
    // text.
    EXPECT_EQ(answer->body, seen) << body.value_or("(none)");
  }
  auto r = request("POST");
  r.url = "ipc://localhost/plugin%3Ashell%7Cpark";
  r.body = "{}";
  // `park` moves the call into shell_.parked, so no answer exists yet when serve() returns.
  EXPECT_FALSE(serve(std::move(r)));
  ASSERT_EQ(shell_.parked.size(), 1u);
  // Moves the call once more, out of the slot it was parked in. The shared empty object has to
  // survive this: the body still reads as {}, an optional argument is absent without an error, and
  // a required one fails with the name of the command.
  Invocation moved(std::move(*shell_.parked[0]));
  EXPECT_EQ(std::get<nlohmann::json>(moved.body()), nlohmann::json::object());
  EXPECT_EQ(moved.optional_arg<int>("a").value(), std::nullopt);
  EXPECT_EQ(moved.arg<int>("a").error().message,
            "invalid args `a` for command `park`: command park missing required key a");
}

TEST_F(TransportTest, RefusalIsAnOrdinaryFailureAnswer) {
  const auto answer = serve(request("POST", kKey, "https://notes.example"));
  ASSERT_TRUE(answer);
  // Being refused is not a transport failure, so the status is 200, and the text is JSON for the
  // page's error callback.
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"("Command plugin:shell|open not allowed by ACL")");
  // Compares with the headers of an unrelated failure: a refusal may differ from it in its body,
  // not in its headers.
  EXPECT_EQ(answer->all_headers(), scheme_answer(CallAnswer::failure("x")).all_headers());
}

TEST_F(TransportTest, OnlyAnAdmittedCallHasItsBodyRead) {
  // Reading some bodies (a Blob) in this process crashes the engine. A call is admitted (key,
  // then grants) from its headers alone; the body of any other call is never asked for.
  struct Case {
    const char* name;
    std::string key;
    std::string origin;
    std::string url;
    // False when the responder is dropped without an answer, as for the wrong key; `body` is then
    // not compared.
    bool answered;
    bool read;
    std::string body;
  };
  // The rows follow the order of the checks. A wrong key gets no answer at all, while a caller or
  // command without a grant gets the refusal. The channel fetch comes from a remote origin and
  // still fails on its missing header, not on the grants, and its body is not read either. The
  // last row passes both checks and is the one whose body is read.
  const Case cases[] = {
      {"wrong key", "wrong", "bridge://localhost", "ipc://localhost/plugin%3Ashell%7Copen", false,
       false, ""},
      {"remote caller", kKey, "https://notes.example", "ipc://localhost/plugin%3Ashell%7Copen",
       true, false, R"("Command plugin:shell|open not allowed by ACL")"},
      {"command without a grant", kKey, "bridge://localhost",
       "ipc://localhost/plugin%3Ashell%7Cexecute", true, false,
       R"("Command plugin:shell|execute not allowed by ACL")"},
      {"channel data fetch", kKey, "https://notes.example",
       "ipc://localhost/plugin%3A__BRIDGE_CHANNEL__%7Cfetch", true, false,
       R"("missing channel id header")"},
      {"admitted", kKey, "bridge://localhost", "ipc://localhost/plugin%3Ashell%7Copen", true, true,
       R"({"command":"open","plugin":"shell"})"},
  };
  for (const auto& c : cases) {
    bool read = false;
    auto r = request("POST", c.key, c.origin);
    r.url = c.url;
    // A body that would not even parse: a refused caller gets its refusal, not the parse error.
    r.read_body = [&read](std::size_t, platform::BodyReader done) {
      read = true;
      done(std::optional<std::string>("{}"));
    };
    const auto answer = serve(std::move(r));
    EXPECT_EQ(answer.has_value(), c.answered) << c.name;
    EXPECT_EQ(read, c.read) << c.name;
    if (answer) {
      EXPECT_EQ(answer->body, c.body) << c.name;
    }
  }
  // One line for all five rows together: the three refusals that were answered and the admitted
  // call do not each add one.
  EXPECT_EQ(log_.size(), 1u);
}

TEST_F(TransportTest, BodyReadFailuresAreAnsweredWithTheirText) {
  auto r = request("POST");
  // Starts at 0, so a reader that is never called fails the comparison with kMaxRequestBody.
  std::size_t limit = 0;
  r.read_body = [&limit](std::size_t given, platform::BodyReader done) {
    limit = given;
    // 67108864 is 64 × 1024 × 1024. The text is the reader's own and must reach the page
    // unchanged, as plain text with status 500 and not as a JSON string.
    done(fail("request body is larger than 67108864 bytes"));
  };
  const auto answer = serve(std::move(r));
  ASSERT_TRUE(answer);
  EXPECT_EQ(limit, kMaxRequestBody);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, "request body is larger than 67108864 bytes");
  // The call was admitted, since its body was asked for, but without a body it must not reach the
  // plug-in.
  EXPECT_EQ(shell_.handled, 0);
}

TEST_F(TransportTest, AMalformedBodyFromARefusedCallerGetsTheRefusal) {
  auto r = request("POST", kKey, "https://notes.example");
  // From an admitted caller a body that does not parse gives a 500. Here the status is 200 with
  // the refusal, which shows that the grants are checked before the text is parsed.
  r.body = "{not json";
  const auto answer = serve(std::move(r));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"("Command plugin:shell|open not allowed by ACL")");
}

TEST_F(TransportTest, ACallLetGoUnansweredStaysPendingAndIsNotSentAgain) {
  // Scheme: the request is finished with an answer the page's sender reads as "no answer", so
  // it neither settles the promise nor takes it for a transport failure and resends the call.
  auto r = request("POST");
  r.url = "ipc://localhost/plugin%3Ashell%7Cdrop";
  const auto answer = serve(std::move(r));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "");
  // The empty body alone would not tell the page that there is no answer; the header
  // Bridge-Response with the value `none` does.
  const auto headers = answer->all_headers();
  EXPECT_NE(std::find(headers.begin(), headers.end(),
                      std::pair<std::string, std::string>("Bridge-Response", "none")),
            headers.end());
  // Message path: nothing is evaluated.
  serve_posted_message(
      dispatcher_, link_,
      {R"({"cmd":"plugin:shell|drop","callback":1,"error":2,"payload":{},"__BRIDGE_INVOKE_KEY__":")" +
           std::string(kKey) + "\"}",
       "bridge://localhost/", "doc", "main"});
  EXPECT_TRUE(scripts_.empty());
  // The handler ran once for each transport, so the silence comes from the dropped call and not
  // from a refusal on the way.
  EXPECT_EQ(shell_.handled, 2);
}

TEST_F(TransportTest, ACallTakenAwayIsAnsweredOnceByWhoeverHoldsItLast) {
  // A handler that moves its call elsewhere leaves nothing behind that answers: the request
  // stays open until the call is answered, or until the call's last holder lets it go.
  std::vector<std::string> kinds;
  const auto respond = [&kinds](platform::SchemeResponse response) {
    // Stays `?` if the answer carries no Bridge-Response header, which would then show up in the
    // compared text.
    std::string kind = "?";
    response.for_each_header([&kind](std::string_view name, std::string_view value) {
      if (name == "Bridge-Response") kind = std::string(value);
    });
    kinds.push_back(kind + " " + response.body);
  };
  for (int i = 0; i < 2; ++i) {
    auto r = request("POST");
    r.url = "ipc://localhost/plugin%3Ashell%7Cpark";
    // Calls the transport directly with a responder that keeps a list, as serve() can neither see
    // late answers nor count them.
    serve_scheme_request(dispatcher_, link_, std::move(r), respond);
  }
  EXPECT_TRUE(kinds.empty());
  ASSERT_EQ(shell_.parked.size(), 2u);
  shell_.parked[0]->resolve(7);
  shell_.parked[0]->resolve(8);  // a second answer is ignored
  EXPECT_EQ(kinds, (std::vector<std::string>{"ok 7"}));
  // Destroys both parked calls. The first was answered with 7 and adds nothing; the second was
  // never answered, so letting it go yields `none` and an empty body, hence the trailing blank.
  // This must happen inside the test: shell_ outlives `kinds`, and a call released later would
  // answer into a destroyed vector.
  shell_.parked.clear();
  EXPECT_EQ(kinds, (std::vector<std::string>{"ok 7", "none "}));
}

TEST_F(TransportTest, NestingIsBoundedOnBothTransports) {
  // Copying or printing a value recurses once per level; a page must not be able to make the
  // shell do that a million times. Texts nested deeper than the limit are refused unread, and
  // the bridge keeps serving.
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const std::string too_deep = "JSON nested deeper than 1000 levels";
  struct Case {
    std::size_t depth;
    bool accepted;
  };
  // 1000 is the last depth accepted and 1001 the first refused. A million shows that the check
  // itself does not recurse until the stack runs out.
  for (const Case c : {Case{1000, true}, Case{1001, false}, Case{1000000, false}}) {
    auto r = request("POST");
    r.url = "ipc://localhost/plugin%3Ashell%7Cecho";
    r.body = nested(c.depth);
    const auto answer = serve(std::move(r));
    ASSERT_TRUE(answer) << c.depth;
    EXPECT_EQ(answer->status, c.accepted ? 200 : 500) << c.depth;
    EXPECT_EQ(answer->body, c.accepted ? nested(c.depth) : too_deep) << c.depth;

    scripts_.clear();
    // The message object wraps the payload and adds a level: a payload of depth 1000 makes a text
    // of depth 1001, which must still be accepted, so that both transports take the same payloads.
    serve_posted_message(dispatcher_, link_,
                         {R"({"cmd":"plugin:shell|echo","callback":1,"error":2,"payload":)" +
                              nested(c.depth) + R"(,"__BRIDGE_INVOKE_KEY__":")" + kKey + "\"}",
                          "bridge://localhost/", "doc", "main"});
    ASSERT_EQ(scripts_.size(), 1u) << c.depth;
    if (c.accepted) {
      EXPECT_NE(scripts_[0].find(nested(c.depth)), std::string::npos);
      EXPECT_EQ(worlds_[0], platform::ScriptWorld::Bridge);
    } else {
      // A refused text is not read, so its callback ids are unknown: the reason goes to the
      // console and not to callback 2.
      EXPECT_EQ(scripts_[0], "console.error(\"" + too_deep + "\")");
    }
    // scripts_ is cleared before the next message but worlds_ here; without this, worlds_[0] would
    // belong to an earlier round.
    worlds_.clear();
  }
  // The posted message as a whole counts, whatever member holds the depth.
  scripts_.clear();
  // The message has no key, callback or error id, yet the answer is about its depth, so the depth
  // is checked before those members are looked at.
  serve_posted_message(
      dispatcher_, link_,
      {R"({"cmd":"x","options":)" + nested(5000) + "}", "bridge://localhost/", "doc", "main"});
  ASSERT_EQ(scripts_.size(), 1u);
  EXPECT_EQ(scripts_[0], "console.error(\"" + too_deep + "\")");
  EXPECT_TRUE(serve(request("POST")).has_value());
}

TEST_F(TransportTest, OddRequestsAreAnsweredAndTheBridgeKeepsServing) {
  struct Case {
    const char* name;
    platform::Headers extra;
    std::optional<std::string> body;
    int status;
  };
  // 4 << 20 is 4194304, so the text has 1 + 2 × 4194304 + 2 = 8388611 bytes. That is well below
  // the 67108864 allowed, and it is one level deep, so it must be accepted.
  std::string huge = "[";
  for (int i = 0; i < (4 << 20); ++i) huge += "1,";
  huge += "1]";
  const Case cases[] = {
      {"bad JSON", {}, "{\"a\":", 500},
      {"invalid UTF-8 in JSON", {}, "\"\xff\"", 500},
      {"huge body", {}, huge, 200},
  };
  for (const auto& c : cases) {
    auto r = request("POST");
    r.body = c.body;
    const auto answer = serve(std::move(r));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body.substr(0, 100);
  }
  auto r = request("POST");
  // %FF and %FE decode to two bytes that are not valid UTF-8. Each is replaced by U+FFFD, the
  // bytes ef bf bd, so the answer naming the command is still valid JSON text.
  r.url = "ipc://localhost/%FF%FE";
  const auto answer = serve(std::move(r));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"Command \xef\xbf\xbd\xef\xbf\xbd not found\"");
  EXPECT_TRUE(serve(request("POST")).has_value());
}

TEST_F(TransportTest, MessagePath) {
  // Builds a message that differs in its key or its frame URL. On this path the frame URL takes
  // the place of the Origin header in deciding who calls.
  const auto message = [](std::string key, std::string frame = "bridge://localhost/") {
    return platform::ScriptMessage{
        R"({"cmd":"plugin:shell|open","callback":5,"error":6,"payload":{},"__BRIDGE_INVOKE_KEY__":")" +
            key + "\"}",
        std::move(frame), "doc-1", "main"};
  };
  serve_posted_message(dispatcher_, link_, message(kKey));
  serve_posted_message(dispatcher_, link_, message(kKey, "https://notes.example/page"));
  serve_posted_message(dispatcher_, link_, message("wrong"));
  serve_posted_message(dispatcher_, link_, {std::nullopt, "bridge://localhost/", "d", "main"});
  serve_posted_message(dispatcher_, link_, {"[1]", "bridge://localhost/", "d", "main"});
  // Five messages make three scripts. The wrong key and the message without text evaluate nothing;
  // the admitted call, the refused one and the array each evaluate one.
  ASSERT_EQ(scripts_.size(), 3u);
  // Answers run in the bridge's world, and only in the document that called.
  EXPECT_EQ(
      scripts_[0],
      R"(if (window.__BRIDGE_DOCUMENT__ === "doc-1") window.__BRIDGE_INTERNALS__.runCallback(5, {"command":"open","plugin":"shell"}))");
  // The success above ran callback 5, the refusal runs the error callback 6 of the same document.
  EXPECT_EQ(
      scripts_[1],
      R"(if (window.__BRIDGE_DOCUMENT__ === "doc-1") window.__BRIDGE_INTERNALS__.runCallback(6, "Command plugin:shell|open not allowed by ACL"))");
  EXPECT_EQ(worlds_[0], platform::ScriptWorld::Bridge);
  EXPECT_EQ(worlds_[1], platform::ScriptWorld::Bridge);
  // An array of one element is JSON but not a call, so there is no callback to run. It is reported
  // on the console in the page's world, without the test for the calling document.
  EXPECT_TRUE(scripts_[2].starts_with("console.error(\"invalid length 1")) << scripts_[2];
  EXPECT_EQ(worlds_[2], platform::ScriptWorld::Page);
  EXPECT_EQ(log_.size(), 1u);
}

}  // namespace
}  // namespace mirel::bridge

namespace mirel::bridge {
namespace {

// The sender sends a call again on the message transport when the engine cancelled its fetch;
// the scheme had carried it already (the document stopped its loads, or a navigation is leaving
// it). It runs once: the second sending is not dispatched, the sender is told to keep the
// scheme, and the answer, when it comes, is given on the message transport as well. Another
// document's call with the same ids, or a call the scheme never carried, runs as ever.
TEST_F(TransportTest, ACallSentAgainAfterTheSchemeCarriedItRunsOnce) {
  link_.scheme_calls = std::make_shared<SchemeCallLog>();
  auto r = request("POST");
  r.url = "ipc://localhost/plugin%3Ashell%7Cpark";
  r.headers = {{"Content-Type", "application/json"},
               {"Bridge-Invoke-Key", kKey},
               {"Origin", "bridge://localhost"},
               {"Bridge-Callback", "11"},
               {"Bridge-Error", "12"},
               {"Bridge-Document", "doc"}};
  std::optional<platform::SchemeResponse> scheme_answer;
  serve_scheme_request(dispatcher_, link_, std::move(r),
                       [&](platform::SchemeResponse response) { scheme_answer = response; });
  ASSERT_EQ(shell_.parked.size(), 1u);
  const auto posted = [](std::string document, int callback) {
    return platform::ScriptMessage{
        R"({"cmd":"plugin:shell|park","callback":)" + std::to_string(callback) +
            R"(,"error":12,"payload":{},"__BRIDGE_INVOKE_KEY__":")" + std::string(kKey) + "\"}",
        "bridge://localhost/", std::move(document), "main"};
  };
  serve_posted_message(dispatcher_, link_, posted("doc", 11));
  EXPECT_EQ(shell_.parked.size(), 1u) << "the call ran twice";
  ASSERT_EQ(scripts_.size(), 1u);
  EXPECT_NE(scripts_[0].find("transportHeld()"), std::string::npos) << scripts_[0];
  shell_.parked[0]->resolve(7);
  EXPECT_TRUE(scheme_answer);
  ASSERT_EQ(scripts_.size(), 2u);
  EXPECT_NE(scripts_[1].find("runCallback(11, 7)"), std::string::npos) << scripts_[1];
  EXPECT_EQ(worlds_[1], platform::ScriptWorld::Bridge);

  serve_posted_message(dispatcher_, link_, posted("other", 11));
  serve_posted_message(dispatcher_, link_, posted("doc", 13));
  EXPECT_EQ(shell_.parked.size(), 3u);
}

}  // namespace
}  // namespace mirel::bridge
