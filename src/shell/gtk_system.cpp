// What the shell's plugins ask of the desktop on GTK: the default handler of a link, message
// dialogs.
#include <functional>
#include <string>

#include "shell/command_gate.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/platform.hpp"

namespace zerkavo::shell::platform {

std::expected<void, std::string> open_with_system(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = error != nullptr ? error->message : "the system cannot open " + uri;
  if (error != nullptr) g_error_free(error);
  return std::unexpected(std::move(text));
}

void show_message_dialog(Window* parent, const MessageDialog& dialog, std::function<void(std::string)> closed) {
  GtkMessageType type = dialog.kind == "error"     ? GTK_MESSAGE_ERROR
                        : dialog.kind == "warning" ? GTK_MESSAGE_WARNING
                                                   : GTK_MESSAGE_INFO;
  GtkWindow* owner = parent != nullptr ? GTK_WINDOW(parent->backend().window) : nullptr;
  GtkWidget* widget = gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL |
                                                                                GTK_DIALOG_DESTROY_WITH_PARENT),
                                             type, GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
  if (!dialog.title.empty()) gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(widget), dialog.ok_label.empty() ? "_OK" : dialog.ok_label.c_str(),
                        GTK_RESPONSE_OK);
  // Closing the dialog in any way answers it; with one button there is nothing else to tell.
  g_signal_connect_data(
      widget, "response", G_CALLBACK(+[](GtkDialog* shown, gint, gpointer data) {
        auto* done = static_cast<std::function<void(std::string)>*>(data);
        if (*done) std::exchange(*done, nullptr)("Ok");
        gtk_widget_destroy(GTK_WIDGET(shown));
      }),
      new std::function<void(std::string)>(std::move(closed)),
      [](gpointer data, GClosure*) {
        auto* done = static_cast<std::function<void(std::string)>*>(data);
        if (*done) (*done)("Ok");  // destroyed with its window before any response
        delete done;
      },
      G_CONNECT_DEFAULT);
  gtk_widget_show(widget);
}

}  // namespace zerkavo::shell::platform
