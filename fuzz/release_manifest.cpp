// libFuzzer harness: updating an existing manifest file (whatever JSON lies at the path the maker
// names) with a fixed release. Whatever the existing file holds, the result must be a manifest
// the shell's reader accepts, or a refusal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "base/base64.hpp"
#include "base/json_text.hpp"
#include "keys.hpp"
#include "manifest_edit.hpp"
#include "sign.hpp"
#include "update/manifest.hpp"

namespace {

const mirel::release::ManifestRequest& request() {
  static const mirel::release::ManifestRequest r = [] {
    const auto keys = mirel::release::KeyPair::generate();
    mirel::update::minisign::Hash hash{};
    mirel::release::ManifestRequest out;
    out.version = "1.2.0";
    out.now_unix = 1714557600;
    out.platforms.push_back({"linux-x86_64", "https://dl.example.com/m.tar.gz",
                             mirel::base64::encode(mirel::release::signature_file_text(
                                 keys, hash, "timestamp:1", "fuzz"))});
    return out;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As the release tool reads it: depth bounded before parsing.
  auto existing = mirel::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!existing) return 0;
  auto updated = mirel::release::update_manifest(*existing, request());
  if (!updated) return 0;
  const std::string text = mirel::release::manifest_text(updated->manifest);
  if (!mirel::update::read_manifest(nlohmann::json::parse(text))) std::abort();
  return 0;
}
