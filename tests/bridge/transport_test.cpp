// Both transports end to end, headless: what a page's request or message turns into.
#include "bridge/transport.hpp"

#include <gtest/gtest.h>

#include "bridge/answers.hpp"
#include "test_fixture.hpp"

namespace mirel::bridge {
namespace {

constexpr const char* kKey = "0123456789abcdefghij";

class TransportTest : public ::testing::Test {
 protected:
  TransportTest()
      : authoriser_(*permissions::Authoriser::create(
            testing::local_main_grants({"plugin:shell|open"}),
            {"bridge://localhost", std::nullopt, {"bridge", "ipc"}})),
        shell_("shell", {"open"}),
        dispatcher_(kKey, *authoriser_, {&shell_}, {},
                    [this](std::string_view line) { log_.emplace_back(line); }) {
    link_.site = {"main", "main"};
    link_.alive = [this] { return alive_; };
    link_.evaluate = [this](std::string script) { scripts_.push_back(std::move(script)); };
  }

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
    auto answer = std::make_shared<std::optional<platform::SchemeResponse>>();
    serve_scheme_request(dispatcher_, link_, std::move(r),
                         [answer](platform::SchemeResponse response) { *answer = response; });
    return *answer;
  }

  std::unique_ptr<permissions::Authoriser> authoriser_;
  testing::EchoPlugin shell_;
  std::vector<std::string> log_;
  Dispatcher dispatcher_;
  WebViewLink link_;
  bool alive_ = true;
  std::vector<std::string> scripts_;
};

TEST_F(TransportTest, SchemeMethodsAndDeadViews) {
  EXPECT_EQ(serve(request("OPTIONS"))->status, 200);
  const auto get = serve(request("GET"));
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "only POST and OPTIONS are allowed");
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
  EXPECT_EQ(answer->body, R"({"command":"open","plugin":"shell"})");
}

TEST_F(TransportTest, RefusalIsAnOrdinaryFailureAnswer) {
  const auto answer = serve(request("POST", kKey, "https://notes.example"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"("Command plugin:shell|open not allowed by ACL")");
  EXPECT_EQ(answer->headers, scheme_answer(CallAnswer::failure("x")).headers);
}

TEST_F(TransportTest, WrongKeyNeverTouchesTheBody) {
  // Reading some bodies (a Blob) in this process crashes the engine; a call with a wrong key
  // must be dropped on its headers alone, and its request released unanswered.
  bool body_read = false;
  auto r = request("POST", "wrong");
  r.read_body = [&] {
    body_read = true;
    return std::optional<std::string>("{}");
  };
  EXPECT_FALSE(serve(std::move(r)).has_value());
  EXPECT_FALSE(body_read);
  EXPECT_EQ(shell_.handled, 0);
  EXPECT_EQ(log_.size(), 1u);

  auto good = request("POST");
  good.read_body = [&] {
    body_read = true;
    return std::optional<std::string>("{}");
  };
  EXPECT_TRUE(serve(std::move(good)).has_value());
  EXPECT_TRUE(body_read);
}

TEST_F(TransportTest, OddRequestsAreAnsweredAndTheBridgeKeepsServing) {
  struct Case {
    const char* name;
    platform::Headers extra;
    std::optional<std::string> body;
    int status;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string huge = "[";
  for (int i = 0; i < (4 << 20); ++i) huge += "1,";
  huge += "1]";
  const Case cases[] = {
      {"bad JSON", {}, "{\"a\":", 500},
      {"deeply nested JSON", {}, deep, 200},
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
  r.url = "ipc://localhost/%FF%FE";
  const auto answer = serve(std::move(r));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "\"Command \xef\xbf\xbd\xef\xbf\xbd not found\"");
  EXPECT_TRUE(serve(request("POST")).has_value());
}

TEST_F(TransportTest, MessagePath) {
  const auto message = [](std::string key, std::string frame = "bridge://localhost/") {
    return platform::ScriptMessage{
        R"({"cmd":"plugin:shell|open","callback":5,"error":6,"payload":{},"__BRIDGE_INVOKE_KEY__":")" +
            key + "\"}",
        std::move(frame), "main"};
  };
  serve_posted_message(dispatcher_, link_, message(kKey));
  serve_posted_message(dispatcher_, link_, message(kKey, "https://notes.example/page"));
  serve_posted_message(dispatcher_, link_, message("wrong"));
  serve_posted_message(dispatcher_, link_, {std::nullopt, "bridge://localhost/", "main"});
  serve_posted_message(dispatcher_, link_, {"[1]", "bridge://localhost/", "main"});
  ASSERT_EQ(scripts_.size(), 3u);
  EXPECT_EQ(scripts_[0],
            R"(window.__BRIDGE_INTERNALS__.runCallback(5, {"command":"open","plugin":"shell"}))");
  EXPECT_EQ(
      scripts_[1],
      R"(window.__BRIDGE_INTERNALS__.runCallback(6, "Command plugin:shell|open not allowed by ACL"))");
  EXPECT_TRUE(scripts_[2].starts_with("console.error(\"invalid length 1")) << scripts_[2];
  EXPECT_EQ(log_.size(), 1u);
}

}  // namespace
}  // namespace mirel::bridge
