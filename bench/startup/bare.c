/* The floor of the start-up benchmark: the least a GTK 3 + WebKitGTK program does to show a page.
 * A window, a web view, one load of the address given; "loaded" on standard output when it has
 * finished, then exit with 0 (with --stay: the window stays until closed, for the peer
 * benchmark). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static gboolean stay = FALSE;

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_print("loaded\n");
  fflush(stdout);
  if (!stay) gtk_main_quit();
}

int main(int argc, char** argv) {
  stay = argc == 3 && g_strcmp0(argv[2], "--stay") == 0;
  if (argc != 2 && !stay) {
    g_printerr("usage: %s URL [--stay]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 780);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_main();
  return 0;
}
