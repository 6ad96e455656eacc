#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace mirel::bridge {

using ResourceId = std::uint32_t;

// A native object kept for a page and named to it by a resource id. Closing releases what the
// object holds; work still running with the object keeps it alive until that work ends.
class Resource {
 public:
  virtual ~Resource() = default;
  virtual void close() {}
};

// "The resource id {rid} is invalid."
std::string invalid_resource_text(ResourceId rid);

// Draws resource ids. The default reads the operating system's entropy source and ends the
// process with "failed to get random bytes" when it fails.
using ResourceIdSource = std::function<ResourceId()>;
ResourceId random_resource_id();

// The resources of one web view, one window or the application. Any thread; the lock is held
// for one insertion, lookup or removal, and an object's close runs after its entry is gone.
class ResourceTable {
 public:
  explicit ResourceTable(ResourceIdSource ids = random_resource_id) : ids_(std::move(ids)) {}

  // A fresh id (redrawn while the table holds it) for `object`. A closed table keeps nothing: the
  // object is closed at once (work that ends after its page is gone must not leave it behind).
  ResourceId add(std::shared_ptr<Resource> object);
  // The same for many objects at once, their ids in order. The default source draws all of them
  // in one read of the system's entropy (a large menu's `new` registers hundreds of items).
  std::vector<ResourceId> add_all(const std::vector<std::shared_ptr<Resource>>& objects);

  std::shared_ptr<Resource> find(ResourceId rid) const;

  // The object if the id names one of type T.
  template <class T>
  Result<std::shared_ptr<T>> get(ResourceId rid) const {
    auto object = std::dynamic_pointer_cast<T>(find(rid));
    if (!object) return fail(invalid_resource_text(rid));
    return object;
  }

  // Removes the entry and closes its object; false when the table has no such id.
  bool close(ResourceId rid);
  // Closes every object; with `for_good`, the table also refuses to keep any more (its owner is
  // gone).
  void close_all(bool for_good = false);
  std::size_t size() const;
  bool closed() const;

 private:
  ResourceIdSource ids_;
  mutable std::mutex mutex_;
  std::map<ResourceId, std::shared_ptr<Resource>> objects_;
  bool closed_ = false;
};

// Every resource table of the process: the application's, one per window and one per web view,
// made on first use. When a window or web view is destroyed its table goes with it and the
// objects in it are closed: nothing can name them any more. Its label then names a closed table
// (nothing added is kept) until a window or web view of that label is made again. Any thread.
class ResourceTables {
 public:
  explicit ResourceTables(ResourceIdSource ids = random_resource_id);

  ResourceTable& app() { return *app_; }
  std::shared_ptr<ResourceTable> webview(std::string_view label);
  std::shared_ptr<ResourceTable> window(std::string_view label);

  // The calling web view's table, then its window's, then the application's.
  Result<void> close(std::string_view webview, std::string_view window, ResourceId rid);

  // The web view's document is gone: the objects kept for it are closed, the table stays open.
  void close_webview(std::string_view label);
  void drop_webview(std::string_view label);
  void drop_window(std::string_view label);
  // A web view and its window are made (again): their labels get tables that keep objects.
  void open(std::string_view webview, std::string_view window);

 private:
  using Map = std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>>;
  std::shared_ptr<ResourceTable> table_in(Map& map, std::string_view label);
  std::shared_ptr<ResourceTable> existing(const Map& map, std::string_view label) const;
  void drop(Map& map, std::string_view label);
  void reopen(Map& map, std::string_view label);

  ResourceIdSource ids_;
  std::shared_ptr<ResourceTable> app_;
  mutable std::mutex mutex_;  // guards the two maps, not the tables
  Map webviews_;
  Map windows_;
};

}  // namespace mirel::bridge
