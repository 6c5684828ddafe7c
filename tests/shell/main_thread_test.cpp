#include "shell/main_thread.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/events.hpp"

namespace zerkavo::shell {
namespace {

TEST(MainThreadQueue, RunsTasksFromOtherThreadsInOrderOnTheDrainingThread) {
  std::atomic<int> wakes{0};
  MainThreadQueue queue([&] { ++wakes; });
  std::vector<int> seen;
  std::thread::id drainer = std::this_thread::get_id();
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) {
      queue.post([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), drainer);
        seen.push_back(i);
      });
    }
  });
  worker.join();
  EXPECT_EQ(wakes.load(), 1);  // one wake for the whole batch
  EXPECT_EQ(queue.run_pending(), 100u);
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(queue.run_pending(), 0u);
}

TEST(MainThreadQueue, TaskPostedWhileDrainingRunsOnTheNextDrain) {
  int wakes = 0;
  MainThreadQueue queue([&] { ++wakes; });
  bool inner = false;
  queue.post([&] { queue.post([&] { inner = true; }); });
  EXPECT_EQ(queue.run_pending(), 1u);
  EXPECT_FALSE(inner);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(queue.run_pending(), 1u);
  EXPECT_TRUE(inner);
}

TEST(MainThreadQueue, LateTaskForAnOwnerThatIsGoneIsDropped) {
  MainThreadQueue queue([] {});
  struct Window {
    int answers = 0;
  };
  auto window = std::make_shared<Window>();
  std::weak_ptr<Window> weak = window;
  post_to_main_while_alive(queue, weak, [](Window& w) { ++w.answers; });
  queue.run_pending();
  EXPECT_EQ(window->answers, 1);

  int after_close = 0;
  post_to_main_while_alive(queue, weak, [&](Window&) { ++after_close; });
  window.reset();  // closed before the reply reached the main thread
  EXPECT_EQ(queue.run_pending(), 1u);
  EXPECT_EQ(after_close, 0);
}

TEST(EventRouter, EmitFromAWorkerReachesListenersOnTheMainThreadInOrder) {
  MainThreadQueue queue([] {});
  auto router = std::make_shared<EventRouter>(queue);
  std::vector<std::string> delivered;
  auto first = router->subscribe([&](std::string_view event, const nlohmann::ordered_json& payload) {
    delivered.push_back(std::string(event) + " " + payload.dump());
  });
  std::thread worker([&] {
    router->emit("plugin:install-progress", {{"phase", "downloading"}});
    router->emit("plugin:install-progress", {{"phase", "done"}});
  });
  worker.join();
  EXPECT_TRUE(delivered.empty());  // nothing runs before the main thread drains
  queue.run_pending();
  EXPECT_EQ(delivered, (std::vector<std::string>{R"(plugin:install-progress {"phase":"downloading"})",
                                                 R"(plugin:install-progress {"phase":"done"})"}));

  router->unsubscribe(first);
  router->emit("plugin:install-progress", {});
  queue.run_pending();
  EXPECT_EQ(delivered.size(), 2u);

  router->subscribe([&](std::string_view, const nlohmann::ordered_json&) { delivered.push_back("late"); });
  router->emit("plugin:install-progress", {});
  router.reset();  // the application is gone before the event arrives
  queue.run_pending();
  EXPECT_EQ(delivered.size(), 2u);
}

}  // namespace
}  // namespace zerkavo::shell
