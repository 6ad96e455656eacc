// The path family's text operations (POSIX paths, '/' separated) and the base-directory table of
// resolve_directory. Pure functions: the environment is handed in, so tests pin every rule.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mirel::commands {

// The failure texts of the family.
inline constexpr std::string_view kNoParent = "path does not have a parent";
inline constexpr std::string_view kNoExtension = "path does not have an extension";
inline constexpr std::string_view kNoBasename = "path does not have a basename";
inline constexpr std::string_view kUnknownPath = "unknown path";

// "." and ".." resolved without looking at the disk; a leading ".." of a relative path stays,
// ".." above the root is the root; a trailing '/' stays. "" gives ".".
std::string normalize_path(std::string_view path);
// The non-empty parts joined with '/', then normalized; nothing to join gives ".".
std::string join_paths(const std::vector<std::string>& parts);
// From the last part back to the first absolute one, then against `cwd` when none is absolute;
// normalized, without a trailing '/' (except the root).
std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd);
bool path_needs_cwd(const std::vector<std::string>& parts);

// The last component's parent; "" for a single relative component. Fails for "" and "/".
Result<std::string> parent_path(std::string_view path);
// The last component; fails when there is none ("", "/", a path ending in "..").
Result<std::string> file_name(std::string_view path);
// The text after the last '.' of the last component; fails when it has no '.', or only a
// leading one (".bashrc").
Result<std::string> extension(std::string_view path);
// file_name, with `ext` cut from its end when it ends with it and is longer than it.
Result<std::string> base_name(std::string_view path, const std::optional<std::string>& ext);
bool is_absolute_path(std::string_view path);

// Base-directory codes a page passes to resolve_directory.
enum class BaseDirectory : std::uint16_t {
  Audio = 1,
  Cache = 2,
  Config = 3,
  Data = 4,
  LocalData = 5,
  Document = 6,
  Download = 7,
  Picture = 8,
  Public = 9,
  Video = 10,
  Resource = 11,
  Temp = 12,
  AppConfig = 13,
  AppData = 14,
  AppLocalData = 15,
  AppCache = 16,
  AppLog = 17,
  Desktop = 18,
  Executable = 19,
  Font = 20,
  Home = 21,
  Runtime = 22,
  Template = 23,
  State = 24,
  AppState = 25,
};

enum class DirectoryRules { Xdg, MacOs };

// What the table reads from the machine.
struct DirectoryEnvironment {
  DirectoryRules rules = DirectoryRules::Xdg;
  std::function<std::optional<std::string>(const char*)> env;  // a variable, when set
  std::optional<std::string> home;          // $HOME, else the user database's entry
  std::optional<std::string> user_dirs;     // text of $XDG_CONFIG_HOME/user-dirs.dirs
  std::optional<std::string> resource_dir;  // the executable's folder
  std::string identifier;                   // the application's own folders are named by it
};

// The folder for `code`, or "unknown path" when the machine has none (an unknown code as well).
Result<std::string> base_directory(std::uint32_t code, const DirectoryEnvironment& environment);

// The value of XDG_{name}_DIR in a user-dirs.dirs text ("$HOME/…" or an absolute path); none
// when the line is absent or malformed.
std::optional<std::string> user_dir(std::string_view text, std::string_view name,
                                    std::string_view home);

}  // namespace mirel::commands
