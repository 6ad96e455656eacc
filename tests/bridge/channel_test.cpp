// Channels: the argument, the inline and fetch records, the end record, ordering across threads,
// and the fetch of stored bodies (once, by the document they were sent to).
#include "bridge/channel.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "bridge/hub.hpp"
#include "test_fixture.hpp"

namespace mirel::bridge {
namespace {

using testing::Answers;

TEST(ChannelArgument, Texts) {
  // The prefix is matched with its case, and the whole rest must be a decimal number of 32 bits
  // with an optional plus. So 4294967295 is accepted, while 4294967296 and a trailing space are
  // refused. A row without an id expects the error text.
  struct Case {
    const char* text;
    std::optional<CallbackId> id;
    const char* error;
  } cases[] = {
      {"__CHANNEL__:12", 12, ""},
      {"__CHANNEL__:+12", 12, ""},
      {"__CHANNEL__:4294967295", 4294967295u, ""},
      {"CHANNEL:12", std::nullopt, "invalid channel string"},
      {"__channel__:12", std::nullopt, "invalid channel string"},
      {"", std::nullopt, "invalid channel string"},
      {"__CHANNEL__:x", std::nullopt, "invalid channel ID"},
      {"__CHANNEL__:", std::nullopt, "invalid channel ID"},
      {"__CHANNEL__:-1", std::nullopt, "invalid channel ID"},
      {"__CHANNEL__:4294967296", std::nullopt, "invalid channel ID"},
      {"__CHANNEL__:12 ", std::nullopt, "invalid channel ID"},
  };
  for (const auto& c : cases) {
    auto id = parse_channel_argument(c.text);
    if (c.id) {
      ASSERT_TRUE(id) << c.text;
      EXPECT_EQ(*id, *c.id) << c.text;
    } else {
      ASSERT_FALSE(id) << c.text;
      EXPECT_EQ(id.error().message, c.error) << c.text;
    }
  }
}

// A hub with one web view ("main", showing document "doc-1") whose scripts are recorded.
struct Fixture {
  Hub hub;
  // Guards `scripts`, because channels may post from several threads at once.
  std::mutex mutex;
  std::vector<std::string> scripts;
  // The limit bounds the bodies stored for a web view; a test that wants to reach it passes a
  // small one.
  explicit Fixture(std::size_t limit = ChannelDataQueue::kDefaultLimit)
      : hub(random_resource_id, limit) {
    // The web view must exist before a document can start in it, and sending needs both: without
    // them a send fails with "webview not found" or "document not found".
    add("main");
    hub.pages.document_started("main", "doc-1");
  }
  void add(const std::string& label) {
    // The callback captures `this`, so the fixture has to stay where it was built; the mutex
    // member already rules out copying and moving it.
    hub.pages.add(label, label, [this](std::string script) {
      std::lock_guard lock(mutex);
      scripts.push_back(std::move(script));
    });
  }
  // The route points into the hub, so a channel must not outlive its fixture. It is shared because
  // dropping the last reference is what posts the end record.
  ChannelRef channel(CallbackId id, std::string webview = "main", std::string document = "doc-1") {
    return std::make_shared<Channel>(
        id, ChannelRoute{&hub.pages, &hub.channel_data, std::move(webview), std::move(document)});
  }
  // Fetches a data id as a call from `webview` / `document` would.
  std::string fetch(const std::string& id, std::string webview = "main",
                    std::string document = "doc-1", CallAnswer* answer = nullptr) {
    // There are no grants at all, as the fetch command passes without one. Each fetch builds a new
    // dispatcher and shares only the hub, so a body that can be taken once is remembered in the
    // hub and not in the dispatcher.
    auto grants = permissions::Authoriser::create({}, {"bridge://localhost", std::nullopt, {}});
    Dispatcher dispatcher(
        "k", **grants, {}, {}, [](std::string_view) {}, &hub);
    BridgeCall call{.command = "plugin:__BRIDGE_CHANNEL__|fetch",
                    .caller_url = *net::Url::parse("bridge://localhost"),
                    .body = nlohmann::json(nullptr),
                    .invoke_key = "k",
                    .document = std::move(document)};
    if (id != "<none>") call.headers = {{"Bridge-Channel-Id", id}};
    Answers answers;
    dispatcher.dispatch(std::move(call), {webview, webview}, answers.sink());
    // The returned text shows only "<ok>" for a success, so a caller that wants the body itself
    // receives it through `answer`.
    if (answer && !answers.answers.empty()) *answer = answers.answers[0];
    return answers.only();
  }
};

// Takes the middle number of `fetchChannelData(channel, data, index)`. An inline record has no
// such call and gives an empty text.
std::string data_id_of(const std::string& script) {
  std::smatch match;
  static const std::regex pattern(R"(fetchChannelData\(\d+, (\d+), \d+\))");
  return std::regex_search(script, match, pattern) ? match[1].str() : "";
}

TEST(Channel, InlineAndFetchThresholds) {
  struct Case {
    const char* name;
    bool bytes;
    std::size_t size;
    bool inline_record;
  } cases[] = {
      {"json 8191", false, 8191, true},
      {"json 8192", false, 8192, false},
      {"bytes 1023", true, 1023, true},
      {"bytes 1024", true, 1024, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto channel = f.channel(7);
    // The two quotes count towards the size, so 8191 means 8189 letters between them.
    std::string body =
        c.bytes ? std::string(c.size, '\xff') : '"' + std::string(c.size - 2, 'a') + '"';
    ASSERT_TRUE(c.bytes ? channel->send_bytes(body) : channel->send_json(body)) << c.name;
    ASSERT_EQ(f.scripts.size(), 1u) << c.name;
    const std::string& script = f.scripts[0];
    // The script tests the document before it acts, so a record that runs after a navigation does
    // nothing in the next page.
    EXPECT_TRUE(script.starts_with("if (window.__BRIDGE_DOCUMENT__ === \"doc-1\") ")) << c.name;
    if (c.inline_record) {
      EXPECT_EQ(f.hub.channel_data.size(), 0u) << c.name;
      const std::string expected = c.bytes ? "runCallback(7, { message: new Uint8Array([255,"
                                           : "runCallback(7, { message: \"aaa";
      EXPECT_NE(script.find(expected), std::string::npos) << c.name;
      EXPECT_TRUE(script.ends_with(", index: 0 })")) << c.name;
    } else {
      EXPECT_EQ(f.hub.channel_data.size(), 1u) << c.name;
      EXPECT_TRUE(script.ends_with("fetchChannelData(7, " + data_id_of(script) + ", 0)")) << c.name;
      CallAnswer answer;
      // The stored body must come back unchanged and as the kind it was sent as, bytes or JSON.
      EXPECT_EQ(f.fetch(data_id_of(script), "main", "doc-1", &answer), "<ok>") << c.name;
      if (c.bytes) {
        EXPECT_EQ(std::get<Bytes>(answer.value).data, body) << c.name;
      } else {
        EXPECT_EQ(std::get<CallAnswer::Json>(answer.value).text, body) << c.name;
      }
    }
  }
}

TEST(Channel, EndRecordCountsTheMessages) {
  // A channel that sent nothing still ends, with index 0. After messages 0, 1 and 2 the end has
  // index 3, from which the page can tell how many messages belong before it.
  for (int sent : {0, 3}) {
    Fixture f;
    {
      auto channel = f.channel(9);
      auto copy = channel;  // the end comes with the last reference, not the first
      for (int i = 0; i < sent; ++i) ASSERT_TRUE(channel->send_json("1"));
      // `copy` still holds the channel, so no end record may appear yet. It comes when the inner
      // block closes, which is why the final count is read outside that block.
      channel.reset();
      EXPECT_EQ(f.scripts.size(), static_cast<std::size_t>(sent));
    }
    ASSERT_EQ(f.scripts.size(), static_cast<std::size_t>(sent + 1));
    EXPECT_TRUE(f.scripts.back().ends_with(
        "runCallback(9, { end: true, index: " + std::to_string(sent) + " })"))
        << f.scripts.back();
  }
}

TEST(Channel, RecordsArePostedInIndexOrderFromManyThreads) {
  Fixture f;
  auto channel = f.channel(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Every seventh message large, so both record kinds interleave.
        if (i % 7 == 0) {
          // 2000 bytes are over the inline threshold, so this message is stored and fetched. A
          // failed ASSERT here leaves only this thread's lambda; the script count below then shows
          // the missing messages.
          ASSERT_TRUE(channel->send_bytes(std::string(2000, char(t))));
        } else {
          ASSERT_TRUE(channel->send_json("[1,2,3]"));
        }
      }
    });
  }
  // After the joins nothing posts any more, so `scripts` can be read without the lock.
  for (auto& thread : threads) thread.join();
  // Captures the index at the end of either record: `index: 5 })` when inline, `, 5)` when
  // fetched.
  static const std::regex index(R"((?:index: |, )(\d+)(?: \}\)|\))$)");
  ASSERT_EQ(f.scripts.size(), 2000u);
  for (std::size_t i = 0; i < f.scripts.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(f.scripts[i], match, index)) << f.scripts[i];
    // Taking an index and posting the script have to be one step. Otherwise a thread could take 5,
    // be overtaken by the one with 6, and the scripts would arrive out of order.
    ASSERT_EQ(match[1].str(), std::to_string(i));
  }
}

TEST(ChannelFetch, OnceAndOnlyByTheDocumentItWasSentTo) {
  Fixture f;
  f.add("other");
  auto channel = f.channel(3);
  // Valid JSON of 9002 bytes, enough to be stored instead of sent inline.
  ASSERT_TRUE(channel->send_json("[" + std::string(9000, ' ') + "]"));
  const std::string id = data_id_of(f.scripts.back());
  // A refused fetch must not use up the body: the rightful document still gets it next.
  EXPECT_EQ(f.fetch(id, "other", "doc-1"), "data not found");
  EXPECT_EQ(f.fetch(id), "<ok>");
  EXPECT_EQ(f.fetch(id), "data not found");
  // A leading plus is a readable id, so the answer is about the missing data and not about the
  // header.
  EXPECT_EQ(f.fetch("+" + id), "data not found");
  EXPECT_EQ(f.fetch("4000000000"), "data not found");
  // An absent header and an unreadable id share one message: letters, a minus sign, a number over
  // 32 bits and a control character all count as no id.
  for (const char* bad : {"<none>", "abc", "-1", "4294967296", "1\x01"}) {
    EXPECT_EQ(f.fetch(bad), "missing channel id header") << bad;
  }
  // Another document of the same web view (the page navigated) cannot have it either.
  ASSERT_TRUE(channel->send_json("[" + std::string(9000, ' ') + "]"));
  EXPECT_EQ(f.fetch(data_id_of(f.scripts.back()), "main", "doc-2"), "data not found");
}

TEST(ChannelFetch, UnfetchedBodiesAreReleasedAndBounded) {
  Fixture f(64 * 1024);
  auto channel = f.channel(3);
  const std::string big(20 * 1024, 'x');
  // Three bodies take 61440 of the 65536 bytes allowed; a fourth would need 81920.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(channel->send_bytes(big));
  // A page that never fetches cannot grow the queue past its web view's limit.
  auto refused = channel->send_bytes(big);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "channel data limit reached");
  // The refused message has used an index too, so the count is 4 although three bodies were
  // stored.
  EXPECT_EQ(channel->sent(), 4u);
  // The document goes (a navigation): nothing it was sent can be fetched any more.
  f.hub.pages.committed("main");
  EXPECT_EQ(f.hub.channel_data.size(), 0u);
  f.hub.pages.document_started("main", "doc-2");
  // A route is bound to one document, so the new page needs a new channel.
  auto next = f.channel(4, "main", "doc-2");
  ASSERT_TRUE(next->send_bytes(big));
  f.hub.webview_destroyed("main");
  EXPECT_EQ(f.hub.channel_data.size(), 0u);
  auto gone = next->send_json("1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "webview not found");
}

// A command still sending after its page is gone: a large body is never stored for a document
// that cannot fetch it, whether the page navigated away or its web view is gone.
TEST(ChannelFetch, NothingIsStoredForAGoneDocumentOrWebView) {
  Fixture f;
  auto channel = f.channel(3);
  // Over the 1024-byte threshold, so this body would be stored if the document were still there.
  const std::string big(4096, 'x');
  f.hub.pages.committed("main");
  // The order matters: the first round has a web view without a document, the second has no web
  // view, and each gives its own message.
  for (bool destroyed : {false, true}) {
    if (destroyed) f.hub.webview_destroyed("main");
    auto sent = channel->send_bytes(big);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, destroyed ? "webview not found" : "document not found");
    EXPECT_FALSE(channel->send_json("1"));
    EXPECT_EQ(f.hub.channel_data.size(), 0u);
  }
  // Two sends in each of two rounds; failed sends are counted as well.
  EXPECT_EQ(channel->sent(), 4u);
}

TEST(ChannelArgumentOfACommand, ReachesThePageAsAnArgumentError) {
  Fixture f;
  Invocation call({.command = "plugin:x|stream",
                   .caller_url = *net::Url::parse("bridge://localhost"),
                   .body = nlohmann::json{{"onEvent", "CHANNEL:1"}, {"n", 5}},
                   .document = "doc-1"},
                  "stream", {"main", "main"}, {}, nullptr, {}, &f.hub);
  auto bad = call.channel_arg("onEvent");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "invalid args `onEvent` for command `stream`: invalid channel string");
  // The value 5 is a number, and a channel argument must be a text.
  EXPECT_FALSE(call.channel_arg("n"));
  EXPECT_EQ(call.channel_arg("missing").error().message,
            "invalid args `missing` for command `stream`: command stream missing required key "
            "missing");
}

}  // namespace
}  // namespace mirel::bridge
