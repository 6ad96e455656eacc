// libFuzzer harness: the update manifest as a server sends it, along the whole path of a check:
// the body reader (depth bound, JSON), the manifest reader, the version and date readers, the
// endpoint template, the pending update the check stores (copied, as the download copies it)
// and the UpdateInfo text the page receives; and the version and date readers on raw text.
// Never crashes, never accepts a manifest without a version or an answer that is not JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/rfc3339.hpp"
#include "base/semver.hpp"
#include "update/check.hpp"
#include "update/commands.hpp"
#include "update/manifest.hpp"

namespace {

const mirel::update::CheckContext& context() {
  static const mirel::update::CheckContext c = [] {
    mirel::update::CheckContext out;
    out.current_version = "0.0.1";
    out.install_location = std::filesystem::path("/opt/mirel");
    return out;
  }();
  return c;
}

}  // namespace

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

  auto json = mirel::update::read_manifest_text(text);
  if (!json) return 0;
  auto manifest = mirel::update::read_manifest(*json);
  if (!manifest) return 0;
  if (!manifest->platforms && (!manifest->url || !manifest->signature)) std::abort();
  (void)mirel::update::fill_endpoint_template("https://u.example/{{current_version}}?t={{target}}",
                                              manifest->version.to_string(), "linux", "x86_64",
                                              "app");
  for (const bool downgrades : {false, true}) {
    mirel::update::CheckOptions options;
    options.allow_downgrades = downgrades;
    auto offered = mirel::update::offered_update(context(), options, *manifest, *json);
    if (!offered || !*offered) continue;
    const mirel::update::PendingUpdate copy = **offered;  // the download works on a copy
    auto info = mirel::update::update_info_json(1, copy);
    if (!info) continue;  // a date the answer cannot write
    // What the page receives is JSON, and carries the manifest back whole.
    auto answer = nlohmann::json::parse(*info, nullptr, /*allow_exceptions=*/false);
    if (answer.is_discarded() || answer["rawJson"] != *json) std::abort();
  }
  return 0;
}
