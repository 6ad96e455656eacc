/*
 * Runs an application's window, web view and main-thread behaviour with no screen, so that tests
 * can play the part of the engine and the desktop. Posted tasks wait in one queue behind a mutex,
 * which run() empties one at a time and run_pending() in batches. Window and view callbacks are
 * called directly on the caller's thread, and the window list has no lock, so calls that touch it
 * must not overlap. Until run() creates the lifecycle, exit() and reopen() do nothing.
 */
#include "support/headless.hpp"

#include <algorithm>
#include <memory>

namespace mirel::testing {

void FakeWebView::save_snapshot(std::string, std::function<void(Result<void>)> done) {
  if (done) done(fail("no screen in the headless platform"));
}

std::future<platform::SchemeResponse> FakeWebView::send_scheme_request(
    const std::string& scheme, platform::SchemeRequest request) {
  // Shared by the responder's copies: answered once, or status 0 when all are dropped.
  struct Slot {
    std::promise<platform::SchemeResponse> promise;
    std::once_flag once;
    // Runs once the last copy of the responder is gone. The once flag skips it after a real
    // answer, since setting a promise twice throws.
    ~Slot() {
      std::call_once(once, [this] { promise.set_value({.status = 0}); });
    }
  };
  auto slot = std::make_shared<Slot>();
  auto future = slot->promise.get_future();
  request.webview_label = spec_.label;
  request.window_origin = spec_.window_origin;
  for (const auto& [name, handler] : spec_.schemes) {
    if (name != scheme || !handler) continue;
    handler(std::move(request), [slot](platform::SchemeResponse response) {
      std::call_once(slot->once, [&] { slot->promise.set_value(std::move(response)); });
    });
    return future;
  }
  return future;  // `slot` dropped unanswered: status 0
}

void FakeWebView::post_message(std::optional<std::string> text, std::string frame_url) {
  if (!spec_.ipc_handler) return;
  spec_.ipc_handler(platform::ScriptMessage{
      .text = std::move(text), .frame_url = std::move(frame_url), .webview_label = spec_.label});
}

void FakeWebView::commit_document(std::string document) {
  if (spec_.on_document_committed) spec_.on_document_committed();
  if (!spec_.ipc_handler) return;
  spec_.ipc_handler(platform::ScriptMessage{.frame_url = url_,
                                            .document = std::move(document),
                                            .webview_label = spec_.label,
                                            .document_started = true});
}

void FakeWindow::close() {
  // Asked before the event goes out, so the CloseRequested handler cannot change this answer.
  // destroy_window() deletes this object, so it must stay the last step.
  const bool keep_open = spec_.keep_open_on_close && spec_.keep_open_on_close();
  if (spec_.on_event) spec_.on_event({.kind = platform::WindowEventKind::CloseRequested});
  if (!keep_open) app_.destroy_window(this);
}

HeadlessApp::HeadlessApp() : main_thread_(std::this_thread::get_id()) {}

void HeadlessApp::post(platform::Task task) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
}

Result<platform::Window*> HeadlessApp::create_window(platform::WindowSpec window,
                                                     platform::WebViewSpec webview) {
  if (fail_create_window) return fail(*fail_create_window);
  if (find_window(window.label) || find_webview(window.label) || find_webview(webview.label)) {
    return fail("a window with label `" + window.label + "` already exists");
  }
  windows_.push_back(std::make_unique<FakeWindow>(*this, std::move(window), std::move(webview)));
  return windows_.back().get();
}

platform::Window* HeadlessApp::find_window(std::string_view label) {
  return fake_window(label);
}

FakeWindow* HeadlessApp::fake_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

platform::WebView* HeadlessApp::find_webview(std::string_view label) {
  for (auto& w : windows_) {
    if (w->webview().label() == label) return &w->webview();
  }
  return nullptr;
}

std::vector<platform::Window*> HeadlessApp::windows() {
  std::vector<platform::Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

void HeadlessApp::destroy_window(FakeWindow* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& w) { return w.get() == window; });
  if (it == windows_.end()) return;
  // Taken off the list before the Destroyed event, so the handler no longer finds this window and
  // may open or close others without upsetting the iterator. A window opened there also keeps
  // last_window_closed() from being called.
  std::unique_ptr<FakeWindow> gone = std::move(*it);
  windows_.erase(it);
  if (gone->spec().on_event) gone->spec().on_event({.kind = platform::WindowEventKind::Destroyed});
  gone.reset();
  if (windows_.empty() && lifecycle_) lifecycle_->last_window_closed();
}

void HeadlessApp::reopen() {
  if (!lifecycle_) return;
  const bool visible =
      std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w->is_visible(); });
  lifecycle_->launched(visible);
}

std::size_t HeadlessApp::run_pending() {
  std::deque<platform::Task> batch;
  {
    std::lock_guard lock(mutex_);
    // The batch runs without the lock, so tasks may post. With two tasks queued and the first
    // posting a third, this returns 2 and leaves the third for the next call.
    batch.swap(tasks_);
  }
  for (auto& task : batch) task();
  return batch.size();
}

int HeadlessApp::run(platform::RunEventHandler handler) {
  // The callback takes the mutex, so no lifecycle call may be made while holding it.
  lifecycle_.emplace(std::move(handler), [this] {
    std::lock_guard lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  });
  lifecycle_->launched(false);
  for (;;) {
    platform::Task task;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      // A stop wins over queued tasks: those left are dropped below, not run.
      if (stop_) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  const int code = lifecycle_->finish();
  // Destroyed only on return, after the lock is released: a dropped task's destructor might post,
  // which would lock the mutex again.
  std::deque<platform::Task> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    dropped.swap(tasks_);
  }
  windows_.clear();
  return code;
}

void HeadlessApp::exit(int code) {
  if (lifecycle_) lifecycle_->request_exit(code);
}

}  // namespace mirel::testing
