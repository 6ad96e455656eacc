#pragma once

// What tools/gen compiles in from app/ and shell/. Defined in the generated source of this build;
// only build_context.cpp and tests use it.

#include <string_view>

#include "assets/assets.hpp"
#include "config/build_context.hpp"
#include "permissions/grant_table.hpp"

namespace mirel::config::generated {

// The configuration document, already validated and with the build settings filled in.
extern const std::string_view kConfigDocument;

extern const IconRgba kDefaultIcon;

PackageInfo package_info();

// Static data; lives for the whole process.
const assets::AssetTable& asset_table();

// The resolved permission set with its catalogue.
permissions::GrantTable grant_table();

}  // namespace mirel::config::generated
