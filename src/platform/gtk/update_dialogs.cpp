// The update dialogs on GTK: GtkMessageDialog for messages, GtkDialog for the offer (the notes
// in a read-only text view that scrolls) and for the progress bar. Each dialog is modal to the
// first window and replaces the one shown before.
#include <fmt/format.h>

#include <deque>

#include "platform/gtk/internal.hpp"

namespace mirel::platform::gtk {
namespace {

enum class Shown { None, Message, Offer, Progress };

// A button's label as the user reads it: without GTK's mnemonic underscores.
std::string shown_label(GtkWidget* button) {
  const char* label = gtk_button_get_label(GTK_BUTTON(button));
  std::string out;
  for (const char* c = label ? label : ""; *c; ++c) {
    if (*c == '_' && c[1] != '_') continue;
    out += *c;
  }
  return out;
}

class GtkUpdateDialogs final : public UpdateDialogs {
 public:
  explicit GtkUpdateDialogs(GtkApp& app) : app_(app) {}
  ~GtkUpdateDialogs() override { close(); }

  void show_message(const std::string& title, const std::string& text, bool error) override {
    GtkWidget* dialog = gtk_message_dialog_new(
        parent(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    install(dialog, Shown::Message, {});
    lines_ = {title, text};
    buttons_ = {gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)};
    present();
  }

  void show_offer(const UpdateOfferText& offer, std::function<void(bool)> answer) override {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), offer.title.c_str());
    const std::string later = "_" + offer.later_label;
    const std::string yes = "_" + offer.install_label;
    gtk_dialog_add_button(GTK_DIALOG(dialog), later.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), yes.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_set_spacing(GTK_BOX(box), 8);
    GtkWidget* heading = gtk_label_new(offer.title.c_str());
    GtkWidget* message = gtk_label_new(offer.message.c_str());
    for (GtkWidget* label : {heading, message}) {
      gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    }
    notes_ = nullptr;
    if (!offer.notes.empty()) {
      // Plain text: the notes are the server's, never markup.
      GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                     GTK_POLICY_AUTOMATIC);
      gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), 160);
      gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(scroll), 420);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
      notes_ = gtk_text_view_new();
      gtk_text_view_set_editable(GTK_TEXT_VIEW(notes_), FALSE);
      gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(notes_), FALSE);
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(notes_), GTK_WRAP_WORD_CHAR);
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(notes_));
      gtk_text_buffer_set_text(buffer, offer.notes.data(), static_cast<gint>(offer.notes.size()));
      gtk_container_add(GTK_CONTAINER(scroll), notes_);
      gtk_box_pack_start(GTK_BOX(box), scroll, TRUE, TRUE, 0);
    }
    gtk_widget_show_all(box);
    install(dialog, Shown::Offer, [answer = std::move(answer)](int response) {
      answer(response == GTK_RESPONSE_ACCEPT);
    });
    labels_ = {heading, message};
    buttons_ = {gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL),
                gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)};
    present();
  }

  void show_progress(const std::string& title, const std::string& text,
                     std::function<void()> cancel) override {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_set_spacing(GTK_BOX(box), 8);
    progress_label_ = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(progress_label_), 0);
    bar_ = gtk_progress_bar_new();
    gtk_widget_set_size_request(bar_, 360, -1);
    gtk_box_pack_start(GTK_BOX(box), progress_label_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), bar_, FALSE, FALSE, 0);
    gtk_widget_show_all(box);
    install(dialog, Shown::Progress, [cancel = std::move(cancel)](int) { cancel(); });
    labels_ = {progress_label_};
    buttons_ = {gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)};
    present();
  }

  void set_progress(std::optional<double> fraction, const std::string& text,
                    bool cancellable) override {
    if (shown_ != Shown::Progress || !dialog_) return;
    if (fraction) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), *fraction);
    } else {
      gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar_));
    }
    gtk_label_set_text(GTK_LABEL(progress_label_), text.c_str());
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog_), GTK_RESPONSE_CANCEL, cancellable);
    if (observer_) {
      observer_(fmt::format(
          "update-progress {} {} cancel={}",
          fraction ? fmt::format("{:.2f}", gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar_)))
                   : std::string("pulse"),
          gtk_label_get_text(GTK_LABEL(progress_label_)),
          gtk_widget_get_sensitive(buttons_.front()) ? "on" : "off"));
    }
  }

  void close() override {
    GtkWidget* dialog = std::exchange(dialog_, nullptr);
    shown_ = Shown::None;
    respond_ = {};
    if (!dialog) return;
    g_signal_handlers_disconnect_by_data(dialog, this);
    gtk_widget_destroy(dialog);
    if (observer_) observer_("update-dialog closed");
  }

  void observe_for_tests(std::function<void(std::string_view)> observer,
                         std::vector<std::string> presses) override {
    observer_ = std::move(observer);
    presses_.assign(presses.begin(), presses.end());
  }

 private:
  GtkWindow* parent() {
    auto windows = app_.windows();
    if (windows.empty()) return nullptr;
    return GTK_WINDOW(static_cast<GtkWindowImpl*>(windows.front())->native());
  }

  void install(GtkWidget* dialog, Shown kind, std::function<void(int)> respond) {
    close();
    dialog_ = dialog;
    shown_ = kind;
    respond_ = std::move(respond);
    lines_.clear();
    labels_.clear();
    if (kind != Shown::Offer) notes_ = nullptr;
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), this);
    g_signal_connect(dialog, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_destroy), this);
  }

  // The user's choice: the dialog goes (a progress dialog stays until the flow closes it).
  static void on_response(GtkDialog*, gint response, gpointer self) {
    auto* me = static_cast<GtkUpdateDialogs*>(self);
    const bool keep = me->shown_ == Shown::Progress;
    auto respond = me->respond_;
    if (!keep) me->close();
    if (respond) respond(response);
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    on_response(nullptr, GTK_RESPONSE_DELETE_EVENT, self);
    return TRUE;  // closed by close(), or kept while a download runs
  }
  static void on_destroy(GtkWidget* dialog, gpointer self) {
    auto* me = static_cast<GtkUpdateDialogs*>(self);
    if (me->dialog_ != dialog) return;
    me->dialog_ = nullptr;  // its parent went
    me->shown_ = Shown::None;
    me->respond_ = {};
  }

  void present() {
    gtk_window_present(GTK_WINDOW(dialog_));
    if (observer_) observer_(describe());
    if (presses_.empty()) return;
    for (GtkWidget* button : buttons_) {
      if (shown_label(button) != presses_.front()) continue;
      presses_.pop_front();
      // Pressed from the loop, once the dialog is on screen, as a user would.
      g_object_ref(button);
      app_.post([this, button, dialog = dialog_] {
        if (dialog_ == dialog && gtk_widget_get_sensitive(button))
          gtk_button_clicked(GTK_BUTTON(button));
        g_object_unref(button);
      });
      return;
    }
  }

  // The dialog as it is on screen, on one line: "update-dialog {title} | {texts} | notes: {...} |
  // [buttons]".
  std::string describe() const {
    std::string out = fmt::format("update-dialog {}", gtk_window_get_title(GTK_WINDOW(dialog_)));
    for (const auto& line : lines_) out += " | " + line;
    for (GtkWidget* label : labels_)
      out += fmt::format(" | {}", gtk_label_get_text(GTK_LABEL(label)));
    if (notes_) {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(notes_));
      GtkTextIter start, end;
      gtk_text_buffer_get_bounds(buffer, &start, &end);
      gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
      // One line per dialog: the notes' line ends are written as "\n".
      std::string notes;
      for (const char* c = text; *c; ++c)
        notes += *c == '\n' ? std::string("\\n") : std::string(1, *c);
      out += " | notes: " + notes;
      g_free(text);
    }
    out += " | [";
    for (std::size_t n = 0; n < buttons_.size(); ++n) {
      out += (n ? ", " : "") + shown_label(buttons_[n]);
    }
    return out + "]";
  }

  GtkApp& app_;
  GtkWidget* dialog_ = nullptr;
  Shown shown_ = Shown::None;
  std::function<void(int)> respond_;
  std::vector<std::string> lines_;
  std::vector<GtkWidget*> labels_;
  std::vector<GtkWidget*> buttons_;
  GtkWidget* notes_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* progress_label_ = nullptr;
  std::function<void(std::string_view)> observer_;
  std::deque<std::string> presses_;
};

}  // namespace

std::unique_ptr<UpdateDialogs> make_update_dialogs(GtkApp& app) {
  return std::make_unique<GtkUpdateDialogs>(app);
}

UpdateDialogs* GtkApp::update_dialogs() {
  if (!update_dialogs_) update_dialogs_ = make_update_dialogs(*this);
  return update_dialogs_.get();
}

}  // namespace mirel::platform::gtk
