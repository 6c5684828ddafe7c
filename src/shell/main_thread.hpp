#pragma once
// Handing work to the main thread, which owns every window and web view. This is the one road
// from worker threads to the platform's UI objects.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace zerkavo::shell {

// Tasks queued from any thread and run in order on the thread that drains the queue.
class MainThreadQueue {
 public:
  using Task = std::function<void()>;

  // `wake` is called (from the posting thread) when the queue turns non-empty, so the owner
  // schedules one drain per batch instead of one per task.
  explicit MainThreadQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  void post(Task task);
  // Runs the tasks queued so far, in order; tasks they post run on the next drain. The number run.
  std::size_t run_pending();

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool wake_pending_ = false;
};

// The process's queue, drained by the platform's event loop.
MainThreadQueue& main_thread_queue();

inline void post_to_main(MainThreadQueue::Task task) { main_thread_queue().post(std::move(task)); }

// Runs `task(owner)` on the main thread while the owner (a window, the application) still
// lives there; a reply or event that arrives after it is gone is dropped.
template <class Owner, class Task>
void post_to_main_while_alive(MainThreadQueue& queue, std::weak_ptr<Owner> owner, Task task) {
  queue.post([owner = std::move(owner), task = std::move(task)]() mutable {
    if (auto alive = owner.lock()) task(*alive);
  });
}

template <class Owner, class Task>
void post_to_main_while_alive(std::weak_ptr<Owner> owner, Task task) {
  post_to_main_while_alive(main_thread_queue(), std::move(owner), std::move(task));
}

}  // namespace zerkavo::shell
