// Reading what pages send to the menu family: item fields ("options" of `new`, objects inside
// "items"), entries ([rid, id, kind], or [rid, kind]) and positions.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "commands/menu/model.hpp"

namespace mirel::commands::menu {

// An entry's rid and kind; the id of a three-member entry is not needed to find the item.
struct EntryRef {
  bridge::ResourceId rid = 0;
  Kind kind = Kind::MenuItem;
};

// Reads an entry. Fails with the reason for an argument error.
Result<EntryRef> read_entry(const nlohmann::json& value);

// [rid, id, kind]
nlohmann::json entry_json(bridge::ResourceId rid, const Node& node);

// The pixels of an image resource the page made (plugin:image|new), by its resource id. Fails
// with the resource table's text when the id names no image of the caller.
using IconByRid =
    std::function<Result<std::shared_ptr<const platform::MenuIcon>>(bridge::ResourceId)>;

// What building items from fields needs. Failures of the page's input come back through
// `bad_arg` (the reason of an argument error); failures of the menu layer as "menu error: ...".
struct Builder {
  std::shared_ptr<Budget> budget;
  std::function<std::string()> next_id;  // an id for an item the page gave none
  std::function<std::string(std::string_view)> bad_arg;
  std::function<Result<NodeRef>(const EntryRef&)> find;  // an existing item by entry
  IconByRid image;                                       // an icon from an image's rid
  std::string app_name;                                  // for About, Hide and Quit
  bridge::ChannelRef channel;                            // given to every item made; may be null

  // A new node of `kind` from `fields` (an object, or null for none), its nested items included.
  Result<NodeRef> build(Kind kind, const nlohmann::json& fields, std::size_t depth = 1);
  // The items of an "items" array: existing items by entry, new ones from fields.
  Result<std::vector<NodeRef>> items(const nlohmann::json& list, std::size_t depth = 1);
};

// An icon from {"rgba": [bytes] or a text of bytes, "width": n, "height": n}, or from the rid of
// an image (when `by_rid` is given); null gives none.
Result<std::shared_ptr<const platform::MenuIcon>> read_icon(
    const nlohmann::json& value, const std::function<std::string(std::string_view)>& bad_arg,
    const IconByRid& by_rid = {});

}  // namespace mirel::commands::menu
