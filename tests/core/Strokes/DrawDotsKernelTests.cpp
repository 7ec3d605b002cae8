/*
 * Checks the drawDots compute kernel through its Metal dispatch. floatTexture builds rgba32Float
 * textures filled with one value. dispatch binds a stroke texture that the kernel reads and a
 * scratch texture that it writes, along with the dots and the grid origin, and runs one command
 * buffer to completion. read copies a texture back into Pixels. stampAll ties these together for
 * most tests and returns the scratch result over a stroke of one value; the tests cover the
 * coverage falloff, max-alpha blending, the colour mix, which pixels get written, results across
 * worker counts, page faults when stamping in place, and dotRegion's rounding.
 */
#include "MetalExtensions/MTLCommandBufferExtensions.hpp"
#include "Rendering/MetalHelper.hpp"
#include "Strokes/DotDesc.hpp"
#include "Strokes/DrawDotsKernel.hpp"
#include "gpu/cpu/Workers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace velmora;

namespace {

using RGBA = std::array<float, 4>;

// A float texture read back whole, row 0 first.
struct Pixels {
    // Sizes are in pixels; data holds width * height * 4 floats, four per pixel in RGBA order,
    // with rows packed back to back and no padding.
    int64_t width = 0, height = 0;
    std::vector<float> data;
    // Pixel (x, y) starts at float (y * width + x) * 4: on a 48-wide texture, (2, 1) starts at
    // float 200. Nothing checks the bounds, so x and y must lie inside the texture.
    RGBA at(int64_t x, int64_t y) const {
        const float* p = &data[size_t((y * width + x) * 4)];
        return {p[0], p[1], p[2], p[3]};
    }
    float alpha(int64_t x, int64_t y) const { return at(x, y)[3]; }
};

// Makes a managed rgba32Float texture that shaders may read and write, and sets every pixel to
// fill; each row is w * 16 bytes, since a pixel is four 4-byte floats.
std::shared_ptr<MTLTexture> floatTexture(int64_t w, int64_t h, RGBA fill) {
    auto t = MetalHelper::shared()->makeTexture({w, h, 1}, MTLTextureUsage::shaderReadWrite,
                                                MTLStorageMode::managed,
                                                MTLPixelFormat::rgba32Float, std::nullopt);
    std::vector<float> values(size_t(w * h * 4));
    // i % 4 picks the channel, so the fill repeats once per pixel.
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = fill[i % 4];
    }
    t->replaceRegion(MTLRegionMake2D(0, 0, w, h), 0, values.data(), w * 16);
    return t;
}

// Reads all of mip level 0 with the same packed w * 16-byte rows that floatTexture writes.
Pixels read(const MTLTexture& t) {
    Pixels p{t.width(), t.height(), std::vector<float>(size_t(t.width() * t.height() * 4))};
    t.getBytes(p.data.data(), t.width() * 16, MTLRegionMake2D(0, 0, t.width(), t.height()), 0);
    return p;
}

// Builds a DotDesc centred at (x, y) in pixel coordinates; color defaults to opaque red, and its
// alpha channel scales the dot's alpha together with opacity.
DotDesc dot(float x, float y, float radius, float hardness, float opacity,
            RGBA color = {1, 0, 0, 1}) {
    DotDesc d;
    d.pos[0] = x;
    d.pos[1] = y;
    std::copy(color.begin(), color.end(), d.color);
    d.radius = radius;
    d.hardness = hardness;
    d.opacity = opacity;
    return d;
}

// The kernel reads stroke (texture 0) and writes scratch (texture 1); one texture can serve as
// both, which stamps in place.
struct Stamp {
    std::shared_ptr<MTLTexture> stroke;
    std::shared_ptr<MTLTexture> scratch;
};

// One dispatch of the kernel: thread (0, 0) at `origin`, a grid of `grid` pixels.
void dispatch(const Stamp& s, const std::vector<DotDesc>& dots, std::array<int32_t, 2> origin,
              MTLSize grid) {
    // Builds the pipeline and waits for the command buffer to complete before returning, so the
    // textures can be read at once afterwards.
    registerDrawDotsKernel();
    const auto& helper = *MetalHelper::shared();
    MTLFunctionConstantValues constants;
    const auto n = static_cast<int32_t>(dots.size());
    // The dot count is function constant 0, so a new pipeline is built on each call for that
    // count.
    constants.setConstantValue(&n, MTLDataType::int_, 0);
    const auto function = helper.device()->newDefaultLibrary()->newFunction("drawDots", constants);
    const auto pipeline = helper.device()->newComputePipelineState(function);
    const auto commandBuffer = helper.commandQueue()->commandBuffer();
    compute(*commandBuffer, "test", [&](MTLComputeCommandEncoder& encoder) {
        encoder.setComputePipelineState(pipeline);
        encoder.setTexture(s.stroke, 0);
        encoder.setTexture(s.scratch, 1);
        encoder.setBytes(dots.data(), dots.size() * sizeof(DotDesc), 2);
        // origin is the texture position of thread (0, 0); its 8 bytes are two int32 values.
        encoder.setBytes(origin.data(), 8, 3);
        dispatchThreadgroupsForWorkingOn(encoder, grid);
    });
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    ASSERT_EQ(commandBuffer->status(), MTLCommandBufferStatus::completed);
}

// Stamps the dots onto a stroke of one value over the whole texture; the scratch
// result, which starts as the stroke outside what the kernel writes.
Pixels stampAll(const std::vector<DotDesc>& dots, int64_t w = 48, int64_t h = 48,
                RGBA stroke = {0, 0, 0, 0}) {
    // Both textures start with the same value, so scratch pixels that the kernel does not write
    // still match the stroke.
    const Stamp s{floatTexture(w, h, stroke), floatTexture(w, h, stroke)};
    dispatch(s, dots, {0, 0}, {w, h, 1});
    return read(*s.scratch);
}

// Distance from the centre of pixel (x, y), at (x + 0.5, y + 0.5), to the point (cx, cy); the
// coverage model measures from the same point.
float distance(int64_t x, int64_t y, float cx, float cy) {
    return std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
}

TEST(DrawDotsKernel, CoverageStopsAtHalfAPixelBeyondTheRadiusAndStaysInTheDotRegion) {
    // The cases are a centred hard dot, an off-centre soft one, a tiny fully soft dot of radius
    // 0.5 and a large one of radius 12.
    for (const auto& [x, y, r, h] : std::vector<std::array<float, 4>>{{20.5f, 20.5f, 6, 1},
                                                                      {20.3f, 17.8f, 6.4f, 0.3f},
                                                                      {10, 30, 0.5f, 0},
                                                                      {24, 24, 12, 0.7f}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y << " r " << r << " h " << h);
        const auto p = stampAll({dot(x, y, r, h, 1)});
        // dotRegion gives the square of pixels the dot may touch; alpha outside it must stay
        // exactly 0 even where the distance test would allow coverage.
        const auto region = dotRegion(x, y, r);
        int covered = 0;
        for (int64_t py = 0; py < p.height; ++py) {
            for (int64_t px = 0; px < p.width; ++px) {
                const float a = p.alpha(px, py);
                const bool inRegion = px >= region.origin.x && py >= region.origin.y &&
                                      px < region.origin.x + region.size.width &&
                                      py < region.origin.y + region.size.height;
                // A pixel whose centre is r + 0.5 or more from the dot's centre lies past the
                // outer end of the falloff, so it must be untouched.
                if (distance(px, py, x, y) >= r + 0.5f || !inRegion) {
                    ASSERT_EQ(a, 0) << px << ", " << py;
                } else if (a > 0) {
                    ++covered;
                }
            }
        }
        // At least one pixel must be covered, so a kernel that writes nothing cannot pass.
        EXPECT_GT(covered, 0);
    }
}

TEST(DrawDotsKernel, CoverageFallsWithDistanceAndRisesWithHardness) {
    const std::array<float, 5> hardnesses{0, 0.25f, 0.5f, 0.75f, 1};
    std::vector<Pixels> stamps;
    for (float h : hardnesses) {
        stamps.push_back(stampAll({dot(24, 24, 15.3f, h, 1)}));
    }
    for (size_t k = 0; k < hardnesses.size(); ++k) {
        SCOPED_TRACE(hardnesses[k]);
        // Along a row from the centre outwards, then along the diagonal.
        for (const auto& [dx, dy] : std::vector<std::array<int, 2>>{{1, 0}, {1, 1}, {0, -1}}) {
            // previous starts above any possible alpha, so the first pixel passes; each step
            // outward must not raise alpha.
            float previous = 2;
            // The walk stops at the right edge or the top row, whichever the direction reaches
            // first; the diagonal stops after 24 steps.
            for (int i = 0; 24 + i * dx < 48 && 24 + i * dy >= 0; ++i) {
                const float a = stamps[k].alpha(24 + i * dx, 24 + i * dy);
                EXPECT_LE(a, previous) << i;
                previous = a;
            }
        }
        if (k > 0) {
            // Pixel by pixel, raising the hardness never lowers alpha; each stamp is compared with
            // the one of the next lower hardness.
            for (size_t i = 0; i < stamps[k].data.size(); i += 4) {
                ASSERT_GE(stamps[k].data[i + 3], stamps[k - 1].data[i + 3]) << i / 4;
            }
        }
    }
    // Hard: solid up to half a pixel inside the rim, a partly covered rim.
    const auto& hard = stamps.back();
    int rim = 0;
    for (int64_t py = 0; py < 48; ++py) {
        for (int64_t px = 0; px < 48; ++px) {
            const float d = distance(px, py, 24, 24);
            // With hardness 1 the falloff starts at r - 0.5 = 14.8, so centres within it get
            // exactly 1; the band out to 15.8 is the partly covered rim.
            if (d <= 15.3f - 0.5f) {
                ASSERT_EQ(hard.alpha(px, py), 1);
            } else if (hard.alpha(px, py) > 0 && hard.alpha(px, py) < 1) {
                ++rim;
            }
        }
    }
    EXPECT_GT(rim, 20);
    // Soft: only the very centre is near full, half way out is well below.
    const auto& soft = stamps.front();
    // With hardness 0 the falloff spans -0.5 to 15.8, 16.3 wide. The centre of (24, 24) is 0.71
    // away, so t = 0.074 and alpha is about 0.98; (32, 24) is 8.51 away, so t = 0.55 and alpha is
    // about 0.42, between the two bounds below.
    EXPECT_GT(soft.alpha(24, 24), 0.9f);
    EXPECT_LT(soft.alpha(32, 24), 0.6f);
    EXPECT_GT(soft.alpha(32, 24), 0.2f);
}

TEST(DrawDotsKernel, OverlappingDotsKeepTheLargestAlphaAtAnySpacing) {
    for (float spacing : {0.25f, 1.0f, 2.5f, 7.0f}) {
        for (float hardness : {0.2f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "spacing " << spacing << " hardness " << hardness);
            std::vector<DotDesc> dots;
            // The run stops at x = 42 or at 85 dots, whichever comes first; at spacing 0.25 the
            // cap is reached first.
            for (float x = 6; x < 42 && dots.size() < 85; x += spacing) {
                dots.push_back(dot(x, 20 + 0.3f * x, 5.5f, hardness, 0.6f, {0.2f, 0.4f, 0.8f, 1}));
            }
            const auto together = stampAll(dots);
            // largest holds, per pixel, the highest alpha that any one dot reaches alone; stamped
            // together, each pixel must equal exactly that and must not accumulate.
            std::vector<float> largest(together.data.size() / 4, 0);
            for (const auto& d : dots) {
                const auto alone = stampAll({d});
                for (size_t i = 0; i < largest.size(); ++i) {
                    largest[i] = std::max(largest[i], alone.data[4 * i + 3]);
                }
            }
            float top = 0;
            for (size_t i = 0; i < largest.size(); ++i) {
                ASSERT_EQ(together.data[4 * i + 3], largest[i]) << i;
                top = std::max(top, largest[i]);
                if (largest[i] > 0) {
                    // One colour stays exactly that colour.
                    ASSERT_EQ(together.data[4 * i], 0.2f);
                    ASSERT_EQ(together.data[4 * i + 1], 0.4f);
                    ASSERT_EQ(together.data[4 * i + 2], 0.8f);
                }
            }
            // The exact match with the opacity is checked only for hard dots, whose centre is
            // fully covered; a soft dot may stay below 0.6.
            if (hardness == 1.0f) {
                EXPECT_EQ(top, 0.6f);
            }
            EXPECT_LE(top, 0.6f);
        }
    }
}

TEST(DrawDotsKernel, ADotThatRaisesTheAlphaMixesInItsShare) {
    struct Case {
        RGBA stroke;
        float opacity;
        RGBA expected;
    };
    // A blue dot over a half-transparent red stroke: lifting the alpha to 0.75 is
    // source-over with alpha 0.5; to 1, the blue replaces it; to 0.4, nothing changes.
    for (const auto& c : std::vector<Case>{
             {{1, 0, 0, 0.5f}, 0.75f, {1.0f / 3, 0, 2.0f / 3, 0.75f}},
             {{1, 0, 0, 0.5f}, 1.0f, {0, 0, 1, 1}},
             {{1, 0, 0, 0.5f}, 0.4f, {1, 0, 0, 0.5f}},
             {{0, 0, 0, 0}, 0.3f, {0, 0, 1, 0.3f}},
         }) {
        // The hard dot of radius 6 fully covers pixel (8, 8), so its alpha is the opacity. For
        // 0.75 over 0.5 the colour share is (0.75 - 0.5) / ((1 - 0.5) * 0.75) = 2/3, which moves
        // red from 1 to 1/3 and blue from 0 to 2/3.
        const auto p = stampAll({dot(8, 8, 6, 1, c.opacity, {0, 0, 1, 1})}, 16, 16, c.stroke);
        const auto got = p.at(8, 8);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], c.expected[i], 1e-6f) << i << " opacity " << c.opacity;
        }
        // Pixels no dot reaches hold the stroke's value.
        EXPECT_EQ(p.at(15, 15), c.stroke);
    }
    // The colour's own alpha scales the dot's like its opacity does.
    const auto halfAlpha = stampAll({dot(8, 8, 6, 1, 0.8f, {0, 1, 0, 0.5f})}, 16, 16);
    // Opacity 0.8 times colour alpha 0.5 gives 0.4.
    EXPECT_FLOAT_EQ(halfAlpha.alpha(8, 8), 0.4f);
}

TEST(DrawDotsKernel, ErasingDotsMakeTheSameMaskInWhite) {
    std::vector<DotDesc> painting, erasing;
    for (int i = 0; i < 30; ++i) {
        const float x = 8 + 1.1f * float(i), y = 30 - 0.5f * float(i);
        painting.push_back(dot(x, y, 4.2f, 0.4f, 0.7f, {0.9f, 0.1f, 0.3f, 1}));
        erasing.push_back(dot(x, y, 4.2f, 0.4f, 0.7f, {1, 1, 1, 1}));
    }
    // Alpha depends only on position, radius, hardness and opacity, so the two runs must match bit
    // for bit.
    const auto paint = stampAll(painting), erase = stampAll(erasing);
    int masked = 0;
    for (size_t i = 0; i < paint.data.size(); i += 4) {
        ASSERT_EQ(erase.data[i + 3], paint.data[i + 3]);
        if (erase.data[i + 3] > 0) {
            ++masked;
            // Over a transparent stroke the first dot replaces the colour, and later white dots
            // mix white into white, so red and blue stay exactly 1.
            ASSERT_EQ(erase.data[i], 1);
            ASSERT_EQ(erase.data[i + 2], 1);
        }
    }
    // More than 200 masked pixels, so the comparison covers a real area.
    EXPECT_GT(masked, 200);
}

TEST(DrawDotsKernel, WritesTheDotsBoundingRegionInsideTheTexturesAndTheGridOnly) {
    const RGBA strokeValue{0.25f, 0.5f, 0.75f, 0.125f};
    const RGBA sentinel{9, 9, 9, 9};
    // Regions from (-7, 5) to (18, 18) exclusive; the grid starts left of and below
    // the texture.
    const std::vector<DotDesc> dots{dot(-2.5f, 10, 5, 1, 1), dot(15, 15, 2, 1, 1)};
    // Scratch starts as the sentinel, so every pixel the kernel writes can be told apart from one
    // it leaves.
    const Stamp s{floatTexture(40, 40, strokeValue), floatTexture(40, 40, sentinel)};
    // A grid of 56 square from (-8, -8) covers the whole texture and more; the kernel must still
    // write only the texture's part of the dots' bounding region.
    dispatch(s, dots, {-8, -8}, {56, 56, 1});
    const auto p = read(*s.scratch);
    for (int64_t y = 0; y < 40; ++y) {
        for (int64_t x = 0; x < 40; ++x) {
            // This is the bounding region of both dots, (-7, 5) to (18, 18), cut to the texture; x
            // >= 0 holds for every pixel in the loop.
            const bool inBounds = x < 18 && y >= 5 && y < 18;
            ASSERT_EQ(p.at(x, y)[0] != 9, inBounds) << x << ", " << y;
        }
    }
    EXPECT_EQ(p.at(8, 8), strokeValue); // inside the bounds, reached by no dot
    EXPECT_EQ(p.alpha(0, 10), 1);
    EXPECT_EQ(p.alpha(15, 15), 1);

    // From an origin inside the texture: the same pixels.
    const Stamp t{floatTexture(40, 40, strokeValue), floatTexture(40, 40, sentinel)};
    // Thread (0, 0) now sits at (0, 5), and the 18 by 13 grid is exactly the clipped bounding
    // region; the result must not change.
    dispatch(t, dots, {0, 5}, {18, 13, 1});
    EXPECT_EQ(read(*t.scratch).data, p.data);

    // A grid that ends early leaves the rest alone.
    const Stamp u{floatTexture(40, 40, strokeValue), floatTexture(40, 40, sentinel)};
    // A 16 by 16 grid from (0, 0) stops short of the second dot's region, which runs to 17 on both
    // axes.
    dispatch(u, dots, {0, 0}, {16, 16, 1});
    const auto q = read(*u.scratch);
    EXPECT_EQ(q.at(16, 15), sentinel);
    EXPECT_EQ(q.at(15, 16), sentinel);
    EXPECT_EQ(q.at(15, 15), p.at(15, 15));

    // Dots over every edge, partly outside: only pixels inside are touched, and
    // what they get does not depend on where the grid starts.
    const std::vector<DotDesc> edges{dot(-1, 20, 4, 1, 1), dot(39.5f, 20, 4, 0.5f, 1),
                                     dot(20, -1, 4, 1, 0.5f), dot(20, 40.2f, 4, 0, 1)};
    const Stamp a{floatTexture(40, 40, strokeValue), floatTexture(40, 40, sentinel)};
    // One grid starts outside the texture and the other at its corner; the scratch results must be
    // identical.
    dispatch(a, edges, {-5, -5}, {50, 50, 1});
    const Stamp b{floatTexture(40, 40, strokeValue), floatTexture(40, 40, sentinel)};
    dispatch(b, edges, {0, 0}, {40, 40, 1});
    const auto pa = read(*a.scratch);
    EXPECT_EQ(pa.data, read(*b.scratch).data);
    // The dot at (20, -1), hard with opacity 0.5, fully covers pixel (20, 0), hence 0.5. The soft
    // dot at (20, 40.2) is 1.39 from the centre of (20, 39), so t is about 0.38 and alpha about
    // 0.68.
    EXPECT_EQ(pa.alpha(0, 20), 1);
    EXPECT_EQ(pa.alpha(39, 20), 1);
    EXPECT_GT(pa.alpha(20, 39), 0.5f);
    EXPECT_LT(pa.alpha(20, 39), 1);
    EXPECT_EQ(pa.alpha(20, 0), 0.5f);
}

TEST(DrawDotsKernel, ResultsAreTheSameBitsForAnyNumberOfWorkers) {
    // With a fixed seed the 85 dots are the same on every run; colour alphas lie between 0.5 and
    // 1.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0, 1);
    std::vector<DotDesc> dots;
    for (int i = 0; i < 85; ++i) {
        dots.push_back(dot(unit(random) * 64, unit(random) * 64, 0.5f + unit(random) * 12,
                           unit(random), unit(random),
                           {unit(random), unit(random), unit(random), 0.5f + unit(random) / 2}));
    }
    std::vector<std::vector<float>> results;
    // The same dots stamped with 1, 8 and 3 worker threads must give identical floats, so the way
    // the work is split must not change any bit.
    for (int threads : {1, 8, 3}) {
        cpu::setWorkerThreadCount(threads);
        results.push_back(stampAll(dots, 64, 64, {0.1f, 0.2f, 0.3f, 0.2f}).data);
    }
    // Back to 0 after the loop, as the other tests in these files also leave it.
    cpu::setWorkerThreadCount(0);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

// Minor page faults of the whole process so far, as getrusage reports them.
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A stroke's float pages are never written before its first dabs. A dab reads a
// pixel before it writes it: each such page must be faulted in once, for
// writing, not mapped to the zero page by the read and copied by the write
// (which flushes every core running the program, all of them during a save).
TEST(DrawDotsKernel, AStampFaultsEachNewPageInOnceForWriting) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the thread checker's shadow pages fault beside the texture's";
#endif
    constexpr int64_t side = 2048;
    auto texture = MetalHelper::shared()->makeTexture(
        {side, side, 1}, MTLTextureUsage::shaderReadWrite, MTLStorageMode::managed,
        MTLPixelFormat::rgba32Float, std::nullopt);
    // memory is the texture's backing store, the range whose residency mincore reports below.
    const auto* memory = texture->contentsForReading().data;
    // The same texture serves as stroke and scratch, so each pixel is read and then written in
    // place.
    const Stamp inPlace{texture, texture};
    const long before = minorFaults();
    // A hard dot of radius 600 at the centre touches about 1200 rows, each spanning several pages.
    dispatch(inPlace, {dot(1024, 1024, 600, 1, 1)}, {0, 0}, {side, side, 1});
    const long faults = minorFaults() - before;
    const auto page = size_t(sysconf(_SC_PAGESIZE));
    // There is one entry per page of the texture's side * side * 16 bytes; bit 0 set means the
    // page is resident.
    std::vector<unsigned char> resident(size_t(side * side * 16) / page);
    ASSERT_EQ(mincore(const_cast<uint8_t*>(memory), resident.size() * page, resident.data()), 0);
    const long pages = std::count_if(resident.begin(), resident.end(),
                                     [](unsigned char r) { return (r & 1) != 0; });
    EXPECT_GT(read(*texture).alpha(1024, 1024), 0.99f);
    ASSERT_GT(pages, 3000);
    // Under one and a half faults per resident page; a read fault followed by a copy fault on each
    // page would come to about two.
    EXPECT_LT(faults, pages * 3 / 2) << pages << " pages written";
}

TEST(DotRegion, TruncatesTowardZeroAndSpansTwiceTheRoundedUpRadiusPlusOne) {
    struct Case {
        float x, y, r;
        MTLRegion expected;
    };
    // For (10.7, 20.2, 2.3), trunc gives 10 and 20 and ceil gives 3, so the origin is (7, 17) and
    // the side is 2 * 3 + 1 = 7. For (-0.5, 5, 1), trunc(-0.5) is 0, so the origin x is -1. A NaN
    // coordinate or a negative radius gives an empty region.
    for (const auto& c : std::vector<Case>{
             {10.7f, 20.2f, 2.3f, {{7, 17, 0}, {7, 7, 1}}},
             {-0.5f, 5.0f, 1.0f, {{-1, 4, 0}, {3, 3, 1}}},
             {0, 0, 0.5f, {{-1, -1, 0}, {3, 3, 1}}},
             {-3.9f, -0.2f, 4, {{-7, -4, 0}, {9, 9, 1}}},
             {NAN, 1, 1, {}},
             {1, 1, -1, {}},
             {1e30f, 0, 1, {{(int64_t(1) << 40) - 1, -1, 0}, {3, 3, 1}}},
         }) {
        EXPECT_EQ(dotRegion(c.x, c.y, c.r), c.expected) << c.x << ", " << c.y << " r " << c.r;
    }
    // Rounded as trunc and ceil round, at every scale up to the clamp and beyond it.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-30, 50);
    const auto any = [&] { return std::ldexp(mantissa(random), exponent(random)); };
    constexpr float limit = 1099511627776.0f;
    // whole clamps to plus or minus limit before truncating, so a coordinate such as 1e30 gives a
    // finite origin, as in the table's last case.
    const auto whole = [&](float v) { return int64_t(std::trunc(std::clamp(v, -limit, limit))); };
    for (int i = 0; i < 20000; ++i) {
        // r is 0 for every third i, so zero radii, which give a 1 by 1 region, are covered too.
        const float x = any(), y = any(), r = std::abs(any()) * float(i % 3);
        // The radius is clamped only from above, since r is never negative here.
        const int64_t rounded = int64_t(std::ceil(std::min(r, limit)));
        const MTLRegion expected{{whole(x) - rounded, whole(y) - rounded, 0},
                                 {2 * rounded + 1, 2 * rounded + 1, 1}};
        ASSERT_EQ(dotRegion(x, y, r), expected) << x << ", " << y << " r " << r;
    }
}

} // namespace
