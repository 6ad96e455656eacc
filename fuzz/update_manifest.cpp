// libFuzzer harness: the update manifest as a server sends it (JSON, then the manifest reader,
// the version and date readers and the endpoint template), and the version and date readers on
// raw text. Never crashes, never accepts a manifest without a version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/rfc3339.hpp"
#include "base/semver.hpp"
#include "update/check.hpp"
#include "update/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto v = mirel::Version::parse(text)) {
    // A version reads back as written, and ranks equal to itself.
    auto again = mirel::Version::parse(v->to_string());
    if (!again || *again != *v || (*again <=> *v) != 0) std::abort();
  }
  if (auto d = mirel::DateTime::parse_rfc3339(text)) {
    auto written = mirel::format_rfc3339(*d);
    if (!written) std::abort();  // every parsed date fits the written form
    auto back = mirel::DateTime::parse_rfc3339(*written);
    if (!back || back->nanosecond != d->nanosecond || back->offset_seconds != d->offset_seconds) {
      std::abort();
    }
  }

  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  auto manifest = mirel::update::read_manifest(json);
  if (!manifest) return 0;
  if (!manifest->platforms && (!manifest->url || !manifest->signature)) std::abort();
  (void)mirel::update::fill_endpoint_template("https://u.example/{{current_version}}?t={{target}}",
                                              manifest->version.to_string(), "linux", "x86_64",
                                              "app");
  (void)json.dump();  // the raw manifest is written back to the page
  return 0;
}
