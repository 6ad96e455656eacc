#include "commands/menu/plugin.hpp"

#include <fmt/format.h>

#include <array>

#include "bridge/hub.hpp"
#include "bridge/invocation.hpp"
#include "commands/image_plugin.hpp"
#include "commands/menu/accelerator.hpp"
#include "commands/menu/fields.hpp"
#include "window/menu.hpp"

namespace mirel::commands::menu {
namespace {

using nlohmann::json;

// The names handle() accepts. A new command needs a branch in run() or attribute() as well: a name
// listed only here would fall through attribute() and be answered with null. The array's size has
// to grow with the list.
constexpr std::array<std::string_view, 22> kCommands = {
    "new",
    "create_default",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "set_as_app_menu",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "is_checked",
    "set_checked",
    "set_icon",
};

// Carries the error of a failed step over into a JSON answer, whatever type the step would have
// given. Call it only on a result that holds an error.
template <class T>
Result<json> unexpected_of(const Result<T>& r) {
  return std::unexpected(r.error());
}

std::string too_many_shown() {
  return menu_error(fmt::format("a menu on screen may show at most {} entries", kMaxShownEntries));
}

}  // namespace

MenuPlugin::MenuPlugin(std::shared_ptr<Budget> budget) : budget_(std::move(budget)) {}

// The application is kept as a plain pointer until the Exiting event clears it, so it has to live
// at least that long.
void MenuPlugin::attach(platform::Application& app, std::string app_name,
                        platform::AboutMetadata about) {
  app_ = &app;
  app_name_ = std::move(app_name);
  about_ = std::move(about);
}

// Clearing the flag stops closures already handed out, in posted redraws and in the entries of
// rendered menus, since they test it before touching the plugin. Dropping the app menu and the
// window menus releases the nodes that only they kept alive.
void MenuPlugin::on_run_event(const bridge::RunEvent& event) {
  if (event.kind != bridge::RunEventKind::Exiting) return;
  *alive_ = false;
  app_ = nullptr;
  app_menu_.reset();
  window_menus_.clear();
}

// False means the command is not one of this family and the call is left untouched. True means it
// has been answered, also when the answer was a rejection.
bool MenuPlugin::handle(bridge::Invocation& call) {
  const std::string& command = call.command();
  if (std::find(kCommands.begin(), kCommands.end(), command) == kCommands.end()) return false;
  auto answer = run(command, call);
  if (answer) {
    call.resolve(*answer);
  } else {
    call.reject(answer.error().message);
  }
  return true;
}

MenuPlugin::Answer MenuPlugin::run(std::string_view command, bridge::Invocation& call) {
  if (command == "new") return new_item(call);
  if (command == "create_default") return create_default(call);
  if (command == "append" || command == "prepend" || command == "insert") {
    return insert_items(call, command);
  }
  if (command == "remove") return remove(call);
  if (command == "remove_at") return remove_at(call);
  if (command == "items") return items(call);
  if (command == "get") return get(call);
  if (command == "popup") return popup(call);
  if (command == "set_as_app_menu") return set_as_app_menu(call);
  if (command == "set_as_window_menu") return set_as_window_menu(call);
  if (command == "set_as_windows_menu_for_nsapp" || command == "set_as_help_menu_for_nsapp") {
    // Only macOS has an application-wide windows and help menu; elsewhere there is nothing to do.
    auto rid = call.arg<bridge::ResourceId>("rid");
    // The argument is still read, so a call without a usable rid is rejected, but no menu is
    // looked up by it.
    if (!rid) return unexpected_of(rid);
    return json(nullptr);
  }
  // What remains are the getters and setters of single fields, which share one lookup and one
  // redraw.
  return attribute(command, call);
}

// Nothing compares these with ids that pages chose, so two items of a menu may carry the same id;
// get() then answers with the first of them. Entries are not affected, as they are looked up by
// rid and kind.
std::string MenuPlugin::next_id() {
  return fmt::format("item-{}", ++ids_);
}

// An image the caller made with plugin:image|new, as an icon: looked up in the caller's web view's
// table, where the image family keeps them.
static Result<std::shared_ptr<const platform::MenuIcon>> image_icon(const bridge::Invocation& call,
                                                                    bridge::ResourceId rid) {
  bridge::Hub* hub = call.hub();
  if (!hub) return fail(bridge::invalid_resource_text(rid));
  // Unlike find(), this tries no window or application table.
  auto image = hub->resources.webview(call.site().webview_label)->get<commands::Image>(rid);
  if (!image) return std::unexpected(image.error());
  auto icon = std::make_shared<platform::MenuIcon>();
  icon->width = (*image)->width();
  icon->height = (*image)->height();
  icon->rgba = (*image)->rgba();
  return std::shared_ptr<const platform::MenuIcon>(std::move(icon));
}

// Searches the web view's table, then its window's, then the application's. A node of another kind
// under the same rid does not end the search, and if no table has a match the error is the same as
// for an unknown rid. A page naming a Check as a MenuItem therefore gets the invalid resource
// text.
Result<NodeRef> MenuPlugin::find(const bridge::Invocation& call, bridge::ResourceId rid,
                                 Kind kind) const {
  const std::string invalid = bridge::invalid_resource_text(rid);
  bridge::Hub* hub = call.hub();
  if (!hub) return fail(invalid);
  const auto& site = call.site();
  for (const auto& table :
       {hub->resources.webview(site.webview_label), hub->resources.window(site.window_label)}) {
    if (auto node = table->get<Node>(rid); node && (*node)->kind() == kind) return *node;
  }
  if (auto node = hub->resources.app().get<Node>(rid); node && (*node)->kind() == kind) {
    return *node;
  }
  return fail(invalid);
}

// With `kind` given, the call's own "kind" argument is not read: set_as_app_menu passes Menu, so a
// rid that names a Submenu fails in find(). Otherwise the page has to send both "rid" and "kind".
Result<NodeRef> MenuPlugin::target(bridge::Invocation& call, std::optional<Kind> kind) {
  auto rid = call.arg<bridge::ResourceId>("rid");
  if (!rid) return std::unexpected(rid.error());
  if (!kind) {
    auto name = call.arg<std::string>("kind");
    if (!name) return std::unexpected(name.error());
    auto parsed = parse_kind(*name);
    if (!parsed) return fail(call.arg_error("kind", parsed.error().message));
    kind = *parsed;
  }
  return find(call, *rid, *kind);
}

// A node whose rid the page had closed is registered anew first, so the entry names something the
// page can use again. Without a hub nothing can be registered, and a node without a rid is written
// with rid 0.
json MenuPlugin::entry(const bridge::Invocation& call, const NodeRef& node) {
  register_all(call, {node});
  return entry_json(node->rid.value_or(0), *node);
}

// Nodes that already have a rid keep it, so listing a menu twice does not name its items twice.
// Each node should appear once in `nodes`: the test for a rid runs over the whole list before any
// rid is set.
void MenuPlugin::register_all(const bridge::Invocation& call, const std::vector<NodeRef>& nodes) {
  bridge::Hub* hub = call.hub();
  if (!hub) return;
  auto table = hub->resources.webview(call.site().webview_label);
  std::vector<std::shared_ptr<bridge::Resource>> fresh;
  for (const auto& node : nodes) {
    if (!node->rid) fresh.push_back(node);
  }
  // The rids are matched to the nodes by index, so `fresh` must keep its order between this call
  // and the loop below.
  const std::vector<bridge::ResourceId> rids = table->add_all(fresh);
  for (std::size_t i = 0; i < fresh.size(); ++i) static_cast<Node&>(*fresh[i]).rid = rids[i];
}

MenuPlugin::Answer MenuPlugin::new_item(bridge::Invocation& call) {
  auto name = call.arg<std::string>("kind");
  if (!name) return unexpected_of(name);
  auto kind = parse_kind(*name);
  if (!kind) return fail(call.arg_error("kind", kind.error().message));
  // Read in place: a large menu's fields are not copied.
  auto options = call.optional_json_arg("options");
  if (!options) return unexpected_of(options);
  auto handler = call.optional_json_arg("handler");
  if (!handler) return unexpected_of(handler);
  bridge::ChannelRef channel;
  if (*handler) {
    auto read = call.channel_arg("handler");
    if (!read) return unexpected_of(read);
    channel = std::move(*read);
  }
  Builder builder{
      .budget = budget_,
      .next_id = [this] { return next_id(); },
      .bad_arg = [&call](std::string_view reason) { return call.arg_error("options", reason); },
      .find = [this, &call](const EntryRef& e) { return find(call, e.rid, e.kind); },
      .image = [&call](bridge::ResourceId rid) { return image_icon(call, rid); },
      .app_name = app_name_,
      .channel = std::move(channel)};
  static const json kNoFields;
  auto node = builder.build(*kind, *options ? **options : kNoFields);
  if (!node) return unexpected_of(node);
  // Only the new node is named to the page; the items made inside it belong to it and go with
  // it when the page closes it. They get ids of their own once the page asks for them (items,
  // get, remove_at).
  register_all(call, {*node});
  return json::array({*(*node)->rid, (*node)->id()});
}

MenuPlugin::Answer MenuPlugin::create_default(bridge::Invocation& call) {
  const platform::MenuBar bar = window::default_menu(app_name_, about_, window::kHostMenuPlatform);
  std::vector<NodeRef> made;
  auto menu = Node::make(Kind::Menu, next_id(), budget_);
  if (!menu) return unexpected_of(menu);
  made.push_back(*menu);
  for (const auto& submenu : bar.submenus) {
    auto sub = Node::make(Kind::Submenu, submenu.id.empty() ? next_id() : submenu.id, budget_);
    if (!sub) return unexpected_of(sub);
    made.push_back(*sub);
    (*sub)->enabled = submenu.enabled;
    if (auto set = (*sub)->set_text(submenu.title); !set) return unexpected_of(set);
    std::vector<NodeRef> children;
    for (const auto& item : submenu.items) {
      auto node = Node::make(Kind::Predefined, next_id(), budget_);
      if (!node) return unexpected_of(node);
      made.push_back(*node);
      (*node)->predefined = item.kind;
      (*node)->shortcut = item.shortcut;
      (*node)->about = item.about;
      if (auto set = (*node)->set_text(item.text); !set) return unexpected_of(set);
      children.push_back(*node);
    }
    if (auto inserted = (*sub)->insert(0, children); !inserted) return unexpected_of(inserted);
    if (auto inserted = (*menu)->insert((*menu)->children().size(), {*sub}); !inserted) {
      return unexpected_of(inserted);
    }
  }
  register_all(call, {*menu});
  return json::array({*(*menu)->rid, (*menu)->id()});
}

MenuPlugin::Answer MenuPlugin::insert_items(bridge::Invocation& call, std::string_view where) {
  auto node = target(call);
  if (!node) return unexpected_of(node);
  auto list = call.arg<json>("items");
  if (!list) return unexpected_of(list);
  // One entry or one object of fields may stand for a list of one.
  if (list->is_object() || (list->is_array() && !list->empty() && list->front().is_number())) {
    *list = json::array({std::move(*list)});
  }
  std::size_t position = 0;
  if (where == "append") {
    position = (*node)->children().size();
  } else if (where == "insert") {
    auto at = call.arg<std::size_t>("position");
    if (!at) return unexpected_of(at);
    position = *at;
  }
  Builder builder{
      .budget = budget_,
      .next_id = [this] { return next_id(); },
      .bad_arg = [&call](std::string_view reason) { return call.arg_error("items", reason); },
      .find = [this, &call](const EntryRef& e) { return find(call, e.rid, e.kind); },
      .image = [&call](bridge::ResourceId rid) { return image_icon(call, rid); },
      .app_name = app_name_,
      .channel = nullptr};
  auto items = builder.items(*list);
  if (!items) return unexpected_of(items);
  // Items made from fields here belong to the menu, as those of `new` do.
  if (auto inserted = (*node)->insert(position, *items); !inserted) return unexpected_of(inserted);
  changed();
  return json(nullptr);
}

MenuPlugin::Answer MenuPlugin::remove(bridge::Invocation& call) {
  auto node = target(call);
  if (!node) return unexpected_of(node);
  auto value = call.arg<json>("item");
  if (!value) return unexpected_of(value);
  auto ref = read_entry(*value);
  if (!ref) return fail(call.arg_error("item", ref.error().message));
  auto item = find(call, ref->rid, ref->kind);
  if (!item) return unexpected_of(item);
  // Checked here because Node::remove() would only report that the item was not found, and the
  // page would get null instead of an error.
  if (!(*node)->has_children()) {
    return fail(menu_error(fmt::format("a {} holds no items", kind_name((*node)->kind()))));
  }
  // An item that exists but holds no place in this menu is no error: the answer is null and
  // nothing is redrawn. An item placed here twice loses its first place only.
  if ((*node)->remove(item->get())) changed();
  return json(nullptr);
}

MenuPlugin::Answer MenuPlugin::remove_at(bridge::Invocation& call) {
  auto node = target(call);
  if (!node) return unexpected_of(node);
  auto position = call.arg<std::size_t>("position");
  if (!position) return unexpected_of(position);
  if (!(*node)->has_children()) {
    return fail(menu_error(fmt::format("a {} holds no items", kind_name((*node)->kind()))));
  }
  // The returned pointer keeps the item alive after it has left the menu, until entry() has named
  // it for the page. A position past the end gives null without a redraw.
  NodeRef removed = (*node)->remove_at(*position);
  if (!removed) return json(nullptr);
  changed();
  return entry(call, removed);
}

MenuPlugin::Answer MenuPlugin::items(bridge::Invocation& call) {
  auto node = target(call);
  if (!node) return unexpected_of(node);
  if (!(*node)->has_children()) {
    return fail(menu_error(fmt::format("a {} holds no items", kind_name((*node)->kind()))));
  }
  json out = json::array();
  // An item placed here twice is listed twice under one rid, since the first entry() registers it
  // and the second finds the rid set.
  for (const auto& child : (*node)->children()) out.push_back(entry(call, child));
  return out;
}

MenuPlugin::Answer MenuPlugin::get(bridge::Invocation& call) {
  auto node = target(call);
  if (!node) return unexpected_of(node);
  auto id = call.arg<std::string>("id");
  if (!id) return unexpected_of(id);
  if (!(*node)->has_children()) {
    return fail(menu_error(fmt::format("a {} holds no items", kind_name((*node)->kind()))));
  }
  // Looks at direct children only; an item inside a nested submenu has to be asked for through
  // that submenu.
  NodeRef child = (*node)->find_child(*id);
  if (!child) return json(nullptr);
  return entry(call, child);
}

MenuPlugin::Answer MenuPlugin::popup(bridge::Invocation& call) {
  auto node = target(call);
  if (!node) return unexpected_of(node);
  auto window = call.optional_arg<std::string>("window");
  if (!window) return unexpected_of(window);
  auto at_value = call.optional_arg<json>("at");
  if (!at_value) return unexpected_of(at_value);
  std::optional<platform::Position> at;
  if (at_value->has_value()) {
    const json& v = **at_value;
    // The tests run in this order because reading a missing key from a const JSON object is
    // undefined; contains() has to come before v["x"].
    if (!v.is_object() || !v.contains("x") || !v.contains("y") || !v["x"].is_number() ||
        !v["y"].is_number()) {
      return fail(call.arg_error("at", "expected a position {\"x\": number, \"y\": number}"));
    }
    at = platform::Position{v["x"].get<double>(), v["y"].get<double>()};
  }
  if (!(*node)->has_children()) {
    return fail(
        menu_error(fmt::format("a {} cannot be shown as a menu", kind_name((*node)->kind()))));
  }
  // shown_size() stops at one past the limit, so this comparison tells a menu of exactly 20,000
  // entries, which is allowed, from a larger one.
  if (shown_size(**node, kMaxShownEntries) > kMaxShownEntries) return fail(too_many_shown());
  if (!app_) return fail(menu_error("menus cannot be shown here"));
  const std::string label = window->value_or(call.site().window_label);
  if (!app_->find_window(label)) return fail(std::string(kWindowNotFound));
  if (auto shown = app_->popup_menu(label, render(**node), at); !shown) {
    return fail(menu_error(shown.error().message));
  }
  return json(nullptr);
}

// Gives nothing when there was no menu before or when the page has closed its rid. Testing the rid
// first matters, because entry() would otherwise register the closed menu again.
std::optional<json> MenuPlugin::previous_entry(const bridge::Invocation& call,
                                               const NodeRef& node) {
  if (!node || !node->rid) return std::nullopt;
  return entry(call, node);
}

MenuPlugin::Answer MenuPlugin::set_as_app_menu(bridge::Invocation& call) {
  auto node = target(call, Kind::Menu);
  if (!node) return unexpected_of(node);
  if (shown_size(**node, kMaxShownEntries) > kMaxShownEntries) return fail(too_many_shown());
  if (!app_) return fail(menu_error("menus cannot be shown here"));
  if (auto shown = app_->set_menu_tree(render(**node)); !shown) {
    return fail(menu_error(shown.error().message));
  }
  // Remembered only once the platform has taken the menu, so a failure leaves the earlier one in
  // place for later redraws. This reference also keeps the menu alive after the page closes its
  // rid.
  NodeRef previous = std::exchange(app_menu_, *node);
  return previous_entry(call, previous).value_or(json(nullptr));
}

MenuPlugin::Answer MenuPlugin::set_as_window_menu(bridge::Invocation& call) {
  auto node = target(call, Kind::Menu);
  if (!node) return unexpected_of(node);
  auto window = call.optional_arg<std::string>("window");
  if (!window) return unexpected_of(window);
  if (shown_size(**node, kMaxShownEntries) > kMaxShownEntries) return fail(too_many_shown());
  if (!app_) return fail(menu_error("menus cannot be shown here"));
  const std::string label = window->value_or(call.site().window_label);
  if (!app_->find_window(label)) return fail(std::string(kWindowNotFound));
  if (auto shown = app_->set_window_menu_tree(label, render(**node)); !shown) {
    return fail(menu_error(shown.error().message));
  }
  // For a window without a menu, operator[] adds an empty slot that is filled at once, and the
  // empty previous value is answered with null.
  NodeRef previous = std::exchange(window_menus_[label], *node);
  return previous_entry(call, previous).value_or(json(nullptr));
}

MenuPlugin::Answer MenuPlugin::attribute(std::string_view command, bridge::Invocation& call) {
  // These two look for a Check without reading "kind", so the rid of any other item fails as an
  // invalid resource. The getters below return directly; the setters run on to the redraw at the
  // end.
  const bool check_only = command == "is_checked" || command == "set_checked";
  auto found = check_only ? target(call, Kind::Check) : target(call);
  if (!found) return unexpected_of(found);
  Node& node = **found;
  const std::string_view kind = kind_name(node.kind());
  if (command == "is_checked") return json(node.checked);
  if (command == "set_checked") {
    auto checked = call.arg<bool>("checked");
    if (!checked) return unexpected_of(checked);
    node.checked = *checked;
  } else if (command == "text" || command == "set_text") {
    if (node.kind() == Kind::Menu) return fail(menu_error("a Menu has no text"));
    if (command == "text") return json(node.text());
    auto text = call.arg<std::string>("text");
    if (!text) return unexpected_of(text);
    if (auto set = node.set_text(std::move(*text)); !set) return unexpected_of(set);
  } else if (command == "is_enabled" || command == "set_enabled") {
    if (node.kind() == Kind::Menu) return fail(menu_error("a Menu cannot be enabled or disabled"));
    if (command == "is_enabled") return json(node.enabled);
    auto enabled = call.arg<bool>("enabled");
    if (!enabled) return unexpected_of(enabled);
    node.enabled = *enabled;
  } else if (command == "set_accelerator") {
    if (node.has_children()) return fail(menu_error(fmt::format("a {} has no accelerator", kind)));
    auto text = call.optional_arg<std::string>("accelerator");
    if (!text) return unexpected_of(text);
    if (!text->has_value()) {
      node.accelerator.reset();
      node.shortcut.reset();
    } else {
      // Parsed before anything is stored, so the text and the shortcut read from it change
      // together, and a bad accelerator leaves the old pair in force.
      auto shortcut = parse_accelerator(**text);
      if (!shortcut) {
        return fail(menu_error(
            fmt::format("invalid accelerator \"{}\": {}", **text, shortcut.error().message)));
      }
      node.accelerator = std::move(**text);
      node.shortcut = std::move(*shortcut);
    }
  } else if (command == "set_icon") {
    if (node.kind() != Kind::Icon) return fail(menu_error(fmt::format("a {} has no icon", kind)));
    auto value = call.optional_arg<json>("icon");
    if (!value) return unexpected_of(value);
    // A missing or null icon reads as none, which removes the present one and returns its bytes to
    // the budget.
    auto icon = read_icon(
        value->value_or(json(nullptr)),
        [&call](std::string_view reason) { return call.arg_error("icon", reason); },
        [&call](bridge::ResourceId rid) { return image_icon(call, rid); });
    if (!icon) return unexpected_of(icon);
    if (auto set = node.set_icon(std::move(*icon)); !set) return unexpected_of(set);
  }
  changed();
  return json(nullptr);
}

// Asks for a redraw of the menus in place, and does nothing when none is set. While one is pending
// further calls add nothing, so ten set_text calls before the posted task runs cost one redraw
// that shows all ten. A menu open as a popup is not redrawn, as only the app menu and the window
// menus are remembered.
void MenuPlugin::changed() {
  if (!app_ || show_pending_ || (!app_menu_ && window_menus_.empty())) return;
  show_pending_ = true;
  app_->post([this, alive = std::weak_ptr<bool>(alive_)] {
    auto still = alive.lock();
    if (!still || !*still) return;
    // Cleared before drawing, so a change made while show_all() runs posts another redraw instead
    // of being lost.
    show_pending_ = false;
    show_all();
  });
}

void MenuPlugin::show_all() {
  if (!app_) return;
  if (app_menu_) (void)app_->set_menu_tree(render(*app_menu_));
  for (auto it = window_menus_.begin(); it != window_menus_.end();) {
    // A window that no longer takes its menu is forgotten, which also releases the menu; erase()
    // returns the next element, so the loop goes on from there. A failure of the app menu above is
    // ignored.
    if (app_->set_window_menu_tree(it->first, render(*it->second))) {
      ++it;
    } else {
      it = window_menus_.erase(it);  // the window is gone
    }
  }
}

// Runs when the user picks an entry. The entry holds its item weakly, so an item gone since the
// menu was drawn does nothing. A Check is switched before the event is sent, so a page that asks
// is_checked in reply sees the new state. The event is the item's id as a JSON string, such as
// "item-7" with its quotes.
void MenuPlugin::activated(const std::weak_ptr<Node>& item) {
  NodeRef node = item.lock();
  if (!node) return;
  if (node->kind() == Kind::Check) {
    node->checked = !node->checked;  // as the check box on screen already shows
    changed();
  }
  if (node->channel) (void)node->channel->send_json(json(node->id()).dump());
}

namespace {

// Copies the graph into a plain tree, so an item placed in several menus gets an entry for each
// place. `room` is shared by the whole recursion and bounds the tree even if a menu has grown
// since shown_size() passed it. With room for 3, a submenu of 5 items takes one, its first two
// items take the rest, and everything after them is left out.
void add_entries(const Node& menu, std::vector<platform::MenuEntry>& out, std::size_t& room,
                 const std::function<std::function<void()>(const NodeRef&)>& callback) {
  using Type = platform::MenuEntry::Type;
  out.reserve(out.size() + std::min(menu.children().size(), room));
  for (const auto& child : menu.children()) {
    if (room == 0) return;
    --room;
    platform::MenuEntry entry;
    entry.text = child->text();
    entry.enabled = child->enabled;
    entry.shortcut = child->shortcut;
    switch (child->kind()) {
      case Kind::Menu:  // never a child
      case Kind::MenuItem:
        entry.type = Type::Item;
        break;
      case Kind::Check:
        entry.type = Type::Check;
        entry.checked = child->checked;
        break;
      case Kind::Icon:
        entry.type = Type::Icon;
        entry.icon = child->icon();
        break;
      case Kind::Predefined:
        entry.type = Type::Predefined;
        entry.predefined = platform::MenuItem{.kind = child->predefined,
                                              .text = child->text(),
                                              .shortcut = child->shortcut,
                                              .about = child->about};
        break;
      case Kind::Submenu:
        entry.type = Type::Submenu;
        add_entries(*child, entry.children, room, callback);
        break;
    }
    // Predefined items and submenus get no callback, so choosing them sends the page no event.
    if (entry.type == Type::Item || entry.type == Type::Check || entry.type == Type::Icon) {
      entry.on_activate = callback(child);
    }
    out.push_back(std::move(entry));
  }
}

}  // namespace

// The callbacks hold the item weakly, so a menu on screen does not keep its nodes alive, and they
// test the alive flag before using `this`, since the platform may keep them longer than the plugin
// lives.
platform::MenuTree MenuPlugin::render(const Node& menu) {
  platform::MenuTree tree;
  std::size_t room = kMaxShownEntries;
  add_entries(menu, tree.entries, room, [this](const NodeRef& node) -> std::function<void()> {
    return [this, item = std::weak_ptr<Node>(node), alive = std::weak_ptr<bool>(alive_)] {
      auto still = alive.lock();
      if (still && *still) activated(item);
    };
  });
  return tree;
}

}  // namespace mirel::commands::menu
