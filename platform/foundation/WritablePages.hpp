#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// Faults in every page of [begin, begin + bytes) for writing, bytes unchanged.
// A never-written page read before it is written maps the shared zero page,
// and the write then copies it with a flush of every core the program runs
// on (all of them while a save's threads run): touching it for writing first
// costs one fault and no flush.
inline void touchPagesForWriting(void* begin, std::size_t bytes) {
    constexpr uintptr_t page = 4096;
    const auto first = reinterpret_cast<uintptr_t>(begin);
    const uintptr_t end = first + bytes;
    for (uintptr_t at = first; at < end; at = (at & ~(page - 1)) + page) {
        __atomic_fetch_add(reinterpret_cast<uint8_t*>(at), uint8_t{0}, __ATOMIC_RELAXED);
    }
}

} // namespace velmora
