// The event loop, the windows and the main-thread queue on GTK 3.
#include <string>

#include "shell/asset_server.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/log.hpp"
#include "shell/platform.hpp"

namespace zerkavo::shell {

namespace {

struct WindowLink {
  std::weak_ptr<App> app;
  Window* window;
};

void set_icon(GtkWindow* window, const WindowIcon& icon) {
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width == 0) return;
  // The pixels are compiled in and outlive the picture, so the picture only borrows them.
  gtk::ObjectRef<GdkPixbuf> picture(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
      static_cast<int>(icon.width * 4), nullptr, nullptr));
  gtk_window_set_icon(window, picture.get());
}

void set_background(GtkWidget* window, const Rgba& colour) {
  std::string css = "window { background-color: rgba(" + std::to_string(colour.red) + "," + std::to_string(colour.green) +
                    "," + std::to_string(colour.blue) + "," + std::to_string(colour.alpha / 255.0) + "); }";
  gtk::ObjectRef<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_size_limits(GtkWindow* window, const WindowConfig& config) {
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_width || config.min_height) {
    geometry.min_width = static_cast<int>(config.min_width.value_or(0));
    geometry.min_height = static_cast<int>(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

// Files dropped on the window are the shell's own business: the web view is no drop target, so it
// never opens a dropped file in place of the page and the page never hears of the drag; the
// window takes the drop instead.
void take_file_drops(GtkWidget* window, GtkWidget* view) {
  gtk_drag_dest_unset(view);
  static const GtkTargetEntry files[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, files, G_N_ELEMENTS(files), GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, int, int, GtkSelectionData* data, guint, guint) {
                     gchar** uris = gtk_selection_data_get_uris(data);
                     guint count = uris != nullptr ? g_strv_length(uris) : 0;
                     g_strfreev(uris);
                     ZERKAVO_SHELL_LOG(LogLevel::debug, "zerkavo_shell::window", "{} file(s) dropped on the window", count);
                   }),
                   nullptr);
}

}  // namespace

namespace platform {

void wake_main_loop() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer) -> gboolean {
        main_thread_queue().run_pending();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace platform

Window::Window(WindowConfig config, std::unique_ptr<Backend> backend)
    : config_(std::move(config)), backend_(std::move(backend)) {}

Window::~Window() = default;

App::App(AppContext context, std::vector<Plugin> plugins, std::shared_ptr<ManagedState> state, SetupHook setup,
         CommandHandler handler, bool automation)
    : context_(std::move(context)),
      plugins_(std::move(plugins)),
      state_(std::move(state)),
      setup_(std::move(setup)),
      handler_(std::move(handler)),
      events_(std::make_shared<EventRouter>(main_thread_queue())),
      automation_(automation) {
  assemble_gate();
}

App::~App() = default;

std::expected<void, std::string> App::start_platform() {
  // The launcher interprets no command-line argument, so GTK gets none either.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open a display"));
  g_set_prgname(context_.identifier.c_str());
  g_set_application_name(context_.product_name.c_str());
  backend_ = std::make_unique<Backend>();
  return {};
}

std::shared_ptr<Window> App::open_window(const WindowConfig& config) {
  auto backend = std::make_unique<Window::Backend>();
  backend->web_context = gtk::make_web_context(context_, config);
  backend->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  backend->view = gtk::make_web_view(backend->web_context.get(), config, automation_);
  if (automation_) gtk::allow_automation(backend->web_context.get(), backend->view, context_);
  GtkWindow* window = GTK_WINDOW(backend->window);

  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  set_size_limits(window, config);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_accept_focus(window, config.focus);
  set_icon(window, context_.default_window_icon);
  if (config.background_color) set_background(backend->window, *config.background_color);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(backend->view));
  take_file_drops(backend->window, GTK_WIDGET(backend->view));

  auto opened = std::make_shared<Window>(config, std::move(backend));
  g_signal_connect_data(
      opened->backend().window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* link = static_cast<WindowLink*>(data);
        if (auto app = link->app.lock()) app->on_window_closed(*link->window);
      }),
      new WindowLink{weak_from_this(), opened.get()},
      [](gpointer data, GClosure*) { delete static_cast<WindowLink*>(data); }, G_CONNECT_DEFAULT);

  gtk::install_bridge(shared_from_this(), opened);

  std::string address = std::string(APP_ORIGIN) + "/" + config.url;
  webkit_web_view_load_uri(opened->backend().view, address.c_str());
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (config.visible) {
    gtk_widget_show_all(opened->backend().window);
    if (config.focus) gtk_window_present(window);
  }
  return opened;
}

int App::run() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<App*>(data)->on_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  backend_->loop_running = true;
  gtk_main();
  backend_->loop_running = false;
  return backend_->exit_code;
}

void App::exit(int code) {
  backend_->exit_code = code;
  if (backend_->loop_running) gtk_main_quit();
}

}  // namespace zerkavo::shell
