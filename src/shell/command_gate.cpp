#include "shell/command_gate.hpp"

#include <sodium.h>

#include <algorithm>

#include "shell/asset_server.hpp"
#include "shell/log.hpp"
#include "shell/url.hpp"

namespace zerkavo::shell {

namespace {

constexpr std::string_view LOG_TARGET = "zerkavo_shell::gate";
constexpr std::string_view PLUGIN_PREFIX = "plugin:";

bool same_key(std::string_view given, std::string_view expected) {
  return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::optional<CommandArgs> parse_body(RequestBody& body) {
  if (auto* bytes = std::get_if<RawBytes>(&body)) return CommandArgs(std::move(*bytes));
  auto value = nlohmann::json::parse(std::get<std::string>(body), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return CommandArgs(std::move(value));
}

}  // namespace

bool is_local_page(std::string_view page_url) {
  static const Url origin = *parse_url(APP_ORIGIN);
  auto url = parse_url(page_url);
  return url && url->scheme == origin.scheme && url->host == origin.host && url->port == origin.port;
}

CommandGate::CommandGate(const GrantTable& grants, InvokeKeys invoke_keys, CommandHandler launcher_commands,
                         std::vector<Plugin> groups, CommandContext context, AppControl& app)
    : grants_(grants),
      invoke_keys_(std::move(invoke_keys)),
      launcher_commands_(std::move(launcher_commands)),
      groups_(std::move(groups)),
      context_(std::move(context)),
      app_(app) {}

GateOutcome CommandGate::handle(PageRequest page) {
  bool local = is_local_page(page.page_url);

  if (same_key(page.invoke_key, invoke_keys_.other_page)) {
    local = false;
  } else if (!same_key(page.invoke_key, invoke_keys_.app_page)) {
    ZERKAVO_SHELL_LOG(LogLevel::error, LOG_TARGET, "the invoke key of a request for `{}` did not match; the request is dropped",
                      page_text_for_log(page.name));
    return GateOutcome::dropped;
  }

  const std::string& webview_label = page.webview ? page.webview->label() : std::string();
  const std::string& window_label = page.webview ? page.webview->window_label() : std::string();
  bool granted = grants_.allows(page.name, local, window_label, webview_label);

  // The arguments are the command's business; the gate only turns the body into them once the
  // request has passed.
  auto hand_over = [&](std::string name) -> std::optional<CommandRequest> {
    auto args = parse_body(page.body);
    if (!args) {
      page.reply.reject("the arguments of command " + page.name + " are not JSON");
      return std::nullopt;
    }
    return CommandRequest{std::move(name), std::move(*args), std::move(page.reply), context_};
  };

  bool builtin = page.name.starts_with(PLUGIN_PREFIX);
  if (!builtin && local) {
    // The launcher declares no permissions of its own: its commands need no grant.
    auto request = hand_over(page.name);
    if (!request) return GateOutcome::refused;
    if (launcher_commands_ && launcher_commands_(*request)) return GateOutcome::launcher_command;
    request->reply.reject("Command " + page.name + " not found");
    return GateOutcome::refused;
  }

  if (!granted) {
    page.reply.reject("Command " + page.name + " not allowed by ACL");
    return GateOutcome::refused;
  }

  std::string_view qualified = std::string_view(page.name).substr(PLUGIN_PREFIX.size());
  std::size_t bar = qualified.find('|');
  std::string group_name(qualified.substr(0, bar));
  std::string command(bar == std::string_view::npos ? std::string_view() : qualified.substr(bar + 1));
  auto group = std::ranges::find(groups_, group_name, &Plugin::name);
  if (group == groups_.end()) {
    page.reply.reject("plugin " + group_name + " not found");
    return GateOutcome::refused;
  }
  // Groups know their commands by the short name, and read their arguments under it.
  auto request = hand_over(command);
  if (!request) return GateOutcome::refused;
  if (group->commands && group->commands->handle(command, *request, Caller{app_, page.webview})) {
    return GateOutcome::group_command;
  }
  request->reply.reject("Command " + command + " not found");
  return GateOutcome::refused;
}

}  // namespace zerkavo::shell
