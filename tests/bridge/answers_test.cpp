// Answers on both transports.
#include "bridge/answers.hpp"

#include <gtest/gtest.h>

namespace mirel::bridge {
namespace {

// Returns the first value under exactly this name. The "<absent>" text lets a table row expect a
// missing header with the same comparison as a present one.
std::string header(const platform::SchemeResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.all_headers()) {
    if (n == name) return v;
  }
  return "<absent>";
}

TEST(SchemeAnswers, Table) {
  struct Case {
    const char* name;
    platform::SchemeResponse response;
    int status;
    const char* content_type;
    const char* bridge_response;
    // Null when the row has no further header to check.
    const char* extra_name;
    const char* extra_value;
    // A `std::string` because the bytes row contains a NUL; as a C string that body would compare
    // as empty.
    std::string body;
  };
  const Case cases[] = {
      {"preflight", preflight_answer(), 200, "<absent>", "<absent>", "Access-Control-Allow-Headers",
       "*", ""},
      {"other method", method_not_allowed_answer(), 405, "text/plain", "<absent>", nullptr, nullptr,
       "only POST and OPTIONS are allowed"},
      {"unreadable", text_failure_answer("missing Origin header"), 500, "text/plain", "<absent>",
       nullptr, nullptr, "missing Origin header"},
      {"json", scheme_answer(CallAnswer::ok_json(R"({"a":1})")), 200, "application/json", "ok",
       nullptr, nullptr, R"({"a":1})"},
      {"bytes", scheme_answer(CallAnswer::ok_bytes(std::string("\0\1", 2))), 200,
       "application/octet-stream", "ok", nullptr, nullptr, std::string("\0\1", 2)},
      {"failure", scheme_answer(CallAnswer::failure("Command x not allowed by ACL")), 200,
       "application/json", "error", nullptr, nullptr, R"("Command x not allowed by ACL")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.response.status, c.status) << c.name;
    // Both of these headers are expected on each row, the 405 and 500 answers included, because a
    // page of another origin can read neither the answer nor its Bridge-Response header without
    // them. A failed command still has status 200; the page tells it from a success by
    // Bridge-Response.
    EXPECT_EQ(header(c.response, "Access-Control-Allow-Origin"), "*") << c.name;
    EXPECT_EQ(header(c.response, "Access-Control-Expose-Headers"), "Bridge-Response") << c.name;
    EXPECT_EQ(header(c.response, "Content-Type"), c.content_type) << c.name;
    EXPECT_EQ(header(c.response, "Bridge-Response"), c.bridge_response) << c.name;
    if (c.extra_name) {
      EXPECT_EQ(header(c.response, c.extra_name), c.extra_value) << c.name;
    }
    EXPECT_EQ(c.response.body, c.body) << c.name;
  }
}

std::string object_text(std::size_t size) {
  // {"a":"xxx...'\\"} padded to exactly `size` bytes, with a quote and a backslash inside.
  std::string text = R"({"a":"'\\)";
  // The opening is 9 bytes and the closing 2, so `size` must be at least 11 or the subtraction
  // wraps around. For 10240 this adds 10229 letters.
  text.append(size - text.size() - 2, 'x');
  text += "\"}";
  return text;
}

TEST(ScriptAnswers, JsonParseAboveTenKiB) {
  // Exactly 10 KiB is still written as a plain literal; the parse form starts one byte later.
  const std::string at = object_text(10240);
  ASSERT_EQ(at.size(), 10240u);
  EXPECT_EQ(script_value(at), at);

  const std::string above = object_text(10241);
  const std::string value = script_value(above);
  // Inside the single-quoted script string the quote gains a backslash and each of the two
  // backslashes is doubled, making four. Without this the string would end early or parse to
  // another value.
  ASSERT_TRUE(value.starts_with("JSON.parse('{\"a\":\"\\'\\\\\\\\x")) << value.substr(0, 40);
  EXPECT_TRUE(value.ends_with("x\"}')"));

  // Only texts that begin with "{" or "[" take the JSON.parse form.
  const std::string long_string = "\"" + std::string(20000, 'y') + "\"";
  EXPECT_EQ(script_value(long_string), long_string);
  const std::string array = "[" + std::string(20000, '1') + "]";
  EXPECT_TRUE(script_value(array).starts_with("JSON.parse('["));
}

TEST(ScriptAnswers, FallsBackToTheTextAtTheEngineLimit) {
  const std::string text = "[" + std::string(20000, '1') + "]";
  // `JSON.parse('` adds 12 characters and `')` adds 2, so the call takes 20002 + 14 = 20016. The
  // limit itself is excluded: with 20017 the call form is used, with 20016 the plain text.
  const std::size_t call_size = text.size() + 14;  // JSON.parse('...')
  EXPECT_TRUE(script_value(text, call_size + 1).starts_with("JSON.parse("));
  EXPECT_EQ(script_value(text, call_size), text);
}

TEST(ScriptAnswers, CallbackChoiceAndValues) {
  // A success runs the first callback id and a failure the second.
  EXPECT_EQ(script_answer(1, 2, CallAnswer::ok_json("{\"v\":1}")),
            "window.__BRIDGE_INTERNALS__.runCallback(1, {\"v\":1})");
  // Bytes become an array of unsigned numbers; 0xff read through a signed char would come out as
  // -1.
  EXPECT_EQ(script_answer(1, 2, CallAnswer::ok_bytes(std::string("\0\x7f\xff", 3))),
            "window.__BRIDGE_INTERNALS__.runCallback(1, [0,127,255])");
  EXPECT_EQ(script_answer(1, 4294967295u, CallAnswer::failure("data not found")),
            "window.__BRIDGE_INTERNALS__.runCallback(4294967295, \"data not found\")");
}

}  // namespace
}  // namespace mirel::bridge
