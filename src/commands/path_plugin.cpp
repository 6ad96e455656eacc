/*
 * Answers a page's path commands. handle claims a call by its name, run reads the arguments and
 * calls the text functions, and the outcome is sent back as a value or as the error's message.
 * Only two commands look at the machine: resolve, for the current directory, and
 * resolve_directory, for which machine_directories gathers the environment, home and program
 * folder afresh on each call.
 */
#include "commands/path_plugin.hpp"

#include <pwd.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "bridge/invocation.hpp"
#include "commands/core_scripts.hpp"

namespace mirel::commands {
namespace {

// user-dirs.dirs is a few lines; a larger file is not one.
constexpr std::uintmax_t kUserDirsLimit = 64 * 1024;

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing counts as unset, so an empty HOME still falls through to the user
  // database.
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload makes a missing file an ordinary empty result instead of an exception,
  // and the limit is checked before anything is read.
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kUserDirsLimit) return std::nullopt;
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using Answer = Result<nlohmann::json>;

Answer lift(Result<std::string> text) {
  if (!text) return std::unexpected(text.error());
  return nlohmann::json(std::move(*text));
}

Answer run(const bridge::Invocation& call, const std::string& identifier) {
  const std::string& command = call.command();
  if (command == "join" || command == "resolve") {
    auto paths = call.arg<std::vector<std::string>>("paths");
    if (!paths) return std::unexpected(paths.error());
    if (command == "join") return join_paths(*paths);
    std::string cwd;
    // Asking for the current directory can fail, for instance when it has been deleted; paths with
    // an absolute part resolve even then.
    if (path_needs_cwd(*paths)) {
      std::error_code error;
      cwd = std::filesystem::current_path(error).string();
      if (error) return fail("failed to read current dir: " + error.message());
    }
    return resolve_paths(*paths, cwd);
  }
  if (command == "resolve_directory") {
    auto code = call.arg<std::uint32_t>("directory");
    if (!code) return std::unexpected(code.error());
    auto path = call.optional_arg<std::string>("path");
    if (!path) return std::unexpected(path.error());
    auto base = base_directory(*code, machine_directories(identifier));
    if (!base) return std::unexpected(base.error());
    // Two layers: the check above catches a bad argument, this one an absent path. The base is
    // then returned as it is, without normalizing.
    if (!*path) return *base;
    // A leading '/' in the page's path does not replace the base: "/home/u" and "/x" give
    // "/home/u/x".
    return join_paths({*base, **path});
  }
  auto path = call.arg<std::string>("path");
  if (!path) return std::unexpected(path.error());
  if (command == "normalize") return normalize_path(*path);
  if (command == "is_absolute") return is_absolute_path(*path);
  if (command == "dirname") return lift(parent_path(*path));
  if (command == "extname") return lift(extension(*path));
  // Only "basename" is left here, because handle admits just the names in is_path_command. A name
  // added there needs its own branch above, or it is answered as a base name.
  auto ext = call.optional_arg<std::string>("ext");
  if (!ext) return std::unexpected(ext.error());
  return lift(base_name(*path, *ext));
}

bool is_path_command(std::string_view command) {
  for (std::string_view name : {"join", "normalize", "resolve", "resolve_directory", "dirname",
                                "extname", "basename", "is_absolute"}) {
    if (command == name) return true;
  }
  return false;
}

}  // namespace

DirectoryEnvironment machine_directories(std::string identifier) {
  DirectoryEnvironment out;
  out.rules = DirectoryRules::Xdg;
  out.env = env_value;
  out.identifier = std::move(identifier);
  out.home = env_value("HOME");
  if (!out.home) {
    // The user database, as the shell does for a login without $HOME.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with `found` null means the user has no entry, so both are tested. The entry's
    // strings live in `buffer`, hence the copy before it goes away.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
      out.home = std::string(found->pw_dir);
    }
  }
  std::filesystem::path config;
  // A relative value is ignored and ".config" under the home folder is used instead.
  if (auto set = env_value("XDG_CONFIG_HOME"); set && set->starts_with('/')) {
    config = *set;
  } else if (out.home) {
    config = std::filesystem::path(*out.home) / ".config";
  }
  if (!config.empty()) out.user_dirs = read_small_file(config / "user-dirs.dirs");
  std::error_code error;
#if defined(__APPLE__)
  // Inside an application bundle the program lies in Contents/MacOS and its resources in
  // Contents/Resources.
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);  // asks for the size
  std::string buffer(size, '\0');
  // The size counts the terminating NUL, so the path is read through c_str() below to leave it
  // out.
  if (_NSGetExecutablePath(buffer.data(), &size) == 0) {
    const auto exe = std::filesystem::weakly_canonical(buffer.c_str(), error);
    auto folder = exe.parent_path();
    // Both folder names must match; a program outside a bundle keeps its own folder as the
    // resource folder.
    if (!error && folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
      folder = folder.parent_path() / "Resources";
    }
    if (!error) out.resource_dir = folder.string();
  }
#else
  // This link names the running program's file, so its parent is the program's folder wherever it
  // was started from. If it cannot be read, resource_dir stays empty.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) out.resource_dir = exe.parent_path().string();
#endif
  return out;
}

std::optional<platform::UserScript> PathPlugin::page_script() const {
  return platform::UserScript{.source = std::string(js::path_plugin)};
}

bool PathPlugin::handle(bridge::Invocation& call) {
  // False leaves the call unanswered; once past this point it is either resolved or rejected
  // before true is returned.
  if (!is_path_command(call.command())) return false;
  auto answer = run(call, identifier_);
  if (answer) {
    call.resolve(*answer);
  } else {
    call.reject(answer.error().message);
  }
  return true;
}

}  // namespace mirel::commands
