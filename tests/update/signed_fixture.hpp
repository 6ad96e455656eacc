// Signed update payloads for the installation tests: minisign signatures made with the minisign
// tool (the development key of tests/keys, or a throw-away key of another maker), and the marker
// text an update's bundle carries.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/base64.hpp"

namespace mirel::update::testing {

// The marker of a bundle of `identifier` at `version`.
inline std::string marker_for(const std::string& version,
                              const std::string& identifier = MIREL_IDENTIFIER) {
  return "identifier=" + identifier + "\nversion=" + version + "\n";
}

// The minisign tool's signature (base64 of the .sig file, as a manifest carries it) of `bytes`.
// `foreign`: with a key of another maker, made for the occasion.
inline std::string minisign_signature(const std::string& bytes, bool foreign = false) {
  static int counter = 0;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("mirel-sig-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "a", std::ios::binary) << bytes;
  std::string key = std::string(MIREL_TEST_KEYS_DIR) + "/dev.key";
  const std::string quiet = " </dev/null >/dev/null 2>&1";
  if (foreign) {
    key = (dir / "other.key").native();
    if (std::system(
            ("minisign -G -W -p " + (dir / "other.pub").native() + " -s " + key + quiet).c_str()) !=
        0) {
      return "";
    }
  }
  const std::string command = "minisign -S -s " + key + " -m " + (dir / "a").native() + " -x " +
                              (dir / "a.sig").native() + quiet;
  std::string signature;
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(dir / "a.sig", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    signature = base64::encode(s.str());
  }
  std::filesystem::remove_all(dir);
  return signature;
}

}  // namespace mirel::update::testing
