#include "links/shell_plugin.hpp"

#include <string>

namespace mirel::links {

Result<OpenScope> parse_open_scope(const nlohmann::json* settings) {
  const nlohmann::json* open = nullptr;
  if (settings && !settings->is_null()) {
    if (!settings->is_object()) {
      return fail(std::string("invalid type: ") + settings->type_name() +
                  ", expected the shell plug-in's settings object");
    }
    if (auto it = settings->find("open"); it != settings->end()) open = &*it;
  }
  std::string source;
  if (!open || open->is_null() || (open->is_boolean() && open->get<bool>())) {
    source = kDefaultOpenPattern;
  } else if (open->is_boolean()) {
    return OpenScope{};
  } else if (open->is_string()) {
    source = "^" + open->get<std::string>() + "$";
  } else {
    return fail(std::string("invalid type: ") + open->type_name() +
                ", expected a boolean or a string for key `open`");
  }
  auto regex = Regex::compile(source);
  if (!regex) return fail("invalid regex " + source + ": " + regex.error().message);
  return OpenScope{std::move(*regex)};
}

Result<void> ShellPlugin::initialize(const nlohmann::json* settings) {
  auto scope = parse_open_scope(settings);
  if (!scope) return std::unexpected(scope.error());
  scope_ = std::move(*scope);
  return {};
}

}  // namespace mirel::links
