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
#include <vector>

#include "util/result.hpp"

namespace murkwall::checkers {

namespace detail {
inline std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown panic";
  }
}
}  // namespace detail

/// Runs `work(item)` for every item with at most `limit` workers (0 counts as 1) and returns the
/// results in item order. With a limit of 1 (or a single item) everything runs on the calling thread.
/// Otherwise exactly `limit` workers take job indexes 0, 1, 2, ... from a shared atomic counter, each
/// storing its result in that index's slot under a lock; all are joined before returning. `work`
/// is expected to guard its own failures: one that escapes anyway is an internal error, as is a
/// slot left empty ("map_limit worker slot").
template <typename T, typename Work>
auto map_limit(const std::vector<T>& items, size_t limit, Work&& work)
    -> util::Result<std::vector<std::invoke_result_t<Work&, const T&>>> {
  using R = std::invoke_result_t<Work&, const T&>;
  std::vector<R> results;
  results.reserve(items.size());
  limit = std::max<size_t>(limit, 1);

  if (limit == 1 || items.size() <= 1) {
    try {
      for (const T& item : items) results.push_back(work(item));
    } catch (...) {
      return util::make_error("map_limit worker: " + detail::failure_text(std::current_exception()));
    }
    return results;
  }

  std::atomic<size_t> next{0};
  std::mutex lock;
  std::vector<std::optional<R>> slots(items.size());
  std::optional<std::string> failure;  // guarded by `lock`

  auto worker = [&] {
    try {
      for (size_t i = next.fetch_add(1); i < items.size(); i = next.fetch_add(1)) {
        R result = work(items[i]);
        const std::lock_guard<std::mutex> guard(lock);
        slots[i].emplace(std::move(result));
      }
    } catch (...) {
      const std::lock_guard<std::mutex> guard(lock);
      if (!failure) failure = "map_limit worker: " + detail::failure_text(std::current_exception());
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

  if (failure) return util::make_error(*failure);
  for (auto& slot : slots) {
    if (!slot) return util::make_error("map_limit worker slot");
    results.push_back(std::move(*slot));
  }
  return results;
}

}  // namespace murkwall::checkers
