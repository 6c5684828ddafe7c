#pragma once
// Events from the native side to the page. Commands emit from any thread; delivery happens on
// the main thread, where the windows' listeners live.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/command_request.hpp"
#include "shell/main_thread.hpp"

namespace zerkavo::shell {

class EventRouter final : public AppHandle, public std::enable_shared_from_this<EventRouter> {
 public:
  using Listener = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

  explicit EventRouter(MainThreadQueue& queue) : queue_(queue) {}

  // Main thread only.
  std::uint64_t subscribe(Listener listener);
  void unsubscribe(std::uint64_t id);

  // Any thread. Delivered in emission order to the listeners present when it reaches the main
  // thread; dropped when the router is gone by then.
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  void deliver(std::string_view event, const nlohmann::ordered_json& payload);

  MainThreadQueue& queue_;
  std::vector<std::pair<std::uint64_t, Listener>> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace zerkavo::shell
