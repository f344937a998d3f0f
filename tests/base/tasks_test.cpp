// Tests of Tasks: counting by name, totals, and waiting for idle.
#include "base/tasks.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "base/asio.h"

namespace bridge::base {
namespace {

using namespace std::chrono_literals;

TEST(TasksTest, CountsRunningTasksByNameUntilTheyEnd) {
  Tasks tasks;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> entered{0};
  for (int i = 0; i < 3; ++i) {
    tasks.spawn("reply", [gate, &entered] {
      ++entered;
      gate.wait();
    });
  }
  tasks.spawn("monitor", [gate] { gate.wait(); });

  EXPECT_EQ(tasks.runningTotal(), 4);
  EXPECT_EQ(tasks.started(), 4u);
  EXPECT_EQ(tasks.running(), (std::map<std::string, int>{{"monitor", 1}, {"reply", 3}}));
  EXPECT_FALSE(tasks.waitIdle(10ms));

  release.set_value();
  ASSERT_TRUE(tasks.waitIdle(5s));
  EXPECT_EQ(entered.load(), 3);
  EXPECT_EQ(tasks.runningTotal(), 0);
  EXPECT_TRUE(tasks.running().empty());
  EXPECT_EQ(tasks.started(), 4u);
}

TEST(TasksTest, IdleWithoutTasks) {
  Tasks tasks;
  EXPECT_TRUE(tasks.waitIdle(0s));
  EXPECT_EQ(tasks.started(), 0u);
}

TEST(TasksTest, DestructorWaitsForRunningTasks) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  {
    Tasks tasks;
    tasks.spawn("slow", [finished] {
      std::this_thread::sleep_for(20ms);
      *finished = true;
    });
  }
  EXPECT_TRUE(finished->load());
}

TEST(TasksTest, CapturedStateIsReleasedBeforeTheTaskCountsAsDone) {
  Tasks tasks;
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  tasks.spawn("hold", [t = std::move(token)] {});
  ASSERT_TRUE(tasks.waitIdle(5s));
  EXPECT_TRUE(watch.expired());
}

// Coroutine tasks share the counters with thread tasks: counted while suspended, finished when
// they end normally or by an exception (which goes no further).
TEST(TasksTest, CoroutineTasksAreCountedUntilTheyEndEvenByAnException) {
  Tasks tasks;
  asio::io_context io;
  asio::steady_timer gate(io, asio::steady_timer::time_point::max());
  auto waitGate = [&gate](bool fail) -> asio::awaitable<void> {
    boost::system::error_code ec;
    co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (fail) throw std::runtime_error("task failed");
  };
  tasks.spawn(io.get_executor(), "line", waitGate(false));
  tasks.spawn(io.get_executor(), "line", waitGate(true));
  tasks.spawn("monitor", [] {});
  ASSERT_TRUE(tasks.started() == 3u);
  io.poll();  // both coroutines now wait on the gate
  ASSERT_FALSE(io.stopped());
  EXPECT_EQ(tasks.running().at("line"), 2);

  gate.cancel();
  io.run();  // an escaping exception would leave run() here
  EXPECT_TRUE(tasks.waitIdle(5s));
  EXPECT_TRUE(tasks.running().empty());
  EXPECT_EQ(tasks.started(), 3u);
}

// waitIdle on another thread sees coroutine tasks end as their io thread runs them.
TEST(TasksTest, WaitIdleOffTheIoThreadCoversCoroutineTasks) {
  Tasks tasks;
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; ++i) {
    // The counter goes in as a parameter: a coroutine lambda's captures die with the temporary.
    tasks.spawn(io.get_executor(), "line", [](std::atomic<int>& count) -> asio::awaitable<void> {
      co_await asio::post(asio::use_awaitable);
      ++count;
    }(ran));
  }
  EXPECT_TRUE(tasks.waitIdle(10s));
  EXPECT_EQ(ran.load(), 100);
  work.reset();
  runner.join();
}

// A coroutine task whose io_context goes away before it ran counts as finished, even when it
// outlives the Tasks that started it.
TEST(TasksTest, CoroutineTasksThatNeverRanEndWithTheirIoContext) {
  auto never = []() -> asio::awaitable<void> { co_return; };
  Tasks tasks;
  auto io = std::make_unique<asio::io_context>();
  tasks.spawn(io->get_executor(), "line", never());  // queued: io never runs
  EXPECT_EQ(tasks.runningTotal(), 1);
  io.reset();
  EXPECT_EQ(tasks.runningTotal(), 0);

  io = std::make_unique<asio::io_context>();
  {
    Tasks short_lived;
    short_lived.spawn(io->get_executor(), "line", never());
  }  // does not wait for the coroutine: only its io_context can end it
  io.reset();  // ends the frame, which reports to counters that outlived their owner
}

}  // namespace
}  // namespace bridge::base
