#include "shell/events.hpp"

#include <algorithm>
#include <string>

namespace zerkavo::shell {

std::uint64_t EventRouter::subscribe(Listener listener) {
  std::uint64_t id = next_id_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void EventRouter::unsubscribe(std::uint64_t id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void EventRouter::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  post_to_main_while_alive(queue_, weak_from_this(),
                           [event = std::string(event), payload](EventRouter& router) { router.deliver(event, payload); });
}

void EventRouter::deliver(std::string_view event, const nlohmann::ordered_json& payload) {
  // A listener may unsubscribe itself or others while it runs.
  auto snapshot = listeners_;
  for (const auto& [id, listener] : snapshot) listener(event, payload);
}

}  // namespace zerkavo::shell
