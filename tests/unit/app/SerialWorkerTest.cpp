#include "app/SerialWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

namespace skylift {
namespace {

TEST(SerialWorker, RunsJobsOneAtATimeInOrder) {
  std::vector<int> order;  // written by the worker only
  std::atomic<int> inside{0}, most{0};
  std::promise<void> last;
  {
    SerialWorker worker;
    for (int i = 0; i < 50; ++i) {
      worker.Post([&, i] {
        const int now = ++inside;
        most = std::max(most.load(), now);
        order.push_back(i);
        --inside;
        if (i == 49) last.set_value();
      });
    }
    last.get_future().wait();
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_EQ(most.load(), 1);
}

TEST(SerialWorker, GoingAwayWaitsForTheJobUnderWayAndDropsTheRest) {
  std::promise<void> started, release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<bool> finished{false}, laterRan{false};
  // The waiting job holds this: dropping it lets the first job go, so the first one can only
  // finish once the worker is being destroyed.
  struct LetGo {
    // A constructor of its own: clang before 16 cannot make an aggregate from (args).
    explicit LetGo(std::promise<void>* promise) : p(promise) {}
    std::promise<void>* p;
    ~LetGo() { p->set_value(); }
  };
  {
    SerialWorker worker;
    worker.Post([&] {
      started.set_value();
      go.wait();
      finished = true;
    });
    worker.Post([&, guard = std::make_shared<LetGo>(&release)] { laterRan = true; });
    started.get_future().wait();
    EXPECT_TRUE(worker.Busy());
  }
  EXPECT_TRUE(finished.load());
  EXPECT_FALSE(laterRan.load());
}

}  // namespace
}  // namespace skylift
