/*
 * Records a render pass for the CPU backend: setters fill in the viewport, the pipeline and the
 * vertex and fragment argument tables, and each drawPrimitives stores a draw built from them.
 * finish() hands the whole pass to the command buffer as one command. When that command runs, it
 * leaves the attachment alone, draws over it, clears it, or clears and draws. rasterize turns
 * every three vertices into a screen triangle, finds each row's covered spans from edge equations,
 * and runs the fragment function over each span, with rows split up by parallelRows. When a
 * previous identical pass left a RenderPassRecord, only rows whose fragments can read changed
 * texels are redrawn, and those rows are reported by bands.
 */
#include "gpu/cpu/CPURenderCommandEncoder.hpp"

#include "gpu/cpu/CPUTexture.hpp"
#include "gpu/cpu/PixelIO.hpp"
#include "gpu/cpu/RenderPassRecord.hpp"
#include "gpu/cpu/Workers.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace velmora::cpu {

// Only colour attachment 0 is used. The viewport starts as the whole attachment, with depth from 0
// to 1, until setViewport replaces it.
CPURenderCommandEncoder::CPURenderCommandEncoder(std::shared_ptr<CPUCommandBuffer> buffer,
                                                 const MTLRenderPassDescriptor& descriptor)
    : CPUEncoder(std::move(buffer), MTLCommandTraceEntry::Kind::renderEncoder),
      attachment_(descriptor.colorAttachments[0]) {
    precondition(attachment_.texture != nullptr, "Render pass without a colour attachment");
    precondition(attachment_.texture->usage().contains(MTLTextureUsage::renderTarget),
                 "Colour attachment without render target usage");
    viewport_ = {0,
                 0,
                 static_cast<double>(attachment_.texture->width()),
                 static_cast<double>(attachment_.texture->height()),
                 0,
                 1};
}

void CPURenderCommandEncoder::setViewport(MTLViewport viewport) {
    checkOpen();
    viewport_ = viewport;
}

void CPURenderCommandEncoder::setRenderPipelineState(std::shared_ptr<MTLRenderPipelineState> s) {
    checkOpen();
    precondition(s != nullptr, "No render pipeline state");
    precondition(s->descriptor().colorAttachments[0].pixelFormat ==
                     attachment_.texture->pixelFormat(),
                 "Render pipeline format differs from the colour attachment's");
    pipeline_ = std::move(s);
}

void CPURenderCommandEncoder::setVertexBytes(const void* bytes, size_t length, uint64_t index) {
    checkOpen();
    vertexArguments_.setBytes(bytes, length, index);
}

void CPURenderCommandEncoder::setVertexBuffer(std::shared_ptr<MTLBuffer> buffer, int64_t offset,
                                              uint64_t index) {
    checkOpen();
    vertexArguments_.setBuffer(std::move(buffer), offset, index);
}

void CPURenderCommandEncoder::setFragmentBytes(const void* bytes, size_t length, uint64_t index) {
    checkOpen();
    fragmentArguments_.setBytes(bytes, length, index);
}

void CPURenderCommandEncoder::setFragmentBuffer(std::shared_ptr<MTLBuffer> buffer, int64_t offset,
                                                uint64_t index) {
    checkOpen();
    fragmentArguments_.setBuffer(std::move(buffer), offset, index);
}

void CPURenderCommandEncoder::setFragmentTexture(std::shared_ptr<MTLTexture> texture,
                                                 uint64_t index) {
    checkOpen();
    fragmentArguments_.setTexture(std::move(texture), index);
}

void CPURenderCommandEncoder::drawPrimitives(MTLPrimitiveType type, uint64_t vertexStart,
                                             uint64_t vertexCount) {
    checkOpen();
    // Vertices are taken three at a time as separate triangles; rasterize depends on this.
    precondition(type == MTLPrimitiveType::triangle, "Only triangles can be drawn on this device");
    precondition(pipeline_ != nullptr, "drawPrimitives without a render pipeline state");
    for (const auto& table : {vertexArguments_, fragmentArguments_}) {
        for (const auto& t : table.textures()) {
            buffer_->useResource(t);
        }
        for (const auto& b : table.buffers()) {
            buffer_->useResource(b.buffer);
        }
    }
    // The draw keeps the pipeline and viewport in effect now, so later setter calls change only
    // later draws.
    draws_.push_back(
        {pipeline_, viewport_, vertexArguments_, fragmentArguments_, vertexStart, vertexCount});
}

namespace {

// A 4-byte pixel is copied as one 32-bit word; other sizes are copied whole for each pixel. A
// count of 0 writes nothing.
void fillRow(uint8_t* row, const uint8_t* pixel, int64_t bytesPerPixel, int64_t count) {
    if (bytesPerPixel == 4) {
        uint32_t p;
        std::memcpy(&p, pixel, 4);
        for (int64_t x = 0; x < count; ++x) {
            std::memcpy(row + 4 * x, &p, 4);
        }
        return;
    }
    for (int64_t x = 0; x < count; ++x) {
        std::memcpy(row + x * bytesPerPixel, pixel, static_cast<size_t>(bytesPerPixel));
    }
}

} // namespace

// draws_ is moved into the command, so the encoder holds no draws afterwards; the drawing itself
// happens only when the buffer runs the command.
void CPURenderCommandEncoder::finish() {
    buffer_->useResource(attachment_.texture);
    buffer_->addCommand([attachment = attachment_, draws = std::move(draws_)] {
        auto& texture = *attachment.texture;
        // A texture that is not a CPUTexture gets no record, so every pass over it is drawn whole.
        auto* target = dynamic_cast<CPUTexture*>(&texture);
        // The same pass again over an attachment nobody wrote since: only rows whose
        // fragments read changed texels are drawn.
        auto record = target != nullptr ? RenderPassRecord::make(attachment, draws) : nullptr;
        // changed is set only if the previous record was made at the attachment's current
        // generation (nothing has written it since) and its draws match this pass. Otherwise it
        // stays empty and the pass is drawn whole.
        std::optional<MTLRegion> changed;
        if (record != nullptr) {
            const auto previous = target->renderPassRecord();
            if (previous != nullptr &&
                previous->attachmentGeneration() == texture.contentGeneration() &&
                previous->drawsAs(*record)) {
                changed = previous->changedTexels();
            }
            record->noteRead();
        }
        // Called after drawing on every way out, so the stored record replaces the previous one
        // only once this pass's pixels are in place.
        const auto remember = [&] {
            if (record != nullptr) {
                record->noteDrawn(texture);
            }
            if (target != nullptr) {
                target->setRenderPassRecord(std::move(record));
            }
        };
        // An empty region means no texel the fragments read has changed. The attachment already
        // holds this pass's result, so only the record is renewed.
        if (changed && (changed->size.width < 1 || changed->size.height < 1)) {
            remember();
            return;
        }
        // Without a clear, draws go straight over the existing pixels, each drawn whole; changed
        // is not used on this path.
        if (attachment.loadAction != MTLLoadAction::clear) {
            for (const auto& draw : draws) {
                rasterize(draw, texture);
            }
            remember();
            return;
        }
        // The clear colour is converted once to the attachment's format through storeRow, as a
        // single pixel in a 16-byte buffer.
        const auto layout = *pixelLayout(texture.pixelFormat());
        const auto& c = attachment.clearColor;
        const std::array<float, 4> colour{static_cast<float>(c.red), static_cast<float>(c.green),
                                          static_cast<float>(c.blue), static_cast<float>(c.alpha)};
        std::array<uint8_t, 16> pixel{};
        storeRow(layout, colour.data(), pixel.data(), 1);
        // With no draws, a clear is just every row filled with that pixel, with rows shared out by
        // parallelRows.
        if (draws.empty()) {
            const auto contents = texture.contents();
            parallelRows(0, contents.height, [&](int64_t y0, int64_t y1) {
                for (int64_t y = y0; y < y1; ++y) {
                    fillRow(contents.row(y), pixel.data(), contents.bytesPerPixel, contents.width);
                }
            });
            remember();
            return;
        }
        // Only the first draw gets the clear pixel, which it writes wherever it covers nothing;
        // later draws paint over that result. Every draw gets the changed region.
        for (size_t i = 0; i < draws.size(); ++i) {
            rasterize(draws[i], texture, i == 0 ? pixel.data() : nullptr,
                      changed ? &*changed : nullptr);
        }
        remember();
    });
}

namespace {

// A vertex in attachment pixels, plus the varyings its vertex function produced.
struct ScreenVertex {
    double x, y;
    std::array<double, kMaxVaryings> v;
};

// area is twice the signed area, and its sign gives the winding. dx and dy give how much each
// varying changes per pixel along x and y. yMin and yMax are the first and last rows whose centres
// the triangle can cover, already clipped.
struct Triangle {
    std::array<ScreenVertex, 3> p;
    double area;
    std::array<double, kMaxVaryings> dx{}, dy{};
    int64_t yMin, yMax;
};

} // namespace

// clearPixel, when given, fills every pixel that no span writes. changedTexels, when given,
// restricts the report of written pixels to rows that can read changed texels.
void rasterize(const DrawCall& draw, MTLTexture& attachment, const uint8_t* clearPixel,
               const MTLRegion* changedTexels) {
    const auto& desc = draw.pipeline->descriptor();
    const auto& vertexBody = *desc.vertexFunction->body();
    const auto& fragmentBody = *desc.fragmentFunction->body();
    const size_t varyings = vertexBody.varyingCount;
    const auto& vp = draw.viewport;

    // Drawn in part, the rows written are told when known.
    const auto contents =
        changedTexels != nullptr ? attachment.contentsForReading() : attachment.contents();
    const auto layout = *pixelLayout(attachment.pixelFormat());
    // The 8-bit path is used only for plain four-channel unorm8 layouts that are neither sRGB nor
    // alpha-only. Even then fragment8 may return false, and the float path runs instead.
    const bool eightBit = fragmentBody.fragment8 && layout.kind == PixelLayout::Kind::unorm8 &&
                          layout.channels == 4 && layout.bytesPerPixel == 4 && !layout.srgb &&
                          !layout.alphaOnly;
    const auto footprint = fragmentBody.footprint;
    precondition(changedTexels == nullptr || footprint.has_value(),
                 "Drawing in part needs to know what the fragments read");
    std::shared_ptr<MTLTexture> sampled;
    // The fragment texture at the footprint's index; its size scales the varyings into texels in
    // changedColumns.
    if (changedTexels != nullptr) {
        sampled = draw.fragmentArguments.textureObject(footprint->texture);
    }
    auto clearRows = [&](int64_t y0, int64_t y1) {
        if (clearPixel != nullptr) {
            for (int64_t y = y0; y < y1; ++y) {
                fillRow(contents.row(y), clearPixel, contents.bytesPerPixel, contents.width);
            }
        }
    };
    // Drawn in part, the attachment already holds the clear colour where nothing is drawn.
    auto clearAll = [&] {
        if (clearPixel != nullptr && changedTexels == nullptr) {
            parallelRows(0, contents.height, clearRows);
        }
    };
    // Pixels the draw can touch: those whose centres lie in the viewport, within the attachment.
    auto firstPixel = [](double edge) { return static_cast<int64_t>(std::ceil(edge - 0.5)); };
    // A non-finite or huge viewport draws nothing but still clears. The 1e9 bound keeps the later
    // int64 conversions in range.
    if (!(std::isfinite(vp.originX) && std::isfinite(vp.originY) && std::isfinite(vp.width) &&
          std::isfinite(vp.height) && std::fabs(vp.originX) < 1e9 && std::fabs(vp.originY) < 1e9 &&
          std::fabs(vp.width) < 1e9 && std::fabs(vp.height) < 1e9)) {
        clearAll();
        return;
    }
    // The clip is half-open, [clipX0, clipX1) by [clipY0, clipY1).
    const int64_t clipX0 = std::max<int64_t>(0, firstPixel(vp.originX));
    const int64_t clipY0 = std::max<int64_t>(0, firstPixel(vp.originY));
    const int64_t clipX1 = std::min<int64_t>(contents.width, firstPixel(vp.originX + vp.width));
    const int64_t clipY1 = std::min<int64_t>(contents.height, firstPixel(vp.originY + vp.height));
    if (clipX1 <= clipX0 || clipY1 <= clipY0) {
        clearAll();
        return;
    }

    std::vector<Triangle> triangles;
    // A trailing group of one or two vertices is ignored: with vertexCount 7, vertices 0–2 and 3–5
    // are drawn and vertex 6 is not.
    for (uint64_t i = 0; i + 3 <= draw.vertexCount; i += 3) {
        Triangle t{};
        bool visible = true;
        for (int k = 0; k < 3; ++k) {
            const auto out = vertexBody.vertex(draw.vertexArguments,
                                               static_cast<uint32_t>(draw.vertexStart + i + k));
            const double w = out.position[3];
            // A vertex with w ≤ 0 or NaN drops its whole triangle; there is no clipping against
            // the near plane.
            if (!(w > 0.0)) {
                visible = false;
                break;
            }
            // Clip space to framebuffer pixels: y points down the attachment's rows.
            t.p[k].x = vp.originX + (out.position[0] / w + 1.0) * 0.5 * vp.width;
            t.p[k].y = vp.originY + (1.0 - out.position[1] / w) * 0.5 * vp.height;
            for (size_t j = 0; j < varyings; ++j) {
                t.p[k].v[j] = out.varyings[j];
            }
        }
        if (!visible) {
            continue;
        }
        const auto& [a, b, c] = t.p;
        t.area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        // Degenerate or overflowing triangles cover nothing.
        if (t.area == 0.0 || !std::isfinite(t.area)) {
            continue;
        }
        // These are the gradients of the plane through the three vertices' values. For a=(0,0),
        // b=(1,0), c=(0,1) with the value rising by 1 from a to b, the area is 1, d1 = 1 and d2 =
        // 0, so dx = 1 and dy = 0.
        for (size_t j = 0; j < varyings; ++j) {
            const double d1 = b.v[j] - a.v[j], d2 = c.v[j] - a.v[j];
            t.dx[j] = (d1 * (c.y - a.y) - d2 * (b.y - a.y)) / t.area;
            t.dy[j] = (d2 * (b.x - a.x) - d1 * (c.x - a.x)) / t.area;
        }
        // Limiting the y extent to one row beyond the clip keeps huge triangles' values small
        // before they are converted to int64.
        const double minY = std::max(std::min({a.y, b.y, c.y}), clipY0 - 1.0);
        const double maxY = std::min(std::max({a.y, b.y, c.y}), clipY1 + 1.0);
        if (!(minY <= maxY)) {
            continue;
        }
        // These are the rows whose centres lie in [minY, maxY]. For minY 2.3, ceil(1.8) = 2
        // (centre 2.5); for maxY 5.4, floor(4.9) = 4, since centre 5.5 lies outside.
        t.yMin = std::max<int64_t>(clipY0, static_cast<int64_t>(std::ceil(minY - 0.5)));
        t.yMax = std::min<int64_t>(clipY1 - 1, static_cast<int64_t>(std::floor(maxY - 0.5)));
        triangles.push_back(t);
    }
    // When no triangle survives, only the clearing is left to do.
    if (triangles.empty()) {
        clearAll();
        return;
    }

    // With a clear pixel, every attachment row is visited so that rows outside the clip are
    // cleared too; otherwise only the clip's rows are visited.
    const int64_t rows0 = clearPixel != nullptr ? 0 : clipY0;
    const int64_t rows1 = clearPixel != nullptr ? contents.height : clipY1;
    struct Span {
        const Triangle* triangle;
        int64_t x0, x1; // inclusive
    };
    // The columns of the row whose fragments can read a changed texel, going by what
    // the fragment function says it reads (a little more, never less); none when no
    // fragment of the row's spans can.
    const auto changedColumns = [&](const std::vector<Span>& spans,
                                    double yc) -> std::optional<std::pair<int64_t, int64_t>> {
        // Varyings are taken as normalised coordinates, and w and h turn them into texels of the
        // sampled texture.
        const double w = static_cast<double>(sampled->width());
        const double h = static_cast<double>(sampled->height());
        const MTLRegion& r = *changedTexels;
        std::optional<std::pair<int64_t, int64_t>> columns;
        for (const auto& span : spans) {
            const auto& t = *span.triangle;
            const auto& a = t.p[0];
            const size_t u = footprint->u, v = footprint->v;
            const double xa = static_cast<double>(span.x0) + 0.5;
            // The point of pixel k is p0 + dp·k on each axis, in texels.
            const double u0 = (a.v[u] + t.dx[u] * (xa - a.x) + t.dy[u] * (yc - a.y)) * w;
            const double v0 = (a.v[v] + t.dx[v] * (xa - a.x) + t.dy[v] * (yc - a.y)) * h;
            const double du = t.dx[u] * w, dv = t.dx[v] * h;
            // How far from its point a fragment may read: a fixed margin, plus a share of the step
            // length, so a footprint that moves further per pixel is counted wider.
            const double reach = footprint->margin + footprint->stepFactor * std::hypot(du, dv);
            // lo and hi are offsets from span.x0, starting as the whole span and narrowed by each
            // axis in turn.
            double lo = 0, hi = static_cast<double>(span.x1 - span.x0);
            // Keeps the pixels whose footprint, clamped to the texture, meets texels
            // [first, end) of an axis of `limit` texels.
            const auto keep = [&](double p0, double dp, int64_t first, int64_t end, double limit) {
                // A changed range that reaches the texture's edge is extended to infinity on that
                // side, because coordinates beyond the edge are clamped onto edge texels.
                const double from =
                    first <= 0 ? -std::numeric_limits<double>::infinity() : double(first) - reach;
                const double to = double(end) >= limit ? std::numeric_limits<double>::infinity()
                                                       : double(end) + reach;
                // With no step, every pixel of the span reads the same place, so the span is kept
                // whole or emptied (hi = -1).
                if (dp == 0) {
                    if (!(p0 >= from && p0 < to)) {
                        hi = -1;
                    }
                    return;
                }
                // This solves p0 + dp·k in [from, to) for k, widened by two pixels on each side to
                // absorb rounding. For p0 0, dp 2, from 9 and to 21, k runs 4.5–10.5, so the span
                // is narrowed to offsets 2 to 13.
                double k0 = (from - p0) / dp, k1 = (to - p0) / dp;
                if (dp < 0) {
                    std::swap(k0, k1);
                }
                lo = std::max(lo, std::floor(k0) - 2);
                hi = std::min(hi, std::ceil(k1) + 2);
            };
            // With non-finite values, nothing can be ruled out, so the whole span is kept.
            if (!(std::isfinite(u0) && std::isfinite(v0) && std::isfinite(du) &&
                  std::isfinite(dv) && std::isfinite(reach))) {
                lo = 0, hi = static_cast<double>(span.x1 - span.x0);
            } else {
                keep(u0, du, r.origin.x, r.origin.x + r.size.width, w);
                keep(v0, dv, r.origin.y, r.origin.y + r.size.height, h);
            }
            if (!(lo <= hi)) {
                continue;
            }
            const int64_t x0 = span.x0 + static_cast<int64_t>(lo);
            const int64_t x1 = span.x0 + static_cast<int64_t>(hi);
            // The union of the spans' kept columns; it may include gaps between them.
            columns = columns
                          ? std::pair{std::min(columns->first, x0), std::max(columns->second, x1)}
                          : std::pair{x0, x1};
        }
        return columns;
    };
    // The columns and rows drawn in part, by bands of rows: a change along a
    // diagonal is told as the few pixels of each band it reaches.
    constexpr int64_t bandRows = 32;
    // Bands are rounded up: a height of 100 gives 4 bands, the last holding rows 96–99.
    const size_t bandCount = static_cast<size_t>((contents.height + bandRows - 1) / bandRows);
    // These vectors are used only in a partial pass. They are atomic because parallelRows may hand
    // rows of one band to different threads.
    std::vector<std::atomic<int64_t>> leftDrawn(changedTexels != nullptr ? bandCount : 0);
    std::vector<std::atomic<int64_t>> rightDrawn(leftDrawn.size());
    std::vector<std::atomic<int64_t>> topDrawn(leftDrawn.size());
    std::vector<std::atomic<int64_t>> bottomDrawn(leftDrawn.size());
    for (size_t b = 0; b < leftDrawn.size(); ++b) {
        // Each band starts empty, so that any row lowers or raises its bounds; a band nobody
        // touches is skipped when reporting.
        leftDrawn[b] = topDrawn[b] = std::numeric_limits<int64_t>::max();
        rightDrawn[b] = bottomDrawn[b] = -1;
    }
    // Stores v only if it is smaller. A failed exchange reloads seen, and the loop tests again
    // until v is no longer smaller or the store succeeds.
    const auto lower = [](std::atomic<int64_t>& bound, int64_t v) {
        int64_t seen = bound.load();
        while (v < seen && !bound.compare_exchange_weak(seen, v)) {
        }
    };
    const auto raise = [](std::atomic<int64_t>& bound, int64_t v) {
        int64_t seen = bound.load();
        while (v > seen && !bound.compare_exchange_weak(seen, v)) {
        }
    };
    parallelRows(rows0, rows1, [&](int64_t y0, int64_t y1) {
        // Scratch space for each range of rows: four floats per clip column, enough for the widest
        // span.
        std::vector<float> colours(static_cast<size_t>(clipX1 - clipX0) * 4);
        std::array<float, kMaxVaryings> start{}, step{};
        std::vector<Span> spans, covered;
        for (int64_t y = y0; y < y1; ++y) {
            const double yc = static_cast<double>(y) + 0.5;
            spans.clear();
            for (const auto& t : triangles) {
                // Rows outside the clip get no spans; they are visited only so that they can be
                // cleared.
                if (y < clipY0 || y >= clipY1 || y < t.yMin || y > t.yMax) {
                    continue;
                }
                // s flips the edge tests for clockwise triangles, so that inside is non-negative
                // for either winding.
                const double s = t.area > 0 ? 1.0 : -1.0;
                double lo = -std::numeric_limits<double>::infinity();
                double hi = std::numeric_limits<double>::infinity();
                bool empty = false;
                for (int e = 0; e < 3; ++e) {
                    const auto& p = t.p[e];
                    const auto& q = t.p[(e + 1) % 3];
                    // Inside when A·x + B >= 0 on this row.
                    const double A = -s * (q.y - p.y);
                    const double B = s * ((q.x - p.x) * (yc - p.y) + (q.y - p.y) * p.x);
                    // Positive A gives a lower bound on x and negative A an upper bound. A
                    // horizontal edge (A = 0) either keeps the whole row or, with B < 0, empties
                    // it.
                    if (A > 0) {
                        lo = std::max(lo, -B / A);
                    } else if (A < 0) {
                        hi = std::min(hi, -B / A);
                    } else if (B < 0) {
                        empty = true;
                    }
                }
                if (empty) {
                    continue;
                }
                // Clamping to one pixel beyond the clip makes infinite bounds finite before they
                // are converted to int64.
                lo = std::max(lo, static_cast<double>(clipX0) - 1.0);
                hi = std::min(hi, static_cast<double>(clipX1) + 1.0);
                // These are the pixels whose centres x + 0.5 lie in [lo, hi].
                const int64_t x0 = std::max(clipX0, static_cast<int64_t>(std::ceil(lo - 0.5)));
                const int64_t x1 = std::min(clipX1 - 1, static_cast<int64_t>(std::floor(hi - 0.5)));
                if (x1 >= x0) {
                    spans.push_back({&t, x0, x1});
                }
            }
            if (changedTexels != nullptr) {
                // The whole row is drawn, each pixel as in a whole pass: those outside
                // the columns come out as they were, so only the columns are told.
                const auto columns = changedColumns(spans, yc);
                // A row with no such columns is skipped entirely, neither cleared nor drawn, so it
                // keeps its pixels from the previous pass.
                if (!columns) {
                    continue;
                }
                const auto band = static_cast<size_t>(y / bandRows);
                lower(topDrawn[band], y);
                raise(bottomDrawn[band], y);
                lower(leftDrawn[band], std::max(columns->first, int64_t(0)));
                raise(rightDrawn[band], std::min(columns->second, contents.width - 1));
            }
            if (clearPixel != nullptr) {
                // Only the pixels no span writes take the clear colour.
                covered = spans;
                std::sort(covered.begin(), covered.end(),
                          [](const Span& a, const Span& b) { return a.x0 < b.x0; });
                int64_t x = 0;
                for (const auto& c : covered) {
                    if (c.x0 > x) {
                        fillRow(contents.row(y) + x * contents.bytesPerPixel, clearPixel,
                                contents.bytesPerPixel, c.x0 - x);
                    }
                    x = std::max(x, c.x1 + 1);
                }
                if (x < contents.width) {
                    fillRow(contents.row(y) + x * contents.bytesPerPixel, clearPixel,
                            contents.bytesPerPixel, contents.width - x);
                }
            }
            // Spans are drawn in triangle order, so where triangles overlap, the later one wins.
            for (const auto& span : spans) {
                const auto& t = *span.triangle;
                const auto& a = t.p[0];
                const double xc = static_cast<double>(span.x0) + 0.5;
                for (size_t j = 0; j < varyings; ++j) {
                    // start holds each varying at the first pixel centre, and step its change per
                    // pixel along x.
                    start[j] =
                        static_cast<float>(a.v[j] + t.dx[j] * (xc - a.x) + t.dy[j] * (yc - a.y));
                    step[j] = static_cast<float>(t.dx[j]);
                }
                const int64_t n = span.x1 - span.x0 + 1;
                const FragmentSpan fragment{span.x0, y, n, start.data(), step.data()};
                uint8_t* pixels = contents.row(y) + span.x0 * contents.bytesPerPixel;
                // fragment8 writes the bytes directly; false means it declined, and the float path
                // below runs.
                if (eightBit &&
                    fragmentBody.fragment8(draw.fragmentArguments, fragment, layout.bgra, pixels)) {
                    continue;
                }
                // fragment writes n RGBA floats, which storeRow converts to the attachment's
                // format.
                fragmentBody.fragment(draw.fragmentArguments, fragment, colours.data());
                storeRow(layout, colours.data(), pixels, n);
            }
        }
    });
    // Bands drawn over the same columns one after another are told as one region.
    std::optional<MTLRegion> pending;
    for (size_t b = 0; b < leftDrawn.size(); ++b) {
        if (bottomDrawn[b] < topDrawn[b] || rightDrawn[b] < leftDrawn[b]) {
            continue;
        }
        const MTLRegion drawn{
            {leftDrawn[b], topDrawn[b], 0},
            {rightDrawn[b] - leftDrawn[b] + 1, bottomDrawn[b] - topDrawn[b] + 1, 1}};
        if (pending && pending->origin.x == drawn.origin.x &&
            pending->size.width == drawn.size.width &&
            pending->origin.y + pending->size.height == drawn.origin.y) {
            pending->size.height += drawn.size.height;
            continue;
        }
        if (pending) {
            // Each merged region is reported through contents(region), which moves the generation
            // on and keeps the region for changedSince. In a whole pass these vectors are empty
            // and nothing is reported here.
            attachment.contents(*pending);
        }
        pending = drawn;
    }
    if (pending) {
        attachment.contents(*pending);
    }
}

} // namespace velmora::cpu
