// The floor the launcher's start-up is measured against: a GTK 3 window of the launcher's size
// holding a WebKitGTK web view with its default context, which loads a one-line page in the
// launcher's sidebar colour.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char PAGE[] = "<!doctype html><body style=\"margin:0;background:#edeef3\"></body>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
