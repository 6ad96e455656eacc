/*
 * Keeps the graph of menu nodes consistent and within its budget. Parents own their children
 * through shared pointers while children hold raw back pointers, one per place, so insert(),
 * remove_at() and the destructor change both sides together. Nodes, places, texts and icons are
 * paid for from a shared Budget before they are stored and paid back when they go. The walks up
 * and down the graph keep a memo or a set of visited nodes, because one node can be reached by
 * many paths.
 */
#include "commands/menu/model.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace mirel::commands::menu {
namespace {

// What one node costs beyond its texts: the object, its table entry and its bookkeeping.
constexpr std::size_t kNodeBytes = 256;
// Taken per place by insert() and paid back by remove_at() or the destructor; all three must use
// the same figure or the budget drifts. An item placed twice costs two units and 64 bytes on top
// of the node itself.
constexpr std::size_t kPlaceBytes = 32;

constexpr std::pair<Kind, std::string_view> kKinds[] = {
    {Kind::Menu, "Menu"},       {Kind::MenuItem, "MenuItem"}, {Kind::Predefined, "Predefined"},
    {Kind::Submenu, "Submenu"}, {Kind::Check, "Check"},       {Kind::Icon, "Icon"},
};

// A submenu of plain items gives 2. The memo lets a submenu shared by many menus be walked once
// instead of once per path; it holds only while the graph does not change.
std::size_t height_memo(const Node& node, std::unordered_map<const Node*, std::size_t>& memo) {
  // Items without items (most of them) are one level high and need no entry in the memo.
  if (node.children().empty()) return 1;
  if (auto it = memo.find(&node); it != memo.end()) return it->second;
  std::size_t deepest = 0;
  // The graph never holds chains longer than kMaxDepth, so this recursion is bounded.
  for (const auto& child : node.children()) deepest = std::max(deepest, height_memo(*child, memo));
  return memo[&node] = deepest + 1;
}

// The longest way up decides: a node held by a top menu and also by a submenu at level 3 is at
// level 4, since anything put below it appears in that deepest place too.
std::size_t level_memo(const Node& node, std::unordered_map<const Node*, std::size_t>& memo) {
  if (auto it = memo.find(&node); it != memo.end()) return it->second;
  std::size_t highest = 0;
  for (const Node* parent : node.parents()) highest = std::max(highest, level_memo(*parent, memo));
  return memo[&node] = highest + 1;
}

// Counts a shared item once per place: a submenu of 3 items placed twice in a menu gives 2 * (1 +
// 3) = 8.
std::size_t shown_memo(const Node& node, std::size_t limit,
                       std::unordered_map<const Node*, std::size_t>& memo) {
  if (node.children().empty()) return 0;  // as for the height: no entry in the memo
  if (auto it = memo.find(&node); it != memo.end()) return it->second;
  std::size_t total = 0;
  for (const auto& child : node.children()) {
    total += 1 + shown_memo(*child, limit, memo);
    // Stopping here and storing at most limit + 1 keeps the sums of submenus shared level upon
    // level from overflowing. With a limit of 20,000, a result of 20,001 means "too many", not an
    // exact size.
    if (total > limit) break;
  }
  return memo[&node] = std::min(total, limit + 1);
}

}  // namespace

std::string_view kind_name(Kind kind) {
  for (const auto& [k, name] : kKinds) {
    if (k == kind) return name;
  }
  return "";
}

Result<Kind> parse_kind(std::string_view name) {
  for (const auto& [k, n] : kKinds) {
    if (n == name) return k;
  }
  return fail(fmt::format(
      "unknown variant `{}`, expected one of `Menu`, `MenuItem`, `Predefined`, `Submenu`, "
      "`Check`, `Icon`",
      name));
}

std::string menu_error(std::string_view message) {
  return fmt::format("menu error: {}", message);
}

// Adds first and checks afterwards, so two threads cannot both pass on the same free room. With
// 199,999 of 200,000 units held, taking 1 fits and taking 2 does not; both counters are then
// lowered again, even if only one was over.
Result<void> Budget::take(std::size_t units, std::size_t bytes) {
  const std::size_t had_units = units_.fetch_add(units);
  const std::size_t had_bytes = bytes_.fetch_add(bytes);
  if (had_units + units > max_units_ || had_bytes + bytes > max_bytes_) {
    units_.fetch_sub(units);
    bytes_.fetch_sub(bytes);
    return fail(menu_error(fmt::format(
        "menus may hold at most {} items and places and {} MiB of text and icons; close the "
        "menus that are no longer needed",
        max_units_, max_bytes_ >> 20)));
  }
  return {};
}

void Budget::give_back(std::size_t units, std::size_t bytes) {
  units_.fetch_sub(units);
  bytes_.fetch_sub(bytes);
}

Result<std::shared_ptr<Node>> Node::make(Kind kind, std::string id,
                                         std::shared_ptr<Budget> budget) {
  const std::size_t bytes = kNodeBytes + id.size();
  // Paid before the node exists, because the destructor gives this charge back. The id "item-1"
  // makes it 256 + 6 = 262 bytes.
  if (auto taken = budget->take(1, bytes); !taken) return std::unexpected(taken.error());
  std::shared_ptr<Node> node(new Node(kind, std::move(id), std::move(budget)));
  node->charged_bytes_ = bytes;
  return node;
}

Node::~Node() {
  // Nothing but this node holds its children's places; they may outlive it. An item placed here
  // many times is cleared of all its places at once.
  std::unordered_set<Node*> done;
  for (const auto& child : children_) {
    if (done.insert(child.get()).second) std::erase(child->parents_, this);
  }
  budget_->give_back(1 + children_.size(), charged_bytes_ + children_.size() * kPlaceBytes);
}

// Called with the sizes the node is about to have, before the new value is stored. Only the
// difference moves: a text going from 10 to 25 bytes takes 15, and going back returns 15. On a
// refusal the old charge and the old value both stay.
Result<void> Node::recharge(std::size_t text_bytes, std::size_t icon_bytes) {
  const std::size_t now = kNodeBytes + id_.size() + text_bytes + icon_bytes;
  if (now > charged_bytes_) {
    if (auto taken = budget_->take(0, now - charged_bytes_); !taken) return taken;
  } else {
    budget_->give_back(0, charged_bytes_ - now);
  }
  charged_bytes_ = now;
  return {};
}

Result<void> Node::set_text(std::string text) {
  if (auto charged = recharge(text.size(), icon_ ? icon_->rgba.size() : 0); !charged) {
    return charged;
  }
  text_ = std::move(text);
  return {};
}

Result<void> Node::set_icon(std::shared_ptr<const platform::MenuIcon> icon) {
  if (auto charged = recharge(text_.size(), icon ? icon->rgba.size() : 0); !charged) {
    return charged;
  }
  icon_ = std::move(icon);
  return {};
}

Result<void> Node::insert(std::size_t position, const std::vector<std::shared_ptr<Node>>& items) {
  if (!has_children()) {
    return fail(menu_error(fmt::format("a {} holds no items", kind_name(kind_))));
  }
  if (position > children_.size()) {
    return fail(menu_error(fmt::format("position {} is past the end of a menu of {} items",
                                       position, children_.size())));
  }
  // Placing an item here makes a cycle exactly when it is this node or one above it. Both
  // walks are done once for the whole list, which may name the same large submenu many times.
  std::unordered_set<const Node*> above{this};
  for (std::vector<const Node*> stack{this}; !stack.empty();) {
    const Node* node = stack.back();
    stack.pop_back();
    for (const Node* parent : node->parents_) {
      if (above.insert(parent).second) stack.push_back(parent);
    }
  }
  std::unordered_map<const Node*, std::size_t> heights;
  std::unordered_map<const Node*, std::size_t> levels;
  const std::size_t own_level = level_memo(*this, levels);
  for (const auto& item : items) {
    if (item->kind_ == Kind::Menu) {
      return fail(menu_error("a Menu cannot be placed inside another menu; use a Submenu"));
    }
    if (above.count(item.get())) {
      return fail(menu_error("an item cannot be placed inside itself or its own items"));
    }
    // The longest chain through the new place is this node's level plus the item's height: at
    // level 30 a submenu of plain items (height 2) just fits in 32, and one more level is refused.
    if (own_level + height_memo(*item, heights) > kMaxDepth) {
      return fail(menu_error(fmt::format("menus may be nested at most {} levels deep", kMaxDepth)));
    }
  }
  // The last step that can refuse, after the whole list has passed, so a refused insert leaves the
  // graph and the budget as they were.
  if (auto taken = budget_->take(items.size(), items.size() * kPlaceBytes); !taken) return taken;
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(position), items.begin(),
                   items.end());
  for (const auto& item : items) item->parents_.push_back(this);
  return {};
}

bool Node::remove(const Node* item) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](const auto& child) { return child.get() == item; });
  if (it == children_.end()) return false;
  remove_at(static_cast<std::size_t>(it - children_.begin()));
  return true;
}

std::shared_ptr<Node> Node::remove_at(std::size_t position) {
  if (position >= children_.size()) return nullptr;
  std::shared_ptr<Node> item = children_[position];
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(position));
  // From the back: an item placed here many times then leaves the vector's tail.
  auto& up = item->parents_;
  // Only one back pointer goes, as the item may hold other places here. The base() of a reverse
  // iterator is one past its element, hence the std::next: with parents {A, this, B}, it.base() is
  // B and std::next(it).base() is this.
  if (auto it = std::find(up.rbegin(), up.rend(), this); it != up.rend()) {
    up.erase(std::next(it).base());
  }
  budget_->give_back(1, kPlaceBytes);
  return item;
}

std::shared_ptr<Node> Node::find_child(std::string_view id) const {
  for (const auto& child : children_) {
    if (child->id_ == id) return child;
  }
  return nullptr;
}

bool reaches(const Node& from, const Node* target) {
  std::vector<const Node*> stack{&from};
  std::unordered_map<const Node*, bool> seen;
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (node == target) return true;
    if (seen[node]) continue;
    seen[node] = true;
    for (const auto& child : node->children()) stack.push_back(child.get());
  }
  return false;
}

std::size_t height(const Node& node) {
  std::unordered_map<const Node*, std::size_t> memo;
  return height_memo(node, memo);
}

std::size_t level(const Node& node) {
  std::unordered_map<const Node*, std::size_t> memo;
  return level_memo(node, memo);
}

std::size_t shown_size(const Node& node, std::size_t limit) {
  std::unordered_map<const Node*, std::size_t> memo;
  return shown_memo(node, limit, memo);
}

}  // namespace mirel::commands::menu
