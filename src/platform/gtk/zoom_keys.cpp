/*
 * Rules out a press by its modifiers first, then maps its keysym to a zoom action, keeping no
 * state between presses.
 */
#include "platform/gtk/zoom_keys.hpp"

#include <gdk/gdkkeysyms.h>

namespace mirel::platform::gtk {

ZoomKey zoom_chord(const ZoomPress& press) {
  if (!press.control || press.others) return ZoomKey::None;
  if (press.shift && !press.shift_gives_character) return ZoomKey::None;
  switch (press.keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      return ZoomKey::In;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      return ZoomKey::Out;
    case GDK_KEY_0:
    // With Num Lock off the keypad's 0 arrives as KP_Insert and falls to the default case.
    case GDK_KEY_KP_0:
      return ZoomKey::Reset;
    default:
      return ZoomKey::None;
  }
}

}  // namespace mirel::platform::gtk
