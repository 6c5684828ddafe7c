// Drops one file on a point of the screen the way a person does: a small window of its own
// offers the file as a drag source, and the X server's test extension presses the button on it,
// moves the pointer to the point and lets go there.
//
//   zerkavo-drop-file FILE X Y
//
// Exit code 0 when a window at the point accepted the drop, 1 when the drop was refused or
// found no target, 2 on wrong use, 3 when nothing happened in time.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int SOURCE_X = 1440;
constexpr int SOURCE_Y = 860;
constexpr int SOURCE_SIZE = 120;
constexpr int STEPS = 30;

struct Drag {
  std::string uri;
  int target_x = 0;
  int target_y = 0;
  int step = 0;
  int result = 3;
  Display* display = nullptr;
};

void move_pointer(Drag& drag, int x, int y) {
  XTestFakeMotionEvent(drag.display, -1, x, y, CurrentTime);
  XFlush(drag.display);
}

gboolean next_step(gpointer data) {
  auto& drag = *static_cast<Drag*>(data);
  int from_x = SOURCE_X + SOURCE_SIZE / 2;
  int from_y = SOURCE_Y + SOURCE_SIZE / 2;
  if (drag.step == 0) {
    move_pointer(drag, from_x, from_y);
    XTestFakeButtonEvent(drag.display, 1, True, CurrentTime);
    XFlush(drag.display);
  } else if (drag.step <= STEPS) {
    move_pointer(drag, from_x + (drag.target_x - from_x) * drag.step / STEPS,
                 from_y + (drag.target_y - from_y) * drag.step / STEPS);
  } else if (drag.step == STEPS + 5) {
    // A few quiet steps on the target first, so it has seen the drag arrive.
    XTestFakeButtonEvent(drag.display, 1, False, CurrentTime);
    XFlush(drag.display);
    return G_SOURCE_REMOVE;
  }
  ++drag.step;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FILE X Y\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  Drag drag;
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(argv[1], nullptr, &error);
  if (uri == nullptr) {
    std::fprintf(stderr, "%s\n", error->message);
    return 2;
  }
  drag.uri = uri;
  g_free(uri);
  drag.target_x = std::atoi(argv[2]);
  drag.target_y = std::atoi(argv[3]);
  drag.display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(drag.display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "the X server has no test extension\n");
    return 2;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), SOURCE_X, SOURCE_Y);
  gtk_window_set_default_size(GTK_WINDOW(window), SOURCE_SIZE, SOURCE_SIZE);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  static const GtkTargetEntry files[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, files, G_N_ELEMENTS(files), GDK_ACTION_COPY);
  auto give_file = +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
    const gchar* uris[] = {static_cast<Drag*>(self)->uri.c_str(), nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
  };
  g_signal_connect(area, "drag-data-get", G_CALLBACK(give_file), &drag);
  g_signal_connect(area, "drag-failed", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer self) {
                     static_cast<Drag*>(self)->result = 1;
                     return FALSE;
                   }),
                   &drag);
  g_signal_connect(area, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer self) {
                     auto& drag = *static_cast<Drag*>(self);
                     if (drag.result == 3) drag.result = 0;
                     // Let the target's last messages go out before leaving.
                     g_timeout_add(200, [](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
                   }),
                   &drag);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     g_timeout_add(300, [](gpointer self) {
                       g_timeout_add(30, &next_step, self);
                       return G_SOURCE_REMOVE;
                     }, self);
                     return FALSE;
                   }),
                   &drag);
  g_timeout_add_seconds(15, [](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return drag.result;
}
