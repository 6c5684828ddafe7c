#include "shell/plugins.hpp"

#include <limits>
#include <memory>
#include <regex>
#include <utility>
#include <vector>

#include "command/arguments.hpp"
#include "command/outcome.hpp"

namespace zerkavo::shell {

namespace {

CommandOutcome null_or_error(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

// A group whose commands answer before they return.
class ImmediateGroup final : public CommandGroup {
 public:
  using Command = CommandOutcome (*)(const CommandRequest&, const Caller&);
  explicit ImmediateGroup(std::vector<std::pair<std::string_view, Command>> commands)
      : commands_(std::move(commands)) {}

  bool handle(std::string_view command, CommandRequest& request, const Caller& caller) override {
    for (const auto& [name, run] : commands_) {
      if (name != command) continue;
      answer(request.reply, run(request, caller));
      return true;
    }
    return false;
  }

 private:
  std::vector<std::pair<std::string_view, Command>> commands_;
};

CommandOutcome open_url(const CommandRequest& request, const Caller& caller) {
  auto url = read_string_argument(request, "url");
  if (!url) return reject(url.error());
  const auto& scopes = caller.app.context().grants.url_scopes;
  auto scope = scopes.find("opener");
  if (scope == scopes.end() || !scope_allows(scope->second, *url)) {
    return std::unexpected("Not allowed to open url " + *url);
  }
  return null_or_error(caller.app.open_with_system(*url));
}

CommandOutcome open_link(const CommandRequest& request, const Caller& caller) {
  auto path = read_string_argument(request, "path");
  if (!path) return reject(path.error());
  static const std::regex pattern(SHELL_OPEN_PATTERN);
  if (!std::regex_search(*path, pattern)) return std::unexpected("Not allowed to open path " + *path);
  return null_or_error(caller.app.open_with_system(*path));
}

ArgResult<int> read_exit_code(const CommandRequest& request) {
  auto member = find_argument(request, "code");
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr || (*member)->is_null()) return 0;
  const nlohmann::json& value = **member;
  if (!value.is_number_integer() || value.get<std::int64_t>() < std::numeric_limits<int>::min() ||
      value.get<std::int64_t>() > std::numeric_limits<int>::max()) {
    return std::unexpected(invalid(request, "code", "invalid type: " + describe_json_value(value) + ", expected i32"));
  }
  return static_cast<int>(value.get<std::int64_t>());
}

// Both end the event loop, so the page will hardly see their answer.
CommandOutcome exit_process(const CommandRequest& request, const Caller& caller) {
  auto code = read_exit_code(request);
  if (!code) return reject(code.error());
  caller.app.exit(*code);
  return nullptr;
}

CommandOutcome restart_process(const CommandRequest&, const Caller& caller) {
  return null_or_error(caller.app.restart());
}

class DialogGroup final : public CommandGroup {
 public:
  bool handle(std::string_view command, CommandRequest& request, const Caller& caller) override {
    if (command != "message") return false;
    auto dialog = read_dialog(request);
    if (!dialog) {
      request.reply.reject(dialog.error().text());
      return true;
    }
    // The dialog answers when it is closed; the reply waits for it.
    auto reply = std::make_shared<Reply>(std::move(request.reply));
    std::string window_label = caller.webview ? caller.webview->window_label() : std::string();
    caller.app.show_message(window_label, std::move(*dialog),
                            [reply](std::string button) { reply->resolve(std::move(button)); });
    return true;
  }

 private:
  static ArgResult<MessageDialog> read_dialog(const CommandRequest& request) {
    static constexpr std::array<std::string_view, 3> KINDS{"info", "warning", "error"};
    MessageDialog dialog;
    auto message = read_string_argument(request, "message");
    if (!message) return std::unexpected(message.error());
    dialog.message = std::move(*message);
    auto title = read_optional_string_argument(request, "title");
    if (!title) return std::unexpected(title.error());
    dialog.title = title->value_or("");
    auto kind = read_optional_enum_argument(request, "kind", KINDS);
    if (!kind) return std::unexpected(kind.error());
    dialog.kind = std::string(KINDS[kind->value_or(0)]);
    auto ok_label = read_optional_string_argument(request, "okLabel");
    if (!ok_label) return std::unexpected(ok_label.error());
    dialog.ok_label = ok_label->value_or("");
    return dialog;
  }
};

using Commands = std::vector<std::pair<std::string_view, ImmediateGroup::Command>>;

}  // namespace

Plugin opener_plugin() { return {"opener", std::make_shared<ImmediateGroup>(Commands{{"open_url", &open_url}})}; }
Plugin shell_plugin() { return {"shell", std::make_shared<ImmediateGroup>(Commands{{"open", &open_link}})}; }
Plugin dialog_plugin() { return {"dialog", std::make_shared<DialogGroup>()}; }
Plugin process_plugin() {
  return {"process",
          std::make_shared<ImmediateGroup>(Commands{{"exit", &exit_process}, {"restart", &restart_process}})};
}

}  // namespace zerkavo::shell
