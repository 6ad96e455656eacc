// The update dialogs on macOS: NSAlert sheets on the first window. The offer carries the notes
// in a read-only text view that scrolls; the progress sheet carries a progress indicator and
// Cancel. Each sheet replaces the one shown before.
#include <utility>

#include "platform/macos/internal.hpp"

namespace mirel::platform::macos {
namespace {

class MacUpdateDialogs final : public UpdateDialogs {
 public:
  explicit MacUpdateDialogs(MacApp& app) : app_(app) {}
  ~MacUpdateDialogs() override { close(); }

  void show_message(const std::string& title, const std::string& text, bool error) override {
    NSAlert* alert = [[NSAlert alloc] init];
    alert.messageText = ns_string(title);
    alert.informativeText = ns_string(text);
    alert.alertStyle = error ? NSAlertStyleCritical : NSAlertStyleInformational;
    [alert addButtonWithTitle:@"OK"];
    begin(alert, [](NSModalResponse) {});
  }

  void show_offer(const UpdateOfferText& offer, std::function<void(bool)> answer) override {
    NSAlert* alert = [[NSAlert alloc] init];
    alert.messageText = ns_string(offer.title);
    alert.informativeText = ns_string(offer.message);
    [alert addButtonWithTitle:ns_string(offer.install_label)];
    [alert addButtonWithTitle:ns_string(offer.later_label)];
    if (!offer.notes.empty()) {
      NSScrollView* scroll = [[NSScrollView alloc] initWithFrame:NSMakeRect(0, 0, 420, 180)];
      scroll.hasVerticalScroller = YES;
      NSTextView* notes = [[NSTextView alloc] initWithFrame:NSMakeRect(0, 0, 420, 180)];
      notes.editable = NO;
      notes.string = ns_string(offer.notes);  // plain text: the server's, never markup
      scroll.documentView = notes;
      alert.accessoryView = scroll;
    }
    begin(alert, [answer = std::move(answer)](NSModalResponse response) {
      answer(response == NSAlertFirstButtonReturn);
    });
  }

  void show_progress(const std::string& title, const std::string& text,
                     std::function<void()> cancel) override {
    NSAlert* alert = [[NSAlert alloc] init];
    alert.messageText = ns_string(title);
    alert.informativeText = ns_string(text);
    [alert addButtonWithTitle:@"Cancel"];
    NSProgressIndicator* bar =
        [[NSProgressIndicator alloc] initWithFrame:NSMakeRect(0, 0, 360, 20)];
    bar.indeterminate = YES;
    bar.minValue = 0;
    bar.maxValue = 1;
    [bar startAnimation:nil];
    alert.accessoryView = bar;
    bar_ = bar;
    begin(alert, [cancel = std::move(cancel)](NSModalResponse) { cancel(); });
  }

  void set_progress(std::optional<double> fraction, const std::string& text,
                    bool cancellable) override {
    if (!alert_ || !bar_) return;
    bar_.indeterminate = !fraction;
    if (fraction) bar_.doubleValue = *fraction;
    alert_.informativeText = ns_string(text);
    if (alert_.buttons.count > 0) alert_.buttons[0].enabled = cancellable;
  }

  void close() override {
    NSAlert* alert = alert_;
    alert_ = nil;
    bar_ = nil;
    ++generation_;
    if (alert && alert.window.sheetParent) [alert.window.sheetParent endSheet:alert.window];
  }

  void observe_for_tests(std::function<void(std::string_view)>, std::vector<std::string>) override {
  }

 private:
  // A sheet on the first window; its answer is dropped once another sheet replaced it.
  void begin(NSAlert* alert, std::function<void(NSModalResponse)> respond) {
    close();
    auto windows = app_.windows();
    NSWindow* parent =
        windows.empty() ? nil : static_cast<MacWindowImpl*>(windows.front())->native();
    if (!parent) return;
    alert_ = alert;
    const unsigned generation = generation_;
    auto shared = std::make_shared<std::function<void(NSModalResponse)>>(std::move(respond));
    [alert beginSheetModalForWindow:parent
                  completionHandler:^(NSModalResponse response) {
                    if (generation != generation_) return;
                    alert_ = nil;
                    bar_ = nil;
                    (*shared)(response);
                  }];
  }

  MacApp& app_;
  NSAlert* alert_ = nil;            // strong: the sheet shown
  NSProgressIndicator* bar_ = nil;  // strong: its progress indicator, if any
  unsigned generation_ = 0;
};

}  // namespace

UpdateDialogs* MacApp::update_dialogs() {
  if (!update_dialogs_) update_dialogs_ = std::make_unique<MacUpdateDialogs>(*this);
  return update_dialogs_.get();
}

}  // namespace mirel::platform::macos
