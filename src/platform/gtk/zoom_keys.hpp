// The zoom chords a web view with zoom keys takes, when the page has left the key alone. Kept
// free of GTK types so that the rule can be checked without a display.
#pragma once

namespace mirel::platform::gtk {

enum class ZoomKey { None, In, Out, Reset };

// One key press as far as the rule cares.
struct ZoomPress {
  unsigned keyval = 0;  // the key's symbol, an X keysym as GDK gives it
  bool control = false;
  bool shift = false;
  bool others = false;  // Alt, Super, Hyper, Meta, AltGr (Caps Lock and Num Lock do not count)
  // The key gives its character only with Shift held (as "+" on a US keyboard).
  bool shift_gives_character = false;
};

// Ctrl with "+" or "=" zooms in, with "-" out, with "0" back to 100% (the keypad's keys too).
// Nothing else may be held, except Shift where the key needs it to give the character:
// Ctrl+Shift+= on a US keyboard is Ctrl with "+", while Ctrl+Shift+- and Ctrl+Alt+0 stay the
// page's (rich-text editors bind them).
ZoomKey zoom_chord(const ZoomPress& press);

}  // namespace mirel::platform::gtk
