// A drag source for the engine tests: a small window at a given place on the screen that offers
// one address as text/uri-list when dragged with the first button, as a file manager does. It
// writes "mapped", "drag-begin" and "drag-end DROPPED" lines to a file as they happen.
//   drag_source URI X Y LOG
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char* offered_uri = nullptr;
FILE* log_file = nullptr;

void note(const char* line) {
  std::fprintf(log_file, "%s\n", line);
  std::fflush(log_file);
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>(offered_uri), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  note("mapped");
  return FALSE;
}

// The target's answer: a drop is performed only once it accepted an action.
void on_action(GdkDragContext* context, GdkDragAction action, gpointer) {
  (void)context;
  note(action != 0 ? "accepted" : "refused");
}

void on_begin(GtkWidget*, GdkDragContext* context, gpointer) {
  note("drag-begin");
  g_signal_connect(context, "action-changed", G_CALLBACK(on_action), nullptr);
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
  note("drag-end");
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
  note(result == GTK_DRAG_RESULT_NO_TARGET ? "drag-failed no-target" : "drag-failed");
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || !gtk_init_check(&argc, &argv)) return 2;
  offered_uri = argv[1];
  log_file = std::fopen(argv[4], "a");
  if (!log_file) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(area), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(
      area, GDK_BUTTON1_MASK, &target, 1,
      static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
  g_signal_connect(area, "drag-begin", G_CALLBACK(on_begin), nullptr);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_end), nullptr);
  g_signal_connect(area, "drag-failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
