#pragma once

#include "foundation/BackgroundWork.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// The worker threads of the CPU device. Work is cut into row bands of a fixed
// height that does not depend on the number of threads, so every result is the
// same whatever that number is.
namespace velmora::cpu {

inline constexpr int64_t kBandRows = 16;

// 0 restores the default (one thread per core). Call while no GPU work runs.
void setWorkerThreadCount(int count);
int workerThreadCount();

// Starts every worker now, from the calling thread. A new thread takes its
// creator's priority and may never raise it: workers first started by a
// lowered thread (a thumbnail's queue) would paint below normal for good.
// Call early in main(), before any lowered thread can use the workers.
void startWorkers();

// Calls body(y0, y1) for the bands [y, min(y + bandRows, end)) of [begin, end),
// in parallel on the workers.
void parallelRows(int64_t begin, int64_t end, const std::function<void(int64_t, int64_t)>& body,
                  int64_t bandRows = kBandRows);

// Runs work on the calling thread as background work: the bands and parallel
// loops it starts run on the background pool's lowered threads, never on the
// device's workers, so a long job in the background never holds a frame up.
void runInBackground(const std::function<void()>& work);
// Whether the calling thread is inside runInBackground's work.
bool isInBackground();

// Work another thread will do, there at the standing (in the background or
// not) of the thread that makes it; a thread doing background work is lowered
// for good, so only threads made for the work may run it.
template <class Work> auto atCallersStanding(Work work) {
    return [work = std::move(work), backgroundWork = isInBackground()]() mutable {
        using Result = std::invoke_result_t<Work&>;
        if (!backgroundWork) {
            return work();
        }
        background::lowerCallingThread();
        if constexpr (std::is_void_v<Result>) {
            runInBackground(work);
        } else {
            std::optional<Result> result;
            runInBackground([&] { result.emplace(work()); });
            return std::move(*result);
        }
    };
}

} // namespace velmora::cpu
