#pragma once
// The shell's own command groups: `app` (identity queries) and `event` (page listeners).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/outcome.hpp"
#include "shell/command_gate.hpp"
#include "shell/events.hpp"

namespace zerkavo::shell {

class AppGroup final : public CommandGroup {
 public:
  bool handle(std::string_view command, CommandRequest& request, const Caller& caller) override;
};

// Where an event is addressed, or which events a listener wants: any, or one label.
struct EventTarget {
  std::string kind = "Any";
  std::string label;
};

// The page's listeners, keyed by event name and id. Events the launcher emits reach every
// listener of their name; the page's own `emit_to` reaches those of the addressed web view.
class EventGroup final : public CommandGroup {
 public:
  explicit EventGroup(EventRouter& router);
  ~EventGroup() override;
  EventGroup(const EventGroup&) = delete;
  EventGroup& operator=(const EventGroup&) = delete;

  bool handle(std::string_view command, CommandRequest& request, const Caller& caller) override;

 private:
  struct Listener {
    std::uint64_t id;
    std::uint64_t handler;  // the page's callback id
    std::uint64_t document;
    EventTarget target;
    std::shared_ptr<Webview> webview;
  };

  CommandOutcome listen(const CommandRequest& request, const Caller& caller);
  CommandOutcome unlisten(const CommandRequest& request);
  CommandOutcome emit(const CommandRequest& request);
  CommandOutcome emit_to(const CommandRequest& request);
  void deliver(std::string_view event, const nlohmann::ordered_json& payload, const EventTarget* to);

  EventRouter& router_;
  std::uint64_t subscription_;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace zerkavo::shell
