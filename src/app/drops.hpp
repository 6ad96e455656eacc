// A drop that the page does not take makes the engine load the dropped file or address in the
// main frame, and the app is gone. The shell refuses every navigation of the main frame to an
// address that a drag over the web view offered; the page still sees the drag events and the
// engine's own drag and drop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace mirel::app {

// main thread only.
class DropGuard {
 public:
  void offered(const std::vector<std::string>& uris);  // a drag's addresses (enter, drop)
  bool may_navigate(const std::string& url) const;

 private:
  std::vector<std::string> offered_;  // as the URL parser serialises them, the last drag's
};

// Chains the guard onto the web view's drag events and sets its navigation check; `note` (may be
// empty) hears "navigation refused URL".
void guard_drops(platform::WebViewSpec& spec, std::function<void(const std::string&)> note = {});

}  // namespace mirel::app
