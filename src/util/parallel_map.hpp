#pragma once
// Bounded parallel map: runs a job per item on at most `limit` worker threads and returns the results
// in item order, whatever order the jobs finish in.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace murkwall::util {

/// The text of a caught failure: its `what()`, or "unknown panic" when it is not a std::exception.
inline std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown panic";
  }
}

/// Runs `work(state, i)` for every index i in 0 .. count-1 with at most `limit` workers (0 counts as
/// 1) and returns the results in index order. Each worker makes its own scratch `state` with
/// `make_state()` before its first job and hands it to every job it takes, so per-thread buffers are
/// set up once per worker, not once per job.
/// With a limit of 1 (or at most one job) everything runs on the calling thread. Otherwise exactly
/// `limit` workers take job indexes 0, 1, 2, ... from a shared atomic counter, each storing its result
/// in that index's slot under a lock; all are joined before returning. When no thread can be started
/// the calling thread runs the jobs itself. `work` is expected to guard its own failures: one that
/// escapes anyway (or from `make_state`) is an internal error ("map_limit worker: {}", the failure's
/// text or "unknown panic"), as is a slot left empty ("map_limit worker slot").
template <typename MakeState, typename Work>
auto map_limit_indexed(size_t count, size_t limit, MakeState&& make_state, Work&& work)
    -> Result<std::vector<std::invoke_result_t<Work&, std::invoke_result_t<MakeState&>&, size_t>>> {
  using R = std::invoke_result_t<Work&, std::invoke_result_t<MakeState&>&, size_t>;
  std::vector<R> results;
  results.reserve(count);
  limit = std::max<size_t>(limit, 1);

  if (limit == 1 || count <= 1) {
    try {
      auto state = make_state();
      for (size_t i = 0; i < count; ++i) results.push_back(work(state, i));
    } catch (...) {
      return make_error("map_limit worker: " + failure_text(std::current_exception()));
    }
    return results;
  }

  std::atomic<size_t> next{0};
  std::mutex lock;
  std::vector<std::optional<R>> slots(count);
  std::optional<std::string> failure;  // guarded by `lock`

  auto worker = [&] {
    try {
      auto state = make_state();
      for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
        R result = work(state, i);
        const std::lock_guard<std::mutex> guard(lock);
        slots[i].emplace(std::move(result));
      }
    } catch (...) {
      const std::lock_guard<std::mutex> guard(lock);
      if (!failure) failure = "map_limit worker: " + failure_text(std::current_exception());
    }
  };

  {
    std::vector<std::jthread> workers;  // the scope: every worker is joined when this block ends
    workers.reserve(limit);
    for (size_t w = 0; w < limit; ++w) {
      try {
        workers.emplace_back(worker);
      } catch (const std::system_error&) {
        // Out of threads: the workers already running drain the counter; with none, this thread does.
        if (workers.empty()) worker();
        break;
      }
    }
  }

  if (failure) return make_error(*failure);
  for (auto& slot : slots) {
    if (!slot) return make_error("map_limit worker slot");
    results.push_back(std::move(*slot));
  }
  return results;
}

/// `map_limit_indexed` over `items` without per-worker state: `work(item)` for every item, the
/// results in item order.
template <typename T, typename Work>
auto map_limit(const std::vector<T>& items, size_t limit, Work&& work)
    -> Result<std::vector<std::invoke_result_t<Work&, const T&>>> {
  struct NoState {};
  return map_limit_indexed(
      items.size(), limit, [] { return NoState{}; },
      [&items, &work](NoState&, size_t i) { return work(items[i]); });
}

}  // namespace murkwall::util
