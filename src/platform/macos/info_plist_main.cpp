// Build-time tool: writes the bundle's Info.plist.
//   mirel-info-plist OUTPUT IDENTIFIER NAME EXECUTABLE VERSION MINIMUM_SYSTEM ICON_FILE LOCAL
// LOCAL is "local-networking" for App Transport Security's local networking exception, else "-".
#include <fstream>
#include <iostream>
#include <string_view>

#include "platform/macos_rules.hpp"

int main(int argc, char** argv) {
  if (argc != 9 ||
      (std::string_view(argv[8]) != "local-networking" && std::string_view(argv[8]) != "-")) {
    std::cerr << "usage: mirel-info-plist OUTPUT IDENTIFIER NAME EXECUTABLE VERSION MINIMUM ICON "
                 "local-networking|-\n";
    return 2;
  }
  mirel::platform::macos::BundleInfo info{
      .identifier = argv[2],
      .name = argv[3],
      .display_name = argv[3],
      .executable = argv[4],
      .version = argv[5],
      .minimum_system_version = argv[6],
      .icon_file = argv[7],
      .allow_local_networking = std::string_view(argv[8]) == "local-networking"};
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << mirel::platform::macos::info_plist(info);
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
