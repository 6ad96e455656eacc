// The menu family as a page drives it: each input line is "{command} {JSON arguments}", run
// against the plug-in with resource ids drawn 1, 2, 3... so that later lines can name what
// earlier ones made. A line "accelerator {text}" reads an accelerator. Menus set on screen have
// every item activated and its GTK label made. Invariants: the budget is never overdrawn, a
// label shows its entry's text, and once the page's table and the plug-in are gone every item
// and place is given back.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/hub.hpp"
#include "bridge/invocation.hpp"
#include "commands/menu/accelerator.hpp"
#include "commands/menu/plugin.hpp"
#include "input.hpp"
#include "platform/menu.hpp"

using namespace mirel;

namespace {

constexpr std::size_t kUnits = 5000;
constexpr std::size_t kBytes = 4u << 20;

class FuzzApp final : public platform::Application {
 public:
  void post(platform::Task task) override { tasks.push_back(std::move(task)); }
  bool is_main_thread() const override { return true; }
  void set_menu(platform::MenuBar) override {}
  Result<platform::Window*> create_window(platform::WindowSpec, platform::WebViewSpec) override {
    return fail("no windows here");
  }
  platform::Window* find_window(std::string_view) override { return nullptr; }
  platform::WebView* find_webview(std::string_view) override { return nullptr; }
  std::vector<platform::Window*> windows() override { return {}; }
  int run(platform::RunEventHandler) override { return 0; }
  void exit(int) override {}
  Result<void> set_menu_tree(platform::MenuTree menu) override {
    activate(menu.entries);
    return {};
  }

  void activate(const std::vector<platform::MenuEntry>& entries) {
    // As the GTK backend labels them: each label, read as GTK reads its mnemonic marker, shows
    // the entry's text.
    std::vector<std::string> texts;
    for (const auto& entry : entries) texts.push_back(entry.text);
    const auto labels = platform::gtk_mnemonic_texts(texts);
    MIREL_FUZZ_CHECK(labels.size() == texts.size());
    for (std::size_t n = 0; n < labels.size(); ++n) {
      MIREL_FUZZ_CHECK(gtk_shown(labels[n]) == platform::display_text(texts[n]));
    }
    for (const auto& entry : entries) {
      if (entry.on_activate) entry.on_activate();
      activate(entry.children);
    }
  }
  // What GTK shows of a label with mnemonics: "__" is one "_", another "_" is the marker.
  static std::string gtk_shown(const std::string& label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
      if (label[i] != '_') {
        out += label[i];
      } else if (i + 1 < label.size() && label[i + 1] == '_') {
        out += '_';
        ++i;
      }
    }
    return out;
  }
  void run_tasks() {
    // Tasks may post more (a shown menu changes when its check items are activated); a bounded
    // number of turns is enough to see that nothing runs away.
    for (int turn = 0; turn < 4 && !tasks.empty(); ++turn) {
      auto now = std::move(tasks);
      tasks.clear();
      for (auto& task : now) task();
    }
  }

  std::vector<platform::Task> tasks;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto budget = std::make_shared<commands::menu::Budget>(kUnits, kBytes);
  {
    auto next = std::make_shared<bridge::ResourceId>(0);
    bridge::Hub hub([next] { return ++*next; });
    FuzzApp app;
    commands::menu::MenuPlugin plugin(budget);
    plugin.attach(app, "Fuzz", {});
    std::string_view rest = fuzz::as_text(data, size);
    while (!rest.empty()) {
      const std::string_view line = fuzz::next_line(rest);
      const auto space = line.find(' ');
      const std::string command(line.substr(0, space));
      const std::string_view args =
          space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
      if (command == "accelerator") {
        auto shortcut = commands::menu::parse_accelerator(args);
        MIREL_FUZZ_CHECK(!shortcut || !shortcut->key.empty());
        continue;
      }
      auto body = nlohmann::json::parse(args, nullptr, false);
      if (body.is_discarded()) continue;
      bool answered = false;
      bridge::Invocation call(
          {.command = "plugin:menu|" + command,
           .caller_url = *net::Url::parse("bridge://localhost"),
           .body = std::move(body)},
          command, {"main", "main"}, {}, nullptr, [&](bridge::CallAnswer) { answered = true; },
          &hub);
      const bool taken = plugin.handle(call);
      MIREL_FUZZ_CHECK(!taken || answered);
      app.run_tasks();
      MIREL_FUZZ_CHECK(budget->units() <= kUnits && budget->bytes() <= kBytes);
    }
    plugin.on_run_event({.kind = bridge::RunEventKind::Exiting});
    hub.webview_destroyed("main");
  }
  MIREL_FUZZ_CHECK(budget->units() == 0 && budget->bytes() == 0);
  return 0;
}
