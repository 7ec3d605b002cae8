#include "Strokes/DrawDotsKernel.hpp"

#include "MetalExtensions/MTLRegionExtensions.hpp"
#include "Strokes/DabStamping.hpp"
#include "Strokes/DotDesc.hpp"
#include "foundation/FatalError.hpp"
#include "foundation/WritablePages.hpp"
#include "gpu/cpu/KernelLibrary.hpp"
#include "gpu/cpu/Workers.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

namespace velmora {

namespace {

using stamping::Dab;
using stamping::intersect;
using stamping::Rect;
using stamping::rectOf;

struct Int2 {
    int32_t x, y;
};

struct Batch {
    int32_t count = 0;
    Int2 origin{};
    MTLTextureContents stroke;
    MTLTextureContents scratch;
};

Batch batchOf(const cpu::ComputeArguments& args) {
    Batch batch;
    const auto count = args.constants.intValue(0);
    precondition(count && *count >= 0, "drawDots needs its dot count");
    batch.count = *count;
    batch.origin = args.table.bytesAs<Int2>(3);
    batch.stroke = args.table.texture(0);
    batch.scratch = args.table.texture(1);
    precondition(batch.stroke.pixelFormat == MTLPixelFormat::rgba32Float &&
                     batch.scratch.pixelFormat == MTLPixelFormat::rgba32Float,
                 "drawDots draws into rgba32Float textures");
    return batch;
}

// The pixels the dispatch may write: the dots' regions inside both textures and
// the grid, in pixel coordinates.
Rect pixelDomain(const cpu::ComputeArguments& args, const Batch& batch) {
    MTLRegion all{};
    for (int32_t i = 0; i < batch.count; ++i) {
        const auto region = dotRegion(args.table.element<DotDesc>(2, size_t(i)));
        all = unionWith(all, region);
    }
    const Rect textures{0, 0, std::min(batch.stroke.width, batch.scratch.width),
                        std::min(batch.stroke.height, batch.scratch.height)};
    const Rect grid{batch.origin.x, batch.origin.y, batch.origin.x + args.grid.width,
                    batch.origin.y + args.grid.height};
    return intersect(intersect(rectOf(all), textures), grid);
}

std::optional<cpu::ThreadRect> domain(const cpu::ComputeArguments& args) {
    const auto batch = batchOf(args);
    const Rect r = pixelDomain(args, batch);
    if (r.isEmpty()) {
        return std::nullopt;
    }
    return cpu::ThreadRect{r.x0 - batch.origin.x, r.y0 - batch.origin.y, r.x1 - batch.origin.x,
                           r.y1 - batch.origin.y};
}

// The batch's pixels inside `clip`: the stroke's value copied over (unless it is
// stamped in place), then the dabs in order.
void stampBatch(const Batch& batch, const std::vector<Dab>& dabs, const Rect& clip) {
    if (clip.isEmpty()) {
        return;
    }
    const auto rowBytes = static_cast<size_t>(clip.x1 - clip.x0) * 16;
    for (int64_t y = clip.y0; y < clip.y1; ++y) {
        const uint8_t* from = batch.stroke.row(y) + clip.x0 * 16;
        uint8_t* to = batch.scratch.row(y) + clip.x0 * 16;
        if (from != to) {
            std::memcpy(to, from, rowBytes);
        } else {
            touchPagesForWriting(to, rowBytes);
        }
    }
    for (const Dab& dab : dabs) {
        stamping::stampDab(dab, clip, batch.scratch);
    }
}

std::vector<Dab> dabsOf(const cpu::ComputeArguments& args, const Batch& batch) {
    std::vector<Dab> dabs;
    dabs.reserve(size_t(batch.count));
    for (int32_t i = 0; i < batch.count; ++i) {
        Dab dab;
        if (stamping::makeDab(args.table.element<DotDesc>(2, size_t(i)), dab)) {
            dabs.push_back(dab);
        }
    }
    return dabs;
}

void run(const cpu::ComputeArguments& args, const cpu::ThreadRect& band) {
    const auto batch = batchOf(args);
    const Rect clip{band.x0 + batch.origin.x, band.y0 + batch.origin.y, band.x1 + batch.origin.x,
                    band.y1 + batch.origin.y};
    stampBatch(batch, dabsOf(args, batch), clip);
}

// Pixels stamped below this run on the calling thread: waking the workers would
// cost more.
constexpr int64_t kSerialPixels = 24 * 1024;

// Rows of the in-place stamping handed to one worker at a time.
constexpr int64_t kStampBandRows = 16;

// A dispatch's dots as dabs, in order, each inside the textures and the grid (and
// so inside the batch's pixels). The records are read straight from the bound
// bytes, their length checked once.
void appendDabs(const cpu::ComputeArguments& args, const Batch& batch, std::vector<Dab>& dabs) {
    if (batch.count == 0) {
        return;
    }
    args.table.element<DotDesc>(2, size_t(batch.count - 1)); // stops if too short
    const uint8_t* records = args.table.buffer(2).data();
    const Rect limit =
        intersect(Rect{0, 0, std::min(batch.stroke.width, batch.scratch.width),
                       std::min(batch.stroke.height, batch.scratch.height)},
                  Rect{batch.origin.x, batch.origin.y, batch.origin.x + args.grid.width,
                       batch.origin.y + args.grid.height});
    for (int32_t i = 0; i < batch.count; ++i) {
        DotDesc dot;
        std::memcpy(&dot, records + size_t(i) * sizeof(DotDesc), sizeof(DotDesc));
        Dab dab;
        if (stamping::makeDab(dot, dab)) {
            dab.box = intersect(dab.box, limit);
            if (!dab.box.isEmpty()) {
                dabs.push_back(dab);
            }
        }
    }
}

// The run's dabs in order when every dispatch stamps `target` in place; false
// otherwise.
bool inPlaceDabs(const std::vector<const cpu::ComputeArguments*>& dispatches,
                 MTLTextureContents& target, std::vector<Dab>& dabs) {
    std::vector<Batch> batches;
    batches.reserve(dispatches.size());
    size_t dots = 0;
    for (const auto* args : dispatches) {
        const Batch& batch = batches.emplace_back(batchOf(*args));
        if (args == dispatches.front()) {
            target = batch.scratch;
        }
        if (batch.stroke.data != target.data || batch.scratch.data != target.data ||
            batch.stroke.bytesPerRow != target.bytesPerRow ||
            batch.scratch.bytesPerRow != target.bytesPerRow) {
            return false;
        }
        dots += size_t(batch.count);
    }
    dabs.reserve(dots);
    for (size_t i = 0; i < dispatches.size(); ++i) {
        appendDabs(*dispatches[i], batches[i], dabs);
    }
    return true;
}

// Rows y0..y1 of the dabs `first`..`last` (indices into `dabs`), dab after dab.
void stampRows(const MTLTextureContents& target, const std::vector<Dab>& dabs,
               const uint32_t* first, const uint32_t* last, int64_t y0, int64_t y1) {
    const Rect rows{INT64_MIN, y0, INT64_MAX, y1};
    // A dab reads each pixel before it writes it.
    int64_t x0 = INT64_MAX, x1 = INT64_MIN;
    for (const uint32_t* i = first; i != last; ++i) {
        x0 = std::min(x0, dabs[*i].box.x0);
        x1 = std::max(x1, dabs[*i].box.x1);
    }
    for (int64_t y = y0; x0 < x1 && y < y1; ++y) {
        touchPagesForWriting(target.row(y) + x0 * 16, size_t(x1 - x0) * 16);
    }
    for (const uint32_t* i = first; i != last; ++i) {
        stamping::stampDab(dabs[*i], rows, target);
    }
}

// The run's dabs, in order and each inside its batch's pixels, stamped in place in
// bands of rows: each band takes only the dabs that reach it.
void stampInPlace(const MTLTextureContents& target, const std::vector<Dab>& dabs) {
    int64_t y0 = INT64_MAX, y1 = INT64_MIN, work = 0;
    for (const Dab& dab : dabs) {
        y0 = std::min(y0, dab.box.y0);
        y1 = std::max(y1, dab.box.y1);
        work += (dab.box.x1 - dab.box.x0) * (dab.box.y1 - dab.box.y0);
    }
    if (dabs.empty()) {
        return;
    }
    const int64_t bands = (y1 - y0 + kStampBandRows - 1) / kStampBandRows;
    const auto bandOf = [&](int64_t y) { return size_t((y - y0) / kStampBandRows); };
    // Each band's dabs, in order, by counting.
    std::vector<uint32_t> starts(size_t(bands) + 1, 0);
    for (const Dab& dab : dabs) {
        for (size_t b = bandOf(dab.box.y0); b <= bandOf(dab.box.y1 - 1); ++b) {
            ++starts[b + 1];
        }
    }
    for (size_t b = 0; b < size_t(bands); ++b) {
        starts[b + 1] += starts[b];
    }
    std::vector<uint32_t> indices(starts.back());
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (size_t i = 0; i < dabs.size(); ++i) {
        for (size_t b = bandOf(dabs[i].box.y0); b <= bandOf(dabs[i].box.y1 - 1); ++b) {
            indices[next[b]++] = uint32_t(i);
        }
    }
    const auto stamp = [&](int64_t from, int64_t to) {
        for (int64_t b = from; b < to; ++b) {
            const int64_t top = y0 + b * kStampBandRows;
            stampRows(target, dabs, indices.data() + starts[size_t(b)],
                      indices.data() + starts[size_t(b) + 1], top,
                      std::min(y1, top + kStampBandRows));
        }
    };
    if (work < kSerialPixels) {
        stamp(0, bands);
        return;
    }
    cpu::parallelRows(0, bands, stamp, 1);
}

// A frame's batches in one pass over the rows they cover: each band stamps every
// batch in order, so each pixel still sees the dots in order.
void runTogether(const std::vector<const cpu::ComputeArguments*>& dispatches) {
    if (stamping::stampsWithAvx2()) {
        MTLTextureContents target;
        std::vector<Dab> dabs;
        if (inPlaceDabs(dispatches, target, dabs)) {
            stampInPlace(target, dabs);
            return;
        }
    }
    struct Part {
        Batch batch;
        Rect pixels;
        std::vector<Dab> dabs;
    };
    std::vector<Part> parts;
    parts.reserve(dispatches.size());
    int64_t y0 = INT64_MAX, y1 = INT64_MIN, work = 0;
    for (const auto* args : dispatches) {
        Part part;
        part.batch = batchOf(*args);
        part.pixels = pixelDomain(*args, part.batch);
        if (part.pixels.isEmpty()) {
            continue;
        }
        part.dabs = dabsOf(*args, part.batch);
        for (const Dab& dab : part.dabs) {
            const Rect box = intersect(dab.box, part.pixels);
            work += box.isEmpty() ? 0 : (box.x1 - box.x0) * (box.y1 - box.y0);
        }
        y0 = std::min(y0, part.pixels.y0);
        y1 = std::max(y1, part.pixels.y1);
        parts.push_back(std::move(part));
    }
    if (parts.empty()) {
        return;
    }
    const auto band = [&](int64_t from, int64_t to) {
        for (const Part& part : parts) {
            const Rect rows{part.pixels.x0, from, part.pixels.x1, to};
            stampBatch(part.batch, part.dabs, intersect(part.pixels, rows));
        }
    };
    if (work < kSerialPixels) {
        band(y0, y1);
        return;
    }
    cpu::parallelRows(y0, y1, band);
}

} // namespace

cpu::ComputeKernel makeDrawDotsKernel() {
    cpu::ComputeKernel kernel;
    kernel.domain = domain;
    kernel.run = run;
    kernel.requiredConstants = {{0, MTLDataType::int_}};
    kernel.runTogether = runTogether;
    return kernel;
}

void registerDrawDotsKernel() {
    static std::once_flag once;
    std::call_once(
        once, [] { cpu::KernelLibrary::shared().addKernel("drawDots", makeDrawDotsKernel()); });
}

} // namespace velmora
