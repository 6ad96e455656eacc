// Reading a message posted to the "ipc" handler.
#include "bridge/message_reader.hpp"

#include <gtest/gtest.h>

namespace mirel::bridge {
namespace {

// Feeds message bodies to read_posted_message through text(), which supplies a fixed frame address
// and the name "main", and checks three outcomes: a call, nothing, or an error. The result is
// nested: the outer layer tells failure from success, the inner one a call from a message that was
// passed over, so the outer one is tested first. The last test covers console_error_script, which
// turns an error text into a line of script.
platform::ScriptMessage text(std::string body, std::string frame = "https://notes.example/x") {
  return {std::move(body), std::move(frame), "main"};
}

TEST(MessageReader, ObjectAndArrayForms) {
  // The array form carries the fields by position: command, callback, error, payload, options,
  // key. Its options lack customProtocolIpcBlocked, so equal results also show that this entry
  // does not disturb the headers.
  const char* forms[] = {
      R"({"cmd":"plugin:app|version","callback":1,"error":2,"payload":{"a":[1,2]},)"
      R"("options":{"headers":{"X-A":"b"},"customProtocolIpcBlocked":true},)"
      R"("__BRIDGE_INVOKE_KEY__":"key"})",
      R"(["plugin:app|version",1,2,{"a":[1,2]},{"headers":{"X-A":"b"}},"key"])",
  };
  for (const char* form : forms) {
    const auto read = read_posted_message(text(form));
    ASSERT_TRUE(read.has_value()) << form << ": " << read.error().message;
    ASSERT_TRUE(read->has_value());
    const BridgeCall& call = **read;
    EXPECT_EQ(call.command, "plugin:app|version");
    EXPECT_EQ(call.callback, 1u);
    EXPECT_EQ(call.error, 2u);
    EXPECT_EQ(std::get<nlohmann::json>(call.body), (nlohmann::json{{"a", {1, 2}}}));
    EXPECT_EQ(call.headers.to_owned(), (platform::Headers{{"X-A", "b"}}));
    EXPECT_EQ(call.invoke_key, "key");
    // The address comes from the message's frame, not from its body, so a page cannot name its
    // caller in the JSON.
    EXPECT_EQ(call.caller_url->href(), "https://notes.example/x");
  }
}

TEST(MessageReader, NonTextIsIgnored) {
  // A message without text is a success with an empty inside, not an error.
  const auto read = read_posted_message({std::nullopt, "https://a/", "main"});
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
}

TEST(MessageReader, Failures) {
  struct Case {
    const char* name;
    std::string message;
    const char* expected;  // exact text, or a fragment when `exact` is false
    bool exact;
  };
  // The line-break case uses a raw string, so the JSON holds the escape \n and the reader's
  // decoded value holds a real line break, as the expected text does. 4294967296 is 2^32, one more
  // than a u32 can hold.
  const Case cases[] = {
      {"header name with a space",
       R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"headers":{"a b":"v"}},"__BRIDGE_INVOKE_KEY__":"k"})",
       "invalid header `a b` `v`", true},
      {"header value with a line break",
       R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"headers":{"X":"a\nb"}},"__BRIDGE_INVOKE_KEY__":"k"})",
       "invalid header `X` `a\nb`", true},
      {"not JSON", "{", "parse error", false},
      {"not an object", "42", "expected an object or an array", false},
      {"short array", R"(["c",1,2,{},null])", "invalid length 5", false},
      {"missing key", R"({"cmd":"c","callback":1,"error":2,"payload":{}})",
       "missing field `__BRIDGE_INVOKE_KEY__`", true},
      {"negative callback",
       R"({"cmd":"c","callback":-1,"error":2,"payload":{},"__BRIDGE_INVOKE_KEY__":"k"})",
       "expected a u32 for `callback`", false},
      {"callback too large",
       R"({"cmd":"c","callback":4294967296,"error":2,"payload":{},"__BRIDGE_INVOKE_KEY__":"k"})",
       "expected a u32 for `callback`", false},
      {"command not text",
       R"({"cmd":7,"callback":1,"error":2,"payload":{},"__BRIDGE_INVOKE_KEY__":"k"})",
       "expected a string for `cmd`", false},
      {"header value not text",
       R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"headers":{"X":1}},"__BRIDGE_INVOKE_KEY__":"k"})",
       "expected a string for header `X`", false},
  };
  for (const auto& c : cases) {
    const auto read = read_posted_message(text(c.message));
    ASSERT_FALSE(read.has_value()) << c.name;
    if (c.exact) {
      EXPECT_EQ(read.error().message, c.expected) << c.name;
    } else {
      EXPECT_NE(read.error().message.find(c.expected), std::string::npos)
          << c.name << ": " << read.error().message;
    }
  }
}

TEST(MessageReader, ConsoleErrorQuotesTheText) {
  // The quotes around v would end the script's string literal early, so each gets a backslash.
  EXPECT_EQ(console_error_script("invalid header `a b` `\"v\"`"),
            R"(console.error("invalid header `a b` `\"v\"`"))");
  // Invalid UTF-8 in a text never makes the script unwritable.
  EXPECT_EQ(console_error_script("a\xff"), "console.error(\"a\xef\xbf\xbd\")");
}

}  // namespace
}  // namespace mirel::bridge
