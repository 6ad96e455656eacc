#include "app/script_batch.hpp"

#include <utility>

namespace mirel::app {

ScriptBatch::ScriptBatch(platform::Application& platform, std::string webview_label)
    : platform_(platform), label_(std::move(webview_label)) {}

void ScriptBatch::add(std::string script, platform::ScriptWorld world) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = pending_.empty();
    pending_.push_back({std::move(script), world});
  }
  // One flush per batch: whatever is added before it runs goes with it.
  if (first) platform_.post([self = shared_from_this()] { self->flush(); });
}

std::string ScriptBatch::join(const std::vector<std::string>& scripts) {
  if (scripts.size() == 1) return scripts.front();
  std::size_t size = 0;
  for (const auto& s : scripts) size += s.size() + 40;
  std::string out;
  out.reserve(size);
  for (const auto& s : scripts) {
    // A new line before the closing brace ends a trailing line comment.
    out += "try {\n";
    out += s;
    out += "\n} catch (e) { console.error(e) }\n";
  }
  return out;
}

void ScriptBatch::flush() {
  std::vector<Pending> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(pending_);
  }
  platform::WebView* view = platform_.find_webview(label_);
  if (!view) return;
  std::vector<std::string> run;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    run.push_back(std::move(taken[i].script));
    const bool last = i + 1 == taken.size() || taken[i + 1].world != taken[i].world;
    if (!last) continue;
    view->evaluate_script(join(run), taken[i].world);
    run.clear();
    // A script may close the web view.
    view = platform_.find_webview(label_);
    if (!view) return;
  }
}

}  // namespace mirel::app
