#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "assets/assets.hpp"
#include "base/error.hpp"
#include "config/config.hpp"
#include "permissions/grant_table.hpp"

namespace mirel::config {

struct PackageInfo {
  std::string name;          // "Mirel"
  std::string version;       // "0.1.0"
  std::string authors;       // a build setting
  std::string description;   // a build setting
  std::string package_name;  // "mirel-desktop"
  friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

inline constexpr std::size_t kIconSide = 32;
using IconRgba = std::array<std::uint8_t, kIconSide * kIconSide * 4>;  // 4,096 bytes, row major

// The one record compiled into the program, made once at start and then owned by the
// application. `assets` points at static data that lives for the whole process.
struct BuildContext {
  Config config;
  const assets::AssetTable* assets = nullptr;
  assets::AssetPolicy asset_policy;  // from config.app.security
  const IconRgba* default_icon = nullptr;
  PackageInfo package;
  permissions::GrantTable grants;
};

// Builds the context from the compiled-in data and validates every window address (a malformed
// address fails here, naming the window). Reads nothing from disk. Any thread; start-up calls it
// on a dedicated thread with an 8 MiB stack.
Result<BuildContext> make_build_context();

// The asset policy a configuration asks for.
assets::AssetPolicy asset_policy(const SecurityConfig& security);

}  // namespace mirel::config
