/*
 * Computes path results from text alone, without touching the disk. normalize_path is the core of
 * joining and resolving, which first build one raw string and then pass it through there. The
 * functions for a parent, name or extension do not normalize: they trim the end of the path and
 * cut at its last '/', so a ".." in the middle stays as written. user_dir stands apart and picks
 * one folder setting out of a text the caller has already read.
 */
#include "commands/path.hpp"

#include <fmt/format.h>

namespace mirel::commands {
namespace {

// Keeps empty parts, so "/a/" gives "", "a" and "", and "" gives one empty part. The views point
// into the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Without trailing separators and trailing "." components ("a/b/./" is "a/b"); the root stays.
std::string_view trim_end(std::string_view path) {
  // One cut can expose the next: "a/./" loses its '/', then the "/.", and only then is "a"
  // returned.
  for (;;) {
    if (path.size() > 1 && path.ends_with('/')) {
      path.remove_suffix(1);
    } else if (path.size() > 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      return path;
    }
  }
}

}  // namespace

std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.starts_with('/');
  const bool trailing = path.ends_with('/');
  std::vector<std::string_view> stack;
  for (std::string_view part : split(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the component before it unless that is a kept "..": in "a/../../b" the
      // first one pops "a", the second stays, and the result is "../b". In an absolute path with
      // nothing left to pop it is dropped, so "/../a" is "/a".
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!absolute) {
        stack.push_back(part);
      }
      continue;
    }
    stack.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i > 0) out += '/';
    out += stack[i];
  }
  if (out.empty()) out = ".";
  // Comes after the "." fallback, so "a/../" gives "./". The root already ends in '/' and must not
  // get a second one.
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join_paths(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    // An absolute later part does not start over as it does in resolve_paths: "a" and "/b" become
    // "a//b", then "a/b".
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize_path(joined);
}

bool path_needs_cwd(const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    // One absolute part is enough, since resolve_paths then never reads `cwd`.
    if (part.starts_with('/')) return false;
  }
  return true;
}

std::string resolve_paths(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // Walks backwards and prepends: for "/a", "/c", "d" it holds "d", then "/c/d", and stops before
  // "/a".
  for (auto part = parts.rbegin(); part != parts.rend() && !absolute; ++part) {
    if (part->empty()) continue;
    resolved = resolved.empty() ? *part : *part + "/" + resolved;
    absolute = part->starts_with('/');
  }
  if (!absolute) resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
  std::string out = normalize_path(resolved);
  // normalize_path keeps a trailing '/', so it is removed here.
  if (out.size() > 1 && out.ends_with('/')) out.pop_back();
  return out;
}

Result<std::string> parent_path(std::string_view path) {
  path = trim_end(path);
  if (path.empty() || path == "/" || path == ".") return fail(std::string(kNoParent));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.ends_with('/')) parent.remove_suffix(1);
  return parent.empty() ? std::string("/") : std::string(parent);
}

Result<std::string> file_name(std::string_view path) {
  path = trim_end(path);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return fail(std::string(kNoBasename));
  return std::string(name);
}

Result<std::string> extension(std::string_view path) {
  auto name = file_name(path);
  if (!name) return fail(std::string(kNoExtension));
  const std::size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return fail(std::string(kNoExtension));
  // A final dot gives an empty extension rather than a failure: "a." yields "".
  return name->substr(dot + 1);
}

Result<std::string> base_name(std::string_view path, const std::optional<std::string>& ext) {
  auto name = file_name(path);
  if (!name) return name;
  if (ext && !ext->empty() && name->size() > ext->size() && name->ends_with(*ext)) {
    name->resize(name->size() - ext->size());
  }
  return name;
}

bool is_absolute_path(std::string_view path) {
  return path.starts_with('/');
}

std::optional<std::string> user_dir(std::string_view text, std::string_view name,
                                    std::string_view home) {
  // The opening quote is part of the key, so an unquoted value or a space around '=' does not
  // match.
  const std::string key = fmt::format("XDG_{}_DIR=\"", name);
  std::optional<std::string> found;
  for (std::string_view line : [&] {
         std::vector<std::string_view> lines;
         std::size_t start = 0;
         while (start < text.size()) {
           const std::size_t end = std::min(text.find('\n', start), text.size());
           lines.push_back(text.substr(start, end - start));
           start = end + 1;
         }
         return lines;
       }()) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(key)) continue;
    line.remove_prefix(key.size());
    // The value is double-quoted; a backslash takes the next character as it is.
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    // Skipping a malformed line leaves a value found earlier in place.
    if (!closed) continue;
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      if (home.empty()) continue;
      // 5 is the length of "$HOME"; the rest keeps its leading '/'.
      value = std::string(home) + value.substr(5);
    } else if (!value.starts_with('/')) {
      continue;
    }
    while (value.size() > 1 && value.ends_with('/')) value.pop_back();
    found = std::move(value);  // the last assignment wins, as in the shell
  }
  return found;
}

}  // namespace mirel::commands
