/*
 * Keeps shared objects under random 32-bit ids, so that a caller holding only a number can find or
 * close them. Each table guards its own map with a mutex, and a registry with a second mutex maps
 * web view and window labels to tables. Objects are closed with neither mutex held, so a close may
 * call back into either. Where both are needed, the registry's is taken first and the table's
 * second.
 */
#include "bridge/resources.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <vector>

#include "base/entropy.hpp"

namespace mirel::bridge {

std::string invalid_resource_text(ResourceId rid) {
  return fmt::format("The resource id {} is invalid.", rid);
}

ResourceId random_resource_id() {
  auto value = random_u32();
  if (!value) {
    // Written straight to the descriptor because abort does not flush buffered streams.
    constexpr std::string_view kLine = "failed to get random bytes\n";
    [[maybe_unused]] auto written = ::write(STDERR_FILENO, kLine.data(), kLine.size());
    std::abort();
  }
  return *value;
}

ResourceId ResourceTable::add(std::shared_ptr<Resource> object) {
  return add_all({std::move(object)}).front();
}

std::vector<ResourceId> ResourceTable::add_all(
    const std::vector<std::shared_ptr<Resource>>& objects) {
  // Drawn outside the lock: the entropy source is a system call.
  std::vector<ResourceId> rids(objects.size());
  // Yields a pointer only when the source holds a plain function of this exact type; a lambda
  // gives null and is called once per id below.
  const auto* source = ids_.target<ResourceId (*)()>();
  if (source && *source == &random_resource_id && !rids.empty()) {
    // Fills the ids' own storage, as every bit pattern is a valid id: 300 objects take one request
    // for 1200 bytes.
    if (!fill_random(std::as_writable_bytes(std::span(rids)))) {
      for (auto& rid : rids) rid = random_resource_id();  // aborts as a single draw does
    }
  } else {
    for (auto& rid : rids) rid = ids_();
  }
  std::unique_lock lock(mutex_);
  // The ids returned here were never entered, so looking one up finds nothing.
  if (closed_) {
    lock.unlock();
    for (const auto& object : objects) {
      if (object) object->close();
    }
    return rids;
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Also redrawn when an earlier object of the batch took the id.
    while (objects_.contains(rids[i])) {
      // The source runs unlocked, and another thread may insert meanwhile, so the loop tests the
      // new id again.
      lock.unlock();
      rids[i] = ids_();
      lock.lock();
    }
    objects_.emplace(rids[i], objects[i]);
  }
  return rids;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId rid) const {
  std::lock_guard lock(mutex_);
  const auto found = objects_.find(rid);
  return found == objects_.end() ? nullptr : found->second;
}

bool ResourceTable::close(ResourceId rid) {
  std::shared_ptr<Resource> object;
  {
    std::lock_guard lock(mutex_);
    const auto found = objects_.find(rid);
    if (found == objects_.end()) return false;
    // Moving the pointer out under the lock lets one of two racing closes win; the other finds no
    // entry and returns false.
    object = std::move(found->second);
    objects_.erase(found);
  }
  if (object) object->close();
  return true;
}

void ResourceTable::close_all(bool for_good) {
  std::map<ResourceId, std::shared_ptr<Resource>> objects;
  {
    std::lock_guard lock(mutex_);
    objects.swap(objects_);
    // Set in the same locked section as the swap, so no add can pass its closed check between the
    // two.
    if (for_good) closed_ = true;
  }
  for (auto& [rid, object] : objects) {
    if (object) object->close();
  }
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

bool ResourceTable::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

ResourceTables::ResourceTables(ResourceIdSource ids)
    : ids_(std::move(ids)), app_(std::make_shared<ResourceTable>(ids_)) {}

std::shared_ptr<ResourceTable> ResourceTables::table_in(Map& map, std::string_view label) {
  std::lock_guard lock(mutex_);
  auto found = map.find(label);
  if (found == map.end()) {
    // Only a miss builds a string; the map's transparent comparison looks up the view directly.
    found = map.emplace(std::string(label), std::make_shared<ResourceTable>(ids_)).first;
  }
  return found->second;
}

std::shared_ptr<ResourceTable> ResourceTables::existing(const Map& map,
                                                        std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto found = map.find(label);
  return found == map.end() ? nullptr : found->second;
}

std::shared_ptr<ResourceTable> ResourceTables::webview(std::string_view label) {
  return table_in(webviews_, label);
}

std::shared_ptr<ResourceTable> ResourceTables::window(std::string_view label) {
  return table_in(windows_, label);
}

Result<void> ResourceTables::close(std::string_view webview, std::string_view window,
                                   ResourceId rid) {
  // Ids are unique only within a table, so the first table holding the number wins and later ones
  // keep theirs. Looking up with `existing` avoids creating tables for unknown labels.
  for (const auto& table : {existing(webviews_, webview), existing(windows_, window), app_}) {
    if (table && table->close(rid)) return {};
  }
  return fail(invalid_resource_text(rid));
}

// The gone label keeps a closed table, so that work finishing late (an update check, say) finds
// a table that closes what it is given instead of a fresh one that nobody would ever close.
void ResourceTables::drop(Map& map, std::string_view label) {
  auto closed = std::make_shared<ResourceTable>(ids_);
  closed->close_all(true);
  std::shared_ptr<ResourceTable> table;
  {
    std::lock_guard lock(mutex_);
    // A label not seen before gets a null slot here, hence the null check below; it still ends up
    // with the closed table.
    auto& slot = map[std::string(label)];
    table = std::move(slot);
    slot = std::move(closed);
  }
  if (table) table->close_all(true);
}

void ResourceTables::reopen(Map& map, std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto found = map.find(label);
  // An open table keeps its objects; a closed one is erased, and the next use of the label makes a
  // fresh one.
  if (found != map.end() && found->second->closed()) map.erase(found);
}

void ResourceTables::open(std::string_view webview, std::string_view window) {
  reopen(webviews_, webview);
  reopen(windows_, window);
}

void ResourceTables::close_webview(std::string_view label) {
  if (auto table = existing(webviews_, label)) table->close_all();
}

void ResourceTables::drop_webview(std::string_view label) {
  drop(webviews_, label);
}

void ResourceTables::drop_window(std::string_view label) {
  drop(windows_, label);
}

}  // namespace mirel::bridge
