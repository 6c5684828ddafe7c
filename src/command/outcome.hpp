#pragma once
// What a command's body hands back: a JSON result or the one error, and the answer it becomes.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "command/arguments.hpp"
#include "error/launcher_error.hpp"
#include "runtime/runtime.hpp"

namespace zerkavo {

// The result keeps its members in the order they were written (see ReplyValue); the error is one
// JSON string, the whole error the page receives.
using CommandOutcome = std::expected<nlohmann::ordered_json, nlohmann::ordered_json>;

inline std::unexpected<nlohmann::ordered_json> reject(const InvalidArgs& error) {
  return std::unexpected(nlohmann::ordered_json(error.text()));
}
inline std::unexpected<nlohmann::ordered_json> reject(const LauncherError& error) {
  return std::unexpected(launcher_error_to_json(error));
}

// Settles the page's call with the outcome.
inline void answer(Reply& reply, CommandOutcome outcome) {
  if (outcome) {
    reply.resolve(std::move(*outcome));
  } else {
    reply.reject(std::move(outcome.error()));
  }
}

// Runs a command's task, `() -> asio::awaitable<CommandOutcome>`, and answers with its outcome; a
// task that ends by throwing answers "background task failed". Start it with spawn_task.
template <class Task>
asio::awaitable<void> answer_from_task(Reply reply, Task task) {
  std::optional<CommandOutcome> outcome;
  try {
    outcome = co_await task();
  } catch (...) {
    outcome = std::unexpected(background_task_failed().text());
  }
  answer(reply, std::move(*outcome));
}

}  // namespace zerkavo
