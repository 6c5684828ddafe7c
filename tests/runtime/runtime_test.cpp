#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace zerkavo {
namespace {

struct Seen {
  std::thread::id job_thread;
  std::thread::id task_thread_before;
  std::expected<int, IoError> value = 0;
  std::expected<int, IoError> failed = 0;
};

TEST(Runtime, BlockingJobRunsOnItsOwnPoolAndFailuresBecomeIoErrors) {
  std::promise<Seen> done;
  spawn_task([&done]() -> asio::awaitable<void> {
    Seen seen;
    seen.task_thread_before = std::this_thread::get_id();
    seen.value = co_await run_blocking([&seen] {
      seen.job_thread = std::this_thread::get_id();
      return 42;
    });
    seen.failed = co_await run_blocking([]() -> int { throw std::runtime_error("boom"); });
    done.set_value(std::move(seen));
  });
  Seen seen = done.get_future().get();
  EXPECT_EQ(seen.value, 42);
  ASSERT_FALSE(seen.failed.has_value());
  EXPECT_EQ(seen.failed.error().text(), "background task failed");
  EXPECT_NE(seen.job_thread, seen.task_thread_before);
  EXPECT_NE(seen.job_thread, std::this_thread::get_id());
}

TEST(Runtime, BlockingJobKeepsItsCapturesAndValueIntact) {
  std::promise<std::expected<std::string, IoError>> done;
  spawn_task([&done]() -> asio::awaitable<void> {
    std::string captured(100, 'x');  // long enough to live on the heap
    auto job = [captured] { return captured + "!"; };
    auto result = co_await run_blocking(std::move(job));
    done.set_value(std::move(result));
  });
  EXPECT_EQ(done.get_future().get(), std::string(100, 'x') + "!");
}

}  // namespace
}  // namespace zerkavo
