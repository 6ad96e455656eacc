// Routing of checked calls, the invoke-key check, arguments and the channel-data fetch.
#include "bridge/dispatcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "test_fixture.hpp"

namespace mirel::bridge {
namespace {

using testing::Answers;
using testing::EchoPlugin;

constexpr const char* kKey = "0123456789abcdefghij";

// One dispatcher with a single plug-in, "shell", that knows only "open". The grants name more than
// exists on purpose: `shell|gone` and `ghost|x` pass the permission check, so the errors that come
// after it can be reached.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest()
      : authoriser_(*permissions::Authoriser::create(
            testing::local_main_grants({"plugin:shell|open", "plugin:shell|gone", "plugin:ghost|x",
                                        "plugin:shell|open|extra"}),
            {"bridge://localhost", std::nullopt, {"bridge", "ipc"}})),
        shell_("shell", {"open"}),
        dispatcher_(kKey, *authoriser_, {&shell_}, {},
                    [this](std::string_view line) { log_.emplace_back(line); }) {}

  // The defaults describe a local call with the right key, so a test changes only the part it is
  // about.
  BridgeCall call(std::string command, std::string origin = "bridge://localhost",
                  CallBody body = nlohmann::json::object(), std::string key = kKey) {
    return BridgeCall{std::move(command), 1, 2, *net::Url::parse(origin), std::move(body), {},
                      std::move(key)};
  }

  std::string run(BridgeCall c, CallSite site = {"main", "main"}) {
    Answers answers;
    dispatcher_.dispatch(std::move(c), site, answers.sink());
    return answers.only();
  }

  std::unique_ptr<permissions::Authoriser> authoriser_;
  EchoPlugin shell_;
  std::vector<std::string> log_;
  // Declared last, so the authoriser, plug-in and log it was given are built before it and
  // destroyed after it. Moving it up would hand it members that do not exist yet.
  Dispatcher dispatcher_;
};

TEST_F(DispatcherTest, Outcomes) {
  struct Case {
    const char* name;
    std::string command;
    std::string origin;
    CallSite site;
    const char* outcome;
  };
  // Permission is decided before anything is looked up: "shell" has no `execute` either, but
  // without a grant the answer is the permission text. A grant matches the full command,
  // `plugin:shell|open|extra`, while the plug-in is asked for "open" only. Application commands
  // need no grant from the local origin but are refused from a remote one.
  const Case cases[] = {
      {"granted, local, main", "plugin:shell|open", "bridge://localhost", {"main", "main"}, "<ok>"},
      {"remote caller",
       "plugin:shell|open",
       "https://notes.example",
       {"main", "main"},
       "Command plugin:shell|open not allowed by ACL"},
      {"another window",
       "plugin:shell|open",
       "bridge://localhost",
       {"main", "other"},
       "Command plugin:shell|open not allowed by ACL"},
      {"no grant",
       "plugin:shell|execute",
       "bridge://localhost",
       {"main", "main"},
       "Command plugin:shell|execute not allowed by ACL"},
      {"granted, plug-in lacks the command",
       "plugin:shell|gone",
       "bridge://localhost",
       {"main", "main"},
       "Command gone not found"},
      {"granted, no such plug-in",
       "plugin:ghost|x",
       "bridge://localhost",
       {"main", "main"},
       "plugin ghost not found"},
      {"command part stops at a further bar",
       "plugin:shell|open|extra",
       "bridge://localhost",
       {"main", "main"},
       "<ok>"},
      {"local application command",
       "version",
       "bridge://localhost",
       {"main", "main"},
       "Command version not found"},
      {"remote application command",
       "version",
       "https://notes.example",
       {"main", "main"},
       "Command version not allowed by ACL"},
      {"no bar",
       "plugin:shell",
       "bridge://localhost",
       {"main", "main"},
       "Command plugin:shell not allowed by ACL"},
      {"fetch passes the gate from a remote page",
       "plugin:__BRIDGE_CHANNEL__|fetch",
       "https://notes.example",
       {"main", "main"},
       "missing channel id header"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(call(c.command, c.origin), c.site), c.outcome) << c.name;
  }
  // Two rows reach the plug-in: the plain granted call and the one with a further bar. Refused
  // calls must not get that far.
  EXPECT_EQ(shell_.handled, 2);
}

TEST_F(DispatcherTest, WrongKeyIsDroppedAndReportedWithoutKeys) {
  // Near misses of the real key: none at all, the last letter in the other case, one character too
  // many, and far too short.
  const std::string wrong[] = {"", "0123456789abcdefghiJ", "0123456789abcdefghij0", "x"};
  for (const auto& key : wrong) {
    EXPECT_EQ(run(call("plugin:shell|open", "bridge://localhost", nlohmann::json::object(), key)),
              "<none>")
        << key;
  }
  EXPECT_EQ(shell_.handled, 0);
  // Not an exact count, because the reports are limited in rate and four quick calls may share one
  // line.
  ASSERT_GE(log_.size(), 1u);
  for (const auto& line : log_) {
    // Neither the expected key nor the one that was sent may be logged. The search also finds the
    // key that is one character too long, as it begins with the real one.
    EXPECT_EQ(line.find(kKey), std::string::npos);
    EXPECT_EQ(line.find("abcdefghiJ"), std::string::npos);
    EXPECT_NE(line.find("invoke key did not match"), std::string::npos);
  }
}

TEST_F(DispatcherTest, AFloodOfWrongKeysWritesFewLines) {
  for (int i = 0; i < 100000; ++i) {
    run(call("plugin:shell|open", "bridge://localhost", nlohmann::json::object(), "bad"));
  }
  // One line, then at most one a second however fast the calls come.
  EXPECT_GE(log_.size(), 1u);
  // With one line at first and one a second after that, 30 lines leave room for a run of about 29
  // seconds on a slow machine.
  EXPECT_LE(log_.size(), 30u);
}

TEST(KeysEqual, ComparesWholeKeys) {
  EXPECT_TRUE(keys_equal("abc", "abc"));
  EXPECT_FALSE(keys_equal("abd", "abc"));
  EXPECT_FALSE(keys_equal("ab", "abc"));
  EXPECT_FALSE(keys_equal("abcd", "abc"));
  EXPECT_FALSE(keys_equal("", "abc"));
  // Keys longer than a word differ in a whole word, in the tail, or by length alone.
  const std::string key = "0123456789abcdefghij";
  EXPECT_TRUE(keys_equal(key, key));
  // Changes one bit at each of the 20 positions in turn, so a comparison that skips any byte is
  // caught.
  for (std::size_t at = 0; at < key.size(); ++at) {
    std::string other = key;
    other[at] ^= 1;
    EXPECT_FALSE(keys_equal(other, key)) << at;
  }
  // The first 16 characters fill two words of 8 bytes exactly, so all of them match and only the
  // length tells the keys apart.
  EXPECT_FALSE(keys_equal(key.substr(0, 16), key));
  EXPECT_FALSE(keys_equal(key + "k", key));
}

TEST(SplitCommandName, Parts) {
  struct Case {
    const char* name;
    bool plugin_call;
    const char* plugin;
    const char* command;
  };
  // Only the first bar separates, and what follows a second one is dropped. The prefix is matched
  // with its case, so "Plugin:" makes an application command. A missing bar still counts as a
  // plug-in call, with an empty command.
  const Case cases[] = {
      {"plugin:shell|open", true, "shell", "open"},
      {"plugin:shell|open|more", true, "shell", "open"},
      {"plugin:shell", true, "shell", ""},
      {"plugin:|x", true, "", "x"},
      {"version", false, "", "version"},
      {"Plugin:shell|open", false, "", "Plugin:shell|open"},
  };
  for (const auto& c : cases) {
    const auto parts = split_command_name(c.name);
    EXPECT_EQ(parts.plugin_call, c.plugin_call) << c.name;
    EXPECT_EQ(parts.plugin, c.plugin) << c.name;
    EXPECT_EQ(parts.command, c.command) << c.name;
  }
}

// A plug-in that reads arguments and answers with the failure text or the values.
class ArgsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "args"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  bool handle(Invocation& call) override {
    auto url = call.arg<std::string>("url");
    if (!url) {
      call.reject(url.error().message);
      // True even after a rejection: the call has been answered here and needs no "not found"
      // answer.
      return true;
    }
    // A value that is absent or null is no error but an empty optional, shown as "-" below; the
    // error branch is for one that cannot be read.
    auto with = call.optional_arg<std::string>("with");
    if (!with) {
      call.reject(with.error().message);
      return true;
    }
    call.resolve({{"url", *url}, {"with", with->value_or("-")}});
    return true;
  }
};

TEST(Arguments, TheThreeReasons) {
  auto authoriser = *permissions::Authoriser::create(
      testing::local_main_grants({"plugin:args|open"}), {"bridge://localhost", {}, {}});
  ArgsPlugin plugin;
  Dispatcher dispatcher(kKey, *authoriser, {&plugin});
  struct Case {
    const char* name;
    CallBody body;
    const char* outcome;  // failure text or "<ok>"
  };
  // A null payload is read like an object without keys and so gives the same message as a missing
  // key. A bytes payload has no keys to look for and gets its own reason.
  const Case cases[] = {
      {"present", nlohmann::json{{"url", "https://a"}}, "<ok>"},
      {"optional null", nlohmann::json{{"url", "https://a"}, {"with", nullptr}}, "<ok>"},
      {"missing", nlohmann::json::object(),
       "invalid args `url` for command `open`: command open missing required key url"},
      {"null payload", nlohmann::json(nullptr),
       "invalid args `url` for command `open`: command open missing required key url"},
      {"bytes", Bytes{"raw"},
       "invalid args `url` for command `open`: command open expected a value for key url but "
       "the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    Answers answers;
    dispatcher.dispatch(
        BridgeCall{
            "plugin:args|open", 1, 2, *net::Url::parse("bridge://localhost"), c.body, {}, kKey},
        {"main", "main"}, answers.sink());
    EXPECT_EQ(answers.only(), c.outcome) << c.name;
  }
  // Kept out of the table because the end of this message comes from the JSON library; only our
  // own beginning and one phrase of the library's text are checked.
  Answers wrong_shape;
  dispatcher.dispatch(BridgeCall{"plugin:args|open",
                                 1,
                                 2,
                                 *net::Url::parse("bridge://localhost"),
                                 nlohmann::json{{"url", 5}},
                                 {},
                                 kKey},
                      {"main", "main"}, wrong_shape.sink());
  EXPECT_TRUE(wrong_shape.only().starts_with("invalid args `url` for command `open`: "))
      << wrong_shape.only();
  EXPECT_NE(wrong_shape.only().find("type must be string"), std::string::npos);
}

TEST(Invocation, AnswersOnceFromAnyThread) {
  // Atomic, so that two deliveries at the same moment would both be counted.
  std::atomic<int> delivered{0};
  Invocation invocation(
      BridgeCall{"c", 1, 2, *net::Url::parse("bridge://localhost"), nlohmann::json{}, {}, ""}, "c",
      {"main", "main"}, {}, nullptr, [&](CallAnswer) { ++delivered; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Despite its name, `copy` is a pointer: all eight threads race to answer the same invocation.
    threads.emplace_back([copy = &invocation] { copy->resolve(nullptr); });
  }
  // The threads hold a pointer to a local object, so they must end before it does, and before the
  // count is read.
  for (auto& t : threads) t.join();
  // Only the first of the eight answers may reach the sink; the others are dropped.
  EXPECT_EQ(delivered.load(), 1);
}

TEST(ChannelData, FetchTakesEachBodyOnce) {
  auto authoriser = *permissions::Authoriser::create({}, {"bridge://localhost", {}, {}});
  // No hub is passed, so the bodies are stored and fetched through the dispatcher's own
  // `channel_data()`.
  Dispatcher dispatcher(kKey, *authoriser, {});
  // Stored for the web view "main"; the calls below name no document.
  const auto json_id =
      *dispatcher.channel_data().store({"main", ""}, CallAnswer::Json{R"({"big":true})"});
  const auto bytes_id = *dispatcher.channel_data().store({"main", ""}, Bytes{"\x01\x02"});
  // Both kinds of body draw their ids from one sequence.
  EXPECT_EQ(bytes_id, json_id + 1);

  const auto fetch = [&](std::optional<std::string> id) {
    platform::Headers headers;
    // Written in lower case here and capitalised in the channel tests; the lookup must find both,
    // as HTTP header names ignore case.
    if (id) headers.emplace_back("bridge-channel-id", *id);
    Answers answers;
    // A remote page without any grant may fetch. What limits it is the key, the id, and the web
    // view and document the body was stored for.
    dispatcher.dispatch(BridgeCall{"plugin:__BRIDGE_CHANNEL__|fetch", 1, 2,
                                   *net::Url::parse("https://remote.example"), nullptr,
                                   platform::RequestHeaders(headers), kKey},
                        {"main", "main"}, answers.sink());
    return answers;
  };
  auto json = fetch(std::to_string(json_id));
  ASSERT_EQ(json.only(), "<ok>");
  EXPECT_EQ(std::get<CallAnswer::Json>(json.answers[0].value).text, R"({"big":true})");
  auto bytes = fetch("+" + std::to_string(bytes_id));
  ASSERT_EQ(bytes.only(), "<ok>");
  EXPECT_EQ(std::get<Bytes>(bytes.answers[0].value).data, "\x01\x02");

  // The body was handed over by the first fetch, so the same id now finds nothing, just like an id
  // that was not given out.
  EXPECT_EQ(fetch(std::to_string(json_id)).only(), "data not found");
  EXPECT_EQ(fetch("12345").only(), "data not found");
  EXPECT_EQ(fetch(std::nullopt).only(), "missing channel id header");
  EXPECT_EQ(fetch("abc").only(), "missing channel id header");
  EXPECT_EQ(fetch("-1").only(), "missing channel id header");
}

}  // namespace
}  // namespace mirel::bridge
