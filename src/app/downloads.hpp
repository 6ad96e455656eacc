// What a page's download may do. The engine would write any download a page starts (a hidden
// frame, a script's click, a blob, a navigation) into the user's download folder without asking,
// and on a name clash remove the user's file; here nothing is written before the user chose a
// place in the desktop's save dialog, and what was there stays until the download is complete.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/application.hpp"

namespace mirel::app {

// A page's suggested name made fit to propose in the save dialog: its last path part only,
// without leading dots or spaces, control characters or trailing dots and spaces; "download"
// when nothing is left.
std::string clean_download_name(std::string_view suggested);

// Which downloads may ask the user. One dialog at a time across the application: a download
// asked for while one is open is refused, not queued. A page load whose downloads the user
// cancelled three times in a row within a minute has every later one refused, silently, until
// its web view commits a new document. main thread only.
class DownloadRules {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kCancelLimit = 3;
  static constexpr Clock::duration kCancelWindow = std::chrono::minutes(1);

  enum class Verdict { Ask, DialogOpen, TooManyCancels };

  // Ask: the dialog counts as open until `answered`.
  Verdict request(const std::string& webview);
  void answered(const std::string& webview, bool chosen, Clock::time_point now);
  void document_changed(const std::string& webview);

 private:
  bool dialog_open_ = false;
  std::map<std::string, std::deque<Clock::time_point>> cancels_;
  std::set<std::string> refusing_;
};

// The file the engine writes one download to: an unused hidden name beside the chosen path
// (the engine creates it and, if the download fails, removes it, never the chosen file), moved
// over the chosen path only once everything is written. Dropped before that, it removes what was
// written.
class DownloadTarget {
 public:
  static Result<DownloadTarget> beside(const std::filesystem::path& chosen);
  DownloadTarget(DownloadTarget&& other) noexcept;
  DownloadTarget& operator=(DownloadTarget&& other) noexcept;
  ~DownloadTarget();

  const std::filesystem::path& chosen() const { return chosen_; }
  const std::filesystem::path& part() const { return part_; }
  Result<void> complete();  // the part becomes the chosen file

 private:
  DownloadTarget(std::filesystem::path chosen, std::filesystem::path part);
  void discard();
  std::filesystem::path chosen_;
  std::filesystem::path part_;  // empty once completed or discarded
};

// Shows the save dialog for a download of the web view in window `window`.
using SaveDialog = std::function<void(const std::string& window, std::string suggested_name,
                                      platform::SavePathAnswer done)>;

// Every download of every web view goes through here. main thread only.
class Downloads {
 public:
  // `dialog` empty: the window's own save dialog. `note` (may be empty) hears one line per
  // decision: "save-dialog NAME", "download refused NAME", "download cancelled",
  // "download saved PATH", "download failed".
  Downloads(platform::Application& app, SaveDialog dialog = {},
            std::function<void(const std::string&)> note = {});

  // Sets the web view's download handler; its new documents end the cancel count of its page load.
  void wire(platform::WebViewSpec& spec);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mirel::app
