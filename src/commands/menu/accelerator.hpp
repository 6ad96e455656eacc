// Keyboard accelerators of menu items, written as pages write them: modifiers and one key joined
// by "+", such as "CmdOrCtrl+Shift+N", "Alt+F4" or "Ctrl+Plus".
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "platform/menu.hpp"

namespace mirel::commands::menu {

// Reads an accelerator. Modifiers (any case): CmdOrCtrl, CommandOrControl, CmdOrControl,
// CommandOrCtrl (the primary modifier); Ctrl, Control; Shift; Alt, Option; Super, Cmd, Command,
// Meta (the logo key). Keys: a letter, a digit, F1 to F24, a punctuation character or its name
// (Plus, Minus, Equal, Comma, Period, Slash, Backslash, Semicolon, Quote, BracketLeft,
// BracketRight, Backquote), Enter/Return, Space, Tab, Backspace, Delete, Escape, Insert, Home, End,
// PageUp, PageDown, Up, Down, Left, Right. Fails with the reason, for example "unknown key `Foo`".
// Any thread.
Result<platform::Shortcut> parse_accelerator(std::string_view text);

}  // namespace mirel::commands::menu
