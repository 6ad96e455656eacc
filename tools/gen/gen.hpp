// The build-time generator: reads the build's inputs (app/ configuration, permission data and
// capability files, the built-in assets, the icon) and the build settings, checks them, and
// writes the C++ source of the compiled-in build context. Runs on the build machine only.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "base/error.hpp"
#include "config/build_context.hpp"
#include "config/config.hpp"
#include "permissions/grant_table.hpp"

namespace mirel::gen {

namespace fs = std::filesystem;

struct Inputs {
  fs::path config;                              // app/mirel.json
  fs::path permissions;                         // app/permissions/catalogue.json
  std::vector<fs::path> capabilities;           // files, or folders whose *.json files are read
  fs::path assets;                              // folder of the built-in assets
  fs::path icon;                                // 32x32 PNG
  std::map<std::string, std::string> settings;  // "MIREL_WEB_ORIGIN" -> value
};

struct Model {
  nlohmann::json config_document;  // settings filled in, "package" section removed
  config::Config config;
  config::PackageInfo package;
  assets::AssetTable assets;
  config::IconRgba icon{};
  permissions::GrantTable grants;
};

// Replaces every "${MIREL_NAME}" in `text` with its setting; an unknown MIREL_ name is an error.
// Other "${...}" (template literals in scripts) are left alone.
Result<std::string> substitute(std::string_view text,
                               const std::map<std::string, std::string>& settings);

// Checks the settings' forms: the web origin is an http(s) origin, the addresses parse, the
// public key is the base64 of a two-line minisign public key.
Result<void> check_settings(const std::map<std::string, std::string>& settings);

Result<std::map<std::string, std::string>> read_settings(const fs::path& file);
Result<permissions::PermissionCatalogue> read_catalogue(const fs::path& index);
Result<permissions::Capability> read_capability(const nlohmann::json& document);
Result<config::IconRgba> read_icon(const fs::path& png);

// Every input read, checked and resolved.
Result<Model> build_model(const Inputs& inputs);

// The C++ source defining config/generated.hpp for `model`.
Result<std::string> emit_source(const Model& model);

// Whole files; errors name the file.
Result<std::string> read_file(const fs::path& path);
Result<nlohmann::json> read_json(const fs::path& path);

}  // namespace mirel::gen
