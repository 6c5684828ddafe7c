#pragma once
// The asynchronous runtime: worker threads for command tasks, a separate pool for blocking work.

#include <exception>
#include <expected>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "error/launcher_error.hpp"

namespace zerkavo {

class Runtime {
 public:
  // Set up on first use and kept for the process's lifetime; its threads are never joined,
  // so a task that is still waiting on the network cannot hold up the process's exit.
  static Runtime& get();

  asio::thread_pool::executor_type workers() { return workers_.get_executor(); }
  asio::thread_pool::executor_type blocking() { return blocking_.get_executor(); }

 private:
  Runtime();
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

inline IoError background_task_failed() {
  return IoError::with_message(IoError::Kind::Other, "background task failed");
}

namespace detail {

// The job travels as a coroutine parameter, which the frame owns, not as a capturing lambda
// coroutine inside a co_await expression.
template <class Job, class Value>
asio::awaitable<Value> run_job(Job job) {
  if constexpr (std::is_void_v<Value>) {
    job();
    co_return;
  } else {
    co_return job();
  }
}

}  // namespace detail

// Runs `job` on the blocking pool and resumes the calling task on its own executor with the
// job's value. A job that ends by throwing gives the I/O error "background task failed".
// GCC 12 destroys a temporary with a destructor twice when it sits in a co_await expression: name
// a job that captures such values before awaiting it (`auto job = [path] {…};
// co_await run_blocking(std::move(job));`).
template <class Job, class Value = std::invoke_result_t<Job&>>
asio::awaitable<std::expected<Value, IoError>> run_blocking(Job job) {
  using Outcome = std::expected<Value, IoError>;
  try {
    auto work = detail::run_job<Job, Value>(std::move(job));
    if constexpr (std::is_void_v<Value>) {
      co_await asio::co_spawn(Runtime::get().blocking(), std::move(work), asio::use_awaitable);
      co_return Outcome{};
    } else {
      Value value = co_await asio::co_spawn(Runtime::get().blocking(), std::move(work), asio::use_awaitable);
      co_return Outcome(std::move(value));
    }
  } catch (...) {
    co_return Outcome(std::unexpect, background_task_failed());
  }
}

// Starts a task on the worker threads; nobody waits for it.
template <class Task>
void spawn_task(Task&& task) {
  asio::co_spawn(Runtime::get().workers(), std::forward<Task>(task), asio::detached);
}

}  // namespace zerkavo
