#include <algorithm>

#include "platform/gtk/internal.hpp"

namespace mirel::platform::gtk {
namespace {

// A GTK desktop has no application-wide hide and no services menu: those items are left out.
const std::vector<MenuItemKind> kUnsupported = {MenuItemKind::Services, MenuItemKind::Hide,
                                                MenuItemKind::HideOthers, MenuItemKind::ShowAll,
                                                MenuItemKind::BringAllToFront};

// Holds its own copy of the item, so an entry does not depend on the menu model after the bar is
// built. The two pointers are not owned: application and window must outlive the entry.
struct ItemAction {
  GtkApp* app;
  GtkWindowImpl* window;
  MenuItem item;
};

// Returns as soon as the dialog is shown, without waiting for an answer. Metadata fields that are
// absent are not set on the dialog.
void show_about(GtkWindowImpl& window, const AboutMetadata& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  auto* d = GTK_ABOUT_DIALOG(dialog);
  if (about.name) gtk_about_dialog_set_program_name(d, about.name->c_str());
  if (about.version) gtk_about_dialog_set_version(d, about.version->c_str());
  if (about.copyright) gtk_about_dialog_set_copyright(d, about.copyright->c_str());
  if (about.credits) gtk_about_dialog_set_comments(d, about.credits->c_str());
  // The dialog shows a default logo and license line otherwise; keep it to the metadata.
  gtk_about_dialog_set_logo_icon_name(d, nullptr);
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(window.native()));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // The signal passes the dialog as its first argument, so gtk_widget_destroy can be the handler
  // itself, and any response closes the dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace

// Editing items are forwarded to the web view as named commands, the others act on the application
// or the window. A kind without a case here does nothing.
void perform_predefined(const MenuItem& item, GtkApp& app, GtkWindowImpl& window) {
  switch (item.kind) {
    case MenuItemKind::About:
      show_about(window, item.about.value_or(AboutMetadata{}));
      break;
    case MenuItemKind::Quit:
      app.exit(0);
      break;
    case MenuItemKind::CloseWindow:
      window.close();
      break;
    case MenuItemKind::Undo:
      window.webview().execute_editing_command("Undo");
      break;
    case MenuItemKind::Redo:
      window.webview().execute_editing_command("Redo");
      break;
    case MenuItemKind::Cut:
      window.webview().execute_editing_command("Cut");
      break;
    case MenuItemKind::Copy:
      window.webview().execute_editing_command("Copy");
      break;
    case MenuItemKind::Paste:
      window.webview().execute_editing_command("Paste");
      break;
    case MenuItemKind::SelectAll:
      window.webview().execute_editing_command("SelectAll");
      break;
    case MenuItemKind::Minimize:
      window.minimize();
      break;
    case MenuItemKind::Zoom:
      window.toggle_maximize();
      break;
    case MenuItemKind::ToggleFullScreen:
      window.toggle_fullscreen();
      break;
    default:
      break;
  }
}

bool predefined_supported(MenuItemKind kind) {
  return std::find(kUnsupported.begin(), kUnsupported.end(), kind) == kUnsupported.end();
}

// GDK answers an unknown key name with GDK_KEY_VoidSymbol; turning that into 0 lets callers test
// the result directly and skip the accelerator.
guint shortcut_key(const Shortcut& shortcut) {
  const guint key = gdk_keyval_from_name(shortcut.key.c_str());
  return key == GDK_KEY_VoidSymbol ? 0 : key;
}

// Primary and control both become Ctrl here, so kPrimary | kShift gives GDK_CONTROL_MASK |
// GDK_SHIFT_MASK, and setting both of them adds nothing more.
GdkModifierType shortcut_modifiers(const Shortcut& shortcut) {
  guint out = 0;
  const unsigned m = shortcut.modifiers;
  if (m & (kPrimary | kControl)) out |= GDK_CONTROL_MASK;
  if (m & kShift) out |= GDK_SHIFT_MASK;
  if (m & kAlt) out |= GDK_MOD1_MASK;
  if (m & kSuper) out |= GDK_SUPER_MASK;
  return GdkModifierType(out);
}

namespace {

void on_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  perform_predefined(action->item, *action->app, *action->window);
}

// GLib calls this when the handler's closure is released, as when the entry is destroyed, so the
// record lives exactly as long as its connection.
void free_action(gpointer data, GClosure*) {
  delete static_cast<ItemAction*>(data);
}

}  // namespace

GtkWidget* build_menu_bar(const MenuBar& menu, GtkApp& app, GtkWindowImpl& window,
                          GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  // A submenu with nothing to show (the Help menu of this build) would open an empty menu: GTK
  // applications leave it out.
  std::vector<const Submenu*> submenus;
  std::vector<std::vector<MenuItem>> shown;
  std::vector<std::string> titles;
  for (const auto& submenu : menu.submenus) {
    auto items = shown_items(submenu.items, kUnsupported);
    if (items.empty()) continue;
    submenus.push_back(&submenu);
    shown.push_back(std::move(items));
    titles.push_back(submenu.title);
  }
  titles = gtk_mnemonic_texts(titles);
  for (std::size_t n = 0; n < submenus.size(); ++n) {
    const Submenu& submenu = *submenus[n];
    GtkWidget* top = gtk_menu_item_new_with_mnemonic(titles[n].c_str());
    if (!submenu.id.empty()) gtk_widget_set_name(top, submenu.id.c_str());
    gtk_widget_set_sensitive(top, submenu.enabled);
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
    std::vector<std::string> texts;
    for (const auto& item : shown[n]) {
      if (item.kind != MenuItemKind::Separator) texts.push_back(item.text);
    }
    texts = gtk_mnemonic_texts(texts);
    std::size_t next_text = 0;
    for (const auto& item : shown[n]) {
      if (item.kind == MenuItemKind::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_mnemonic(texts[next_text++].c_str());
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_activate),
                            new ItemAction{&app, &window, item}, free_action, GConnectFlags{});
      if (item.shortcut) {
        if (const guint key = shortcut_key(*item.shortcut)) {
          gtk_widget_add_accelerator(entry, "activate", accelerators, key,
                                     shortcut_modifiers(*item.shortcut), GTK_ACCEL_VISIBLE);
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

}  // namespace mirel::platform::gtk
