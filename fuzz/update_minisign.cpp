// libFuzzer harness: minisign public-key and signature files and the strict base64 reader, as
// they come from the configuration and from the update server.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "update/minisign.hpp"

namespace {
// The development key (tests/keys/dev.pub), so that signatures reach the cryptography.
constexpr std::string_view kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOThENkFBMjFDMjcwRkI1OApSV1JZKzNEQ0lhcldt"
    "TDVZeUpkdnZBZGErT0x1RHhURkRJVzB4L3NCWVJ0VENLVzhrKzA3SWFqSwo=";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Strict base64: whatever decodes is the one canonical spelling of its bytes.
  if (auto bytes = mirel::base64::decode(text)) {
    if (mirel::base64::encode(*bytes) != text) std::abort();
  }

  using namespace mirel::update::minisign;
  (void)read_public_key_file(text);
  (void)read_signature_file(text);
  (void)decode_public_key(text);
  (void)decode_signature(text);

  // The input as a served signature file, over fixed data.
  const std::string encoded = mirel::base64::encode(text);
  const unsigned char archive[] = {'m', 'i', 'r', 'e', 'l'};
  if (verify(archive, encoded, kKey)) std::abort();  // nobody here holds the secret key
  return 0;
}
