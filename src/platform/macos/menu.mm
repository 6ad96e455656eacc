// The menu bar and context menus. macOS has one menu bar for the application: it shows the key
// window's own page-made menu, else the application's page-made menu, else the application menu
// (rebuilt whole on every change). The one-line text of a shown menu, for the observer:
//   entries joined by ", " (by " | " on the menu bar); "-" for a separator; "~" before a disabled
//   entry; "[x] " or "[ ] " before a check item; "(icon WxH) " before an icon; the title;
//   " {Ctrl+Alt+Shift+Cmd+key}" for a key equivalent; a submenu's items in "[...]".
#include <cstring>
#include <utility>

#include "platform/macos/internal.hpp"
#include "platform/macos_rules.hpp"

using mirel::platform::macos::MacApp;

// What a menu item does when chosen. NSMenuItem holds its target weakly, so each item keeps its
// action object as its represented object.
@interface MirelMenuAction : NSObject
@property(nonatomic, assign) bool check;  // a check item: its state flips when chosen
- (instancetype)initWithCallback:(std::function<void()>)callback;
- (instancetype)initWithAbout:(mirel::platform::AboutMetadata)about;
- (void)perform:(id)sender;
@end

@implementation MirelMenuAction {
  std::function<void()> _callback;
  std::optional<mirel::platform::AboutMetadata> _about;
}

- (instancetype)initWithCallback:(std::function<void()>)callback {
  if ((self = [super init])) _callback = std::move(callback);
  return self;
}

- (instancetype)initWithAbout:(mirel::platform::AboutMetadata)about {
  if ((self = [super init])) _about = std::move(about);
  return self;
}

- (void)perform:(id)sender {
  if (self.check && [sender isKindOfClass:NSMenuItem.class]) {
    NSMenuItem* item = sender;
    item.state =
        item.state == NSControlStateValueOn ? NSControlStateValueOff : NSControlStateValueOn;
  }
  if (_about) {
    using mirel::platform::macos::ns_string;
    NSMutableDictionary<NSAboutPanelOptionKey, id>* options = [NSMutableDictionary dictionary];
    for (const auto& [key, value] : mirel::platform::macos::about_panel_options(*_about)) {
      id shown = ns_string(value);
      if (key == "Credits") shown = [[NSAttributedString alloc] initWithString:shown];
      options[ns_string(key)] = shown;
    }
    [NSApp orderFrontStandardAboutPanelWithOptions:options];
    return;
  }
  // A copy: the callback may rebuild the menu, and this object with it.
  std::function<void()> callback = _callback;
  if (callback) callback();
}

@end

namespace mirel::platform::macos {
namespace {

NSMenuItem* attach(NSMenuItem* item, MirelMenuAction* action) {
  item.target = action;
  item.action = @selector(perform:);
  item.representedObject = action;
  return item;
}

void set_key_equivalent(NSMenuItem* item, const std::optional<Shortcut>& shortcut) {
  if (!shortcut) return;
  if (auto key = key_equivalent(*shortcut)) {
    item.keyEquivalent = ns_string(key->key);
    item.keyEquivalentModifierMask = static_cast<NSEventModifierFlags>(key->modifiers);
  }
}

// A predefined item; `services` receives the Services submenu when there is one.
NSMenuItem* predefined_item(const MenuItem& item, NSMenu* __strong* services) {
  if (item.kind == MenuItemKind::Separator) return [NSMenuItem separatorItem];
  NSString* title = ns_string(display_text(item.text));
  NSMenuItem* out = [[NSMenuItem alloc] initWithTitle:title action:nil keyEquivalent:@""];
  if (item.kind == MenuItemKind::Services) {
    NSMenu* submenu = [[NSMenu alloc] initWithTitle:title];
    out.submenu = submenu;
    if (services) *services = submenu;
    return out;
  }
  if (item.kind == MenuItemKind::About) {
    // With no metadata at all the standard panel opens without options.
    attach(out, [[MirelMenuAction alloc] initWithAbout:item.about.value_or(AboutMetadata{})]);
  } else if (item.kind == MenuItemKind::Action) {
    attach(out, [[MirelMenuAction alloc] initWithCallback:item.action]);
  } else if (auto action = item_action(item.kind)) {
    out.action = NSSelectorFromString(ns_string(action->selector));
    out.target = action->target == ActionTarget::Application ? NSApp : nil;
  }
  set_key_equivalent(out, item.shortcut);
  return out;
}

NSImage* image_of(const MenuIcon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
    return nil;
  }
  NSBitmapImageRep* bitmap =
      [[NSBitmapImageRep alloc] initWithBitmapDataPlanes:nullptr
                                              pixelsWide:icon.width
                                              pixelsHigh:icon.height
                                           bitsPerSample:8
                                         samplesPerPixel:4
                                                hasAlpha:YES
                                                isPlanar:NO
                                          colorSpaceName:NSDeviceRGBColorSpace
                                            bitmapFormat:NSBitmapFormatAlphaNonpremultiplied
                                             bytesPerRow:icon.width * 4
                                            bitsPerPixel:32];
  if (!bitmap || !bitmap.bitmapData) return nil;
  std::memcpy(bitmap.bitmapData, icon.rgba.data(), icon.rgba.size());
  NSImage* image = [[NSImage alloc] initWithSize:NSMakeSize(icon.width, icon.height)];
  [image addRepresentation:bitmap];
  return image;
}

void fill(NSMenu* menu, const std::vector<MenuEntry>& entries, NSMenu* __strong* services) {
  menu.autoenablesItems = NO;  // the page decides which entries are enabled
  for (const MenuEntry& entry : entries) {
    NSMenuItem* item = nil;
    if (entry.type == MenuEntry::Type::Predefined) {
      item = predefined_item(entry.predefined, services);
      if (!item.separatorItem && !entry.text.empty())
        item.title = ns_string(display_text(entry.text));
      if (entry.shortcut) set_key_equivalent(item, entry.shortcut);
    } else {
      item = [[NSMenuItem alloc] initWithTitle:ns_string(display_text(entry.text))
                                        action:nil
                                 keyEquivalent:@""];
    }
    if (entry.type == MenuEntry::Type::Submenu) {
      NSMenu* submenu = [[NSMenu alloc] initWithTitle:item.title];
      fill(submenu, entry.children, services);
      item.submenu = submenu;
    } else if (entry.type != MenuEntry::Type::Predefined) {
      MirelMenuAction* action = [[MirelMenuAction alloc] initWithCallback:entry.on_activate];
      attach(item, action);
      if (entry.type == MenuEntry::Type::Check) {
        action.check = true;
        item.state = entry.checked ? NSControlStateValueOn : NSControlStateValueOff;
      }
      if (entry.type == MenuEntry::Type::Icon && entry.icon) item.image = image_of(*entry.icon);
      set_key_equivalent(item, entry.shortcut);
    }
    if (!item.separatorItem) item.enabled = entry.enabled;
    [menu addItem:item];
  }
}

NSMenu* build_tree_menu(const MenuTree& tree, NSMenu* __strong* services) {
  NSMenu* bar = [[NSMenu alloc] initWithTitle:@""];
  fill(bar, tree.entries, services);
  return bar;
}

std::string describe_menu(NSMenu* menu, const char* separator);

std::string describe_item(NSMenuItem* item) {
  if (item.separatorItem) return "-";
  std::string out;
  if (!item.enabled) out += "~";
  id action = item.representedObject;
  if ([action isKindOfClass:MirelMenuAction.class] && static_cast<MirelMenuAction*>(action).check) {
    out += item.state == NSControlStateValueOn ? "[x] " : "[ ] ";
  }
  if (NSImage* image = item.image) {
    out += "(icon " + std::to_string(static_cast<int>(image.size.width)) + "x" +
           std::to_string(static_cast<int>(image.size.height)) + ") ";
  }
  out += std_string(item.title);
  if (item.keyEquivalent.length) {
    const NSEventModifierFlags m = item.keyEquivalentModifierMask;
    std::string key;
    if (m & NSEventModifierFlagControl) key += "Ctrl+";
    if (m & NSEventModifierFlagOption) key += "Alt+";
    if (m & NSEventModifierFlagShift) key += "Shift+";
    if (m & NSEventModifierFlagCommand) key += "Cmd+";
    out += " {" + key + std_string(item.keyEquivalent) + "}";
  }
  if (item.submenu) out += "[" + describe_menu(item.submenu, ", ") + "]";
  return out;
}

std::string describe_menu(NSMenu* menu, const char* separator) {
  std::string out;
  bool first = true;
  for (NSMenuItem* item in menu.itemArray) {
    if (!first) out += separator;
    first = false;
    out += describe_item(item);
  }
  return out;
}

}  // namespace

NSMenu* build_app_menu(const MenuBar& bar, NSMenu* __strong* services) {
  NSMenu* menu = [[NSMenu alloc] initWithTitle:@""];
  // AppKit would enable every entry that holds a submenu: the menu's own flag decides.
  menu.autoenablesItems = NO;
  for (const Submenu& submenu : bar.submenus) {
    NSString* title = ns_string(display_text(submenu.title));
    NSMenuItem* top = [[NSMenuItem alloc] initWithTitle:title action:nil keyEquivalent:@""];
    NSMenu* items = [[NSMenu alloc] initWithTitle:title];
    for (const MenuItem& item : shown_items(submenu.items, {})) {
      [items addItem:predefined_item(item, services)];
    }
    top.submenu = items;
    top.enabled = submenu.enabled;
    [menu addItem:top];
  }
  return menu;
}

namespace {

// Registers the windows and help menus of the application menu about to be shown.
void register_special_menus(NSMenu* bar, const MenuBar* app_menu) {
  NSApp.windowsMenu = nil;
  NSApp.helpMenu = nil;
  if (!app_menu) return;
  NSArray<NSMenuItem*>* tops = bar.itemArray;
  for (std::size_t i = 0; i < app_menu->submenus.size() && i < tops.count; ++i) {
    const std::string& id = app_menu->submenus[i].id;
    if (id == kWindowsMenuId) NSApp.windowsMenu = tops[i].submenu;
    if (id == kHelpMenuId) NSApp.helpMenu = tops[i].submenu;
  }
}

}  // namespace

void MacApp::set_menu(MenuBar menu) {
  menu_ = std::move(menu);
  NSMenu* services = nil;
  app_menu_ = build_app_menu(menu_, &services);
  app_services_ = services;
  refresh_main_menu(true);
}

void MacApp::refresh_main_menu(bool changed) {
  MacWindowImpl* key = find_native(NSApp.keyWindow);
  const std::optional<MenuTree>* tree = nullptr;
  if (key && key->own_menu()) {
    tree = &key->own_menu();
  } else if (menu_tree_) {
    tree = &menu_tree_;
  }
  // Focus moving between windows that show the same menu leaves the bar as it is.
  const void* source = tree ? static_cast<const void*>(tree) : static_cast<const void*>(&menu_);
  if (!changed && source == shown_source_ && NSApp.mainMenu) return;
  shown_source_ = source;
  NSMenu* bar = nil;
  if (tree) {
    NSMenu* services = nil;
    bar = build_tree_menu(**tree, &services);
    if (services) NSApp.servicesMenu = services;
    register_special_menus(bar, nullptr);  // page-made menus have no such ids
    // AppKit shows the bar's first entry as the application menu, under the application's name
    // whatever its title: the application menu goes first, so the page's first entry shows as
    // itself.
    NSMenu* own_services = nil;
    NSMenu* app_menu = build_app_menu(menu_, &own_services);
    if (app_menu.numberOfItems > 0) {
      NSMenuItem* first = [app_menu itemAtIndex:0];
      [app_menu removeItemAtIndex:0];
      [bar insertItem:first atIndex:0];
      if (own_services && !services) NSApp.servicesMenu = own_services;
    }
  } else {
    bar = app_menu_;
    if (app_services_) NSApp.servicesMenu = app_services_;
    register_special_menus(bar, &menu_);
  }
  NSApp.mainMenu = bar;
  menu_shown("menubar", key ? key->label() : "", bar);
}

void MacApp::menu_shown(std::string_view what, std::string_view window, NSMenu* menu) {
  if (!menu_observer_) return;
  menu_observer_(what, window, menu ? describe_menu(menu, what == "menubar" ? " | " : ", ") : "");
}

Result<void> MacApp::set_menu_tree(MenuTree menu) {
  menu_tree_ = std::move(menu);
  refresh_main_menu(true);
  return {};
}

Result<void> MacApp::set_window_menu_tree(std::string_view label, MenuTree menu) {
  auto* window = static_cast<MacWindowImpl*>(find_window(label));
  if (!window) return fail("window not found");
  window->set_own_menu(std::move(menu));
  refresh_main_menu(true);
  return {};
}

Result<void> MacApp::popup_menu(std::string_view label, MenuTree tree, std::optional<Position> at) {
  auto* window = static_cast<MacWindowImpl*>(find_window(label));
  if (!window || !window->native()) return fail("window not found");
  WKWebView* view = static_cast<MacWebViewImpl&>(window->webview()).native();
  NSMenu* menu = [[NSMenu alloc] initWithTitle:@""];
  fill(menu, tree.entries, nullptr);
  NSPoint point;
  if (at) {
    // Physical pixels from the view's top left, to points in the view's own coordinates.
    const double scale = window->scale();
    const double y = at->y / scale;
    point = NSMakePoint(at->x / scale, view.isFlipped ? y : view.bounds.size.height - y);
  } else {
    point = [view convertPoint:window->native().mouseLocationOutsideOfEventStream fromView:nil];
  }
  menu_shown("popup", window->label(), menu);
  // The menu tracks in a loop of its own until it closes: on a later turn, so the page's call
  // is answered first, and from the run loop rather than from a block of the main dispatch
  // queue, which would hold that queue (and every scheme answer and posted task) until the menu
  // closes. Not inside another menu's or panel's loop: the default mode only.
  run_on_main_loop(kCFRunLoopDefaultMode, ^{
    if (view.window) [menu popUpMenuPositioningItem:nil atLocation:point inView:view];
  });
  return {};
}

}  // namespace mirel::platform::macos
