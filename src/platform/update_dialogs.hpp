// The native dialogs of an update the user drives from the application menu: a message, the
// offer of a new version, and the progress of its installation. The flow that decides what is
// shown lives in update/native_flow; a backend only shows it and reports the user's choices.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::platform {

struct UpdateOfferText {
  std::string title;    // "Mirel 0.2.0 is available"
  std::string message;  // the new and the installed version
  std::string notes;    // the release notes as plain text (scrolls when long); empty: none
  std::string install_label = "Install and Relaunch";
  std::string later_label = "Later";
};

// At most one update dialog is on screen: each show_* replaces the one shown before. A choice
// callback runs at most once, on the main thread, and never after the dialog was replaced or
// closed by the caller. main thread only.
class UpdateDialogs {
 public:
  virtual ~UpdateDialogs() = default;

  // An information (or, with `error`, an error) message with one button that closes it.
  virtual void show_message(const std::string& title, const std::string& text, bool error) = 0;
  // `answer(true)`: install; `answer(false)`: later (also when the user closes the dialog).
  virtual void show_offer(const UpdateOfferText& offer,
                          std::function<void(bool install)> answer) = 0;
  // A progress bar with `text` and a Cancel button; `cancel` runs when it is pressed or the
  // dialog is closed by the user.
  virtual void show_progress(const std::string& title, const std::string& text,
                             std::function<void()> cancel) = 0;
  // The shown progress: a fraction in [0, 1], or none for an unknown length (the bar pulses).
  // `cancellable` false greys Cancel out (the installation has begun). No effect without a
  // progress dialog.
  virtual void set_progress(std::optional<double> fraction, const std::string& text,
                            bool cancellable) = 0;
  virtual void close() = 0;

  // Test builds only (see app/test_hooks): `observer` receives one line describing each dialog
  // as shown on screen and each progress change; each shown dialog that has a button labelled
  // as the first of `presses` gets that button pressed, and that label is used up.
  virtual void observe_for_tests(std::function<void(std::string_view)> observer,
                                 std::vector<std::string> presses) = 0;
};

}  // namespace mirel::platform
