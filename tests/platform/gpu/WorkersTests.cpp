#include "foundation/DispatchQueue.hpp"
#include "gpu/cpu/Workers.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <tbb/info.h>
#include <thread>
#include <unistd.h>

using namespace velmora;

namespace {

// A save's long work in the background, holding every thread it was given,
// must leave the device's bands (painting's frames) threads of their own, and
// run on threads below painting's priority.
TEST(Workers, BackgroundWorkHoldingItsThreadsLeavesTheDevicesBandsRunning) {
    cpu::setWorkerThreadCount(0);
    const int threads = tbb::info::default_concurrency();
    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;
    bool released = false;
    // Bands that ran on a thread other than the caller's at painting's priority.
    std::atomic<int> unlowered = 0;
    std::thread background([&] {
        const auto caller = std::this_thread::get_id();
        cpu::runInBackground([&] {
            cpu::parallelRows(0, 4 * threads * cpu::kBandRows, [&](int64_t, int64_t) {
                if (std::this_thread::get_id() != caller &&
                    ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid))) < 10) {
                    ++unlowered;
                }
                std::unique_lock lock(mutex);
                ++holding;
                changed.notify_all();
                // Bounded, so that a failure ends: the bands then let every other go.
                if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; })) {
                    released = true;
                    changed.notify_all();
                }
            });
        });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding >= threads; });
    }
    std::atomic<int> bands = 0;
    cpu::parallelRows(0, 8 * cpu::kBandRows, [&](int64_t, int64_t) { ++bands; });
    bool heldUp = false;
    {
        std::lock_guard lock(mutex);
        heldUp = released;
        released = true;
    }
    changed.notify_all();
    background.join();
    EXPECT_EQ(bands, 8);
    EXPECT_FALSE(heldUp) << "the device's bands waited for the background work to let go";
    EXPECT_EQ(unlowered, 0) << "background bands ran at painting's priority";
}

// The program's start, then a lowered queue (a thumbnail's) the first to
// use the workers: exits with 0 when every worker ran at normal priority.
[[noreturn]] void startThenPaintFromALoweredQueue() {
    cpu::startWorkers();
    std::atomic<int> others = 0;
    std::atomic<int> lowered = 0;
    DispatchQueue("Thumbnails", DispatchQoS::utility).sync([&] {
        const auto caller = std::this_thread::get_id();
        cpu::parallelRows(0, 64 * cpu::kBandRows, [&](int64_t, int64_t) {
            if (std::this_thread::get_id() != caller) {
                ++others;
                lowered += ::getpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid))) > 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    std::_Exit(others == 0 ? 2 : lowered > 0 ? 1 : 0);
}

// Painting's workers keep the main thread's priority whoever uses them first:
// a new thread takes its creator's. A process of its own, so that no earlier
// test has started them.
TEST(WorkersDeathTest, WorkersStartedByTheMainThreadKeepItsPriority) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(startThenPaintFromALoweredQueue(), testing::ExitedWithCode(0), "");
}

} // namespace
