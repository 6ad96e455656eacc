// Menus that pages build (MenuTree), as a window's menu bar or a context menu, and the one-line
// text of what a menu shows, read back from the widgets:
//   entries joined by ", " (by " | " on a menu bar); "-" for a separator; "~" before a disabled
//   entry; "[x] " or "[ ] " before a check item; "(icon WxH) " before an icon; the label without
//   its mnemonic marker; " {accelerator}" in the toolkit's notation; a submenu's items in "[...]".
#include <fmt/format.h>

#include "platform/gtk/internal.hpp"

namespace mirel::platform::gtk {
namespace {

// What an activated predefined entry does. Windows are found by label: a context menu may
// outlive its window by a moment.
struct PredefinedAction {
  GtkApp* app;
  std::string window;
  MenuItem item;
};

void on_predefined_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<PredefinedAction*>(data);
  auto* window = static_cast<GtkWindowImpl*>(action->app->find_window(action->window));
  if (window) perform_predefined(action->item, *action->app, *window);
}

void free_predefined_action(gpointer data, GClosure*) {
  delete static_cast<PredefinedAction*>(data);
}

// A page's item holds only its callback.
using PageAction = std::function<void()>;

void on_page_activate(GtkMenuItem*, gpointer data) {
  (*static_cast<PageAction*>(data))();
}

void free_page_action(gpointer data, GClosure*) {
  delete static_cast<PageAction*>(data);
}

GdkPixbuf* pixbuf_of(const MenuIcon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// A menu item whose label shows an icon before the text.
GtkWidget* icon_item(const MenuEntry& entry, const std::string& text) {
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  if (entry.icon && !entry.icon->rgba.empty()) {
    GdkPixbuf* pixbuf = pixbuf_of(*entry.icon);
    gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_pixbuf(pixbuf), FALSE, FALSE, 0);
    g_object_unref(pixbuf);
  }
  GtkWidget* label = gtk_accel_label_new(text.c_str());
  gtk_label_set_use_underline(GTK_LABEL(label), TRUE);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), item);
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(item), row);
  return item;
}

// The entries a desktop shows: predefined items it cannot perform are left out, and so are the
// separators that leaves leading, trailing or doubled.
std::vector<const MenuEntry*> shown(const std::vector<MenuEntry>& entries) {
  std::vector<const MenuEntry*> out;
  auto separator = [](const MenuEntry* e) {
    return e->type == MenuEntry::Type::Predefined && e->predefined.kind == MenuItemKind::Separator;
  };
  for (const auto& entry : entries) {
    if (entry.type == MenuEntry::Type::Predefined && !predefined_supported(entry.predefined.kind)) {
      continue;
    }
    if (separator(&entry) && (out.empty() || separator(out.back()))) continue;
    out.push_back(&entry);
  }
  while (!out.empty() && separator(out.back())) out.pop_back();
  return out;
}

void fill(GtkWidget* shell, const std::vector<MenuEntry>& entries, GtkApp& app,
          const std::string& window, GtkAccelGroup* accelerators) {
  const auto entries_shown = shown(entries);
  // Every entry gets a mnemonic, as in the application menu: its own, or a free letter.
  std::vector<std::string> texts;
  texts.reserve(entries_shown.size());
  for (const MenuEntry* entry : entries_shown) texts.push_back(entry->text);
  texts = gtk_mnemonic_texts(texts);
  for (std::size_t n = 0; n < entries_shown.size(); ++n) {
    const MenuEntry* entry = entries_shown[n];
    const char* text = texts[n].c_str();
    GtkWidget* item = nullptr;
    switch (entry->type) {
      case MenuEntry::Type::Predefined:
        if (entry->predefined.kind == MenuItemKind::Separator) {
          item = gtk_separator_menu_item_new();
        } else {
          item = gtk_menu_item_new_with_mnemonic(text);
        }
        break;
      case MenuEntry::Type::Check:
        item = gtk_check_menu_item_new_with_mnemonic(text);
        // Before the handler: setting the state activates the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry->checked);
        break;
      case MenuEntry::Type::Icon:
        item = icon_item(*entry, texts[n]);
        break;
      case MenuEntry::Type::Item:
      case MenuEntry::Type::Submenu:
        item = gtk_menu_item_new_with_mnemonic(text);
        break;
    }
    gtk_widget_set_sensitive(item, entry->enabled);
    if (entry->type == MenuEntry::Type::Submenu) {
      GtkWidget* submenu = gtk_menu_new();
      if (accelerators) gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
      fill(submenu, entry->children, app, window, accelerators);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else if (!GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      // An entry's own callback comes first; a page's item without one does nothing.
      if (entry->on_activate) {
        g_signal_connect_data(item, "activate", G_CALLBACK(on_page_activate),
                              new PageAction(entry->on_activate), free_page_action,
                              GConnectFlags{});
      } else if (entry->type == MenuEntry::Type::Predefined) {
        g_signal_connect_data(item, "activate", G_CALLBACK(on_predefined_activate),
                              new PredefinedAction{&app, window, entry->predefined},
                              free_predefined_action, GConnectFlags{});
      }
      if (entry->shortcut && accelerators) {
        if (const guint key = shortcut_key(*entry->shortcut)) {
          gtk_widget_add_accelerator(item, "activate", accelerators, key,
                                     shortcut_modifiers(*entry->shortcut), GTK_ACCEL_VISIBLE);
        }
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
  }
}

GtkLabel* find_label(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return GTK_LABEL(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkLabel* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = find_label(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

GtkImage* find_image(GtkWidget* widget) {
  if (GTK_IS_IMAGE(widget)) return GTK_IMAGE(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkImage* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = find_image(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

gboolean same_closure(GtkAccelKey*, GClosure* closure, gpointer data) {
  return closure == data;
}

std::string accelerator_of(GtkWidget* item) {
  std::string out;
  GList* closures = gtk_widget_list_accel_closures(item);
  for (GList* l = closures; l && out.empty(); l = l->next) {
    auto* closure = static_cast<GClosure*>(l->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    if (!group) continue;
    if (GtkAccelKey* key = gtk_accel_group_find(group, same_closure, closure)) {
      gchar* name = gtk_accelerator_name(key->accel_key, key->accel_mods);
      out = name;
      g_free(name);
    }
  }
  g_list_free(closures);
  return out;
}

std::string describe_shell(GtkWidget* shell, const char* separator);

std::string describe_item(GtkWidget* item) {
  if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "-";
  std::string out;
  if (!gtk_widget_get_sensitive(item)) out += "~";
  if (GTK_IS_CHECK_MENU_ITEM(item)) {
    out += gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) ? "[x] " : "[ ] ";
  }
  if (GtkImage* image = find_image(item)) {
    if (GdkPixbuf* pixbuf = gtk_image_get_pixbuf(image)) {
      out +=
          fmt::format("(icon {}x{}) ", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    }
  }
  if (GtkLabel* label = find_label(item)) out += gtk_label_get_text(label);
  if (const std::string accelerator = accelerator_of(item); !accelerator.empty()) {
    out += " {" + accelerator + "}";
  }
  if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
    out += "[" + describe_shell(submenu, ", ") + "]";
  }
  return out;
}

std::string describe_shell(GtkWidget* shell, const char* separator) {
  std::string out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* l = children; l; l = l->next) {
    if (l != children) out += separator;
    out += describe_item(GTK_WIDGET(l->data));
  }
  g_list_free(children);
  return out;
}

struct PopupDone {
  GtkApp* app;
  GtkWidget* popup;  // one reference held
};

gboolean finish_popup(gpointer data) {
  std::unique_ptr<PopupDone> done(static_cast<PopupDone*>(data));
  done->app->popup_closed(done->popup);
  g_object_unref(done->popup);
  return G_SOURCE_REMOVE;
}

// The item's "activate" comes after the menu's "deactivate": destroy the menu only later.
void on_popup_deactivate(GtkMenuShell* shell, gpointer app) {
  g_idle_add(finish_popup,
             new PopupDone{static_cast<GtkApp*>(app), GTK_WIDGET(g_object_ref(shell))});
}

struct LaterRender {
  GtkApp* app;
  std::string window;
};

gboolean render_later(gpointer data) {
  std::unique_ptr<LaterRender> later(static_cast<LaterRender*>(data));
  if (auto* window = static_cast<GtkWindowImpl*>(later->app->find_window(later->window))) {
    window->render_menu_bar();
  }
  return G_SOURCE_REMOVE;
}

// The user left the bar's menus. The item picked, if any, is activated after this: the bar is
// rebuilt only afterwards.
void on_bar_deactivate(GtkMenuShell*, gpointer data) {
  auto* later = static_cast<LaterRender*>(data);
  g_idle_add(render_later, new LaterRender{*later});
}

void free_later_render(gpointer data, GClosure*) {
  delete static_cast<LaterRender*>(data);
}

}  // namespace

void GtkWindowImpl::render_menu_bar() {
  if (!window_ || !box_) return;
  auto* w = GTK_WINDOW(window_);
  // While the user is in one of the bar's menus, rebuilding it would close that menu under them:
  // the change shows once they leave it.
  if (menu_bar_ && gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu_bar_))) {
    if (!render_deferred_) {
      render_deferred_ = true;
      g_signal_connect_data(menu_bar_, "deactivate", G_CALLBACK(on_bar_deactivate),
                            new LaterRender{&app_, spec_.label}, free_later_render,
                            GConnectFlags{});
    }
    return;
  }
  render_deferred_ = false;
  if (menu_bar_) gtk_widget_destroy(menu_bar_);
  menu_bar_ = nullptr;
  if (accelerators_) {
    gtk_window_remove_accel_group(w, accelerators_);
    g_object_unref(accelerators_);
  }
  accelerators_ = gtk_accel_group_new();
  gtk_window_add_accel_group(w, accelerators_);
  const MenuTree* tree = own_menu_ ? &*own_menu_ : nullptr;
  if (!tree && app_.menu_tree()) tree = &*app_.menu_tree();
  if (tree) {
    if (!tree->entries.empty()) {
      menu_bar_ = gtk_menu_bar_new();
      fill(menu_bar_, tree->entries, app_, spec_.label, accelerators_);
    }
  } else if (!app_.menu().submenus.empty()) {
    menu_bar_ = build_menu_bar(app_.menu(), app_, *this, accelerators_);
  }
  if (menu_bar_) {
    gtk_box_pack_start(GTK_BOX(box_), menu_bar_, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box_), menu_bar_, 0);
    gtk_widget_show_all(menu_bar_);  // hidden items would not count in its height
  }
  app_.menu_shown("menubar", *this, menu_bar_);
}

void GtkApp::menu_shown(std::string_view what, const GtkWindowImpl& window, GtkWidget* shell) {
  if (!menu_observer_) return;
  menu_observer_(what, window.label(),
                 shell ? describe_shell(shell, GTK_IS_MENU_BAR(shell) ? " | " : ", ") : "");
}

void GtkApp::popup_closed(GtkWidget* popup) {
  if (!popup_ || popup != popup_) return;
  popup_ = nullptr;
  gtk_widget_destroy(popup);
  g_object_unref(popup);
}

Result<void> GtkApp::set_menu_tree(MenuTree menu) {
  menu_tree_ = std::move(menu);
  for (auto& window : windows_) window->render_menu_bar();
  return {};
}

Result<void> GtkApp::set_window_menu_tree(std::string_view label, MenuTree menu) {
  auto* window = static_cast<GtkWindowImpl*>(find_window(label));
  if (!window) return fail("window not found");
  window->set_own_menu(std::move(menu));
  window->render_menu_bar();
  return {};
}

Result<void> GtkApp::popup_menu(std::string_view label, MenuTree menu, std::optional<Position> at) {
  auto* window = static_cast<GtkWindowImpl*>(find_window(label));
  if (!window || !window->native()) return fail("window not found");
  GtkWidget* view = GTK_WIDGET(static_cast<GtkWebViewImpl&>(window->webview()).native());
  if (!gtk_widget_get_realized(view)) return fail("the window is not on screen");
  // One context menu at a time: a page that opens many keeps only the last.
  if (popup_) {
    gtk_menu_popdown(GTK_MENU(popup_));
    popup_closed(popup_);
  }
  GtkWidget* popup = gtk_menu_new();
  fill(popup, menu.entries, *this, window->label(), nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(popup), view, nullptr);
  g_signal_connect(popup, "deactivate", G_CALLBACK(on_popup_deactivate), this);
  popup_ = GTK_WIDGET(g_object_ref(popup));
  gtk_widget_show_all(popup);
  // A page's call is no input event of the toolkit's: the menu gets one of its own to anchor its
  // pointer grab to, as if the secondary button had been pressed on the web view.
  GdkEvent* trigger = gtk_get_current_event();
  if (trigger && !gdk_event_get_device(trigger)) {
    gdk_event_free(trigger);
    trigger = nullptr;
  }
  if (!trigger) {
    trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
    trigger->button.time = GDK_CURRENT_TIME;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
      gdk_event_set_device(trigger, pointer);
    }
  }
  if (at) {
    const double scale = gtk_widget_get_scale_factor(view);
    g_object_set(popup, "rect-anchor-dx", static_cast<int>(at->x / scale), "rect-anchor-dy",
                 static_cast<int>(at->y / scale), nullptr);
    gtk_menu_popup_at_widget(GTK_MENU(popup), view, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                             trigger);
  } else {
    gtk_menu_popup_at_pointer(GTK_MENU(popup), trigger);
  }
  gdk_event_free(trigger);
  menu_shown("popup", *window, popup);
  return {};
}

}  // namespace mirel::platform::gtk
