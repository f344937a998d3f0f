// Tests of Tasks: counting by name, totals, and waiting for idle.
#include "base/tasks.h"

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace bridge::base
