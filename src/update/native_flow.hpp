// The update the user drives from the application menu (build setting MIREL_UPDATE_CHECK): the
// same check, download, verification, deltas and installation as the page's commands, shown in
// the platform's native dialogs. No state is kept between runs: there is no "skip this version",
// and an automatic check runs again after each start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/privileged.hpp"
#include "platform/update_dialogs.hpp"
#include "update/check.hpp"
#include "update/install_slot.hpp"
#include "update/tasks.hpp"

namespace mirel::update {

enum class UpdateCheckMode {
  Page,  // only pages drive updates; the menu has no update item
  Menu,  // "Check for Updates…" in the application menu
  Auto,  // the menu item, and a check a short while after start and then every 24 hours
};

// "page", "menu" or "auto"; nullopt for anything else.
std::optional<UpdateCheckMode> parse_update_check_mode(std::string_view text);
// This build's MIREL_UPDATE_CHECK.
UpdateCheckMode build_update_check_mode();

inline constexpr std::chrono::milliseconds kFirstAutomaticCheck = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kAutomaticCheckInterval = std::chrono::hours(24);

struct NativeFlowSetup {
  CheckContext context;  // what a check runs against: the plug-in's settings and this build's
  std::shared_ptr<platform::PrivilegedRunner> privileged;
  std::shared_ptr<InstallSlot> slot;
  std::string product_name;
  MainThreadRunner post;  // to the main thread
  // main thread. The dialogs to show; null: none (the flow then shows nothing and installs
  // nothing).
  std::function<platform::UpdateDialogs*()> dialogs;
  // main thread, once an update is installed: end the program and start the new version.
  std::function<void()> relaunch;
};

// The texts the dialogs show, written in this one place.
std::string newest_version_text(std::string_view product, std::string_view version);
platform::UpdateOfferText offer_text(std::string_view product, const PendingUpdate& update);

class NativeUpdateFlow : public std::enable_shared_from_this<NativeUpdateFlow> {
 public:
  static std::shared_ptr<NativeUpdateFlow> make(NativeFlowSetup setup);
  // Stops the timer and the transfers, and waits for them (an installation that has begun
  // finishes first).
  ~NativeUpdateFlow();
  NativeUpdateFlow(const NativeUpdateFlow&) = delete;
  NativeUpdateFlow& operator=(const NativeUpdateFlow&) = delete;

  // main thread. A check the user asked for says what it found; an automatic one speaks only
  // when it finds an update. Ignored while a check, an offer or an installation is under way.
  void check(bool user_asked);
  // main thread. Automatic checks: the first after `first`, then every `every`.
  void start_automatic(std::chrono::milliseconds first, std::chrono::milliseconds every);
  // main thread. The program exits: no more checks, transfers end, dialogs go.
  void stop();

 private:
  enum class State { Idle, Checking, Offered, Installing, Done };
  explicit NativeUpdateFlow(NativeFlowSetup setup) : setup_(std::move(setup)) {}

  void checked(bool user_asked, UpdateResult<std::optional<PendingUpdate>> found);
  void install(PendingUpdate update);
  void progressed(std::optional<double> fraction, bool downloading);
  void installed(UpdateResult<void> result);
  void on_main(std::function<void(NativeUpdateFlow&)> work);
  platform::UpdateDialogs* dialogs();

  NativeFlowSetup setup_;
  State state_ = State::Idle;  // main thread
  StopSource cancel_;          // the running installation's
  bool cancelled_ = false;     // main thread
  std::string installing_version_;

  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  bool timer_stop_ = false;
  std::thread timer_;
  std::unique_ptr<UpdateTasks> tasks_ = std::make_unique<UpdateTasks>();
};

}  // namespace mirel::update
