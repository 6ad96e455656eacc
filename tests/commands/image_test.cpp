// The image family: sizes and byte counts, hostile arguments, the resource table and the budget.
#include <gtest/gtest.h>

#include "call_fixture.hpp"
#include "commands/image_plugin.hpp"

namespace mirel::commands {
namespace {

using nlohmann::json;
using testing::call;

// The count must equal width × height × 4, as in 2 × 3 × 4 = 24, and neither side may be 0, even
// when the count of 0 would match. The largest sizes catch narrow arithmetic: (2^32 - 1)^2 × 4
// wraps to exactly 4 in 32 bits, so the row with 4 bytes would pass there.
TEST(ImageSize, ByteCountMustBeFourPerPixelWithoutOverflow) {
  struct Case {
    std::uint64_t bytes;
    std::uint32_t width;
    std::uint32_t height;
    bool ok;
  };
  for (const Case& c : std::initializer_list<Case>{
           {4, 1, 1, true},
           {24, 2, 3, true},
           {23, 2, 3, false},
           {0, 0, 0, false},
           {0, 0, 5, false},
           // 65536 × 65536 × 4 is 2^34: wraps to 0 in 32 bits.
           {0, 65536, 65536, false},
           {1ull << 34, 65536, 65536, true},
           // (2^32 - 1)^2 × 4 overflows 64 bits.
           {4, 4294967295u, 4294967295u, false},
           {0, 4294967295u, 4294967295u, false},
       }) {
    EXPECT_EQ(check_image_size(c.bytes, c.width, c.height).has_value(), c.ok)
        << c.bytes << " " << c.width << "x" << c.height;
  }
  EXPECT_EQ(check_image_size(23, 2, 3).error().message,
            "image error: the rgba data has 23 bytes, which is not the 4 bytes per pixel of a 2x3 "
            "image");
}

TEST(ImagePlugin, NewSizeRgbaAndClose) {
  bridge::Hub hub;
  ImagePlugin plugin;
  // Two pixels of four bytes, matching 2 × 1 × 4 = 8. The values above 127 show that bytes come
  // back unsigned and unchanged.
  const json pixels = json::array({1, 2, 3, 4, 250, 251, 252, 255});
  auto made = call(plugin, "new", json{{"rgba", pixels}, {"width", 2}, {"height", 1}}, &hub);
  // A failed call has the text `error: ...`, which does not parse as JSON, so this stops the test
  // before a resource id is read from it.
  ASSERT_TRUE(made.json().is_number_unsigned()) << made.text();
  const auto rid = made.json().get<std::uint32_t>();
  EXPECT_EQ(call(plugin, "size", json{{"rid", rid}}, &hub).json(),
            json({{"width", 2}, {"height", 1}}));
  auto rgba = call(plugin, "rgba", json{{"rid", rid}}, &hub);
  EXPECT_EQ(rgba.bytes(), std::string("\x01\x02\x03\x04\xfa\xfb\xfc\xff", 8));

  // Another web view's caller does not see it; closing it ends it everywhere.
  bridge::ResourcesPlugin resources(hub.resources);
  const std::string invalid = "error: The resource id " + std::to_string(rid) + " is invalid.";
  // The text is the same as for a closed id, so another web view cannot tell a foreign image from
  // one that does not exist.
  EXPECT_EQ(call(plugin, "size", json{{"rid", rid}}, &hub, {"other", "other"}).text(), invalid);
  EXPECT_EQ(call(resources, "close", json{{"rid", rid}}, &hub).text(), "null");
  // Closing is not repeatable: the id is gone after the first close, and the second fails like any
  // other use of it.
  EXPECT_EQ(call(resources, "close", json{{"rid", rid}}, &hub).text(), invalid);
  EXPECT_EQ(call(plugin, "rgba", json{{"rid", rid}}, &hub).text(), invalid);
}

TEST(ImagePlugin, HostileArgumentsAreRefusedWithTheirText) {
  bridge::Hub hub;
  ImagePlugin plugin;
  // Common start of the argument errors. The row with the overflowing size does not use it,
  // because its arguments are valid one by one and fail in the size check.
  const std::string frame = "error: invalid args `";
  struct Case {
    const char* name;
    bridge::CallBody body;
    std::string text;
  };
  // The limits are met to the value: 4294967296 is 2^32, one above the largest u32, and 256 is one
  // above the largest byte. Numbers out of range are refused, not cut down. A payload of raw bytes
  // has no keys, so it is reported against width.
  const std::vector<Case> cases{
      {"missing width", json{{"rgba", json::array()}, {"height", 1}},
       frame + "width` for command `new`: command new missing required key width"},
      {"negative width", json{{"rgba", json::array()}, {"width", -1}, {"height", 1}},
       frame + "width` for command `new`: invalid value: -1, expected u32"},
      {"width above 32 bits", json{{"rgba", json::array()}, {"width", 4294967296}, {"height", 1}},
       frame + "width` for command `new`: invalid value: 4294967296, expected u32"},
      {"rgba as text", json{{"rgba", "abcd"}, {"width", 1}, {"height", 1}},
       frame + "rgba` for command `new`: invalid type: string, expected a sequence of bytes"},
      {"byte above 255", json{{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}},
       frame + "rgba` for command `new`: invalid value: 256, expected u8"},
      {"negative byte", json{{"rgba", {1, 2, -3, 4}}, {"width", 1}, {"height", 1}},
       frame + "rgba` for command `new`: invalid value: -3, expected u8"},
      {"fractional byte", json{{"rgba", {1, 2, 3.5, 4}}, {"width", 1}, {"height", 1}},
       frame + "rgba` for command `new`: invalid value: 3.5, expected u8"},
      {"nested array", json{{"rgba", {1, 2, {3}, 4}}, {"width", 1}, {"height", 1}},
       frame + "rgba` for command `new`: invalid value: [3], expected u8"},
      {"overflowing size",
       json{{"rgba", {1, 2, 3, 4}}, {"width", 4294967295u}, {"height", 4294967295u}},
       "error: image error: the rgba data has 4 bytes, which is not the 4 bytes per pixel of a "
       "4294967295x4294967295 image"},
      {"bytes payload", bridge::Bytes{"\x01\x02"},
       frame + "width` for command `new`: command new expected a value for key width but the IPC "
               "call used a bytes payload"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(plugin, "new", c.body, &hub).text(), c.text) << c.name;
  }
  // A number written as text is not converted. The reason is the JSON library's own message behind
  // the usual start.
  EXPECT_EQ(call(plugin, "size", json{{"rid", "1"}}, &hub).text(),
            frame +
                "rid` for command `size`: [json.exception.type_error.302] type must be "
                "number, but is string");
  // None of the refused calls may leave an image behind in the table of the web view.
  EXPECT_EQ(hub.resources.webview("main")->size(), 0u);
}

TEST(ImagePlugin, FilesAreNotReadAndUnknownCommandsAreNotTaken) {
  ImagePlugin plugin;
  for (const char* command : {"from_bytes", "from_path"}) {
    // The calls pass no hub, so these commands must answer without the resource table. The path
    // names a file that usually exists, so the text is not that of a missing file.
    EXPECT_EQ(call(plugin, command, json{{"bytes", {1}}, {"path", "/etc/passwd"}}).text(),
              "error: reading image files is not available in this build");
  }
  // An unknown command is left to the caller: handle() returns false and gives no answer.
  EXPECT_EQ(call(plugin, "to_png", json::object()).text(), "<not taken>");
}

TEST(ImagePlugin, LiveImagesStayWithinTheBudget) {
  bridge::Hub hub;
  // Kept by the test as well, to watch the count the plug-in works with.
  auto budget = std::make_shared<ImageBudget>(16);
  ImagePlugin plugin(budget);
  // 1 × 2 × 4 = 8 bytes, so two of these fill the budget of 16 exactly and a third does not fit.
  const json pixel = {{"rgba", json::array({1, 2, 3, 4, 5, 6, 7, 8})}, {"width", 1}, {"height", 2}};
  const auto first = call(plugin, "new", pixel, &hub).json().get<std::uint32_t>();
  call(plugin, "new", pixel, &hub);
  EXPECT_EQ(call(plugin, "new", pixel, &hub).text(),
            "error: image error: the images kept for pages would exceed 16 bytes");
  // The refused image must not be counted: the sum stays at 16 and does not go to 24.
  EXPECT_EQ(budget->in_use(), 16u);
  // Closing gives the bytes back.
  ASSERT_TRUE(hub.resources.close("main", "main", first));
  EXPECT_EQ(budget->in_use(), 8u);
  EXPECT_TRUE(call(plugin, "new", pixel, &hub).json().is_number());
  // By now two images are live again, 16 bytes. Destroying the web view releases both without a
  // close from the page.
  hub.webview_destroyed("main");
  EXPECT_EQ(budget->in_use(), 0u);
}

}  // namespace
}  // namespace mirel::commands
