// The path family's text rules over a page's paths, and the user-dirs.dirs reader: never a crash,
// and the results keep their promises (normalizing twice changes nothing, a resolved path is
// absolute and normal, a user directory is absolute).
#include <cstdint>

#include "commands/path.hpp"
#include "input.hpp"

using namespace mirel;
using namespace mirel::commands;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  const std::string first(fuzz::next_line(rest));
  const std::string second(fuzz::next_line(rest));

  const std::string normal = normalize_path(first);
  MIREL_FUZZ_CHECK(normalize_path(normal) == normal);
  const std::string resolved = resolve_paths({first, second}, "/cwd");
  MIREL_FUZZ_CHECK(resolved.starts_with('/') && normalize_path(resolved) == resolved);
  MIREL_FUZZ_CHECK(is_absolute_path(join_paths({"/", first})));
  if (auto parent = parent_path(first)) MIREL_FUZZ_CHECK(parent->size() < first.size());
  if (auto name = file_name(first)) MIREL_FUZZ_CHECK(name->find('/') == std::string::npos);
  if (auto ext = extension(first)) MIREL_FUZZ_CHECK(ext->find('.') == std::string::npos);
  if (auto base = base_name(first, second)) MIREL_FUZZ_CHECK(!base->empty());

  for (const char* name : {"DESKTOP", "DOCUMENTS", "MUSIC"}) {
    if (auto dir = user_dir(fuzz::as_text(data, size), name, "/home/u")) {
      MIREL_FUZZ_CHECK(dir->starts_with('/'));
    }
  }
  return 0;
}
