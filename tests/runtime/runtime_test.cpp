#include <future>
#include <stdexcept>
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

// Short texts live inside the string object itself, so a capture that is copied bytewise
// instead of moved would point into freed memory.
TEST(Runtime, BlockingJobKeepsItsCapturesAndTheTaskResumesOnAWorker) {
  std::promise<std::pair<std::expected<std::string, IoError>, bool>> done;
  spawn_task([&done]() -> asio::awaitable<void> {
    auto job = [short_text = std::string("ftp://a.b/x"), long_text = std::string(64, 'x')] {
      return short_text + long_text.substr(0, 3);
    };
    auto text = co_await run_blocking(std::move(job));
    done.set_value({std::move(text), Runtime::get().workers().running_in_this_thread()});
  });
  auto [text, on_worker] = done.get_future().get();
  EXPECT_EQ(text, "ftp://a.b/xxxx");
  EXPECT_TRUE(on_worker);
}

}  // namespace
}  // namespace zerkavo
