// A command's task and its one answer: the result, the launcher error's JSON form, or the
// runtime's text for a task that ends by throwing.
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command/outcome.hpp"

namespace zerkavo {
namespace {

using namespace std::chrono_literals;
using Task = std::function<asio::awaitable<CommandOutcome>()>;

ReplyValue answer_of(Task task) {
  std::promise<ReplyValue> answered;
  Reply reply([&answered](ReplyValue value) { answered.set_value(std::move(value)); });
  spawn_task(answer_from_task(std::move(reply), std::move(task)));
  auto future = answered.get_future();
  if (future.wait_for(30s) != std::future_status::ready) return ReplyValue{false, "no answer"};
  return future.get();
}

TEST(AnswerFromTask, AnswersOnceWithTheResultTheErrorOrTheRuntimesText) {
  struct Case {
    const char* what;
    Task task;
    ReplyValue expected;
  };
  const Case cases[] = {
      {"result", []() -> asio::awaitable<CommandOutcome> { co_return nlohmann::ordered_json{{"b", 1}, {"a", 2}}; },
       ReplyValue{true, nlohmann::ordered_json{{"b", 1}, {"a", 2}}}},
      {"launcher error",
       []() -> asio::awaitable<CommandOutcome> { co_return reject(LauncherError::http("quote \" and \\")); },
       ReplyValue{false, "http: quote \" and \\"}},
      {"throws",
       []() -> asio::awaitable<CommandOutcome> {
         throw std::runtime_error("broken");
         co_return nullptr;
       },
       ReplyValue{false, "background task failed"}},
  };
  for (const auto& c : cases) {
    ReplyValue answered = answer_of(c.task);
    EXPECT_EQ(answered.ok, c.expected.ok) << c.what;
    EXPECT_EQ(answered.value.dump(), c.expected.value.dump()) << c.what;
  }
}

}  // namespace
}  // namespace zerkavo
