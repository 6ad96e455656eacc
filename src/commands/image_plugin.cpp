/*
 * Makes images out of pixel arrays sent by pages and answers for their bytes and size later by
 * resource id. A new image passes three gates in order: its bytes are read, its size is compared
 * with width and height, and its bytes are taken from the shared budget. From then on the Image
 * object carries the charge, and its destructor returns it when the last reference goes.
 */
#include "commands/image_plugin.hpp"

#include <fmt/format.h>

#include "bridge/hub.hpp"
#include "bridge/invocation.hpp"
#include "commands/shapes.hpp"

namespace mirel::commands {

// Reserves bytes without a lock. Testing bytes against the limit first keeps limit_ - bytes from
// wrapping: with a limit of 100 and 70 used, 30 fits and 31 does not. A failed exchange reloads
// used, so the test runs again on the fresh value.
bool ImageBudget::take(std::uint64_t bytes) {
  std::uint64_t used = used_.load();
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

// Must be given exactly what take granted; a larger amount would wrap the unsigned counter and
// block later images.
void ImageBudget::give_back(std::uint64_t bytes) {
  used_.fetch_sub(bytes);
}

// Takes nothing from the budget itself: the caller must have taken rgba.size() bytes before.
Image::Image(std::string rgba, std::uint32_t width, std::uint32_t height,
             std::shared_ptr<ImageBudget> budget)
    : rgba_(std::move(rgba)), width_(width), height_(height), budget_(std::move(budget)) {}

// The pixels cannot change after construction, so this is the amount that was taken. An image made
// without a budget returns nothing.
Image::~Image() {
  if (budget_) budget_->give_back(rgba_.size());
}

Result<std::string> read_rgba(const nlohmann::json& value) {
  if (!value.is_array()) {
    return fail(fmt::format("invalid type: {}, expected a sequence of bytes", value.type_name()));
  }
  std::string out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // The JSON reader may store a whole number as unsigned or signed, so both forms are tested. A
    // fraction such as 1.0 fails, as do -1 and 256.
    const bool byte = (item.is_number_unsigned() && item.get<std::uint64_t>() <= 255) ||
                      (item.is_number_integer() && item.get<std::int64_t>() >= 0 &&
                       item.get<std::int64_t>() <= 255);
    if (!byte) return fail(fmt::format("invalid value: {}, expected u8", item.dump()));
    out.push_back(static_cast<char>(item.get<std::uint8_t>()));
  }
  return out;
}

Result<void> check_image_size(std::uint64_t bytes, std::uint32_t width, std::uint32_t height) {
  // At most (2^32 - 1)^2 × 4 < 2^66 would overflow: compare by division instead.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const bool overflow = width != 0 && pixels / width != height;
  // The limit on pixels guards the multiplication: 2^31 x 2^31 is 2^62 pixels, and times 4 that
  // wraps to 0, which would match an empty array. A 2x2 image needs 16 bytes.
  if (width == 0 || height == 0 || overflow || pixels > UINT64_MAX / 4 || pixels * 4 != bytes) {
    return fail(fmt::format(
        "image error: the rgba data has {} bytes, which is not the 4 bytes per pixel of a {}x{} "
        "image",
        bytes, width, height));
  }
  return {};
}

namespace {

void image_new(bridge::Invocation& call, const std::shared_ptr<ImageBudget>& budget) {
  auto width = call.arg<std::uint32_t>("width");
  if (!width) return call.reject(width.error().message);
  auto height = call.arg<std::uint32_t>("height");
  if (!height) return call.reject(height.error().message);
  auto value = call.arg<nlohmann::json>("rgba");
  if (!value) return call.reject(value.error().message);
  auto rgba = read_rgba(*value);
  if (!rgba) return call.reject(call.arg_error("rgba", rgba.error().message));
  if (auto sized = check_image_size(rgba->size(), *width, *height); !sized) {
    return call.reject(sized.error().message);
  }
  // Checked before the budget is touched, as an image with no table to live in must not leave a
  // charge behind.
  if (!call.hub()) return call.reject("image error: no resource table");
  if (!budget->take(rgba->size())) {
    return call.reject(fmt::format("image error: the images kept for pages would exceed {} bytes",
                                   budget->limit()));
  }
  auto image = std::make_shared<Image>(std::move(*rgba), *width, *height, budget);
  const auto table = call.hub()->resources.webview(call.site().webview_label);
  call.resolve(table->add(std::move(image)));
}

// The image named by "rid" in the caller's web view's table, then its window's, then the
// application's.
Result<std::shared_ptr<Image>> find_image(const bridge::Invocation& call) {
  auto rid = call.arg<bridge::ResourceId>("rid");
  if (!rid) return std::unexpected(rid.error());
  bridge::Hub* hub = call.hub();
  // Without a hub there are no tables to search, so the id is answered as an invalid resource.
  if (!hub) return fail(bridge::invalid_resource_text(*rid));
  for (const auto& table : {hub->resources.webview(call.site().webview_label),
                            hub->resources.window(call.site().window_label)}) {
    if (auto found = table->get<Image>(*rid)) return *found;
  }
  // The last table's result is returned as it is, so its error is the one the page sees when no
  // table has the image.
  return hub->resources.app().get<Image>(*rid);
}

}  // namespace

bool ImagePlugin::handle(bridge::Invocation& call) {
  const std::string& command = call.command();
  if (command == "new") {
    image_new(call, budget_);
  } else if (command == "rgba" || command == "size") {
    auto image = find_image(call);
    if (!image) {
      call.reject(image.error().message);
    } else if (command == "rgba") {
      // The pixels go out as raw bytes, not as the JSON array they came in as.
      call.answer(bridge::CallAnswer::ok_bytes((*image)->rgba()));
    } else {
      call.resolve(size_json(
          {static_cast<double>((*image)->width()), static_cast<double>((*image)->height())}));
    }
  } else if (command == "from_bytes" || command == "from_path") {
    // These names belong to the family, so they are rejected with a reason and still count as
    // handled.
    call.reject(std::string(kImageFilesUnavailable));
  } else {
    return false;
  }
  return true;
}

}  // namespace mirel::commands
