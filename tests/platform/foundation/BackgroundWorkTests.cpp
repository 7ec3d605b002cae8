#include "foundation/BackgroundWork.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

using namespace velmora;

namespace {

// A save's loop over its patches runs each patch's loop over its strips: the
// inner loops, the pool threads' as much as the caller's, are shared out
// too, or one large patch is encoded on a single thread.
TEST(BackgroundWork, ALoopWithinAnotherLoopSharesThePool) {
    constexpr std::size_t outer = 2; // the caller and one pool thread, with one left to help
    std::atomic<int> alone = 0;
    std::thread caller([&] {
        background::parallelFor(outer, [&](std::size_t) {
            std::mutex mutex;
            std::condition_variable joined;
            std::set<std::thread::id> threads;
            bool gaveUp = false;
            background::parallelFor(4, [&](std::size_t) {
                std::unique_lock lock(mutex);
                threads.insert(std::this_thread::get_id());
                joined.notify_all();
                // Bounded, so that a loop left to one thread ends.
                if (!joined.wait_for(lock, std::chrono::seconds(20),
                                     [&] { return threads.size() >= 2 || gaveUp; })) {
                    gaveUp = true;
                    ++alone;
                }
            });
        });
    });
    caller.join();
    EXPECT_EQ(alone, 0) << "an inner loop ran on one thread alone";
}

} // namespace
