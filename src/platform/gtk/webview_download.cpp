// Downloads and the save dialog. Left alone, the engine writes every download a page starts into
// the download folder (and on a name clash removes the user's file); here each one waits for the
// web view's download handler, which decides where it goes, and a window's downloads end with it.
#include <memory>
#include <set>
#include <utility>

#include "platform/gtk/internal.hpp"

namespace mirel::platform::gtk {
namespace {

constexpr const char* kImplKey = "mirel-webview";
constexpr const char* kEntryKey = "mirel-download";
constexpr const char* kLiveKey = "mirel-downloads";
constexpr const char* kDialogKey = "mirel-save-dialog";

// One download the shell follows; `ended` once the listener heard its end.
struct Entry {
  std::shared_ptr<DownloadListener> listener;
  WebKitWebView* view;  // valid while not ended: a view's end ends its downloads first
  bool ended = false;
};

// The downloads of a web view in progress, one reference held to each.
using Live = std::set<WebKitDownload*>;

Entry* entry_of(WebKitDownload* download) {
  return static_cast<Entry*>(g_object_get_data(G_OBJECT(download), kEntryKey));
}

Live* live_of(WebKitWebView* view) {
  return static_cast<Live*>(g_object_get_data(G_OBJECT(view), kLiveKey));
}

// The listener hears nothing more; the view lets go of the download.
void end(WebKitDownload* download, Entry& entry) {
  entry.ended = true;
  if (Live* live = live_of(entry.view); live && live->erase(download)) g_object_unref(download);
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  Entry* entry = entry_of(download);
  if (!entry || entry->ended) return;
  auto listener = entry->listener;
  end(download, *entry);
  listener->failed();
}

void on_finished(WebKitDownload* download, gpointer) {
  Entry* entry = entry_of(download);
  if (!entry || entry->ended) return;  // "failed" came first
  auto listener = entry->listener;
  end(download, *entry);
  listener->finished();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Entry* entry = entry_of(download);
  if (!entry || entry->ended) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // Handled later: the engine writes nothing until the destination is set.
  auto held = std::shared_ptr<WebKitDownload>(WEBKIT_DOWNLOAD(g_object_ref(download)),
                                              [](WebKitDownload* d) { g_object_unref(d); });
  entry->listener->decide(suggested ? suggested : "", [held](std::optional<std::string> path) {
    WebKitDownload* d = held.get();
    Entry* e = entry_of(d);
    if (!e || e->ended) return;
    if (!path) {
      webkit_download_cancel(d);
      return;
    }
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (!uri) {
      webkit_download_cancel(d);
      return;
    }
    webkit_download_set_destination(d, uri);
    g_free(uri);
  });
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // The shell's answer is a path that does not exist; nothing there is ever replaced.
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  WebKitWebView* view = webkit_download_get_web_view(download);
  auto* impl =
      view ? static_cast<GtkWebViewImpl*>(g_object_get_data(G_OBJECT(view), kImplKey)) : nullptr;
  std::shared_ptr<DownloadListener> listener;
  if (impl && impl->spec().on_download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    listener = impl->spec().on_download(uri ? uri : "");
  }
  if (!listener) {
    webkit_download_cancel(download);
    return;
  }
  g_object_set_data_full(G_OBJECT(download), kEntryKey, new Entry{std::move(listener), view},
                         [](gpointer p) { delete static_cast<Entry*>(p); });
  Live* live = live_of(view);
  if (!live) {
    live = new Live;
    g_object_set_data_full(G_OBJECT(view), kLiveKey, live,
                           [](gpointer p) { delete static_cast<Live*>(p); });
  }
  live->insert(WEBKIT_DOWNLOAD(g_object_ref(download)));
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

// The save dialog open over a window, and whom to answer.
struct SaveDialog {
  GtkFileChooserNative* chooser;  // one reference held
  SavePathAnswer done;
};

void answer_dialog(GtkWidget* window, std::optional<std::string> path) {
  auto* dialog = static_cast<SaveDialog*>(g_object_steal_data(G_OBJECT(window), kDialogKey));
  if (!dialog) return;
  g_signal_handlers_disconnect_by_data(window, dialog);
  g_signal_handlers_disconnect_by_data(dialog->chooser, window);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog->chooser));
  g_object_unref(dialog->chooser);
  SavePathAnswer done = std::move(dialog->done);
  delete dialog;
  done(std::move(path));
}

void on_dialog_response(GtkNativeDialog* chooser, gint response, gpointer window) {
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      path = file;
      g_free(file);
    }
  }
  answer_dialog(GTK_WIDGET(window), std::move(path));
}

void on_window_gone(GtkWidget* window, gpointer) {
  answer_dialog(window, std::nullopt);
}

}  // namespace

void connect_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

void end_downloads(WebKitWebView* view) {
  Live* live = live_of(view);
  if (!live) return;
  for (WebKitDownload* download : Live(*live)) {
    Entry* entry = entry_of(download);
    if (!entry || entry->ended) continue;
    auto listener = entry->listener;
    end(download, *entry);
    webkit_download_cancel(download);
    // Said now: the engine's own "failed" may come after the process has ended.
    listener->failed();
  }
}

void GtkWindowImpl::choose_save_path(std::string suggested_name, SavePathAnswer done) {
  if (!window_ || g_object_get_data(G_OBJECT(window_), kDialogKey)) {
    done(std::nullopt);
    return;
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Save File", GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  auto* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(files, folder ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(files, suggested_name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* dialog = new SaveDialog{chooser, std::move(done)};
  g_object_set_data(G_OBJECT(window_), kDialogKey, dialog);
  g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_gone), dialog);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace mirel::platform::gtk
