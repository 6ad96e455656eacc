// Keeps an update a page drives and one driven from the application menu from running at the
// same time: both would download, then swap the same application folder, and the user would be
// asked twice. Pages may run several of their own (their commands were never coordinated).
#pragma once

#include <mutex>

#include "update/error.hpp"

namespace mirel::update {

// any thread
class InstallSlot {
 public:
  // A page's download or installation begins; fails while the menu's update runs.
  UpdateResult<void> take_for_page() {
    std::lock_guard lock(mutex_);
    if (menu_) return std::unexpected(errors::busy_with_menu_update());
    ++pages_;
    return {};
  }
  void release_page() {
    std::lock_guard lock(mutex_);
    if (pages_ > 0) --pages_;
  }
  // The menu's update begins; fails while a page's or another of the menu's runs.
  UpdateResult<void> take_for_menu() {
    std::lock_guard lock(mutex_);
    if (pages_ > 0) return std::unexpected(errors::busy_with_page_update());
    if (menu_) return std::unexpected(errors::busy_with_menu_update());
    menu_ = true;
    return {};
  }
  void release_menu() {
    std::lock_guard lock(mutex_);
    menu_ = false;
  }

 private:
  std::mutex mutex_;
  int pages_ = 0;
  bool menu_ = false;
};

}  // namespace mirel::update
