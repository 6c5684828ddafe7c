// The page's channel on WebKitGTK: calls arrive through a script message handler with reply;
// answers go back as JSON text, and callbacks run the bridge's fixed dispatch function with
// their data passed as arguments, so nothing from the page or the native side becomes script.
#include <atomic>
#include <memory>
#include <string>

#include "shell/asset_server.hpp"
#include "shell/bridge_script.hpp"
#include "shell/gtk_backend.hpp"
#include "shell/log.hpp"

namespace zerkavo::shell::gtk {

namespace {

constexpr std::string_view LOG_TARGET = "zerkavo_shell::bridge";

// A pending page call's reply handle and the script context its answer is made in.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::string& text) {
    ObjectRef<JSCValue> value(jsc_value_new_string(context_, text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class GtkWebview final : public Webview {
 public:
  GtkWebview(std::weak_ptr<Window> window, std::string label) : window_(std::move(window)), label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  const std::string& window_label() const override { return label_; }
  std::uint64_t document() const override { return document_.load(std::memory_order_acquire); }

  // The address of the document on show (main thread). Taken when a load commits: while a new
  // load is only provisional, the view already reports its address, and a call of the old
  // document must not pass for one of the new.
  const std::string& document_address() const { return document_address_; }
  void committed(const char* address) {
    document_address_ = address != nullptr ? address : "";
    document_.fetch_add(1, std::memory_order_acq_rel);
  }

  void call_back(std::uint64_t document, std::uint64_t callback_id, const nlohmann::ordered_json& data) override {
    std::string text = to_json_text(data);
    // On the main thread at once, so an event emitted before a command's answer reaches the page
    // before that answer.
    if (g_main_context_is_owner(g_main_context_default())) {
      if (auto window = window_.lock()) dispatch(*window, document, callback_id, text);
      return;
    }
    post_to_main_while_alive(window_, [this, document, callback_id, text = std::move(text)](Window& window) {
      dispatch(window, document, callback_id, text);
    });
  }

 private:
  void dispatch(Window& window, std::uint64_t document, std::uint64_t callback_id, const std::string& text) {
    if (document != this->document()) return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "id", g_variant_new_double(static_cast<double>(callback_id)));
    g_variant_builder_add(&arguments, "{sv}", "message", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(
        window.backend().view, BRIDGE_DISPATCH_BODY.data(), static_cast<gssize>(BRIDGE_DISPATCH_BODY.size()),
        g_variant_builder_end(&arguments), nullptr, nullptr, nullptr, &GtkWebview::dispatched, nullptr);
  }

  static void dispatched(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    ObjectRef<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
    if (error != nullptr) {
      ZERKAVO_SHELL_LOG(LogLevel::debug, LOG_TARGET, "a page callback failed: {}", error->message);
      g_error_free(error);
    }
  }

  // The window owns this object, so it outlives every task posted while the window lives.
  std::weak_ptr<Window> window_;
  std::string label_;
  std::atomic<std::uint64_t> document_{1};
  std::string document_address_;
};

struct BridgeLink {
  std::weak_ptr<App> app;
  std::weak_ptr<Window> window;
  std::shared_ptr<GtkWebview> webview;
};

// Writes each lone surrogate of its argument as the escape JSON.stringify gives it ("\ud800").
// Fixed code: the string is passed to it as data.
constexpr const char* ESCAPE_LONE_SURROGATES =
    R"js((text) => text.replace(/\p{Cs}/gu, (unit) => "\\u" + unit.charCodeAt(0).toString(16)))js";

// The whole text, NULs included: a name or key cut short would pass for another. UTF-8 cannot
// carry a lone surrogate and the web view's conversion stops at the first one, so a string that
// holds one is read with each written as its escape: the text stays whole, no command name or
// key matches it, and JSON text holding one is refused as JSON holding that escape is.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  ObjectRef<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  ObjectRef<JSCValue> well_formed(jsc_value_object_invoke_method(value.get(), "isWellFormed", G_TYPE_NONE));
  if (!well_formed || !jsc_value_to_boolean(well_formed.get())) {
    ObjectRef<JSCValue> escape(jsc_context_evaluate(jsc_value_get_context(value.get()), ESCAPE_LONE_SURROGATES, -1));
    value = ObjectRef<JSCValue>(jsc_value_function_call(escape.get(), JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
    if (!value || !jsc_value_is_string(value.get())) return std::nullopt;
  }
  std::unique_ptr<GBytes, void (*)(GBytes*)> bytes(jsc_value_to_string_as_bytes(value.get()), &g_bytes_unref);
  if (!bytes) return std::nullopt;
  gsize length = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &length));
  return std::string(data != nullptr ? data : "", length);
}

// The body of a call: its JSON text, or its bytes in base64 (the message's conversion would turn
// a typed array into a plain object).
std::optional<RequestBody> request_body(JSCValue* message) {
  if (auto json = string_property(message, "json")) return RequestBody(std::move(*json));
  auto base64 = string_property(message, "bytes");
  if (!base64) return std::nullopt;
  gsize length = 0;
  std::unique_ptr<guchar, void (*)(gpointer)> data(g_base64_decode(base64->c_str(), &length), &g_free);
  return RequestBody(RawBytes(data.get(), data.get() + length));
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* link = static_cast<BridgeLink*>(data);
  auto app = link->app.lock();
  auto window = link->window.lock();
  if (!app || !window) return FALSE;

  auto name = jsc_value_is_object(message) ? string_property(message, "cmd") : std::nullopt;
  auto key = name ? string_property(message, "key") : std::nullopt;
  auto body = key ? request_body(message) : std::nullopt;
  if (!body) {
    // Not sent by the bridge: nothing to hand to the gate. The page sees no answer.
    ZERKAVO_SHELL_LOG(LogLevel::warn, LOG_TARGET, "a page message that is not a call was ignored");
    return FALSE;
  }

  // A command's worker may drop the last reference after the main thread has sent the answer;
  // the reply handle and the script context must still be released on the main thread.
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(message)),
                                        [](PendingReply* done) { post_to_main([done] { delete done; }); });
  Reply answer([pending](ReplyValue value) {
    nlohmann::ordered_json envelope{{"ok", value.ok}, {value.ok ? "value" : "error", std::move(value.value)}};
    // Answers may come from any thread; the reply handle belongs to the main thread.
    post_to_main([pending, text = to_json_text(envelope)] { pending->answer(text); });
  });

  app->gate().handle(PageRequest{std::move(*name), std::move(*body), link->webview->document_address(),
                                 std::move(*key), link->webview, std::move(answer)});
  // Answered later, or (for a dropped request) never; the page's bridge leaves such calls pending.
  return TRUE;
}

}  // namespace

void install_bridge(const std::shared_ptr<App>& app, const std::shared_ptr<Window>& window) {
  WebKitWebView* view = window->backend().view;
  auto webview = std::make_shared<GtkWebview>(window, window->label());
  window->backend().webview = webview;

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Only top-level documents get the bridge; frames get nothing, and since the handler lives in
  // the shell's own world, which only the scripts added here enter, no frame and no page script
  // can post to it. The launcher's own documents get the key that can make a request local;
  // every other document gets a key that the gate takes for a remote page whatever its address.
  std::string world(BRIDGE_WORLD_NAME);
  std::string app_pages = std::string(APP_ORIGIN) + "/*";
  const char* app_pattern[] = {app_pages.c_str(), nullptr};
  std::string page_half(bridge_page_script());
  std::string app_half = bridge_channel_script(app->invoke_keys().app_page);
  std::string other_half = bridge_channel_script(app->invoke_keys().other_page);
  WebKitUserScript* scripts[] = {
      webkit_user_script_new(page_half.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      webkit_user_script_new_for_world(app_half.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), app_pattern,
                                       nullptr),
      webkit_user_script_new_for_world(other_half.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr,
                                       app_pattern),
  };
  for (WebKitUserScript* script : scripts) {
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  std::string handler(BRIDGE_HANDLER_NAME);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), world.c_str());
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(&on_call), new BridgeLink{app, window, webview},
                        [](gpointer data, GClosure*) { delete static_cast<BridgeLink*>(data); }, G_CONNECT_DEFAULT);

  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkWebview*>(data)->committed(webkit_web_view_get_uri(view));
      }),
      webview.get(), nullptr, G_CONNECT_DEFAULT);
}

}  // namespace zerkavo::shell::gtk
