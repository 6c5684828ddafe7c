#pragma once
// Private to the GTK/WebKitGTK back end: its handles and the pieces its files share.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

#include "shell/app.hpp"
#include "shell/webview.hpp"

namespace zerkavo::shell::gtk {

// Owns one reference of a GObject.
template <class T>
class ObjectRef {
 public:
  ObjectRef() = default;
  explicit ObjectRef(T* adopted) : object_(adopted) {}
  ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ObjectRef& operator=(ObjectRef&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ObjectRef(const ObjectRef&) = delete;
  ObjectRef& operator=(const ObjectRef&) = delete;
  ~ObjectRef() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  T* object_ = nullptr;
};

// A web context with the application's scheme registered on it, persistent or ephemeral.
ObjectRef<WebKitWebContext> make_web_context(const AppContext& context, const WindowConfig& config);

// A web view (floating reference) on `web_context`, set up by the window's configuration. Only a
// view made for automation can be handed to a WebDriver session.
WebKitWebView* make_web_view(WebKitWebContext* web_context, const WindowConfig& config, bool for_automation);

// Lets a WebDriver session start on `web_context` and drive `view`, which the window owns.
void allow_automation(WebKitWebContext* web_context, WebKitWebView* view, const AppContext& context);

// The page's channel on the window's web view: the bridge script, the handler of its calls and
// the road back for callbacks.
void install_bridge(const std::shared_ptr<App>& app, const std::shared_ptr<Window>& window);

}  // namespace zerkavo::shell::gtk

namespace zerkavo::shell {

struct App::Backend {
  int exit_code = 0;
  bool loop_running = false;
};

struct Window::Backend {
  gtk::ObjectRef<WebKitWebContext> web_context;
  GtkWidget* window = nullptr;     // owned by GTK's list of toplevels
  WebKitWebView* view = nullptr;   // owned by the window
  std::shared_ptr<Webview> webview;  // the view as page requests name it
};

}  // namespace zerkavo::shell
