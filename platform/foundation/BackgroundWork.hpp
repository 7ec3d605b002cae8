#pragma once

#include <cstddef>
#include <functional>

// Work that must not slow what the user does (a save while painting): it runs
// on threads lowered below the program's others, its parallel loops on a pool
// of such threads of its own, so that the system gives painting the cores
// first and background work the rest.
namespace velmora::background {

// Lowers the calling thread for good: for threads that only do background work.
void lowerCallingThread();

// Whether the calling thread does background work.
bool isActive();

// Marks the calling thread as doing background work while it lives.
class Scope {
public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    bool before_;
};

// Calls body(i) once for every i in [0, count), on the calling thread and the
// background pool's threads (each marked as background work), and returns
// when all are done, also when called from within another such loop.
void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

} // namespace velmora::background
