/*
 * Takes each download a page starts through a cleaned name, a rate check, the save dialog and a
 * hidden part file that is renamed into place at the end. Listeners made by the wired web views
 * share one state, so a dialog open for one web view blocks requests from the others. A request
 * allowed to ask must be followed by its answer, which frees the dialog again. The part file
 * belongs to a move-only target that deletes it unless the rename succeeded.
 */
#include "app/downloads.hpp"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/entropy.hpp"

namespace mirel::app {

namespace {

// File names are at most 255 bytes; leave room for the hidden part name made from it.
constexpr std::size_t kMaxNameBytes = 200;

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

}  // namespace

// Reduces a page's suggestion to a bare file name: "a/b\..\.x. " gives "x", and a name of only
// dots and spaces gives "download".
std::string clean_download_name(std::string_view suggested) {
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (const char c : suggested) {
    if (!is_control(static_cast<unsigned char>(c))) name += c;
  }
  const auto first = name.find_first_not_of(". ");
  name.erase(0, first == std::string::npos ? name.size() : first);
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.size() > kMaxNameBytes) {
    // The byte at the cut is the first one dropped; while it continues a character, the cut moves
    // back. A three-byte character starting at 199 gives a cut of 199, not 200.
    std::size_t cut = kMaxNameBytes;
    // Never in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xc0) == 0x80) --cut;
    name.resize(cut);
  }
  return name.empty() ? "download" : name;
}

// Ask also claims the single dialog slot, so the caller must report back through answered(), even
// when no dialog could be shown.
DownloadRules::Verdict DownloadRules::request(const std::string& webview) {
  if (refusing_.contains(webview)) return Verdict::TooManyCancels;
  if (dialog_open_) return Verdict::DialogOpen;
  dialog_open_ = true;
  return Verdict::Ask;
}

// A chosen path wipes the web view's cancel count. The time just pushed is never older than the
// window, so the trimming loop cannot empty the queue.
void DownloadRules::answered(const std::string& webview, bool chosen, Clock::time_point now) {
  dialog_open_ = false;
  auto& times = cancels_[webview];
  if (chosen) return times.clear();
  times.push_back(now);
  while (now - times.front() > kCancelWindow) times.pop_front();
  if (times.size() >= kCancelLimit) refusing_.insert(webview);
}

// The dialog flag stays as it is, because a dialog opened by the previous document may still be
// waiting for its answer.
void DownloadRules::document_changed(const std::string& webview) {
  cancels_.erase(webview);
  refusing_.erase(webview);
}

DownloadTarget::DownloadTarget(std::filesystem::path chosen, std::filesystem::path part)
    : chosen_(std::move(chosen)), part_(std::move(part)) {}

// Emptying the source's part path leaves its destructor nothing to delete; two owners would remove
// the file under the new one.
DownloadTarget::DownloadTarget(DownloadTarget&& other) noexcept
    : chosen_(std::move(other.chosen_)), part_(std::exchange(other.part_, {})) {}

DownloadTarget& DownloadTarget::operator=(DownloadTarget&& other) noexcept {
  if (this != &other) {
    discard();
    chosen_ = std::move(other.chosen_);
    part_ = std::exchange(other.part_, {});
  }
  return *this;
}

DownloadTarget::~DownloadTarget() {
  discard();
}

// Only picks the name and creates nothing. For "report.pdf" and the random value 42 the part is
// ".report.pdf.0000002a.part", in the same folder because rename() cannot cross file systems.
Result<DownloadTarget> DownloadTarget::beside(const std::filesystem::path& chosen) {
  if (!chosen.is_absolute() || !chosen.has_filename()) return fail("not a file path");
  // The engine creates the part itself and refuses one that exists, so the name must be free
  // now; a random one is not taken by anyone else meanwhile.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto random = random_u32();
    if (!random) return std::unexpected(random.error());
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.part", *random);
    std::filesystem::path part = chosen.parent_path() / ("." + chosen.filename().string() + suffix);
    struct stat info;
    if (::lstat(part.c_str(), &info) != 0 && errno == ENOENT) {
      return DownloadTarget(chosen, std::move(part));
    }
  }
  return fail("no free name beside the chosen file");
}

Result<void> DownloadTarget::complete() {
  if (part_.empty()) return fail("the download is no longer there");
  // The dialog confirmed the replacement of a file that was there when the user chose.
  if (::rename(part_.c_str(), chosen_.c_str()) != 0) {
    // Saved first, since the unlink in discard() may overwrite errno.
    const int error = errno;
    discard();
    return fail(std::string("cannot move the download into place: ") + std::strerror(error));
  }
  // The part is now the finished file, so the destructor must no longer know its old path.
  part_.clear();
  return {};
}

void DownloadTarget::discard() {
  if (part_.empty()) return;
  ::unlink(part_.c_str());
  part_.clear();
}

struct Downloads::State {
  platform::Application& app;
  SaveDialog dialog;
  std::function<void(const std::string&)> note;
  DownloadRules rules;

  void say(const std::string& line) const {
    if (note) note(line);
  }
  void show(const std::string& window, std::string name, platform::SavePathAnswer done) {
    if (dialog) return dialog(window, std::move(name), std::move(done));
    platform::Window* native = app.find_window(window);
    // Answering with no path counts as a cancel and frees the dialog slot, which would otherwise
    // stay taken.
    if (!native) return done(std::nullopt);
    native->choose_save_path(std::move(name), std::move(done));
  }
};

namespace {

using Clock = DownloadRules::Clock;

class Listener final : public platform::DownloadListener,
                       public std::enable_shared_from_this<Listener> {
 public:
  Listener(std::shared_ptr<Downloads::State> state, std::string webview, std::string window)
      : state_(std::move(state)), webview_(std::move(webview)), window_(std::move(window)) {}

  void decide(std::string suggested_name,
              std::function<void(std::optional<std::string>)> answer) override {
    std::string name = clean_download_name(suggested_name);
    const auto verdict = state_->rules.request(webview_);
    if (verdict != DownloadRules::Verdict::Ask) {
      state_->say("download refused " + name);
      return answer(std::nullopt);
    }
    state_->say("save-dialog " + name);
    // The callback holds a shared pointer to the listener, keeping it alive until the dialog
    // answers.
    state_->show(window_, std::move(name),
                 [self = shared_from_this(), answer = std::move(answer)](
                     std::optional<std::string> path) { self->chosen(std::move(path), answer); });
  }

  void finished() override {
    // No target means the download was refused, cancelled or already settled, so there is nothing
    // to move or log.
    if (!target_) return;
    auto done = target_->complete();
    state_->say(done ? "download saved " + target_->chosen().string() : "download failed");
    target_.reset();
  }

  void failed() override {
    if (!target_) return;
    target_.reset();  // removes what was written
    state_->say("download failed");
  }

 private:
  void chosen(std::optional<std::string> path,
              const std::function<void(std::optional<std::string>)>& answer) {
    // Comes before the early returns so that each outcome releases the dialog slot.
    state_->rules.answered(webview_, path.has_value(), Clock::now());
    if (!path) {
      state_->say("download cancelled");
      return answer(std::nullopt);
    }
    auto target = DownloadTarget::beside(*path);
    if (!target) {
      state_->say("download failed");
      return answer(std::nullopt);
    }
    // Stored before answering, so a finish or failure reported from within the answer already
    // finds its target.
    target_ = std::move(*target);
    answer(target_->part().string());
  }

  std::shared_ptr<Downloads::State> state_;
  std::string webview_;
  std::string window_;
  std::optional<DownloadTarget> target_;
};

}  // namespace

Downloads::Downloads(platform::Application& app, SaveDialog dialog,
                     std::function<void(const std::string&)> note)
    : state_(std::make_shared<State>(State{app, std::move(dialog), std::move(note), {}})) {}

void Downloads::wire(platform::WebViewSpec& spec) {
  spec.on_download = [state = state_, webview = spec.label,
                      window = spec.window_label](const std::string&) {
    return std::make_shared<Listener>(state, webview, window);
  };
  // Wraps the handler already in the spec, so one assigned after wire() would replace this and
  // refused web views would stay refused.
  spec.on_document_committed = [state = state_, webview = spec.label,
                                previous = std::move(spec.on_document_committed)] {
    if (previous) previous();
    state->rules.document_changed(webview);
  };
}

}  // namespace mirel::app
