// Accelerators as pages write them, read into the key and modifiers a menu item gets.
#include "commands/menu/accelerator.hpp"

#include <gtest/gtest.h>

namespace mirel::commands::menu {
namespace {

using platform::kAlt;
using platform::kControl;
using platform::kPrimary;
using platform::kShift;
using platform::kSuper;

// Names are matched whatever their case, and single letters come out in lower case. Cmd alone
// means Super, while CmdOrCtrl gives the primary modifier. Keys get the names the platform uses,
// such as Return for Enter.
TEST(Accelerator, ReadsModifiersAndOneKey) {
  // `+` both separates and names a key. In `Ctrl++` the second one is the key, and a lone `+` is
  // that key without modifiers. Blanks around a part are dropped.
  const struct {
    const char* text;
    unsigned modifiers;
    const char* key;
  } cases[] = {
      {"CmdOrCtrl+Shift+N", kPrimary | kShift, "n"},
      {"CommandOrControl+Q", kPrimary, "q"},
      {"ctrl+alt+delete", kControl | kAlt, "Delete"},
      {"Alt+F4", kAlt, "F4"},
      {"F24", 0, "F24"},
      {"Super+K", kSuper, "k"},
      {"Cmd+K", kSuper, "k"},
      {"Option+Up", kAlt, "Up"},
      {"Ctrl+Plus", kControl, "plus"},
      {"Ctrl++", kControl, "plus"},
      {"+", 0, "plus"},
      {"Shift+=", kShift, "equal"},
      {"Ctrl+1", kControl, "1"},
      {" Ctrl + a ", kControl, "a"},
      {"Ctrl+PageDown", kControl, "Page_Down"},
      {"Ctrl+Enter", kControl, "Return"},
      {"Ctrl+[", kControl, "bracketleft"},
      {"Ctrl+Backquote", kControl, "grave"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, (platform::Shortcut{c.modifiers, c.key})) << c.text;
  }
}

TEST(Accelerator, RefusesWhatIsNotOneKeyWithModifiers) {
  // The edges of what is accepted: F24 is the last function key, so F25 and F0 fail, and 257 bytes
  // is one over the limit. `Ctrl+` has nothing after its separator, unlike `Ctrl++`. Ctrl and
  // Control are one modifier, so giving both is a repeat. An unknown word in front, such as Hyper,
  // is reported as a key.
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "the accelerator is empty"},
      {"   ", "the accelerator is empty"},
      {"Ctrl+Shift", "no key after the modifiers"},
      {"Ctrl+", "an empty part between two `+`"},
      {"Ctrl+Foo", "unknown key `Foo`"},
      {"F25", "unknown key `F25`"},
      {"F0", "unknown key `F0`"},
      {"Hyper+A", "unknown key `Hyper`"},
      {"A+B", "nothing may follow the key, found `B`"},
      {"Ctrl+A+Shift", "nothing may follow the key, found `Shift`"},
      {"Ctrl+Control+A", "`Control` is given twice"},
      {"Ctrl+é", "unknown key `é`"},
      {std::string(257, 'A'), "the accelerator is longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message, c.reason) << c.text;
  }
}

}  // namespace
}  // namespace mirel::commands::menu
