#pragma once
// The asynchronous runtime: worker threads for command tasks, a separate pool for blocking work.

#include <exception>
#include <expected>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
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

template <class Value, class Job>
std::expected<Value, IoError> run_job(Job& job) noexcept {
  try {
    if constexpr (std::is_void_v<Value>) {
      job();
      return {};
    } else {
      return std::expected<Value, IoError>(std::in_place, job());
    }
  } catch (...) {
    return std::unexpected(background_task_failed());
  }
}

}  // namespace detail

// Runs `job` on the blocking pool and resumes the calling task on its own executor with the
// job's value. A job that ends by throwing gives the I/O error "background task failed".
// GCC 12 relocates temporaries of a co_await expression bytewise, which breaks a short
// std::string inside them: so no temporary lambda here, and callers name their job first:
//   auto job = [path] { ... };
//   auto done = co_await run_blocking(std::move(job));
template <class Job, class Value = std::invoke_result_t<Job&>>
asio::awaitable<std::expected<Value, IoError>> run_blocking(Job job) {
  using Outcome = std::expected<Value, IoError>;
  auto initiate = [](auto handler, Job work) {
    asio::post(Runtime::get().blocking(), [handler = std::move(handler), work = std::move(work)]() mutable {
      auto outcome = detail::run_job<Value>(work);
      auto task_executor = asio::get_associated_executor(handler);
      asio::post(task_executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
      });
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(initiate, asio::use_awaitable,
                                                                                         std::move(job));
}

// A blocking job that itself answers a Result: the failure of the job and the job's own failure
// as one, in the job's error type (IoError, or LauncherError holding the job's failure as Io).
template <class T, class E>
Result<T, E> flatten_job(std::expected<Result<T, E>, IoError> outcome) {
  if (!outcome) {
    if constexpr (std::is_same_v<E, IoError>) {
      return std::unexpected(std::move(outcome.error()));
    } else {
      return std::unexpected(LauncherError::io(std::move(outcome.error())));
    }
  }
  return std::move(*outcome);
}

// Starts a task on the worker threads; nobody waits for it.
template <class Task>
void spawn_task(Task&& task) {
  asio::co_spawn(Runtime::get().workers(), std::forward<Task>(task), asio::detached);
}

}  // namespace zerkavo
