/*
 * Drives an update from check to relaunch through native dialogs, as a state machine: Idle,
 * Checking, Offered, Installing, then Idle again after a failure or Done after a success. Checks
 * and installations run through `tasks_`, and their results return through `on_main`, since the
 * state has no lock and must stay on the thread that `setup_.post` serves. Each step that comes
 * back tests the state first, so a late answer changes nothing. A timer thread may ask for checks
 * too, and `stop()` ends the flow for good.
 */
#include "update/native_flow.hpp"

#include <fmt/format.h>

#include <atomic>

#include "update/delta_install.hpp"

namespace mirel::update {

// The match is exact: "Menu" or an empty text gives nullopt, and the caller picks the fallback.
std::optional<UpdateCheckMode> parse_update_check_mode(std::string_view text) {
  if (text == "page") return UpdateCheckMode::Page;
  if (text == "menu") return UpdateCheckMode::Menu;
  if (text == "auto") return UpdateCheckMode::Auto;
  return std::nullopt;
}

UpdateCheckMode build_update_check_mode() {
  // The configure step refuses any other value.
  return parse_update_check_mode(MIREL_UPDATE_CHECK).value_or(UpdateCheckMode::Page);
}

std::string newest_version_text(std::string_view product, std::string_view version) {
  return fmt::format("{} {} is the newest version.", product, version);
}

platform::UpdateOfferText offer_text(std::string_view product, const PendingUpdate& update) {
  return {.title = fmt::format("A new version of {} is available", product),
          .message = fmt::format("{} {} is available; you have {}.", product, update.version,
                                 update.current_version),
          .notes = update.notes.value_or("")};
}

namespace {

constexpr std::string_view kUpToDateTitle = "You're up to date";
constexpr std::string_view kFailedTitle = "The update failed";
constexpr std::string_view kCheckFailedTitle = "Could not check for updates";
constexpr std::string_view kInstallingText = "Verifying and installing\u2026";

}  // namespace

// The flow must be owned by a shared_ptr: `weak_from_this()` is empty otherwise, and `on_main`
// would drop all its work.
std::shared_ptr<NativeUpdateFlow> NativeUpdateFlow::make(NativeFlowSetup setup) {
  return std::shared_ptr<NativeUpdateFlow>(new NativeUpdateFlow(std::move(setup)));
}

NativeUpdateFlow::~NativeUpdateFlow() {
  {
    // Set under the mutex so that the timer cannot miss it between testing the flag and going to
    // sleep. The lock is released before the join, because the timer thread needs it to wake.
    std::lock_guard lock(timer_mutex_);
    timer_stop_ = true;
  }
  timer_wake_.notify_all();
  if (timer_.joinable()) timer_.join();
  // Before the tasks are joined, so that a running download is told to end rather than waited for
  // in full.
  cancel_.request_stop();
  tasks_.reset();  // joins
}

platform::UpdateDialogs* NativeUpdateFlow::dialogs() {
  return setup_.dialogs ? setup_.dialogs() : nullptr;
}

// Work finished on another thread comes back here; once the flow is gone it is dropped.
void NativeUpdateFlow::on_main(std::function<void(NativeUpdateFlow&)> work) {
  setup_.post([weak = weak_from_this(), work = std::move(work)] {
    if (auto flow = weak.lock()) work(*flow);
  });
}

void NativeUpdateFlow::check(bool user_asked) {
  // One check or installation at a time: a timer tick during an open offer or a download is
  // dropped, not queued.
  if (state_ != State::Idle || !tasks_) return;
  if (!dialogs()) return;
  state_ = State::Checking;
  CheckContext context = setup_.context;
  tasks_->check(std::move(context), CheckOptions{},
                [this, weak = weak_from_this(),
                 user_asked](UpdateResult<std::optional<PendingUpdate>> found) {
                  if (!weak.lock()) return;
                  on_main([user_asked, found = std::move(found)](NativeUpdateFlow& flow) mutable {
                    flow.checked(user_asked, std::move(found));
                  });
                });
}

void NativeUpdateFlow::checked(bool user_asked, UpdateResult<std::optional<PendingUpdate>> found) {
  if (state_ != State::Checking) return;
  state_ = State::Idle;
  platform::UpdateDialogs* shown = dialogs();
  if (!shown) return;
  // Failures and "up to date" are shown only to a user who asked; an automatic check speaks up
  // only when it has found an update.
  if (!found) {
    if (user_asked)
      shown->show_message(std::string(kCheckFailedTitle), found.error().message, true);
    return;
  }
  if (!*found) {
    if (user_asked) {
      shown->show_message(std::string(kUpToDateTitle),
                          newest_version_text(setup_.product_name, setup_.context.current_version),
                          false);
    }
    return;
  }
  state_ = State::Offered;
  // Built before the next statement moves the update into the callback.
  auto offer = offer_text(setup_.product_name, **found);
  shown->show_offer(offer, [weak = weak_from_this(), update = std::move(**found)](bool yes) {
    auto flow = weak.lock();
    if (!flow || flow->state_ != State::Offered) return;
    // Idle before `install`, whose early returns leave the state as they find it; a refused offer
    // ends here too.
    flow->state_ = State::Idle;
    if (yes) flow->install(update);
  });
}

void NativeUpdateFlow::install(PendingUpdate update) {
  platform::UpdateDialogs* shown = dialogs();
  if (!shown || !tasks_) return;
  // Without a slot there is nothing to coordinate with and the installation goes ahead. When the
  // slot is refused it must not be released here: `release_menu` would clear a hold that belongs
  // to another update.
  if (auto taken = setup_.slot ? setup_.slot->take_for_menu() : UpdateResult<void>{}; !taken) {
    shown->show_message(std::string(kFailedTitle), taken.error().message, true);
    return;
  }
  state_ = State::Installing;
  cancelled_ = false;
  // A stop request cannot be withdrawn, so each installation gets a new source, made before its
  // token is taken below.
  cancel_ = StopSource{};
  // Kept apart because `update` is moved into the task, while `progressed` still needs the
  // version.
  installing_version_ = update.version;
  shown->show_progress(fmt::format("Updating {}", setup_.product_name),
                       fmt::format("Downloading {} {}\u2026", setup_.product_name, update.version),
                       [weak = weak_from_this()] {
                         auto flow = weak.lock();
                         if (!flow || flow->state_ != State::Installing) return;
                         flow->cancelled_ = true;
                         flow->cancel_.request_stop();
                       });
  // Progress reaches the dialog when its shown percentage changes, not for every chunk.
  struct Count {
    std::optional<std::uint64_t> total;
    std::uint64_t received = 0;
    // No real value is -1, so the first chunk is reported even at 0.
    int shown = -1;
  };
  auto count = std::make_shared<Count>();
  ProgressSink progress = [this, weak = weak_from_this(), count](const DownloadProgress& p) {
    if (!weak.lock()) return;
    switch (p.kind) {
      case DownloadProgress::Kind::Started:
        *count = Count{.total = p.content_length};
        on_main([](NativeUpdateFlow& flow) { flow.progressed(std::nullopt, true); });
        return;
      case DownloadProgress::Kind::Progress: {
        count->received += p.chunk_length;
        // With no total, or a total of zero, there is nothing to divide by: the dialog keeps the
        // unknown fraction set at the start.
        if (!count->total || *count->total == 0) return;
        // Thousandths, capped at 1000 should more arrive than announced. 1,234,567 of 10,000,000
        // bytes gives 123, shown as 0.123; chunks that leave it at 123 post nothing.
        const int mille =
            static_cast<int>(std::min<std::uint64_t>(1000, count->received * 1000 / *count->total));
        if (mille == count->shown) return;
        count->shown = mille;
        on_main([mille](NativeUpdateFlow& flow) { flow.progressed(mille / 1000.0, true); });
        return;
      }
      case DownloadProgress::Kind::Finished:
        on_main([](NativeUpdateFlow& flow) { flow.progressed(1.0, false); });
        return;
    }
  };
  auto started = tasks_->start([this, weak = weak_from_this(), update = std::move(update),
                                progress = std::move(progress), privileged = setup_.privileged,
                                stop = cancel_.get_token()](StopToken) {
    auto result =
        download_and_install(update, {}, progress, {.privileged = privileged.get()}, stop);
    if (!weak.lock()) return;
    on_main([result = std::move(result)](NativeUpdateFlow& flow) mutable {
      flow.installed(std::move(result));
    });
  });
  // A task that never started reports through the same path, which frees the slot and shows the
  // error.
  if (!started) installed(std::unexpected(started.error()));
}

void NativeUpdateFlow::progressed(std::optional<double> fraction, bool downloading) {
  if (state_ != State::Installing) return;
  if (platform::UpdateDialogs* shown = dialogs()) {
    shown->set_progress(fraction,
                        downloading ? fmt::format("Downloading {} {}\u2026", setup_.product_name,
                                                  installing_version_)
                                    : std::string(kInstallingText),
                        downloading);
  }
}

void NativeUpdateFlow::installed(UpdateResult<void> result) {
  // Before the state test: after `stop()` the state is Done, and the slot must still be freed.
  if (setup_.slot) setup_.slot->release_menu();
  if (state_ != State::Installing) return;
  platform::UpdateDialogs* shown = dialogs();
  // Success wins over a cancel that came too late: the new version is in place, so the flow
  // relaunches.
  if (result) {
    state_ = State::Done;
    if (shown) shown->close();
    if (setup_.relaunch) setup_.relaunch();
    return;
  }
  state_ = State::Idle;
  if (!shown) return;
  // A cancelled download leaves everything as it was; the user knows why it ended.
  if (cancelled_) return shown->close();
  shown->show_message(std::string(kFailedTitle), result.error().message, true);
}

void NativeUpdateFlow::start_automatic(std::chrono::milliseconds first,
                                       std::chrono::milliseconds every) {
  // The thread is joined only in the destructor, so a second call does nothing, even after
  // `stop()`.
  if (timer_.joinable()) return;
  timer_ = std::thread([this, first, every] {
    auto wait = first;
    std::unique_lock lock(timer_mutex_);
    // `wait_for` returns the flag: false on a timeout, which posts a check, true once stopping.
    // With 10 s and 1 h, the first check comes after 10 s and the others an hour apart.
    while (!timer_wake_.wait_for(lock, wait, [this] { return timer_stop_; })) {
      on_main([](NativeUpdateFlow& flow) { flow.check(false); });
      wait = every;
    }
  });
}

void NativeUpdateFlow::stop() {
  {
    std::lock_guard lock(timer_mutex_);
    timer_stop_ = true;
  }
  timer_wake_.notify_all();
  cancel_.request_stop();
  // When already Done by a success, `installed` has closed the dialog itself.
  if (state_ != State::Done) {
    if (platform::UpdateDialogs* shown = dialogs()) shown->close();
  }
  state_ = State::Done;
  // Transfers end here with their errors, which find the flow done; an installation that has
  // begun finishes first.
  tasks_.reset();
}

}  // namespace mirel::update
