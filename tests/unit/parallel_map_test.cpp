// The bounded parallel map: results in item order, the worker limit, failures as errors, and the
// scratch state each worker makes once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "util/parallel_map.hpp"

using murkwall::util::map_limit;
using murkwall::util::map_limit_indexed;

// Items sleep for different times, so they finish out of order, yet results must follow input
// order.
TEST(MapLimit, ResultsInItemOrderWhateverTheCompletionOrder) {
  std::vector<int> items = {40, 5, 30, 1, 20, 0, 10};
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  auto ran = map_limit(items, 3, [&](const int& ms) {
    const int now = ++running;
    int seen = peak.load();
    // The compare-exchange loop raises the peak only while this call's count is larger, keeping
    // the highest number of calls seen running at once.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    --running;
    return ms * 2;
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(*ran, (std::vector<int>{80, 10, 60, 2, 40, 0, 20}));
  EXPECT_LE(peak.load(), 3);
  EXPECT_GE(peak.load(), 2) << "the work ran in parallel";
}

// Limits 0 and 1 both run every call on the test's own thread, in item order.
TEST(MapLimit, LimitOfOneOrZeroRunsOnTheCallingThreadInOrder) {
  for (size_t limit : {size_t{0}, size_t{1}}) {
    std::vector<std::thread::id> threads;
    std::vector<int> order;
    auto ran = map_limit(std::vector<int>{3, 1, 2}, limit, [&](const int& i) {
      threads.push_back(std::this_thread::get_id());
      order.push_back(i);
      return i;
    });
    ASSERT_TRUE(ran.ok());
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
    for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

// An exception escaping the work becomes the error "map_limit worker: " followed by its message,
// both on the calling thread (limit 1) and with worker threads (limit 4).
TEST(MapLimit, AFailureEscapingTheWorkIsAnInternalError) {
  auto work = [](const int& i) {
    if (i == 2) throw std::runtime_error("boom");
    return i;
  };
  for (size_t limit : {size_t{1}, size_t{4}}) {
    auto ran = map_limit(std::vector<int>{1, 2, 3, 4}, limit, work);
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(ran.error(), "map_limit worker: boom");
  }
  // Empty input succeeds with an empty result.
  auto empty = map_limit(std::vector<int>{}, 3, work);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(MapLimit, EachWorkerMakesItsStateOnceAndKeepsItForItsJobs) {
  for (size_t limit : {size_t{1}, size_t{3}}) {
    std::atomic<int> made{0};
    std::mutex lock;
    std::set<std::thread::id> threads;
    struct Scratch {
      int id;
      int jobs = 0;
    };
    // map_limit_indexed takes a job count, a limit, a factory for per-worker state and work that
    // receives that state with the job index.
    auto ran = map_limit_indexed(
        40, limit, [&] { return Scratch{++made}; },
        [&](Scratch& scratch, size_t i) {
          {
            const std::lock_guard<std::mutex> guard(lock);
            threads.insert(std::this_thread::get_id());
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ++scratch.jobs;
          return std::pair<size_t, int>{i, scratch.id};
        });
    ASSERT_TRUE(ran.ok()) << ran.error();
    ASSERT_EQ(ran->size(), 40u);
    for (size_t i = 0; i < ran->size(); ++i) EXPECT_EQ((*ran)[i].first, i);
    // With 40 jobs and limit 3, the factory still runs exactly three times, and at limit 1 the
    // only worker is the calling thread.
    EXPECT_EQ(static_cast<size_t>(made.load()), limit) << "one state per worker, not per job";
    EXPECT_LE(threads.size(), limit);
    if (limit == 1) {
      EXPECT_EQ(*threads.begin(), std::this_thread::get_id());
    }
  }
  // A factory that throws fails the whole map with the same prefix.
  auto failed = map_limit_indexed(
      5, 2, []() -> int { throw std::runtime_error("no scratch"); }, [](int&, size_t i) { return i; });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "map_limit worker: no scratch");
}
