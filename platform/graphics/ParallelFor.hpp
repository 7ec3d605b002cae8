#pragma once

#include "foundation/BackgroundWork.hpp"

#include <cstddef>
#include <functional>
#include <tbb/parallel_for.h>

namespace velmora {

// Calls body(i) for every i in [0, count) in parallel: across the device's
// workers, or, inside background work, on the background threads alone, so
// that a save's loops never hold a worker painting is waiting for.
template <class Body> void parallelFor(std::size_t count, const Body& body) {
    if (background::isActive()) {
        background::parallelFor(count, std::function<void(std::size_t)>(body));
        return;
    }
    tbb::parallel_for(std::size_t(0), count, [&](std::size_t i) { body(i); });
}

} // namespace velmora
