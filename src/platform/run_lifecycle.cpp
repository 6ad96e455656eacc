/*
 * Turns launches, window closes and exit requests into run events, with exiting_ as the shared
 * gate that silences all three once an exit has begun.
 */
#include <utility>

#include "platform/application.hpp"

namespace mirel::platform {

RunLifecycle::RunLifecycle(RunEventHandler handler, std::function<void()> stop_loop)
    : handler_(std::move(handler)), stop_loop_(std::move(stop_loop)) {}

void RunLifecycle::launched(bool has_visible_windows) {
  if (exiting_) return;
  RunEvent event;
  if (!ready_sent_) {
    // Set before the handler runs, so a launch reported from inside it counts as Reopen.
    ready_sent_ = true;
    event.kind = RunEventKind::Ready;
  } else {
    event.kind = RunEventKind::Reopen;
    event.has_visible_windows = has_visible_windows;
  }
  if (handler_) handler_(event);
}

void RunLifecycle::last_window_closed() {
  if (exiting_) return;
  RunEvent event{.kind = RunEventKind::ExitRequested, .exit_code = 0};
  if (handler_) handler_(event);
  // If the handler already called request_exit(3), code 3 stays, because this second call returns
  // at once.
  if (!event.prevent_exit) request_exit(0);
}

void RunLifecycle::request_exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  code_ = code;
  if (stop_loop_) stop_loop_();
}

int RunLifecycle::finish() {
  if (!finished_) {
    finished_ = true;
    exiting_ = true;
    RunEvent event{.kind = RunEventKind::Exiting, .exit_code = code_};
    if (handler_) handler_(event);
  }
  return code_;
}

}  // namespace mirel::platform
