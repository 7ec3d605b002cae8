#include "foundation/BackgroundWork.hpp"

#include "foundation/FatalError.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::background {

namespace {

// As DispatchQoS::background: well below painting, still ahead of other programs' idle work.
constexpr int niceness = 10;

thread_local bool active = false;

// One loop shared out: indices are taken one at a time by whoever is free.
struct Loop {
    const std::function<void(std::size_t)>* body;
    std::size_t count;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::exception_ptr error;

    // Runs indices until none is left; true once every index has been run.
    void help() {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                (*body)(i);
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!error) {
                    error = std::current_exception();
                }
            }
            if (done.fetch_add(1) + 1 == count) {
                const std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    }
};

class Pool {
public:
    // A core left to painting's main thread and the display server, which
    // otherwise wait for a background thread's turn to end on every frame.
    Pool() : size_(std::max(3u, std::thread::hardware_concurrency()) - 1) {
        for (std::size_t i = 0; i < size_; ++i) {
            std::thread([this] { serve(); }).detach();
        }
    }

    // Up to `helpers` of the pool's threads join the loop as they come free.
    void offer(const std::shared_ptr<Loop>& loop, std::size_t helpers) {
        {
            const std::lock_guard lock(mutex_);
            for (std::size_t i = 0; i < std::min(helpers, size_); ++i) {
                loops_.push_back(loop);
            }
        }
        available_.notify_all();
    }

private:
    [[noreturn]] void serve() {
        lowerCallingThread();
        active = true;
        for (;;) {
            std::shared_ptr<Loop> loop;
            {
                std::unique_lock lock(mutex_);
                available_.wait(lock, [&] { return !loops_.empty(); });
                loop = std::move(loops_.front());
                loops_.pop_front();
            }
            loop->help();
        }
    }

    std::size_t size_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<std::shared_ptr<Loop>> loops_;
};

Pool& pool() {
    // Never destroyed: its threads serve until the program ends.
    static auto* shared = new Pool;
    return *shared;
}

} // namespace

void lowerCallingThread() {
    // Lowering one's own priority is always allowed; a failure leaves it as it was.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current < niceness) {
        ::setpriority(PRIO_PROCESS, tid, niceness);
    }
}

bool isActive() {
    return active;
}

Scope::Scope() : before_(std::exchange(active, true)) {}

Scope::~Scope() {
    active = before_;
}

void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) {
        return;
    }
    // A loop within another's index shares the pool as well (a patch's strips
    // within the save's loop over patches): its caller only ever waits for
    // indices other threads have begun, so nesting cannot deadlock.
    if (count == 1) {
        for (std::size_t i = 0; i < count; ++i) {
            body(i);
        }
        return;
    }
    auto loop = std::make_shared<Loop>();
    loop->body = &body;
    loop->count = count;
    pool().offer(loop, count - 1);
    const Scope scope;
    loop->help();
    {
        std::unique_lock lock(loop->mutex);
        loop->finished.wait(lock, [&] { return loop->done.load() == count; });
    }
    if (loop->error) {
        std::rethrow_exception(loop->error);
    }
}

} // namespace velmora::background
