// The image command family: RGBA images kept in the calling web view's resource table.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bridge/plugin.hpp"
#include "bridge/resources.hpp"

namespace mirel::commands {

// from_bytes and from_path.
inline constexpr std::string_view kImageFilesUnavailable =
    "reading image files is not available in this build";

// The pixels of every live image count against one budget, so that a page cannot make the shell
// hold more than this however many images it makes and leaves open.
inline constexpr std::uint64_t kImageBudgetBytes = 512ull * 1024 * 1024;

class ImageBudget {
 public:
  explicit ImageBudget(std::uint64_t limit = kImageBudgetBytes) : limit_(limit) {}
  bool take(std::uint64_t bytes);  // any thread; false when the budget would be exceeded
  void give_back(std::uint64_t bytes);
  std::uint64_t in_use() const { return used_.load(); }
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

class Image final : public bridge::Resource {
 public:
  Image(std::string rgba, std::uint32_t width, std::uint32_t height,
        std::shared_ptr<ImageBudget> budget);
  ~Image() override;
  const std::string& rgba() const { return rgba_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  std::string rgba_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::shared_ptr<ImageBudget> budget_;
};

// The RGBA bytes of `value`: an array of integers from 0 to 255. Fails with the reason.
Result<std::string> read_rgba(const nlohmann::json& value);
// Checks that `bytes` bytes are exactly width × height × 4 pixels' worth (no overflow).
Result<void> check_image_size(std::uint64_t bytes, std::uint32_t width, std::uint32_t height);

class ImagePlugin final : public bridge::Plugin {
 public:
  explicit ImagePlugin(std::shared_ptr<ImageBudget> budget = std::make_shared<ImageBudget>())
      : budget_(std::move(budget)) {}
  std::string_view name() const override { return "image"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  bool handle(bridge::Invocation& call) override;  // any thread

 private:
  std::shared_ptr<ImageBudget> budget_;
};

}  // namespace mirel::commands
