/*
 * Remembers the addresses of the latest drag over a web view and turns down a navigation to one of
 * them. The drag handler and the navigation check share one guard and keep it alive between them.
 * Both sides are normalised before they are compared.
 */
#include "app/drops.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "net/url.hpp"

namespace mirel::app {

namespace {

// The engine loads an address as the URL parser serialises it; the drag's text may spell it
// otherwise (escapes, a host's case).
std::string normalised(const std::string& uri) {
  auto url = net::Url::parse(uri);
  return url ? std::string(url->href()) : uri;
}

}  // namespace

void DropGuard::offered(const std::vector<std::string>& uris) {
  // Replaced, not added to: once a new drag enters, an address that only an earlier one offered
  // may be navigated to again.
  offered_.clear();
  for (const auto& uri : uris) offered_.push_back(normalised(uri));
}

bool DropGuard::may_navigate(const std::string& url) const {
  return std::find(offered_.begin(), offered_.end(), normalised(url)) == offered_.end();
}

void guard_drops(platform::WebViewSpec& spec, std::function<void(const std::string&)> note) {
  auto guard = std::make_shared<DropGuard>();
  spec.on_drag_drop = [guard, previous = std::move(spec.on_drag_drop)](
                          const platform::DragDropEvent& event) {
    if (event.kind == platform::DragDropKind::Enter || event.kind == platform::DragDropKind::Drop) {
      guard->offered(event.uris);
    }
    if (previous) previous(event);
  };
  spec.may_navigate = [guard, note = std::move(note),
                       previous = std::move(spec.may_navigate)](const std::string& url) {
    if (!guard->may_navigate(url)) {
      if (note) note("navigation refused " + url);
      return false;
    }
    // An earlier check can only narrow the answer; without one, whatever the guard lets through is
    // allowed.
    return !previous || previous(url);
  };
}

}  // namespace mirel::app
