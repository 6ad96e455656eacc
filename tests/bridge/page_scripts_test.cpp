// Filling and ordering of the page scripts.
#include "bridge/page_scripts.hpp"

#include <gtest/gtest.h>

#include "bridge/js_sources.hpp"
#include "bridge/script_text.hpp"

namespace mirel::bridge {
namespace {

// Checks the two steps that build page scripts: fill_template puts values into a source text, and
// PageScripts combines filled scripts with those of the plug-ins in a fixed order.
// PageScripts::make takes the configuration and the plug-ins, and for_webview then takes the
// labels of one web view. Either step can fail, so the tests look at the result before they use
// it.
TEST(Templates, JsonAndRawPlaceholders) {
  TemplateValues values;
  // The key is a'b\c. As JSON its backslash is doubled; inside the single-quoted script string the
  // quote gets a backslash and both backslashes are doubled again, which makes the four in the
  // expected text.
  values.json = {{"key", "a'b\\c"}, {"obj", nlohmann::json{{"p", "q"}}}};
  values.raw = {{"fn", "function () {}"}};
  // Raw values go in unquoted, as code. The last two words must come out unchanged: one has no
  // placeholder prefix, the other has the prefix but no name after it.
  const auto filled = fill_template(
      "const k = __TEMPLATE_key__; const o = __TEMPLATE_obj__; f = __RAW_fn__; "
      "__not_a_placeholder__ __RAW_",
      values);
  ASSERT_TRUE(filled.has_value()) << filled.error().message;
  EXPECT_EQ(*filled, R"(const k = JSON.parse('"a\'b\\\\c"'); const o = JSON.parse('{"p":"q"}'); )"
                     R"(f = function () {}; __not_a_placeholder__ __RAW_)");
}

TEST(Templates, MissingValueIsAnError) {
  // A name without a value fails the whole filling, so no half-filled script is returned.
  const auto filled = fill_template("x = __TEMPLATE_nothing__", {});
  ASSERT_FALSE(filled.has_value());
  EXPECT_EQ(filled.error().message, "no value for template nothing");
}

// Stands in for a plug-in whose only contribution is the script given by the test; nullopt means
// it has none. It takes no calls.
class TestPlugin final : public Plugin {
 public:
  TestPlugin(std::string name, std::optional<platform::UserScript> script)
      : name_(std::move(name)), script_(std::move(script)) {}
  std::string_view name() const override { return name_; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  std::optional<platform::UserScript> page_script() const override { return script_; }
  bool handle(Invocation&) override { return false; }

 private:
  std::string name_;
  std::optional<platform::UserScript> script_;
};

TEST(PageScripts, OrderFillingAndPluginWrapping) {
  TestPlugin first("first", platform::UserScript{"one()", true});
  TestPlugin none("none", std::nullopt);
  TestPlugin last("last", platform::UserScript{"two()", false});
  const auto scripts = PageScripts::make({"Zq9'Xv\\Wk", "linux", false}, {&first, &none, &last});
  ASSERT_TRUE(scripts.has_value()) << scripts.error().message;
  const auto list = scripts->for_webview("win'dow", "view");
  ASSERT_TRUE(list.has_value());
  // Five scripts of the bridge plus one for each plug-in that has one; the plug-in without a
  // script leaves no gap. The assertion stops the test here, before the indexes below could run
  // past the end.
  ASSERT_EQ(list->size(), 7u);
  EXPECT_EQ((*list)[0].source, js::base);
  EXPECT_EQ((*list)[1].source, scripts->sending_script());
  EXPECT_EQ((*list)[1].world, "");
  EXPECT_EQ((*list)[2].source, scripts->sender_script());
  EXPECT_EQ((*list)[2].world, platform::kIpcScriptWorld);
  EXPECT_NE((*list)[3].source.find(R"(label: JSON.parse('"win\'dow"'))"), std::string::npos);
  EXPECT_EQ((*list)[4].source, scripts->main_script());
  // The wrapping function keeps a plug-in's own declarations out of the page's global scope. The
  // plug-in's main_frame_only flag is carried over as given: true for the first, false for the
  // last.
  EXPECT_EQ((*list)[5].source, "(function () { one() })();");
  EXPECT_TRUE((*list)[5].main_frame_only);
  EXPECT_EQ((*list)[6].source, "(function () { two() })();");
  EXPECT_FALSE((*list)[6].main_frame_only);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE((*list)[i].main_frame_only) << i;
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i != 2) {
      EXPECT_EQ((*list)[i].world, "") << i;
    }
  }

  // The key is written once, as JSON.parse of a quoted JSON string, into the sender alone, which
  // runs in the isolated world; no script of the page's world holds it.
  const std::string& sender = scripts->sender_script();
  const std::string written = R"(JSON.parse('"Zq9\'Xv\\\\Wk"'))";
  EXPECT_NE(sender.find(written), std::string::npos);
  EXPECT_NE(sender.find(R"(JSON.parse('"linux"'))"), std::string::npos);
  for (const auto& script : *list) {
    EXPECT_EQ(script.source.find("__TEMPLATE_"), std::string::npos);
    EXPECT_EQ(script.source.find("__RAW_"), std::string::npos);
    // The loop variable refers to the list's own elements, so comparing addresses singles out the
    // sender.
    if (&script != &(*list)[2]) {
      // Only the start of the key is searched for: it holds nothing that escaping changes, so it
      // would be found in any quoted form.
      EXPECT_EQ(script.source.find("Zq9"), std::string::npos);
    }
  }
}

TEST(PageScripts, FreezeOnlyWhenConfigured) {
  // The two configurations differ in their last flag alone.
  const auto off = PageScripts::make({"k", "linux", false}, {});
  const auto on = PageScripts::make({"k", "linux", true}, {});
  ASSERT_TRUE(off && on);
  EXPECT_EQ(off->main_script().find(js::freeze), std::string::npos);
  EXPECT_NE(on->main_script().find(js::freeze), std::string::npos);
  EXPECT_NE(off->main_script().find(R"(JSON.parse('{"pattern":"brownfield"}'))"),
            std::string::npos);
}

}  // namespace
}  // namespace mirel::bridge
