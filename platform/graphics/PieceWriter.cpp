/*
 * Records writes at byte positions as pieces, each pointing either into a caller's lasting span or
 * at a copy it owns. Later it can read any range back or build the whole file at once. `write`
 * keeps a pointer only for writes of at least `placedSize` bytes that lie inside a lasting span,
 * and copies the rest. `read` and `assemble` both lay pieces down so that a later write wins where
 * two overlap. `length_` is the furthest end ever written.
 */
#include "graphics/PieceWriter.hpp"

#include "graphics/ParallelFor.hpp"

#include <algorithm>
#include <cstring>
#include <functional>

namespace velmora::codec {

namespace {

// Smaller writes are copied at once: headers and tables, rewritten in place.
constexpr size_t placedSize = 512;

} // namespace

// True when [bytes, bytes + size) lies wholly inside one lasting span. `std::less_equal` gives a
// total order even between pointers into unrelated arrays, where a plain `<=` would not.
bool PieceWriter::lasts(const uint8_t* bytes, size_t size) const {
    const std::less_equal<const uint8_t*> before;
    return std::any_of(lasting_.begin(), lasting_.end(), [&](std::span<const uint8_t> s) {
        return before(s.data(), bytes) && before(bytes + size, s.data() + s.size());
    });
}

void PieceWriter::write(uint64_t position, const uint8_t* bytes, size_t size) {
    if (size == 0) {
        return;
    }
    // Short writes, and any bytes outside every lasting span, are copied, so the piece does not
    // depend on the caller's buffer after this returns.
    if (size < placedSize || !lasts(bytes, size)) {
        bytes = copies_.emplace_back(bytes, bytes + size).data();
    }
    pieces_.push_back({position, bytes, size});
    // A write behind the current end never shrinks the length.
    length_ = std::max(length_, position + size);
}

size_t PieceWriter::read(uint64_t position, uint8_t* out, size_t size) const {
    if (position >= length_) {
        return 0;
    }
    // The size is clamped to the written length, and the output is zero-filled so gaps read as
    // zeros. Pieces are then laid over it in the order written. E.g. with pieces [0,10) then
    // [5,8), read(4, 6) copies 4..10 from the first and then 5..8 from the second.
    size = size_t(std::min<uint64_t>(size, length_ - position));
    std::memset(out, 0, size);
    for (const Piece& p : pieces_) {
        const uint64_t from = std::max(position, p.position);
        const uint64_t to = std::min(position + size, p.position + p.size);
        if (from < to) {
            std::memcpy(out + (from - position), p.bytes + (from - p.position), to - from);
        }
    }
    return size;
}

PieceWriter::Bytes PieceWriter::assemble() const {
    Bytes out(length_);
    // Pieces that meet no other are placed in parallel; the rest in the order
    // written, so a later write still wins.
    std::vector<size_t> order(pieces_.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return pieces_[a].position < pieces_[b].position; });
    std::vector<bool> alone(pieces_.size(), true);
    uint64_t reach = 0;
    // `reach` is the furthest end among the pieces seen so far, by position. A piece starting
    // before it overlaps an earlier piece, so that piece and every earlier one that reaches past
    // its start are marked. E.g. A [0,100), B [50,60), C [100,200): B starts at 50 < 100, so A and
    // B are not alone; C starts at 100, so it is alone.
    for (size_t k = 0; k < order.size(); ++k) {
        const Piece& p = pieces_[order[k]];
        if (p.position < reach) {
            alone[order[k]] = false;
            for (size_t j = 0; j < k; ++j) {
                const Piece& q = pieces_[order[j]];
                if (q.position + q.size > p.position) {
                    alone[order[j]] = false;
                }
            }
        }
        reach = std::max(reach, p.position + p.size);
    }
    // Lone pieces are disjoint, so their order does not matter and they are copied 16 to a task.
    parallelFor((pieces_.size() + 15) / 16, [&](size_t chunk) {
        for (size_t i = 16 * chunk; i < std::min(pieces_.size(), 16 * chunk + 16); ++i) {
            if (alone[i]) {
                const Piece& p = pieces_[i];
                std::memcpy(out.data() + p.position, p.bytes, p.size);
            }
        }
    });
    // Overlapping pieces are copied last, on one thread, in the order written.
    for (size_t i = 0; i < pieces_.size(); ++i) {
        if (!alone[i]) {
            std::memcpy(out.data() + pieces_[i].position, pieces_[i].bytes, pieces_[i].size);
        }
    }
    return out;
}

} // namespace velmora::codec
