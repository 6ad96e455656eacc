// resolve_directory's table: XDG base and user directories on Linux, the usual folders under the
// home folder on macOS.
#include "commands/path.hpp"

namespace mirel::commands {
namespace {

using Dir = BaseDirectory;

// Lets through only paths that start at the root; a missing, empty or relative one counts as not
// set. Trailing slashes go, so that callers can join with "/": "/home/a//" becomes "/home/a",
// while "/" alone stays.
std::optional<std::string> absolute(std::optional<std::string> path) {
  if (!path || !path->starts_with('/')) return std::nullopt;
  while (path->size() > 1 && path->ends_with('/')) path->pop_back();
  return path;
}

// Holds one lookup's view of the environment. It keeps a reference, not a copy, so the environment
// must outlive it; base_directory makes one for each call and drops it.
class Table {
 public:
  explicit Table(const DirectoryEnvironment& environment) : e_(environment) {
    home_ = absolute(e_.home);
  }

  std::optional<std::string> find(Dir dir) const {
    return e_.rules == DirectoryRules::MacOs ? mac(dir) : xdg(dir);
  }

 private:
  // A variable with a relative value reads as unset, so xdg_var then takes its fallback.
  std::optional<std::string> env(const char* name) const {
    return e_.env ? absolute(e_.env(name)) : std::nullopt;
  }
  // Without a usable home nothing can be placed under it. A home of "/" gets its own branch so
  // that "Desktop" gives "/Desktop" and not "//Desktop".
  std::optional<std::string> under_home(std::string_view rest) const {
    if (!home_) return std::nullopt;
    return *home_ == "/" ? "/" + std::string(rest) : *home_ + "/" + std::string(rest);
  }
  std::optional<std::string> xdg_var(const char* name, std::string_view fallback) const {
    if (auto set = env(name)) return set;
    return under_home(fallback);
  }
  // These folders come from the user directories text alone; without that text there is no answer,
  // not a guess under the home folder.
  std::optional<std::string> user(std::string_view name) const {
    if (!e_.user_dirs) return std::nullopt;
    return user_dir(*e_.user_dirs, name, home_ ? *home_ : "");
  }
  // Shared by both rule sets; it finds a path even when no environment is given.
  std::optional<std::string> temp() const {
    if (auto set = env("TMPDIR")) return set;
    return "/tmp";
  }
  // Passes a missing base on as missing, so the callers need no check. An empty identifier also
  // fails, since the result would otherwise name the shared base itself.
  std::optional<std::string> app(std::optional<std::string> base) const {
    if (!base || e_.identifier.empty()) return std::nullopt;
    return *base + "/" + e_.identifier;
  }

  // The App cases call this function again for their base, so an XDG variable that moves the base
  // moves them too: with XDG_CONFIG_HOME=/cfg and the identifier "demo", AppConfig is "/cfg/demo".
  std::optional<std::string> xdg(Dir dir) const {
    switch (dir) {
      case Dir::Audio:
        return user("MUSIC");
      case Dir::Cache:
        return xdg_var("XDG_CACHE_HOME", ".cache");
      case Dir::Config:
        return xdg_var("XDG_CONFIG_HOME", ".config");
      case Dir::Data:
      case Dir::LocalData:
        return xdg_var("XDG_DATA_HOME", ".local/share");
      case Dir::Document:
        return user("DOCUMENTS");
      case Dir::Download:
        return user("DOWNLOAD");
      case Dir::Picture:
        return user("PICTURES");
      case Dir::Public:
        return user("PUBLICSHARE");
      case Dir::Video:
        return user("VIDEOS");
      case Dir::Resource:
        return absolute(e_.resource_dir);
      case Dir::Temp:
        return temp();
      case Dir::AppConfig:
        return app(xdg(Dir::Config));
      case Dir::AppData:
        return app(xdg(Dir::Data));
      case Dir::AppLocalData:
        return app(xdg(Dir::LocalData));
      case Dir::AppCache:
        return app(xdg(Dir::Cache));
      // Logs sit inside the application's data folder, for example
      // "/home/a/.local/share/demo/logs".
      case Dir::AppLog: {
        auto data = app(xdg(Dir::Data));
        return data ? std::optional(*data + "/logs") : std::nullopt;
      }
      case Dir::Desktop: {
        // The one user directory with a customary place when the file does not name it.
        if (auto named = user("DESKTOP")) return named;
        return under_home("Desktop");
      }
      case Dir::Executable:
        return xdg_var("XDG_BIN_HOME", ".local/bin");
      case Dir::Font: {
        auto data = xdg(Dir::Data);
        return data ? std::optional(*data + "/fonts") : std::nullopt;
      }
      case Dir::Home:
        return home_;
      case Dir::Runtime:
        // No fallback: when the variable is unset the lookup fails.
        return env("XDG_RUNTIME_DIR");
      case Dir::Template:
        return user("TEMPLATES");
      case Dir::State:
        return xdg_var("XDG_STATE_HOME", ".local/state");
      case Dir::AppState:
        return app(xdg(Dir::State));
    }
    // Reached only by a value that matches no case, since each case returns.
    return std::nullopt;
  }

  // Apart from TMPDIR, no environment variable and no user directories text is read here; the
  // folders hang off the home folder or the given resource directory.
  std::optional<std::string> mac(Dir dir) const {
    switch (dir) {
      case Dir::Audio:
        return under_home("Music");
      case Dir::Cache:
        return under_home("Library/Caches");
      case Dir::Config:
      case Dir::Data:
      case Dir::LocalData:
        return under_home("Library/Application Support");
      case Dir::Document:
        return under_home("Documents");
      case Dir::Download:
        return under_home("Downloads");
      case Dir::Picture:
        return under_home("Pictures");
      case Dir::Public:
        return under_home("Public");
      case Dir::Video:
        return under_home("Movies");
      case Dir::Resource:
        return absolute(e_.resource_dir);
      case Dir::Temp:
        return temp();
      case Dir::AppConfig:
        return app(mac(Dir::Config));
      case Dir::AppData:
        return app(mac(Dir::Data));
      case Dir::AppLocalData:
        return app(mac(Dir::LocalData));
      case Dir::AppCache:
        return app(mac(Dir::Cache));
      // Unlike the XDG table, logs are kept outside the application's data folder:
      // "Library/Logs/demo" under the home.
      case Dir::AppLog:
        return app(under_home("Library/Logs"));
      case Dir::Desktop:
        return under_home("Desktop");
      case Dir::Font:
        return under_home("Library/Fonts");
      case Dir::Home:
        return home_;
      // These have no folder under the macOS rules, so base_directory reports them as an unknown
      // path.
      case Dir::Executable:
      case Dir::Runtime:
      case Dir::Template:
      case Dir::State:
      case Dir::AppState:
        return std::nullopt;
    }
    return std::nullopt;
  }

  const DirectoryEnvironment& e_;
  std::optional<std::string> home_;
};

}  // namespace

// The code is checked before the cast, which relies on Audio and AppState being the lowest and
// highest values of the enum; a directory added past either end is refused until the bounds move.
// A code out of range and a directory that cannot be found fail with the same text.
Result<std::string> base_directory(std::uint32_t code, const DirectoryEnvironment& environment) {
  if (code < static_cast<std::uint32_t>(Dir::Audio) ||
      code > static_cast<std::uint32_t>(Dir::AppState)) {
    return fail(std::string(kUnknownPath));
  }
  auto found = Table(environment).find(static_cast<Dir>(code));
  if (!found) return fail(std::string(kUnknownPath));
  return *found;
}

}  // namespace mirel::commands
