/*
 * Exercises the CPU-backed textures made through `test::makeTexture`: what they report, what the
 * device refuses, lazy memory, strided region copies, the checks that stop the program,
 * `cpu::storeRow`/`cpu::loadRow` conversions, and snapshots. A snapshot is taken from a texture,
 * read through `readRows` and released row by row with `letGo`. `keptBytes` counts what writes to
 * the texture had to copy for the snapshot. The snapshot tests share `patternedBytes` for input
 * and `snapshotBytes` for output.
 */
#include "GPUTestSupport.hpp"
#include "gpu/cpu/CPUTextureSnapshot.hpp"
#include "gpu/cpu/PixelIO.hpp"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

using namespace velmora;

namespace {

TEST(Texture, DescribesItselfAndCarriesALabel) {
    auto t = test::makeTexture(30, 20, MTLPixelFormat::bgra8Unorm, MTLStorageMode::managed,
                               MTLTextureUsage::shaderRead | MTLTextureUsage::renderTarget);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->textureType(), MTLTextureType::type2D);
    EXPECT_EQ(t->pixelFormat(), MTLPixelFormat::bgra8Unorm);
    EXPECT_EQ(t->width(), 30);
    EXPECT_EQ(t->height(), 20);
    EXPECT_EQ(t->depth(), 1);
    // The test expects the OR of shaderRead and renderTarget to read 5 as raw bits.
    EXPECT_EQ(t->usage().rawValue, 5u);
    EXPECT_EQ(t->storageMode(), MTLStorageMode::managed);
    EXPECT_FALSE(t->label().has_value());
    t->setLabel("Stroke texture");
    EXPECT_EQ(t->label(), "Stroke texture");
    EXPECT_EQ(t->device(), test::device());
}

TEST(Texture, DeviceRefusesWhatItCannotMake) {
    auto d = MTLTextureDescriptor::texture2DDescriptor(MTLPixelFormat::rgba8Unorm, 4, 4);
    // Each change works on its own copy of the accepted 4×4 rgba8 descriptor, so a refusal can
    // only come from that one change; the first check proves the unchanged descriptor is accepted.
    auto refused = [&](auto change) {
        auto copy = d;
        change(copy);
        return test::device()->newTexture(copy) == nullptr;
    };
    EXPECT_FALSE(refused([](auto&) {}));
    EXPECT_TRUE(refused([](auto& c) { c.pixelFormat = MTLPixelFormat::bc1_rgba; }));
    EXPECT_TRUE(refused([](auto& c) { c.width = 0; }));
    EXPECT_TRUE(refused([](auto& c) { c.height = 16385; }));
    EXPECT_TRUE(refused([](auto& c) { c.textureType = MTLTextureType::type3D; }));
    EXPECT_TRUE(refused([](auto& c) { c.mipmapLevelCount = 3; }));
}

TEST(Texture, LargeTexturesCostNothingUntilWritten) {
    const auto before = test::device()->currentAllocatedSize();
    // rgba32Float is 16 bytes a pixel, so this asks for 8000·8000·16 = 1,024,000,000 bytes.
    auto t = test::makeTexture(8000, 8000, MTLPixelFormat::rgba32Float, MTLStorageMode::private_);
    EXPECT_EQ(t->allocatedSize(), 0u);
    const auto c = t->contents();
    // Reads the last byte of the last row; unwritten memory reads as zero, and after the read the
    // texture still holds under 1 MiB.
    EXPECT_EQ(c.row(7999)[8000 * 16 - 1], 0);
    EXPECT_LT(t->allocatedSize(), size_t(1) << 20);
    // The device still charges the full size from creation, even though the texture itself holds
    // almost nothing.
    EXPECT_EQ(test::device()->currentAllocatedSize() - before, 8000u * 8000u * 16u);
    // Dropping the texture must return the device's count to exactly its earlier value.
    t.reset();
    EXPECT_EQ(test::device()->currentAllocatedSize(), before);
}

TEST(Texture, ReplaceAndGetRegionsWithStrides) {
    auto t = test::makeTexture(5, 4);
    // The default texture is 4 bytes a pixel, so 5·4·4 = 80 bytes zero the whole texture.
    test::writeAll(*t, std::vector<uint8_t>(80, 0));
    // Two rows of three pixels, with 4 bytes of padding a row.
    std::vector<uint8_t> in(2 * 16);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<uint8_t>(i + 1);
    }
    // Writes x 2–4 and y 1–2 from the 16-byte-stride buffer; only the first 12 bytes of each input
    // row are pixels.
    t->replaceRegion(MTLRegionMake2D(2, 1, 3, 2), 0, in.data(), 16);
    std::vector<uint8_t> out(2 * 20, 0xee);
    // Reads x 1–4 into rows 20 bytes apart; 4 pixels fill 16 bytes, so bytes 16–19 of each row
    // must keep the 0xee fill.
    t->getBytes(out.data(), 20, MTLRegionMake2D(1, 1, 4, 2), 0);
    for (int r = 0; r < 2; ++r) {
        // Bytes 0–3 are pixel x=1, which was never written and stays zero.
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + r * 20, out.begin() + r * 20 + 4),
                  std::vector<uint8_t>(4, 0));
        EXPECT_EQ(std::memcmp(&out[r * 20 + 4], &in[r * 16], 12), 0);
        EXPECT_EQ(out[r * 20 + 16], 0xee);
    }
}

using TextureDeathTest = ::testing::Test;

TEST_F(TextureDeathTest, HostAccessOutsideTheRulesStopsTheProgram) {
    // Each death check runs in a fresh child process, so the dying call cannot leave the parent's
    // threads stuck.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto priv = test::makeTexture(4, 4, MTLPixelFormat::rgba8Unorm, MTLStorageMode::private_);
    auto shared = test::makeTexture(4, 4);
    std::vector<uint8_t> bytes(4 * 4 * 4 * 2);
    EXPECT_DEATH(priv->getBytes(bytes.data(), 16, MTLRegionMake2D(0, 0, 4, 4), 0),
                 "shared or managed storage");
    // x 1 plus width 4 ends at 5, past the width of 4.
    EXPECT_DEATH(shared->replaceRegion(MTLRegionMake2D(1, 0, 4, 4), 0, bytes.data(), 16),
                 "region outside the texture");
    EXPECT_DEATH(shared->replaceRegion(MTLRegionMake2D(0, -1, 1, 1), 0, bytes.data(), 16),
                 "region outside the texture");
    // Four pixels need 16 bytes a row, so 12 is too short.
    EXPECT_DEATH(shared->getBytes(bytes.data(), 12, MTLRegionMake2D(0, 0, 4, 4), 0),
                 "bytes per row shorter");
    // These textures have only level 0.
    EXPECT_DEATH(shared->getBytes(bytes.data(), 16, MTLRegionMake2D(0, 0, 4, 4), 1),
                 "mipmap level");
}

TEST(PixelIO, FloatToUnorm8RoundsAndClamps) {
    const auto layout = *cpu::pixelLayout(MTLPixelFormat::rgba8Unorm);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float in[] = {0.0f, 0.6f / 255,   0.49f / 255, 1.0f,   -3.0f, 7.0f,
                        nan,  127.6f / 255, 0.2f,        0.998f, 1e30f, -0.0f};
    // Worked rounding: 0.6/255 scales to 0.6 and rounds to 1; 127.6/255 gives 128; 0.2 gives 51;
    // 0.998·255 = 254.49 gives 254. NaN, negatives and -0 give 0, and anything above 1 gives 255.
    const uint8_t want[] = {0, 1, 0, 255, 0, 255, 0, 128, 51, 254, 255, 0};
    uint8_t out[12];
    cpu::storeRow(layout, in, out, 3);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(out[i], want[i]) << i;
    }
}

TEST(PixelIO, LongRowsRoundLikeSinglePixels) {
    // Long rows take the vectorised and streaming paths; odd lengths leave a tail.
    const auto layout = *cpu::pixelLayout(MTLPixelFormat::rgba8Unorm);
    const auto bgra = *cpu::pixelLayout(MTLPixelFormat::bgra8Unorm);
    for (const int64_t n : {3, 13, 64, 1023, 1030, 4099}) {
        std::vector<float> in(static_cast<size_t>(n) * 4);
        for (size_t i = 0; i < in.size(); ++i) {
            // Values run from -0.1 to about 1.1, so both clamps are reached in every row.
            in[i] = static_cast<float>(i % 601) / 500.0f - 0.1f;
        }
        in[5] = std::numeric_limits<float>::quiet_NaN();
        std::vector<uint8_t> out(in.size());
        cpu::storeRow(layout, in.data(), out.data(), n);
        for (size_t i = 0; i < in.size(); ++i) {
            // Each byte must match the single-value conversion, whichever path the row length
            // chose.
            ASSERT_EQ(out[i], cpu::unorm8(in[i])) << n << " " << i;
        }
        cpu::storeRow(bgra, in.data(), out.data(), n);
        for (size_t i = 0; i < in.size(); ++i) {
            // Swaps channels 0 and 2 within each pixel and keeps 1 and 3; for example index 4
            // compares against in[6], and index 6 against in[4].
            const size_t swapped = i % 4 == 3 ? i : i - i % 4 + 2 - i % 4;
            ASSERT_EQ(out[i], cpu::unorm8(in[swapped])) << n << " bgra " << i;
        }
    }
}

TEST(PixelIO, RowsRoundTripThroughEveryFormat) {
    const float in[] = {0.0f, 0.25f, 0.5f, 1.0f, 0.75f, 0.125f, 1.0f, 0.0f};
    for (auto format : {MTLPixelFormat::rgba8Unorm, MTLPixelFormat::bgra8Unorm,
                        MTLPixelFormat::rgba16Float, MTLPixelFormat::rgba32Float,
                        MTLPixelFormat::rgba16Unorm, MTLPixelFormat::rgba8Unorm_srgb}) {
        const auto layout = *cpu::pixelLayout(format);
        std::vector<uint8_t> stored(2 * layout.bytesPerPixel);
        float back[8];
        cpu::storeRow(layout, in, stored.data(), 2);
        cpu::loadRow(layout, stored.data(), back, 2);
        // 8-bit kinds quantise to steps of 1/255, so 0.01 covers their rounding; the wider formats
        // must come back within 1e-4.
        const float tolerance = layout.kind == cpu::PixelLayout::Kind::unorm8 ? 0.01f : 1e-4f;
        for (int i = 0; i < 8; ++i) {
            EXPECT_NEAR(back[i], in[i], tolerance) << static_cast<int>(format) << " " << i;
        }
    }
    // Formats without colour or alpha fill in 0 and 1.
    const auto r8 = *cpu::pixelLayout(MTLPixelFormat::r8Unorm);
    // 51/255 is 0.2.
    const uint8_t red[] = {51};
    float rgba[4];
    cpu::loadRow(r8, red, rgba, 1);
    EXPECT_FLOAT_EQ(rgba[0], 0.2f);
    EXPECT_EQ(rgba[1], 0.0f);
    EXPECT_EQ(rgba[3], 1.0f);
}

} // namespace

namespace {

std::vector<uint8_t> snapshotBytes(const MTLTextureSnapshot& snapshot) {
    std::vector<uint8_t> out;
    snapshot.readRows(0, snapshot.height(), [&](int64_t, const uint8_t* row) {
        // Rows are packed with no padding, width·bytesPerPixel bytes each, in the order `readRows`
        // delivers them.
        out.insert(out.end(), row, row + snapshot.width() * snapshot.bytesPerPixel());
    });
    return out;
}

// Seven pixels by 150 rows, tall enough for several of the snapshot's bands,
// each byte told apart.
std::vector<uint8_t> patternedBytes() {
    std::vector<uint8_t> bytes(size_t(7 * 150 * 4));
    for (size_t i = 0; i < bytes.size(); ++i) {
        // 31 is odd, so any 256 consecutive bytes all differ.
        bytes[i] = uint8_t(i * 31 + 7);
    }
    return bytes;
}

} // namespace

// A snapshot keeps the pixels as they were when taken, whatever writes them
// afterwards (a region, every row, rows cleared) and after the texture is gone;
// one taken later sees the writes.
TEST(Texture, SnapshotsKeepThePixelsAsTheyWereWhenTaken) {
    auto texture = test::makeTexture(7, 150);
    const std::vector<uint8_t> bytes = patternedBytes();
    test::writeAll(*texture, bytes);
    const auto first = texture->snapshot();
    std::vector<uint8_t> patch(size_t(3 * 4 * 4), 0xEE);
    // Overwrites a 3×4 block at rows 70–73; the snapshot already taken must not see it.
    texture->replaceRegion(MTLRegionMake2D(2, 70, 3, 4), 0, patch.data(), 3 * 4);
    const auto second = texture->snapshot();
    const std::vector<uint8_t> afterPatch = test::readAll(*texture);
    EXPECT_NE(afterPatch, bytes);
    EXPECT_EQ(snapshotBytes(*first), bytes);
    EXPECT_EQ(snapshotBytes(*second), afterPatch);
    // The snapshots must outlive the texture.
    texture = nullptr;
    EXPECT_EQ(snapshotBytes(*first), bytes);
    EXPECT_EQ(snapshotBytes(*second), afterPatch);

    const auto whole = test::makeTexture(7, 150);
    test::writeAll(*whole, bytes);
    const auto taken = whole->snapshot();
    const MTLTextureContents contents = whole->contents();
    // Writes straight into the texture's memory, not through `replaceRegion`, and the snapshot
    // must still hold the old bytes.
    std::fill(contents.data, contents.data + bytes.size(), 0x11);
    EXPECT_EQ(snapshotBytes(*taken), bytes);
}

// A texture that goes while a save still reads its snapshot (a layer's patch
// merged into a larger one meanwhile) leaves its memory to the snapshot: no
// copy is made, and the rows read back are the same.
TEST(Texture, ATextureThatGoesLeavesItsMemoryToItsSnapshotUncopied) {
    auto texture = test::makeTexture(7, 150);
    const std::vector<uint8_t> bytes = patternedBytes();
    test::writeAll(*texture, bytes);
    // The cast reaches `keptBytes`; it is null if the snapshot is not the CPU kind, which the next
    // line rejects.
    const auto taken =
        std::dynamic_pointer_cast<const cpu::CPUTextureSnapshot>(texture->snapshot());
    ASSERT_NE(taken, nullptr);
    texture = nullptr;
    // Zero kept bytes shows the texture's memory passed to the snapshot rather than being copied.
    EXPECT_EQ(taken->keptBytes(), size_t(0));
    EXPECT_EQ(snapshotBytes(*taken), bytes);
}

// A save's reader lets go of rows once read: a stroke painting there afterwards
// copies nothing for it, and what was copied goes, while the rows still to be
// read keep their pixels.
TEST(Texture, RowsASnapshotLetsGoAreNoLongerKept) {
    auto texture = test::makeTexture(7, 150);
    const std::vector<uint8_t> bytes = patternedBytes();
    test::writeAll(*texture, bytes);
    const auto taken =
        std::dynamic_pointer_cast<const cpu::CPUTextureSnapshot>(texture->snapshot());
    ASSERT_NE(taken, nullptr);
    const int64_t rowBytes = 7 * 4;
    std::vector<uint8_t> read;
    const auto readAndLetGo = [&](int64_t y0, int64_t y1) {
        taken->readRows(y0, y1, [&](int64_t, const uint8_t* row) {
            read.insert(read.end(), row, row + rowBytes);
        });
        taken->letGo(y0, y1);
    };
    // The first band copied by a write, then read in two pieces: its copy goes
    // only once all its rows are let go.
    std::vector<uint8_t> stroke(size_t(rowBytes * 150), 0xEE);
    texture->replaceRegion(MTLRegionMake2D(0, 10, 7, 2), 0, stroke.data(), rowBytes);
    // A write to rows 10–11 copies the whole band, rows 0–63, so bands are 64 rows here.
    EXPECT_EQ(taken->keptBytes(), size_t(64 * rowBytes));
    readAndLetGo(0, 40);
    // Rows 40–63 of that band are still unread, so its copy stays.
    EXPECT_EQ(taken->keptBytes(), size_t(64 * rowBytes));
    readAndLetGo(40, 100);
    EXPECT_EQ(taken->keptBytes(), size_t(0));
    // Writes over rows let go copy nothing; rows still to come keep theirs.
    texture->replaceRegion(MTLRegionMake2D(0, 0, 7, 150), 0, stroke.data(), rowBytes);
    // Rows 0–99 are let go and copy nothing; band 64–127 still has rows 100–127 to read and is
    // copied whole (64 rows), plus the last band, rows 128–149 (22 rows).
    EXPECT_EQ(taken->keptBytes(), size_t((64 + 22) * rowBytes));
    readAndLetGo(100, 150);
    // Every row read back holds the original pattern, despite the strokes written over the
    // texture.
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(taken->keptBytes(), size_t(0));
}
