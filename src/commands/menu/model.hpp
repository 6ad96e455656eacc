// The menu family's objects: menus, submenus and their items, kept for a page in its resource
// table and named by [rid, id, kind] entries. Items form a graph that is always a tree-like DAG:
// an item may sit in several menus (each shows it), but never inside itself, never deeper than
// kMaxDepth, and all of them together within one budget, so that no page can make the shell
// recurse without end or grow without bound.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bridge/channel.hpp"
#include "bridge/resources.hpp"
#include "platform/menu.hpp"
#include "platform/menu_tree.hpp"

namespace mirel::commands::menu {

enum class Kind { Menu, MenuItem, Predefined, Submenu, Check, Icon };

inline constexpr std::size_t kMaxDepth = 32;             // levels, the top menu counted
inline constexpr std::size_t kMaxShownEntries = 20'000;  // entries of one menu on screen
inline constexpr std::uint32_t kMaxIconSide = 256;       // pixels

std::string_view kind_name(Kind kind);
// Fails with the reader's reason: "unknown variant `X`, expected one of `Menu`, ...".
Result<Kind> parse_kind(std::string_view name);

// "menu error: {message}": every failure of a menu operation.
std::string menu_error(std::string_view message);

// How much all menu objects of the process may hold: their number (items, and places in menus)
// and the bytes of their texts and icons. Any thread.
class Budget {
 public:
  Budget(std::size_t max_units, std::size_t max_bytes)
      : max_units_(max_units), max_bytes_(max_bytes) {}
  static constexpr std::size_t kDefaultUnits = 200'000;
  static constexpr std::size_t kDefaultBytes = 64u << 20;

  // "menu error: ..." when the budget would be exceeded; nothing is taken then.
  Result<void> take(std::size_t units, std::size_t bytes);
  void give_back(std::size_t units, std::size_t bytes);
  std::size_t units() const { return units_.load(); }
  std::size_t bytes() const { return bytes_.load(); }

 private:
  const std::size_t max_units_;
  const std::size_t max_bytes_;
  std::atomic<std::size_t> units_{0};
  std::atomic<std::size_t> bytes_{0};
};

// One menu object. Main thread only, except the resource table's bookkeeping.
class Node final : public bridge::Resource {
 public:
  // A node of `kind` with empty fields, its cost taken from `budget`.
  static Result<std::shared_ptr<Node>> make(Kind kind, std::string id,
                                            std::shared_ptr<Budget> budget);
  ~Node() override;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // The page let go of this node's id; menus holding it keep showing it.
  void close() override { rid.reset(); }

  Kind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  const std::string& text() const { return text_; }
  const std::shared_ptr<const platform::MenuIcon>& icon() const { return icon_; }
  const std::vector<std::shared_ptr<Node>>& children() const { return children_; }
  const std::vector<Node*>& parents() const { return parents_; }
  bool has_children() const { return kind_ == Kind::Menu || kind_ == Kind::Submenu; }

  Result<void> set_text(std::string text);
  Result<void> set_icon(std::shared_ptr<const platform::MenuIcon> icon);

  bool enabled = true;
  bool checked = false;                                                   // Check
  std::optional<std::string> accelerator;                                 // as the page wrote it
  std::optional<platform::Shortcut> shortcut;                             // read from `accelerator`
  platform::MenuItemKind predefined = platform::MenuItemKind::Separator;  // Predefined
  std::optional<platform::AboutMetadata> about;                           // Predefined About
  bridge::ChannelRef channel;             // activation events; may be null
  std::optional<bridge::ResourceId> rid;  // while a table names it

  // Tree operations (Menu and Submenu). Each checks every item first and changes nothing when
  // one fails: "menu error: ..." for a Menu placed in a menu, an item placed inside itself or
  // its own descendant, nesting deeper than kMaxDepth, a position past the end, or the budget.
  Result<void> insert(std::size_t position, const std::vector<std::shared_ptr<Node>>& items);
  // Removes the first place `item` holds here; false when it holds none.
  bool remove(const Node* item);
  // The item at `position`, taken out; null past the end.
  std::shared_ptr<Node> remove_at(std::size_t position);
  // The first direct child with `id`, or null.
  std::shared_ptr<Node> find_child(std::string_view id) const;

 private:
  Node(Kind kind, std::string id, std::shared_ptr<Budget> budget)
      : kind_(kind), id_(std::move(id)), budget_(std::move(budget)) {}
  std::size_t bytes() const;
  Result<void> recharge(std::size_t text_bytes, std::size_t icon_bytes);

  const Kind kind_;
  const std::string id_;
  std::string text_;
  std::shared_ptr<const platform::MenuIcon> icon_;
  std::vector<std::shared_ptr<Node>> children_;
  std::vector<Node*> parents_;  // one per place this node holds in a menu
  std::shared_ptr<Budget> budget_;
  std::size_t charged_bytes_ = 0;
};

using NodeRef = std::shared_ptr<Node>;

// True when `target` is `from` or lies below it.
bool reaches(const Node& from, const Node* target);
// Levels from `node` down to its deepest leaf (1 for a leaf).
std::size_t height(const Node& node);
// Levels from `node` up to its highest menu (1 for a node no menu holds).
std::size_t level(const Node& node);
// How many entries showing `node`'s children takes, with shared items counted once per place;
// stops counting past `limit`.
std::size_t shown_size(const Node& node, std::size_t limit);

}  // namespace mirel::commands::menu
