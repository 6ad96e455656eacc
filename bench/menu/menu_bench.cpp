// Creating and rendering a 200-item menu, side by side in one run:
//   commands: `new` with the 200 items as fields, `set_as_app_menu` (the menu bar of a real
//             window is rebuilt), the loop run until idle, `close`;
//   direct:   the same menu bar (one submenu of 200 labelled items, each with an "activate"
//             handler, every tenth with an accelerator) built with GTK calls, in a window of the
//             same size and layout (the bar above a web view), the loop run until idle;
//   model:    the commands' own share: `new` and the value tree handed to the toolkit, no GTK.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge/hub.hpp"
#include "bridge/invocation.hpp"
#include "commands/menu/plugin.hpp"
#include "platform/gtk/backend.hpp"

namespace {

using namespace mirel;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 200;

json menu_fields() {
  json items = json::array();
  for (int i = 0; i < kItems; ++i) {
    json item = {{"id", "i" + std::to_string(i)}, {"text", "Item &" + std::to_string(i)}};
    if (i % 10 == 0) item["accelerator"] = "Ctrl+Shift+" + std::string(1, char('a' + i / 10));
    items.push_back(item);
  }
  return {{"items", {{{"kind", "Submenu"}, {"text", "&Items"}, {"items", items}}}}};
}

json call(commands::menu::MenuPlugin& plugin, bridge::Hub& hub, const std::string& command,
          json args) {
  json out;
  bridge::Invocation invocation(
      {.command = "plugin:menu|" + command,
       .caller_url = *net::Url::parse("bridge://localhost"),
       .body = std::move(args)},
      command, {"main", "main"}, {}, nullptr,
      [&](bridge::CallAnswer answer) {
        if (auto* ok = std::get_if<bridge::CallAnswer::Json>(&answer.value)) {
          out = json::parse(ok->text);
        } else {
          std::fprintf(
              stderr, "%s failed: %s\n", command.c_str(),
              std::holds_alternative<bridge::CallAnswer::Failure>(answer.value)
                  ? std::get<bridge::CallAnswer::Failure>(answer.value).value.dump().c_str()
                  : "?");
          std::exit(1);
        }
      },
      &hub);
  plugin.handle(invocation);
  return out;
}

void run_until_idle() {
  while (gtk_events_pending()) gtk_main_iteration();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each phase in a function of its own, kept out of line, so that a profile tells them apart.
[[gnu::noinline]] void commands_round(commands::menu::MenuPlugin& plugin, bridge::Hub& hub,
                                      const json& fields) {
  const json menu = call(plugin, hub, "new", {{"kind", "Menu"}, {"options", fields}});
  call(plugin, hub, "set_as_app_menu", {{"rid", menu[0]}});
  run_until_idle();
  (void)hub.resources.close("main", "main", menu[0].get<bridge::ResourceId>());
}

struct Direct {
  GtkWidget* window;
  GtkWidget* box;
  GtkWidget* bar = nullptr;
  GtkAccelGroup* accelerators = nullptr;
};

int direct_picks = 0;

void on_direct_activate(GtkMenuItem*, gpointer data) {
  direct_picks += *static_cast<int*>(data);
}

void free_direct_action(gpointer data, GClosure*) {
  delete static_cast<int*>(data);
}

[[gnu::noinline]] void direct_round(Direct& d) {
  if (d.bar) gtk_widget_destroy(d.bar);
  if (d.accelerators) {
    gtk_window_remove_accel_group(GTK_WINDOW(d.window), d.accelerators);
    g_object_unref(d.accelerators);
  }
  d.accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(d.window), d.accelerators);
  d.bar = gtk_menu_bar_new();
  GtkWidget* top = gtk_menu_item_new_with_mnemonic("_Items");
  GtkWidget* submenu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(submenu), d.accelerators);
  for (int i = 0; i < kItems; ++i) {
    const std::string label = "Item _" + std::to_string(i);
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label.c_str());
    // An item does something when picked: a handler with data of its own, as any program's.
    g_signal_connect_data(item, "activate", G_CALLBACK(on_direct_activate), new int(i),
                          free_direct_action, GConnectFlags{});
    if (i % 10 == 0) {
      gtk_widget_add_accelerator(item, "activate", d.accelerators, 'a' + i / 10,
                                 GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
                                 GTK_ACCEL_VISIBLE);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), item);
  }
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
  gtk_menu_shell_append(GTK_MENU_SHELL(d.bar), top);
  gtk_box_pack_start(GTK_BOX(d.box), d.bar, FALSE, FALSE, 0);
  gtk_widget_show_all(d.bar);
  run_until_idle();
}

// The number of items in the value tree's one submenu.
[[gnu::noinline]] std::size_t model_round(commands::menu::MenuPlugin& plugin, bridge::Hub& hub,
                                          const json& fields) {
  const json again = call(plugin, hub, "new", {{"kind", "Menu"}, {"options", fields}});
  auto node =
      hub.resources.webview("main")->get<commands::menu::Node>(again[0].get<bridge::ResourceId>());
  const platform::MenuTree tree = plugin.render(**node);
  (void)hub.resources.close("main", "main", again[0].get<bridge::ResourceId>());
  return tree.entries.size() == 1 ? tree.entries[0].children.size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  // The web view's data goes to a folder of the benchmark's own, removed at the end.
  char scratch_template[] = "/tmp/mirel-bench-menu.XXXXXX";
  const std::string scratch = mkdtemp(scratch_template);
  setenv("XDG_DATA_HOME", (scratch + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (scratch + "/cache").c_str(), 1);
  auto made = platform::gtk::make_application({.identifier = "com.example.benchmenu", .name = "B"});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().message.c_str());
    return 1;
  }
  platform::Application& app = **made;
  // The two windows side by side, not one over the other: without a window manager both would
  // open at the same place, and the X server's work for the one beneath (ten times the other's,
  // measured in its processor time) would be charged to that window's rounds.
  auto window = app.create_window(
      {.label = "main", .title = "bench", .size = {600, 400}, .position = platform::Position{0, 0}},
      {.label = "main",
       .window_label = "main",
       .url = "about:blank",
       .data_store = "mirel-bench-menu"});
  if (!window) {
    std::fprintf(stderr, "%s\n", window.error().message.c_str());
    return 1;
  }
  run_until_idle();
  bridge::Hub hub;
  commands::menu::MenuPlugin plugin;
  plugin.attach(app, "B", {});
  const json fields = menu_fields();

  // The direct build works in a window of its own with the same layout.
  GtkWidget* direct_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(direct_window), box);
  // Below the bar, a web view as in the shell's window: a new bar makes it lay out again.
  GtkWidget* view = webkit_web_view_new();
  gtk_box_pack_end(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_window_set_default_size(GTK_WINDOW(direct_window), 600, 400);
  gtk_window_move(GTK_WINDOW(direct_window), 640, 0);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  gtk_widget_show_all(direct_window);
  run_until_idle();
  Direct direct_bar{direct_window, box};

  std::vector<double> commands_ms, direct_ms, model_ms;
  for (int round = 0; round < rounds; ++round) {
    auto t0 = Clock::now();
    commands_round(plugin, hub, fields);
    commands_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    t0 = Clock::now();
    direct_round(direct_bar);
    direct_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    t0 = Clock::now();
    const std::size_t shown = model_round(plugin, hub, fields);
    model_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (shown != kItems) return 1;
    // A page's items stay in its table until it closes them: this one lets them go between
    // rounds, untimed, so that the table does not grow from round to round.
    hub.resources.webview("main")->close_all();
  }
  const double commands = median(commands_ms), direct = median(direct_ms), model = median(model_ms);
  // Each round's two figures are taken moments apart: the median of their quotients does not
  // move with the machine's load from one part of the run to another as the medians' quotient can.
  std::vector<double> quotients;
  for (std::size_t i = 0; i < commands_ms.size(); ++i) {
    quotients.push_back(commands_ms[i] / direct_ms[i]);
  }
  const double paired = median(quotients);
  std::printf("menu of %d items, medians of %d rounds:\n", kItems, rounds);
  std::printf("  through the menu commands (new + set_as_app_menu + shown): %.3f ms per menu\n",
              commands);
  std::printf("  the same menu bar built directly with GTK calls:           %.3f ms per menu\n",
              direct);
  std::printf("  ratio commands / direct:                                   %.2f\n",
              commands / direct);
  std::printf("  median of each round's ratio:                              %.2f\n", paired);
  std::printf("  the commands' own share (new + value tree, no GTK):        %.3f ms per menu\n",
              model);
  if (direct_bar.accelerators) g_object_unref(direct_bar.accelerators);
  gtk_widget_destroy(direct_window);
  std::filesystem::remove_all(scratch);
  return 0;
}
