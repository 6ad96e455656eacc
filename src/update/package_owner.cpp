/*
 * Finds the dpkg package that installed an application folder by reading the `.list` files of a
 * directory one after another. Each file is loaded whole and searched for a line equal to the
 * folder or its executable. The first list that matches decides the package name, and no result is
 * kept between calls.
 */
#include "update/package_owner.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace mirel::update {
namespace {

// Whether `list` (a dpkg file list) has a line that is exactly `path`.
bool lists(std::string_view list, std::string_view path) {
  for (std::size_t at = list.find(path); at != std::string_view::npos;
       at = list.find(path, at + 1)) {
    // For `/opt/mirel`, the line `/opt/mirel/lib` fails the end test because a slash follows the
    // hit, so the search resumes one byte further on.
    const std::size_t end = at + path.size();
    const bool line_start = at == 0 || list[at - 1] == '\n';
    const bool line_end = end == list.size() || list[end] == '\n';
    if (line_start && line_end) return true;
  }
  return false;
}

}  // namespace

std::filesystem::path dpkg_info_dir() {
#ifdef MIREL_TEST_HOOKS
  if (const char* fixture = std::getenv("MIREL_TEST_DPKG_INFO_DIR")) return fixture;
#endif
  return kDpkgInfoDir;
}

std::optional<std::string> dpkg_owner(const std::filesystem::path& folder,
                                      const std::filesystem::path& info_dir) {
  const std::string folder_text = folder.lexically_normal().native();
  const std::string executable = (folder.lexically_normal() / "mirel").native();
  std::error_code error;
  std::filesystem::directory_iterator entries(info_dir, error);
  if (error) return std::nullopt;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().native();
    if (!name.ends_with(".list") || !entry.is_regular_file(error)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string list((std::istreambuf_iterator<char>(in)), {});
    if (lists(list, folder_text) || lists(list, executable)) {
      // `mirel:amd64.list` first loses its five-character suffix, then everything from the colon.
      // Without a colon, find returns npos and the whole name stays.
      const std::string package = name.substr(0, name.size() - 5);
      return package.substr(0, package.find(':'));  // without the architecture
    }
  }
  return std::nullopt;
}

}  // namespace mirel::update
