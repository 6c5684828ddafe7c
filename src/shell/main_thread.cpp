#include "shell/main_thread.hpp"

#include "shell/platform.hpp"

namespace zerkavo::shell {

void MainThreadQueue::post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    wake = !wake_pending_;
    wake_pending_ = true;
  }
  if (wake && wake_) wake_();
}

std::size_t MainThreadQueue::run_pending() {
  std::deque<Task> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    wake_pending_ = false;
  }
  for (auto& task : batch) task();
  return batch.size();
}

MainThreadQueue& main_thread_queue() {
  static MainThreadQueue queue(&platform::wake_main_loop);
  return queue;
}

}  // namespace zerkavo::shell
