// mirel-gen: writes the compiled-in build context. Usage:
//   mirel-gen --config app/mirel.json --permissions app/permissions/catalogue.json
//             --capabilities app/capabilities --assets shell --icon app/icons/32x32.png
//             --settings settings.json --out context_data.cpp
// Exits 1 with one line on standard error when an input is wrong; the output is written only on
// success and only when its content changes.
#include <cstdio>
#include <fstream>
#include <string_view>

#include "gen.hpp"

int main(int argc, char** argv) {
  using namespace mirel::gen;
  Inputs inputs;
  fs::path settings, out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "mirel-gen: %s needs a value\n", argv[i]);
      return 2;
    }
    const fs::path value = argv[++i];
    if (arg == "--config")
      inputs.config = value;
    else if (arg == "--permissions")
      inputs.permissions = value;
    else if (arg == "--capabilities")
      inputs.capabilities.push_back(value);
    else if (arg == "--assets")
      inputs.assets = value;
    else if (arg == "--icon")
      inputs.icon = value;
    else if (arg == "--settings")
      settings = value;
    else if (arg == "--out")
      out = value;
    else {
      std::fprintf(stderr, "mirel-gen: unknown option %s\n", argv[i - 1]);
      return 2;
    }
  }
  if (inputs.config.empty() || inputs.permissions.empty() || inputs.capabilities.empty() ||
      inputs.assets.empty() || inputs.icon.empty() || settings.empty() || out.empty()) {
    std::fprintf(stderr,
                 "mirel-gen: --config, --permissions, --capabilities, --assets, --icon, "
                 "--settings and --out are required\n");
    return 2;
  }
  auto values = read_settings(settings);
  if (!values) {
    std::fprintf(stderr, "mirel-gen: %s\n", values.error().message.c_str());
    return 1;
  }
  inputs.settings = std::move(*values);
  auto model = build_model(inputs);
  if (!model) {
    std::fprintf(stderr, "mirel-gen: %s\n", model.error().message.c_str());
    return 1;
  }
  auto emitted = emit_source(*model);
  if (!emitted) {
    std::fprintf(stderr, "mirel-gen: %s\n", emitted.error().message.c_str());
    return 1;
  }
  const std::string& source = *emitted;
  if (auto existing = read_file(out); existing && *existing == source) {
    return 0;  // unchanged: leave it alone so nothing downstream rebuilds
  }
  fs::create_directories(out.parent_path());
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << source;
  file.close();
  if (!file) {
    std::fprintf(stderr, "mirel-gen: cannot write %s\n", out.string().c_str());
    return 1;
  }
  return 0;
}
