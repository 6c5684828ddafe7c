// The web view on WebKitGTK: its web context, the application's URL scheme, its settings.
#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/asset_server.hpp"
#include "shell/gtk_backend.hpp"

namespace zerkavo::shell::gtk {

namespace {

struct BytesDeleter {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

// The body moves into GLib's byte buffer, which frees it once the web view has read it.
std::unique_ptr<GBytes, BytesDeleter> to_bytes(std::vector<std::uint8_t> body) {
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  return std::unique_ptr<GBytes, BytesDeleter>(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned));
}

void answer_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const AssetTable*>(data);
  AssetResponse answer = answer_asset_request(*assets, webkit_uri_scheme_request_get_uri(request));
  auto length = static_cast<gint64>(answer.body.size());
  auto bytes = to_bytes(std::move(answer.body));
  ObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  ObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

ObjectRef<WebKitWebContext> make_web_context(const AppContext& context, const WindowConfig& config) {
  ObjectRef<WebKitWebsiteDataManager> data;
  if (config.incognito) {
    data = ObjectRef<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  } else {
    // Local storage lives here, so the page's settings survive a restart.
    GText data_dir(g_build_filename(g_get_user_data_dir(), context.identifier.c_str(), nullptr));
    GText cache_dir(g_build_filename(g_get_user_cache_dir(), context.identifier.c_str(), nullptr));
    data = ObjectRef<WebKitWebsiteDataManager>(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  }
  ObjectRef<WebKitWebContext> web_context(webkit_web_context_new_with_website_data_manager(data.get()));

  std::string scheme(APP_SCHEME);
  // The table lives in the application context, which outlives every web context.
  webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), &answer_app_scheme,
                                         const_cast<AssetTable*>(&context.assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web_context;
}

WebKitWebView* make_web_view(WebKitWebContext* web_context, const WindowConfig& config, bool for_automation) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "is-controlled-by-automation", for_automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  // The page is flat, with no video, canvas or 3D: drawing it without accelerated compositing
  // spares the first frame a GL context and its shader compiles, which cost most of a second
  // where GL is rendered in software.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // A page that comes back from the back/forward cache keeps its script state, but its callbacks
  // died with the document it left; loaded afresh, it subscribes again.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (config.background_color) {
    const Rgba& colour = *config.background_color;
    GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  }
  return view;
}

void allow_automation(WebKitWebContext* web_context, WebKitWebView* view, const AppContext& context) {
  struct SessionLink {
    WebKitWebView* view;
    std::string name;
    std::string version;
  };
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect_data(
      web_context, "automation-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* link = static_cast<SessionLink*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, link->name.c_str());
        if (auto version = parse_semver(link->version)) {
          webkit_application_info_set_version(info, static_cast<guint64>(version->major),
                                              static_cast<guint64>(version->minor),
                                              static_cast<guint64>(version->patch));
        }
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // The session drives the window's own view, which shows the launcher's page.
        g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) {
                           return static_cast<WebKitWebView*>(view);
                         }),
                         link->view);
      }),
      new SessionLink{view, context.identifier, context.version},
      [](gpointer data, GClosure*) { delete static_cast<SessionLink*>(data); }, G_CONNECT_DEFAULT);
}

}  // namespace zerkavo::shell::gtk
