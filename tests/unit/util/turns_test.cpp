#include "util/turns.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/emulator_env.hpp"

namespace lumetra::util {
namespace {

TEST(Turns, AreGivenInTheOrderTheyWereAskedFor) {
  Turns turns(1);
  turns.take();
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const Turns::Turn turn(turns);
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    // the next one asks only once this one stands in line
    ASSERT_TRUE(testing::eventually([&] { return turns.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  turns.give_back();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(turns.waiting(), 0u);
}

TEST(Turns, NeverHoldMoreThanTheirPlacesAtOnce) {
  Turns turns(3);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        const Turns::Turn turn(turns);
        const int now = ++inside;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
        std::this_thread::yield();
        --inside;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most, 3);
  EXPECT_GE(most, 2);  // the places are really shared, not taken one at a time
  // and every place came back: three can be held again without waiting
  turns.take();
  turns.take();
  turns.take();
  EXPECT_EQ(turns.waiting(), 0u);
}

}  // namespace
}  // namespace lumetra::util
