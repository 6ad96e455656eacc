/*
 * Keeps a table of web views by label, each with its window, its script poster and the id of the
 * document it shows. The engine's events drive the document id: committed clears it and
 * document_started sets the new one, while showing compares a caller's id against it. Methods that
 * run outside code look up or change the entry under the lock, release it, and then call the
 * poster or the observers.
 */
#include "bridge/pages.hpp"

namespace mirel::bridge {

void Pages::add(std::string webview, std::string window, Evaluate evaluate) {
  std::lock_guard lock(mutex_);
  // Adding a label again replaces its entry, document id included, without telling the observers.
  entries_.insert_or_assign(
      std::move(webview),
      Entry{std::move(window), std::make_shared<const Evaluate>(std::move(evaluate)), {}});
}

void Pages::remove(std::string_view webview) {
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(webview);
    if (found == entries_.end()) return;
    entries_.erase(found);
  }
  // Called after the lock is released: the mutex is not recursive, so an observer that calls back
  // into Pages would otherwise deadlock.
  notify(std::string(webview));
}

Result<void> Pages::evaluate(std::string_view webview, std::string script) const {
  // This copy of the pointer keeps the function alive if another thread removes the web view
  // between the unlock and the call.
  std::shared_ptr<const Evaluate> evaluate;
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(webview);
    if (found != entries_.end()) evaluate = found->second.evaluate;
  }
  if (!evaluate || !*evaluate) return fail("webview not found");
  (*evaluate)(std::move(script));
  return {};
}

std::vector<std::string> Pages::labels() const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  for (const auto& [label, entry] : entries_) out.push_back(label);
  return out;
}

std::string Pages::window_of(std::string_view webview) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(webview);
  return found == entries_.end() ? std::string() : found->second.window;
}

void Pages::committed(std::string_view webview) {
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(webview);
    if (found == entries_.end()) return;
    found->second.document.clear();
  }
  notify(std::string(webview));
}

void Pages::document_started(std::string_view webview, std::string_view document) {
  if (document.empty()) return;
  bool replaced = false;
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(webview);
    if (found == entries_.end() || found->second.document == document) return;
    // After a commit the old id is already empty and the observers were told then, so they are not
    // told twice. If "a" is still stored when "b" starts, no commit came between, and they are
    // told now.
    replaced = !found->second.document.empty();
    found->second.document = std::string(document);
  }
  if (replaced) notify(std::string(webview));
}

Result<void> Pages::showing(std::string_view webview, std::string_view document) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(webview);
  if (found == entries_.end()) return fail("webview not found");
  // An empty id is refused by itself, since between a commit and the next start the stored id is
  // empty as well and would match.
  if (document.empty() || found->second.document != document) return fail("document not found");
  return {};
}

// Reads observers_ without the lock, which holds only because observers are registered before any
// web view is added.
void Pages::notify(const std::string& webview) const {
  for (const auto& observer : observers_) observer(webview);
}

}  // namespace mirel::bridge
