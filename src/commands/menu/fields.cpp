#include "commands/menu/fields.hpp"

#include <fmt/format.h>

#include <limits>

#include "commands/menu/accelerator.hpp"
#include "window/menu.hpp"

namespace mirel::commands::menu {
namespace {

using nlohmann::json;
using platform::MenuItemKind;

// "invalid type: string \"x\", expected a boolean"-style reasons, as the JSON reader words them.
std::string type_reason(std::string_view field, const json& value, std::string_view expected) {
  // Names the value's JSON type, not the value: 1 given for `enabled` reads "invalid type: number
  // for `enabled`, expected a boolean".
  return fmt::format("invalid type: {} for `{}`, expected {}", value.type_name(), field, expected);
}

// A whole number from 0 up, however the JSON reader stored it.
std::optional<std::uint64_t> whole(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Reached by signed values only; a negative number or a fraction such as 2.0 gives nothing.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// The member `name` of `fields`, or null when absent (null counts as absent).
const json* member(const json& fields, std::string_view name) {
  // Fields that are not an object, such as the null that build accepts for "no options", simply
  // have no members.
  if (!fields.is_object()) return nullptr;
  auto it = fields.find(name);
  if (it == fields.end() || it->is_null()) return nullptr;
  return &*it;
}

// Matched exactly, including case. Some names share a kind: "Maximize" and "Zoom" are the same
// item, as are "Fullscreen" and "ToggleFullScreen".
constexpr std::pair<std::string_view, MenuItemKind> kPredefined[] = {
    {"Separator", MenuItemKind::Separator},
    {"Copy", MenuItemKind::Copy},
    {"Cut", MenuItemKind::Cut},
    {"Paste", MenuItemKind::Paste},
    {"SelectAll", MenuItemKind::SelectAll},
    {"Undo", MenuItemKind::Undo},
    {"Redo", MenuItemKind::Redo},
    {"Minimize", MenuItemKind::Minimize},
    {"Maximize", MenuItemKind::Zoom},
    {"Zoom", MenuItemKind::Zoom},
    {"Fullscreen", MenuItemKind::ToggleFullScreen},
    {"ToggleFullScreen", MenuItemKind::ToggleFullScreen},
    {"Hide", MenuItemKind::Hide},
    {"HideOthers", MenuItemKind::HideOthers},
    {"ShowAll", MenuItemKind::ShowAll},
    {"BringAllToFront", MenuItemKind::BringAllToFront},
    {"CloseWindow", MenuItemKind::CloseWindow},
    {"Quit", MenuItemKind::Quit},
    {"Services", MenuItemKind::Services},
    {"About", MenuItemKind::About},
};

// Three outcomes: an error for a value of the wrong type, an empty optional for an absent one, and
// otherwise the text. An empty text counts as given, so it is not replaced by a default later.
Result<std::optional<std::string>> optional_text(const json& fields, std::string_view name,
                                                 const Builder& b) {
  const json* value = member(fields, name);
  if (!value) return std::optional<std::string>{};
  if (!value->is_string()) return fail(b.bad_arg(type_reason(name, *value, "a string")));
  return std::optional<std::string>(value->get<std::string>());
}

Result<platform::AboutMetadata> read_about(const json& value, const Builder& b) {
  platform::AboutMetadata about;
  // Null asks for the About item without details, so it yields metadata with nothing read into it.
  if (value.is_null()) return about;
  if (!value.is_object()) return fail(b.bad_arg(type_reason("About", value, "an object")));
  // Pairs each JSON name with the member it fills, so one loop reads them all; another text field
  // needs just a line here.
  const std::pair<std::string_view, std::optional<std::string>*> fields[] = {
      {"name", &about.name},
      {"version", &about.version},
      {"shortVersion", &about.short_version},
      {"copyright", &about.copyright},
      {"credits", &about.credits},
  };
  for (const auto& [name, slot] : fields) {
    auto text = optional_text(value, name, b);
    if (!text) return std::unexpected(text.error());
    *slot = std::move(*text);
  }
  return about;
}

// "item" of a predefined item: a kind's name, or {"About": metadata or null}.
Result<std::pair<MenuItemKind, std::optional<platform::AboutMetadata>>> read_predefined(
    const json* value, const Builder& b) {
  if (!value) return fail(b.bad_arg("a predefined item needs `item`, the kind of item"));
  // Only an object whose single member is "About" is taken; any other object falls through to the
  // type error below.
  if (value->is_object() && value->size() == 1 && value->contains("About")) {
    auto about = read_about(value->at("About"), b);
    if (!about) return std::unexpected(about.error());
    return std::pair{MenuItemKind::About, std::optional(std::move(*about))};
  }
  if (!value->is_string()) {
    return fail(b.bad_arg(type_reason("item", *value, "a predefined item's name")));
  }
  const std::string name = value->get<std::string>();
  for (const auto& [n, kind] : kPredefined) {
    if (n == name) {
      std::optional<platform::AboutMetadata> about;
      // A plain "About" gets empty metadata, the same result as {"About": null}, so that the item
      // has metadata in either form.
      if (kind == MenuItemKind::About) about.emplace();
      return std::pair{kind, about};
    }
  }
  return fail(b.bad_arg(fmt::format("unknown predefined item `{}`", name)));
}

// The kind of an item given by its fields inside "items".
Result<Kind> kind_of_fields(const json& fields, const Builder& b) {
  // An explicit kind wins over what the other fields suggest.
  if (const json* kind = member(fields, "kind")) {
    if (!kind->is_string()) return fail(b.bad_arg(type_reason("kind", *kind, "a kind's name")));
    auto parsed = parse_kind(kind->get<std::string>());
    if (!parsed) return fail(b.bad_arg(parsed.error().message));
    return *parsed;
  }
  // Without a kind the first telling field decides, and the order matters: an object with both
  // "items" and "checked" is a submenu. Presence counts, not the value, so "checked": false still
  // makes a check item.
  if (member(fields, "item")) return Kind::Predefined;
  if (member(fields, "items")) return Kind::Submenu;
  if (member(fields, "checked")) return Kind::Check;
  if (member(fields, "icon")) return Kind::Icon;
  return Kind::MenuItem;
}

}  // namespace

// Reads a reference to an item. The kind is the last element in both shapes, so front and back
// serve either one, and the id in the middle of the long shape is not looked at. Errors come back
// without the argument's name, which items adds.
Result<EntryRef> read_entry(const json& value) {
  const char* shape = "an entry is [rid, id, kind] or [rid, kind]";
  if (!value.is_array() || value.size() < 2 || value.size() > 3) return fail(shape);
  const json& rid = value.front();
  const json& kind = value.back();
  const auto rid_value = whole(rid);
  // The range is checked on the 64-bit number, before the cast to a resource id; 4294967296 is
  // refused here, not cut down to another id.
  if (!rid_value || *rid_value > UINT32_MAX) {
    return fail(fmt::format("{}; its rid must be a number from 0 to 4294967295", shape));
  }
  if (!kind.is_string()) return fail(fmt::format("{}; its kind must be a text", shape));
  auto parsed = parse_kind(kind.get<std::string>());
  if (!parsed) return std::unexpected(parsed.error());
  return EntryRef{static_cast<bridge::ResourceId>(*rid_value), *parsed};
}

// Writes the three-part shape, which read_entry accepts.
json entry_json(bridge::ResourceId rid, const Node& node) {
  return json::array({rid, node.id(), kind_name(node.kind())});
}

// Reads an icon given either as the resource id of an image or as an object with width, height and
// rgba. Null succeeds with a null pointer, meaning no icon.
Result<std::shared_ptr<const platform::MenuIcon>> read_icon(
    const json& value, const std::function<std::string(std::string_view)>& bad_arg,
    const IconByRid& by_rid) {
  if (value.is_null()) return nullptr;
  // A number counts as an id only when the caller supplies a lookup; without one it ends in the
  // type error for a missing object.
  if (value.is_number() && by_rid) {
    const auto rid = whole(value);
    if (!rid || *rid > std::numeric_limits<bridge::ResourceId>::max()) {
      return fail(bad_arg("the icon's rid must be a whole number from 0 to 4294967295"));
    }
    auto image = by_rid(static_cast<bridge::ResourceId>(*rid));
    if (!image) return std::unexpected(image.error());
    // An image found by id was not made under the icon limit, so its sides are checked here as
    // well.
    if ((*image)->width > kMaxIconSide || (*image)->height > kMaxIconSide) {
      return fail(
          bad_arg(fmt::format("the icon's image is {}x{}; icons are at most {}x{}", (*image)->width,
                              (*image)->height, kMaxIconSide, kMaxIconSide)));
    }
    return image;
  }
  if (!value.is_object()) return fail(bad_arg(type_reason("icon", value, "an object")));
  // Reads one side; absent, zero, fractional and too large values share one error. The lower bound
  // of 1 means an icon has at least one pixel.
  auto side = [&](std::string_view name) -> Result<std::uint32_t> {
    const json* n = member(value, name);
    const auto side_value = n ? whole(*n) : std::nullopt;
    if (!side_value || *side_value < 1 || *side_value > kMaxIconSide) {
      return fail(bad_arg(
          fmt::format("the icon's `{}` must be a whole number from 1 to {}", name, kMaxIconSide)));
    }
    return static_cast<std::uint32_t>(*side_value);
  };
  auto width = side("width");
  if (!width) return std::unexpected(width.error());
  auto height = side("height");
  if (!height) return std::unexpected(height.error());
  auto icon = std::make_shared<platform::MenuIcon>();
  icon->width = *width;
  icon->height = *height;
  // Widening the first factor makes the whole product std::size_t arithmetic, not 32-bit. A 16x16
  // icon needs 1024 bytes.
  const std::size_t expected = std::size_t{*width} * *height * 4;
  const json* rgba = member(value, "rgba");
  if (rgba && rgba->is_string()) {
    icon->rgba = rgba->get<std::string>();
  } else if (rgba && rgba->is_array()) {
    // An array of the wrong length is refused before memory is reserved or its elements are
    // walked.
    if (rgba->size() != expected) {
      return fail(bad_arg(fmt::format("the icon's `rgba` has {} bytes, {}x{} pixels need {}",
                                      rgba->size(), *width, *height, expected)));
    }
    icon->rgba.reserve(expected);
    for (const json& byte : *rgba) {
      const auto b = whole(byte);
      if (!b || *b > 255) return fail(bad_arg("the icon's `rgba` must hold numbers from 0 to 255"));
      icon->rgba.push_back(static_cast<char>(*b));
    }
  } else {
    return fail(bad_arg("the icon needs `rgba`, its pixels as an array of bytes"));
  }
  // This is the length check for pixels given as a string; the array branch has already made its
  // own.
  if (icon->rgba.size() != expected) {
    return fail(bad_arg(fmt::format("the icon's `rgba` has {} bytes, {}x{} pixels need {}",
                                    icon->rgba.size(), *width, *height, expected)));
  }
  return std::shared_ptr<const platform::MenuIcon>(std::move(icon));
}

Result<NodeRef> Builder::build(Kind kind, const json& fields, std::size_t depth) {
  if (!fields.is_null() && !fields.is_object()) {
    return fail(bad_arg(type_reason("options", fields, "an object of item fields")));
  }
  if (depth > kMaxDepth) {
    return fail(menu_error(fmt::format("menus may be nested at most {} levels deep", kMaxDepth)));
  }
  auto id = optional_text(fields, "id", *this);
  if (!id) return std::unexpected(id.error());
  // An id is drawn only for an item that brings none of its own.
  std::string own_id = id->has_value() ? std::move(**id) : next_id ? next_id() : std::string();
  auto node = Node::make(kind, std::move(own_id), budget);
  if (!node) return std::unexpected(node.error());
  NodeRef item = std::move(*node);
  item->channel = channel;

  auto text = optional_text(fields, "text", *this);
  if (!text) return std::unexpected(text.error());
  if (const json* enabled = member(fields, "enabled")) {
    if (!enabled->is_boolean()) return fail(bad_arg(type_reason("enabled", *enabled, "a boolean")));
    item->enabled = enabled->get<bool>();
  }
  if (kind == Kind::Predefined) {
    auto predefined = read_predefined(member(fields, "item"), *this);
    if (!predefined) return std::unexpected(predefined.error());
    item->predefined = predefined->first;
    item->about = std::move(predefined->second);
    if (!text->has_value()) *text = window::default_item_text(item->predefined, app_name);
    item->shortcut = window::default_shortcut(item->predefined, window::kHostMenuPlatform);
  }
  if (text->has_value()) {
    if (auto set = item->set_text(std::move(**text)); !set) return std::unexpected(set.error());
  }
  if (kind != Kind::Menu && kind != Kind::Submenu) {
    auto accelerator = optional_text(fields, "accelerator", *this);
    if (!accelerator) return std::unexpected(accelerator.error());
    if (accelerator->has_value()) {
      auto shortcut = parse_accelerator(**accelerator);
      if (!shortcut) {
        return fail(menu_error(fmt::format("invalid accelerator \"{}\": {}", **accelerator,
                                           shortcut.error().message)));
      }
      item->accelerator = std::move(*accelerator);
      item->shortcut = std::move(*shortcut);
    }
  }
  if (kind == Kind::Check) {
    if (const json* checked = member(fields, "checked")) {
      if (!checked->is_boolean()) {
        return fail(bad_arg(type_reason("checked", *checked, "a boolean")));
      }
      item->checked = checked->get<bool>();
    }
  }
  if (kind == Kind::Icon) {
    if (const json* value = member(fields, "icon")) {
      auto icon = read_icon(*value, bad_arg, image);
      if (!icon) return std::unexpected(icon.error());
      if (auto set = item->set_icon(std::move(*icon)); !set) return std::unexpected(set.error());
    }
  }
  if (item->has_children()) {
    if (const json* list = member(fields, "items")) {
      auto children = items(*list, depth + 1);
      if (!children) return std::unexpected(children.error());
      if (auto inserted = item->insert(0, *children); !inserted) {
        return std::unexpected(inserted.error());
      }
    }
  }
  return item;
}

// Reads a child list in order; one bad element fails the whole list. Its objects are built at the
// depth given, so the caller has to add the level.
Result<std::vector<NodeRef>> Builder::items(const json& list, std::size_t depth) {
  if (!list.is_array()) return fail(bad_arg(type_reason("items", list, "an array")));
  std::vector<NodeRef> out;
  // Caps the memory reserved up front, not the list: one with 10000 elements still works and grows
  // the vector as it goes.
  out.reserve(std::min<std::size_t>(list.size(), 4096));
  for (const json& value : list) {
    // An array refers to an item by id and kind, so it is looked up and build is not called;
    // nothing is added to made here.
    if (value.is_array()) {
      auto entry = read_entry(value);
      if (!entry) return fail(bad_arg(entry.error().message));
      auto found = find(*entry);
      if (!found) return std::unexpected(found.error());
      out.push_back(std::move(*found));
      continue;
    }
    if (!value.is_object()) {
      return fail(bad_arg(type_reason("items", value, "an entry or an object of item fields")));
    }
    // The kind has to be settled first because build reads different fields for each kind.
    auto kind = kind_of_fields(value, *this);
    if (!kind) return std::unexpected(kind.error());
    auto made_item = build(*kind, value, depth);
    if (!made_item) return std::unexpected(made_item.error());
    out.push_back(std::move(*made_item));
  }
  return out;
}

}  // namespace mirel::commands::menu
