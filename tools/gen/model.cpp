/*
 * Gathers all the inputs of the generator into one Model. build_model checks the settings first
 * and then works on its own copy, in which the web origin is normalised; that copy fills both the
 * configuration document and the text assets. The configuration is parsed after filling, then come
 * the asset table, the icon and the grants resolved from catalogue and capabilities. The first
 * step that fails ends the run with its error, so a caller gets a complete Model or none.
 */
#include <fmt/format.h>

#include <algorithm>

#include "gen.hpp"
#include "net/url.hpp"
#include "permissions/resolve.hpp"

namespace mirel::gen {
namespace {

using nlohmann::json;

// Fills build settings into every text of a JSON document (keys are left as written).
Result<void> substitute_json(json& value, const std::map<std::string, std::string>& settings) {
  if (value.is_string()) {
    // Filling works on parsed strings, so a setting that holds a quote or backslash cannot break
    // the JSON syntax.
    auto text = substitute(value.get<std::string>(), settings);
    if (!text) return std::unexpected(text.error());
    value = std::move(*text);
  } else if (value.is_structured()) {
    // Iterating an object yields its values, which is why keys stay untouched. Numbers, booleans
    // and null match neither branch and pass through unchanged.
    for (auto& item : value) {
      // The first failure stops the walk and may leave the document half filled, so a caller has
      // to discard it on error.
      if (auto ok = substitute_json(item, settings); !ok) return ok;
    }
  }
  return {};
}

// Assets whose text may carry build settings; binary files are stored byte for byte.
bool is_text_asset(const fs::path& path) {
  static constexpr std::string_view kText[] = {".html", ".htm", ".js",  ".mjs", ".css",
                                               ".json", ".svg", ".txt", ".xml", ".webmanifest"};
  // The comparison is exact, so case matters: "a.html" is filled, while "a.HTML" is stored as it
  // is.
  const std::string ext = path.extension().string();
  return std::find(std::begin(kText), std::end(kText), ext) != std::end(kText);
}

// Returns pairs of served path and content for the regular files at any depth below the folder,
// sorted by path.
Result<std::vector<std::pair<std::string, std::string>>> read_assets(
    const fs::path& folder, const std::map<std::string, std::string>& settings) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return fail(fmt::format("{}: the assets folder does not exist", folder.string()));
  }
  std::vector<std::pair<std::string, std::string>> assets;
  // Errors while walking land in ec instead of being thrown. They end the loop early, so ec must
  // be tested again after it, or a partial listing would pass as complete.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // This test follows symbolic links, so a link to a file is stored with the content of its
    // target. Linked folders are not entered, which is the iterator's default.
    if (!it->is_regular_file()) continue;
    auto content = read_file(it->path());
    if (!content) return std::unexpected(content.error());
    if (is_text_asset(it->path())) {
      auto filled = substitute(*content, settings);
      if (!filled) return fail(fmt::format("{}: {}", it->path().string(), filled.error().message));
      content = std::move(*filled);
    }
    // With the folder "web", the file web/js/app.js gets the path "/js/app.js"; generic_string
    // gives forward slashes on every platform.
    assets.emplace_back("/" + it->path().lexically_relative(folder).generic_string(),
                        std::move(*content));
  }
  if (ec) return fail(fmt::format("{}: {}", folder.string(), ec.message()));
  // Directory order is unspecified; sorting makes the same folder give the table the same input on
  // each run.
  std::sort(assets.begin(), assets.end());
  return assets;
}

// A folder contributes the .json files directly in it, without descending; a path that is not a
// folder is taken whatever its extension.
Result<std::vector<permissions::Capability>> read_capabilities(const std::vector<fs::path>& paths) {
  std::vector<fs::path> files;
  for (const auto& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(path, ec)) {
        if (entry.path().extension() == ".json") found.push_back(entry.path());
      }
      // Sorted per folder: the order of the given paths is kept, and only the unspecified order
      // within a folder is fixed.
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back(path);
    }
  }
  std::vector<permissions::Capability> capabilities;
  for (const auto& file : files) {
    auto document = read_json(file);
    if (!document) return std::unexpected(document.error());
    auto capability = read_capability(*document);
    if (!capability) return fail(fmt::format("{}: {}", file.string(), capability.error().message));
    capabilities.push_back(std::move(*capability));
  }
  return capabilities;
}

}  // namespace

Result<Model> build_model(const Inputs& inputs) {
  // Has to come first: the parsed origin below is dereferenced without a test, so a bad one must
  // be turned away here.
  if (auto ok = check_settings(inputs.settings); !ok) return std::unexpected(ok.error());
  auto settings = inputs.settings;
  // The origin is written into page scripts: use its serialisation, which holds no quotes.
  settings["MIREL_WEB_ORIGIN"] = net::Url::parse(settings["MIREL_WEB_ORIGIN"])->origin();

  Model model;
  auto document = read_json(inputs.config);
  if (!document) return std::unexpected(document.error());
  // Runs before parse_config, so the parser sees filled values, and before the package section is
  // split off, so that section is filled too.
  if (auto ok = substitute_json(*document, settings); !ok) {
    return fail(fmt::format("{}: {}", inputs.config.string(), ok.error().message));
  }
  // The package section is kept beside the configuration, not in it.
  json package = json::object();
  if (document->is_object() && document->contains("package")) {
    package = (*document)["package"];
    // The copy above has to be taken before this erase. Afterwards neither parse_config nor the
    // stored config_document sees the section.
    document->erase("package");
  }
  auto config = config::parse_config(*document);
  if (!config) return fail(fmt::format("{}: {}", inputs.config.string(), config.error().message));
  // Window addresses are tried out now, so that a bad one fails generation with the label of its
  // window in the message.
  for (const auto& window : config->app.windows) {
    if (auto address = config::window_address(window.url); !address) {
      return fail(fmt::format("{}: window \"{}\": {}", inputs.config.string(), window.label,
                              address.error().message));
    }
  }
  // The document may be moved only now, after parse_config has read it.
  model.config_document = std::move(*document);
  model.config = std::move(*config);

  const auto text = [&](const char* key) -> Result<std::string> {
    // The contains test must precede package[key], which would insert a null for a missing key.
    if (!package.is_object() || !package.contains(key) || !package[key].is_string()) {
      return fail(fmt::format("{}: package.{}: expected a text", inputs.config.string(), key));
    }
    return package[key].get<std::string>();
  };
  auto authors = text("authors");
  auto description = text("description");
  auto name = text("name");
  // All three are read before this test; if several are missing, authors is reported before
  // description, and description before name.
  if (!authors || !description || !name) {
    return std::unexpected(!authors       ? authors.error()
                           : !description ? description.error()
                                          : name.error());
  }
  // Name and version come from the parsed configuration, the rest from the package section. config
  // was moved from above, so model.config is read.
  model.package = {.name = model.config.identity.product_name,
                   .version = model.config.identity.version,
                   .authors = *authors,
                   .description = *description,
                   .package_name = *name};

  // Uses the adjusted settings, so pages get the same normalised origin as the configuration.
  auto assets = read_assets(inputs.assets, settings);
  if (!assets) return std::unexpected(assets.error());
  auto table = assets::AssetTable::build(std::move(*assets), 11);
  if (!table) return std::unexpected(table.error());
  model.assets = std::move(*table);

  auto icon = read_icon(inputs.icon);
  if (!icon) return std::unexpected(icon.error());
  model.icon = *icon;

  auto catalogue = read_catalogue(inputs.permissions);
  if (!catalogue) return std::unexpected(catalogue.error());
  auto capabilities = read_capabilities(inputs.capabilities);
  if (!capabilities) return std::unexpected(capabilities.error());
  auto grants = permissions::resolve(std::move(*catalogue), *capabilities);
  if (!grants) return std::unexpected(grants.error());
  model.grants = std::move(*grants);
  return model;
}

}  // namespace mirel::gen
