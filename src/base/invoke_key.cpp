#include "base/invoke_key.hpp"

#include <array>
#include <cstddef>

#include "base/entropy.hpp"
#include "base/z85.hpp"

namespace mirel {

Result<std::string> make_invoke_key() {
  std::array<std::byte, 16> bytes{};
  // 16 bytes is far below getentropy's limit, so fill_random makes exactly one request.
  if (auto ok = fill_random(bytes); !ok) return std::unexpected(ok.error());
  auto text = z85::encode(bytes);
  if (!text) return fail("invoke key: Z85 encoding failed");
  return std::move(*text);
}

}  // namespace mirel
