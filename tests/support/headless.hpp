// A headless implementation of the platform interfaces for tests: the test drives the main-thread
// queue, and fake windows and web views record what the shell does to them and let the test send
// scheme requests and posted messages into a view.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/application.hpp"

namespace mirel::testing {

class HeadlessApp;

class FakeWebView final : public platform::WebView {
 public:
  explicit FakeWebView(platform::WebViewSpec spec) : spec_(std::move(spec)), url_(spec_.url) {}

  const std::string& label() const override { return spec_.label; }
  const std::string& window_label() const override { return spec_.window_label; }
  const SharedText& window_origin() const override { return spec_.window_origin; }
  void evaluate_script(std::string source,
                       platform::ScriptWorld world = platform::ScriptWorld::Page) override {
    scripts_.push_back(std::move(source));
    worlds_.push_back(world);
  }
  std::string url() const override { return url_; }
  void execute_editing_command(const std::string& command) override {
    editing_commands_.push_back(command);
  }
  void save_snapshot(std::string path, std::function<void(Result<void>)> done) override;

  const platform::WebViewSpec& spec() const { return spec_; }
  const std::vector<std::string>& evaluated_scripts() const { return scripts_; }
  const std::vector<platform::ScriptWorld>& evaluated_worlds() const { return worlds_; }
  const std::vector<std::string>& editing_commands() const { return editing_commands_; }
  void navigate(std::string url) { url_ = std::move(url); }

  // Sends a request to a scheme the view registered, as the engine would (on the main thread);
  // the future is ready once the handler answered (from any thread). An unregistered scheme, or
  // a responder dropped unanswered, gives status 0.
  std::future<platform::SchemeResponse> send_scheme_request(const std::string& scheme,
                                                            platform::SchemeRequest request);

  // Delivers a posted message to the "ipc" handler (main thread).
  void post_message(std::optional<std::string> text, std::string frame_url);

  // As the engine does for a navigation: the main frame commits a new document, whose bridge
  // script then names it (`document`) to the "ipc" handler.
  void commit_document(std::string document);

  void finish_load() {
    if (spec_.on_load_finished) spec_.on_load_finished();
  }

 private:
  platform::WebViewSpec spec_;
  std::string url_;
  std::vector<std::string> scripts_;
  std::vector<platform::ScriptWorld> worlds_;
  std::vector<std::string> editing_commands_;
};

class FakeWindow final : public platform::Window {
 public:
  FakeWindow(HeadlessApp& app, platform::WindowSpec spec, platform::WebViewSpec webview)
      : app_(app), spec_(std::move(spec)), webview_(std::move(webview)), title_(spec_.title) {}

  const std::string& label() const override { return spec_.label; }
  std::string title() const override { return title_; }
  void set_title(const std::string& title) override { title_ = title; }
  void close() override;
  void minimize() override { minimized_ = true; }
  void toggle_maximize() override { maximized_ = !maximized_; }
  void toggle_fullscreen() override { fullscreen_ = !fullscreen_; }
  bool is_visible() const override { return spec_.visible; }
  platform::Size inner_size() const override { return spec_.size; }
  void set_inner_size(platform::Size size) override {
    spec_.size = size;
    if (spec_.on_event) spec_.on_event({.kind = platform::WindowEventKind::Resized, .size = size});
  }
  void set_position(platform::Position position) override {
    spec_.position = position;
    if (spec_.on_event) {
      spec_.on_event({.kind = platform::WindowEventKind::Moved, .position = position});
    }
  }
  std::optional<platform::Size> min_size() const override { return spec_.min_size; }
  std::optional<platform::Size> max_size() const override { return spec_.max_size; }
  platform::WebView& webview() override { return webview_; }
  void save_screenshot(std::string, std::function<void(Result<void>)> done) override {
    if (done) done(fail("no screen in the headless platform"));
  }

  const platform::WindowSpec& spec() const { return spec_; }
  FakeWebView& fake_webview() { return webview_; }
  bool minimized_ = false;
  bool maximized_ = false;
  bool fullscreen_ = false;

 private:
  HeadlessApp& app_;
  platform::WindowSpec spec_;
  FakeWebView webview_;
  std::string title_;
};

class HeadlessApp final : public platform::Application {
 public:
  HeadlessApp();

  void post(platform::Task task) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  void set_menu(platform::MenuBar menu) override { menu_ = std::move(menu); }
  Result<platform::Window*> create_window(platform::WindowSpec window,
                                          platform::WebViewSpec webview) override;
  platform::Window* find_window(std::string_view label) override;
  platform::WebView* find_webview(std::string_view label) override;
  std::vector<platform::Window*> windows() override;
  // Menus that pages build: recorded as given.
  Result<void> set_menu_tree(platform::MenuTree menu) override {
    menu_tree = std::move(menu);
    ++menu_trees_set;
    return {};
  }
  Result<void> set_window_menu_tree(std::string_view label, platform::MenuTree menu) override {
    if (!fake_window(label)) return fail("window not found");
    window_menu_trees[std::string(label)] = std::move(menu);
    return {};
  }
  Result<void> popup_menu(std::string_view label, platform::MenuTree menu,
                          std::optional<platform::Position> at) override {
    if (!fake_window(label)) return fail("window not found");
    popups.push_back({std::string(label), std::move(menu), at});
    return {};
  }
  struct Popup {
    std::string window;
    platform::MenuTree menu;
    std::optional<platform::Position> at;
  };
  std::optional<platform::MenuTree> menu_tree;
  int menu_trees_set = 0;
  std::map<std::string, platform::MenuTree> window_menu_trees;
  std::vector<Popup> popups;

  // Runs posted tasks until the loop is stopped. Ready is delivered first.
  int run(platform::RunEventHandler handler) override;
  void exit(int code) override;

  // For tests.
  const platform::MenuBar& menu() const { return menu_; }
  FakeWindow* fake_window(std::string_view label);
  void destroy_window(FakeWindow* window);  // as the window manager closing it
  void reopen();                            // as the desktop's activate signal
  // Runs the tasks queued so far (outside run()); returns how many ran.
  std::size_t run_pending();
  // Creating a window fails with this text while set (to test start-up failures).
  std::optional<std::string> fail_create_window;

 private:
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<platform::Task> tasks_;
  bool stop_ = false;
  bool ended_ = false;
  platform::MenuBar menu_;
  std::optional<platform::RunLifecycle> lifecycle_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;
};

}  // namespace mirel::testing
