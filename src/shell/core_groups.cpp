#include "shell/core_groups.hpp"

#include <algorithm>
#include <cctype>

#include "command/arguments.hpp"
#include "command/outcome.hpp"

namespace zerkavo::shell {

namespace {

nlohmann::ordered_json to_ordered(const nlohmann::json& value) { return nlohmann::ordered_json::parse(value.dump()); }

ArgResult<std::string> read_event_name(const CommandRequest& request) {
  auto event = read_string_argument(request, "event");
  if (!event) return event;
  bool valid = !event->empty() && std::ranges::all_of(*event, [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
  if (!valid) {
    return std::unexpected(invalid(request, "event",
                                   "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  return event;
}

// A target is {"kind": "Any"} or {"kind": ..., "label": ...}; absent means any.
ArgResult<EventTarget> read_target(const CommandRequest& request) {
  auto member = find_argument(request, "target");
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr || (*member)->is_null()) return EventTarget{};
  const nlohmann::json& value = **member;
  auto kind = value.is_object() ? value.find("kind") : value.end();
  if (!value.is_object() || kind == value.end() || !kind->is_string()) {
    return std::unexpected(invalid(request, "target", "invalid type: " + describe_json_value(value) +
                                                          ", expected an event target"));
  }
  EventTarget target{kind->get<std::string>(), ""};
  if (target.kind == "Any") return target;
  static constexpr std::array<std::string_view, 5> LABELLED{"AnyLabel", "App", "Window", "Webview", "WebviewWindow"};
  auto label = value.find("label");
  if (std::ranges::find(LABELLED, target.kind) == LABELLED.end() || label == value.end() || !label->is_string()) {
    return std::unexpected(invalid(request, "target", "invalid value: " + describe_json_value(value) +
                                                          ", expected an event target"));
  }
  target.label = label->get<std::string>();
  return target;
}

nlohmann::ordered_json optional_payload(const CommandRequest& request) {
  const auto* args = std::get_if<nlohmann::json>(&request.args);
  if (args == nullptr || !args->is_object()) return nullptr;
  auto found = args->find("payload");
  return found == args->end() ? nlohmann::ordered_json() : to_ordered(*found);
}

}  // namespace

bool AppGroup::handle(std::string_view command, CommandRequest& request, const Caller& caller) {
  const AppContext& context = caller.app.context();
  if (command == "version") {
    request.reply.resolve(context.package.version.to_string());
  } else if (command == "name") {
    request.reply.resolve(context.package.name);
  } else if (command == "identifier") {
    request.reply.resolve(context.identifier);
  } else if (command == "shell_version") {
    // The shell is built with the program and has no release of its own.
    request.reply.resolve(context.version);
  } else if (command == "bundle_type") {
    request.reply.resolve(nullptr);  // not installed from a package format the shell knows
  } else if (command == "supports_multiple_windows") {
    request.reply.resolve(true);
  } else {
    return false;
  }
  return true;
}

EventGroup::EventGroup(EventRouter& router)
    : router_(router),
      subscription_(router.subscribe(
          [this](std::string_view event, const nlohmann::ordered_json& payload) { deliver(event, payload, nullptr); })) {}

EventGroup::~EventGroup() { router_.unsubscribe(subscription_); }

bool EventGroup::handle(std::string_view command, CommandRequest& request, const Caller& caller) {
  if (command == "listen") {
    answer(request.reply, listen(request, caller));
  } else if (command == "unlisten") {
    answer(request.reply, unlisten(request));
  } else if (command == "emit") {
    answer(request.reply, emit(request));
  } else if (command == "emit_to") {
    answer(request.reply, emit_to(request));
  } else {
    return false;
  }
  return true;
}

CommandOutcome EventGroup::listen(const CommandRequest& request, const Caller& caller) {
  auto event = read_event_name(request);
  if (!event) return reject(event.error());
  auto target = read_target(request);
  if (!target) return reject(target.error());
  auto handler = read_u64_argument(request, "handler");
  if (!handler) return reject(handler.error());
  std::uint64_t id = next_id_++;
  if (!caller.webview) return reject(invalid(request, "handler", "no web view to call back"));
  listeners_[*event].push_back(Listener{id, *handler, caller.webview->document(), std::move(*target), caller.webview});
  return id;
}

CommandOutcome EventGroup::unlisten(const CommandRequest& request) {
  auto event = read_event_name(request);
  if (!event) return reject(event.error());
  auto id = read_u64_argument(request, "eventId");
  if (!id) return reject(id.error());
  if (auto found = listeners_.find(*event); found != listeners_.end()) {
    std::erase_if(found->second, [&](const Listener& listener) { return listener.id == *id; });
    if (found->second.empty()) listeners_.erase(found);
  }
  return nullptr;
}

CommandOutcome EventGroup::emit(const CommandRequest& request) {
  auto event = read_event_name(request);
  if (!event) return reject(event.error());
  // Through the router, so the page's events and the launcher's arrive in one order.
  router_.emit(*event, optional_payload(request));
  return nullptr;
}

CommandOutcome EventGroup::emit_to(const CommandRequest& request) {
  auto target = read_target(request);
  if (!target) return reject(target.error());
  auto event = read_event_name(request);
  if (!event) return reject(event.error());
  deliver(*event, optional_payload(request), &*target);
  return nullptr;
}

void EventGroup::deliver(std::string_view event, const nlohmann::ordered_json& payload, const EventTarget* to) {
  auto found = listeners_.find(event);
  if (found == listeners_.end()) return;
  // A listener of a page that has since been left behind would never be removed by it.
  std::erase_if(found->second,
                [](const Listener& listener) { return listener.webview->document() != listener.document; });
  for (const Listener& listener : found->second) {
    if (to != nullptr && to->kind != "Any") {
      bool addressed = listener.webview->label() == to->label || listener.webview->window_label() == to->label;
      bool wanted = listener.target.kind == "Any" || listener.target.label == to->label;
      if (!addressed || !wanted) continue;
    }
    listener.webview->call_back(listener.document, listener.handler,
                                nlohmann::ordered_json{{"event", event}, {"id", listener.id}, {"payload", payload}});
  }
}

}  // namespace zerkavo::shell
