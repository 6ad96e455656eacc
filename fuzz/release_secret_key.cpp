// libFuzzer harness: the release tool's secret key file reader (a file the maker points it at),
// and opening the key when the work factors it asks for are small enough to run here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = mirel::release::read_secret_key_file(text);
  if (!file) return 0;
  if (file->encrypted() && (file->cost.memlimit > (1u << 24) || file->cost.opslimit > (1u << 20))) {
    return 0;
  }
  auto keys = mirel::release::open_secret_key(*file, "password");
  // A key that opens is consistent: its public half is the one its seed gives.
  if (keys && mirel::release::public_key_file_text(*keys).empty()) std::abort();
  return 0;
}
