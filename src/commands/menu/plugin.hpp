// The `menu` plug-in: pages build menus, submenus and items as resources, hear their activation
// on a channel, and show them as the application's or a window's menu bar or as a context menu.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "bridge/plugin.hpp"
#include "commands/menu/model.hpp"
#include "platform/application.hpp"

namespace mirel::bridge {
class Invocation;
}

namespace mirel::commands::menu {

// "window not found": a window label that names no window.
inline constexpr std::string_view kWindowNotFound = "window not found";

class MenuPlugin final : public bridge::Plugin {
 public:
  explicit MenuPlugin(std::shared_ptr<Budget> budget =
                          std::make_shared<Budget>(Budget::kDefaultUnits, Budget::kDefaultBytes));

  std::string_view name() const override { return "menu"; }
  Result<void> initialize(const nlohmann::json*) override { return {}; }
  void on_run_event(const bridge::RunEvent& event) override;
  bool handle(bridge::Invocation& call) override;  // main thread

  // The application whose menus pages change, and the name and About metadata of the default
  // menu. main thread, before the loop runs; without it menus are made but never shown.
  void attach(platform::Application& app, std::string app_name, platform::AboutMetadata about);

  const Budget& budget() const { return *budget_; }

  // What a node shows on screen: its items as the backend's value tree, with their activation
  // callbacks. At most kMaxShownEntries entries. main thread
  platform::MenuTree render(const Node& menu);

 private:
  using Answer = Result<nlohmann::json>;
  Answer run(std::string_view command, bridge::Invocation& call);
  Answer new_item(bridge::Invocation& call);
  Answer create_default(bridge::Invocation& call);
  Answer insert_items(bridge::Invocation& call, std::string_view where);
  Answer remove(bridge::Invocation& call);
  Answer remove_at(bridge::Invocation& call);
  Answer items(bridge::Invocation& call);
  Answer get(bridge::Invocation& call);
  Answer popup(bridge::Invocation& call);
  Answer set_as_app_menu(bridge::Invocation& call);
  Answer set_as_window_menu(bridge::Invocation& call);
  Answer attribute(std::string_view command, bridge::Invocation& call);

  // The node the call's "rid" (and "kind", when `kind` is not given) names.
  Result<NodeRef> target(bridge::Invocation& call, std::optional<Kind> kind = std::nullopt);
  Result<NodeRef> find(const bridge::Invocation& call, bridge::ResourceId rid, Kind kind) const;
  // The node's entry, giving it a fresh id in the caller's table when the page closed its id.
  nlohmann::json entry(const bridge::Invocation& call, const NodeRef& node);
  void register_all(const bridge::Invocation& call, const std::vector<NodeRef>& nodes);
  std::string next_id();
  // Shows every menu on screen again, once per turn of the loop, after a change.
  void changed();
  void show_all();
  void activated(const std::weak_ptr<Node>& item);
  std::optional<nlohmann::json> previous_entry(const bridge::Invocation& call, const NodeRef& node);

  std::shared_ptr<Budget> budget_;
  platform::Application* app_ = nullptr;
  std::string app_name_;
  platform::AboutMetadata about_;
  std::uint64_t ids_ = 0;
  NodeRef app_menu_;  // null: the built-in application menu
  std::map<std::string, NodeRef, std::less<>> window_menus_;
  bool show_pending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirel::commands::menu
