/*
 * Tests for canvas previews and the preview canvas. They check which scaled copies a bitmap gets,
 * how bestPreview picks or makes one and which copies it keeps, and that coding stores each
 * preview as a JPEG, keeps one per size and rejects damaged entries. They also check that those
 * JPEGs equal what a Core Image context renders from the preview laid over white, that previews
 * made from a texture snapshot match those made from a bitmap, and that a PreviewCanvas keeps its
 * texture bottom row first. sizesOf checks that every map key matches its bitmap's size and
 * returns the sizes sorted, so they can be compared as lists.
 */
#include "Canvas/CanvasPreviews.hpp"
#include "Canvas/PreviewCanvas.hpp"
#include "CanvasTestSupport.hpp"
#include "Extensions/NSBitmapImageRepExtensions.hpp"
#include "PixelTestSupport.hpp"
#include "graphics/ImageCodecs.hpp"

#include <algorithm>
#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::testing;

namespace {

std::vector<std::pair<CGFloat, CGFloat>> sizesOf(const CanvasPreviews& previews) {
    std::vector<std::pair<CGFloat, CGFloat>> sizes;
    for (const auto& [key, bitmap] : previews.previews) {
        EXPECT_EQ(key, bitmap->size());
        EXPECT_EQ(bitmap->pixelsWide(), int64_t(key.width));
        EXPECT_EQ(bitmap->pixelsHigh(), int64_t(key.height));
        sizes.emplace_back(key.width, key.height);
    }
    std::sort(sizes.begin(), sizes.end());
    return sizes;
}

// An opaque picture split into quarters: red tells top from bottom, blue tells left from right, so
// a flip or mirror in a scaled copy shows.
std::shared_ptr<NSBitmapImageRep> flat(int64_t w, int64_t h) {
    auto bitmap = NSBitmapImageRep::makeRGBA8(w, h, ColorManagement::workingNSColorSpace());
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            uint8_t* p = bitmap->row(y) + 4 * x;
            p[0] = y < h / 2 ? 250 : 10; // light top half, dark bottom half
            p[1] = 90;
            p[2] = x < w / 2 ? 20 : 220;
            p[3] = 255;
        }
    }
    return bitmap;
}

} // namespace

TEST(CanvasPreviews, StandardPreviewsNeverEnlargeNorExceedTheirSquares) {
    using Sizes = std::vector<std::pair<CGFloat, CGFloat>>;
    // Each case lists every size expected for a w x h bitmap, sorted, including the bitmap's own
    // size.
    const struct {
        int64_t w, h;
        Sizes sizes;
    } cases[] = {
        {64, 64, {{64, 64}}},
        {65, 10, {{64, 10}, {65, 10}}},
        {200, 100, {{64, 32}, {200, 100}}},
        {50, 50, {{50, 50}}},
        {1024, 768, {{64, 48}, {256, 192}, {1024, 768}}},
        {3, 1000, {{1, 64}, {1, 256}, {3, 1000}}},
        {255, 257, {{64, 64}, {255, 256}, {255, 257}}},
        {4097, 1, {{64, 1}, {256, 1}, {4097, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        const auto bitmap =
            NSBitmapImageRep::makeRGBA8(c.w, c.h, ColorManagement::workingNSColorSpace());
        const auto previews = CanvasPreviews::makeStandardPreviews(bitmap);
        EXPECT_EQ(sizesOf(*previews), c.sizes);
        // The standard set keeps the source bitmap itself, not a copy, under its own size, and it
        // is the best preview.
        EXPECT_EQ(previews->previews.at(bitmap->size()), bitmap) << "the bitmap itself";
        EXPECT_EQ(previews->bestPreview(), bitmap);
    }
}

TEST(CanvasPreviews, BestPreviewForASize) {
    const auto full = flat(1024, 768);
    const auto previews = CanvasPreviews::makeStandardPreviews(full);
    const auto at256 = previews->previews.at({256, 192});

    // 256 x 192 fits in 256 x 256 and reaches its width, so the stored copy is returned.
    EXPECT_EQ(previews->bestPreview({256, 256}), at256) << "touches the width";

    const auto at100 = previews->bestPreview({100, 100});
    ASSERT_NE(at100, nullptr);
    EXPECT_EQ(at100->size(), (CGSize{100, 75}));
    // The 100 x 75 copy made for this request is not added to the map; the 32 x 24 copy below is
    // kept.
    EXPECT_EQ(previews->previews.size(), 3u) << "not kept";

    const auto at32 = previews->bestPreview({32, 32});
    ASSERT_NE(at32, nullptr);
    EXPECT_EQ(at32->size(), (CGSize{32, 24}));
    EXPECT_EQ(previews->previews.size(), 4u);
    EXPECT_EQ(previews->previews.at({32, 24}), at32);
    EXPECT_EQ(previews->bestPreview({32, 32}), at32) << "found again, not scaled again";

    // A size larger than every preview yields the full bitmap.
    EXPECT_EQ(previews->bestPreview({5000, 5000}), full);
    // Scaled copies keep the picture upright: the light half stays on top.
    EXPECT_GT(pixelOf(*at32, 16, 2)[0], 200);
    EXPECT_LT(pixelOf(*at32, 16, 21)[0], 60);
    EXPECT_LT(pixelOf(*at32, 2, 12)[2], 60);
    EXPECT_GT(pixelOf(*at32, 29, 12)[2], 180);

    CanvasPreviews empty;
    EXPECT_EQ(empty.bestPreview(), nullptr);
    EXPECT_EQ(empty.bestPreview({64, 64}), nullptr);
}

TEST(CanvasPreviews, CodingKeepsOnePreviewPerSizeAsJpeg) {
    const auto previews = CanvasPreviews::makeStandardPreviews(flat(300, 20));
    const CodedValue tree = encodeTree(*previews);
    // 300 x 20 gives three stored pictures: 64 x 4, 256 x 17 and the source itself.
    const auto& stored = *tree.dictionary()->find("previews")->array();
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& data : stored) {
        EXPECT_EQ(ImageCodecs::readInfo(data.bytes()).fileType, NSBitmapImageFileType::jpeg);
    }
    const auto back = decodeTree<std::shared_ptr<CanvasPreviews>>(tree);
    EXPECT_EQ(sizesOf(*back), sizesOf(*previews));
    const auto best = back->bestPreview();
    ASSERT_NE(best, nullptr);
    // Full quality: colours come back within a few levels, top row first.
    EXPECT_NEAR(pixelOf(*best, 10, 2)[0], 250, 4);
    EXPECT_NEAR(pixelOf(*best, 10, 17)[0], 10, 4);
    EXPECT_NEAR(pixelOf(*best, 290, 17)[2], 220, 4);

    // Two stored pictures of one size leave the later one.
    CodedValue twice = tree;
    auto& list = *twice.dictionary()->find("previews")->array();
    list.push_back(list.front());
    EXPECT_EQ(sizesOf(*decodeTree<std::shared_ptr<CanvasPreviews>>(twice)), sizesOf(*previews));
}

TEST(CanvasPreviews, StoredJpegsAreThoseOfTheImageGraphsRender) {
    CIContextOptions options;
    options.outputPremultiplied = false;
    options.workingColorSpace = ColorManagement::workingColorSpace();
    options.outputColorSpace = ColorManagement::workingColorSpace();
    // Unpremultiplied output in the working colour space, as the previews are encoded.
    const CIContext graph(options);
    CIImageRepresentationOptions quality;
    quality.lossyCompressionQuality = 1.0;
    // Every byte value in every channel; then one pixel not quite opaque,
    // stored as the canvas shows it, over white.
    auto bitmap = NSBitmapImageRep::makeRGBA8(300, 220, ColorManagement::workingNSColorSpace());
    for (int64_t y = 0; y < 220; ++y) {
        for (int64_t x = 0; x < 300; ++x) {
            uint8_t* p = bitmap->row(y) + 4 * x;
            // x + y runs from 0 to 517, so red takes every byte value; green and blue do likewise.
            p[0] = uint8_t(x + y);
            p[1] = uint8_t(x * 7 + y * 3);
            p[2] = uint8_t(255 - y);
            p[3] = 255;
        }
    }
    for (const bool opaque : {true, false}) {
        SCOPED_TRACE(opaque ? "opaque" : "one pixel at 254");
        if (!opaque) {
            // Pixel (299, 219) gets alpha 254, so the white compositing changes at least one
            // stored value.
            bitmap->row(219)[4 * 299 + 3] = 254;
        }
        const auto previews = CanvasPreviews::makeStandardPreviews(bitmap);
        const CodedValue tree = encodeTree(*previews);
        const auto& stored = *tree.dictionary()->find("previews")->array();
        std::size_t i = 0;
        for (const auto& [size, preview] : previews->previews) {
            auto shown = NSBitmapImageRep::makeRGBA8(preview->pixelsWide(), preview->pixelsHigh(),
                                                     preview->colorSpace());
            for (int64_t y = 0; y < preview->pixelsHigh(); ++y) {
                for (int64_t x = 0; x < preview->pixelsWide() * 4; ++x) {
                    // x | 3 is the alpha byte of the pixel holding byte x. A value of 100 at alpha
                    // 254 becomes (25400 + 255 + 127) / 255 = 101.
                    const int value = preview->row(y)[x], alpha = preview->row(y)[x | 3];
                    shown->row(y)[x] = uint8_t(
                        x % 4 == 3 ? 255 : (value * alpha + 255 * (255 - alpha) + 127) / 255);
                }
            }
            const auto expected = graph.jpegRepresentation(
                *CIImage::withBitmap(shown), shown->colorSpace()->cgColorSpace(), quality);
            ASSERT_TRUE(expected.has_value());
            // Stored JPEGs are taken in the map's iteration order, so coding must write them in
            // that order.
            const auto bytes = stored.at(i++).bytes();
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected->begin(), expected->end()))
                << size.width << " x " << size.height;
        }
    }
}

// A save reads the previews from the rendered canvas's snapshot instead of a
// bitmap of it: the same file bytes for the canvas-sized JPEG, the smaller
// ones as the bitmap's within rounding.
TEST(CanvasPreviews, ASnapshotsPreviewsAreThoseOfItsBitmap) {
    // 1100 x 1000 gives standard copies for the 64 and 256 squares besides the full size.
    const int64_t w = 1100, h = 1000; // banded JPEG, box-filtered copy of half size
    auto bitmap = NSBitmapImageRep::makeRGBA8(w, h, ColorManagement::workingNSColorSpace());
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            uint8_t* p = bitmap->row(y) + 4 * x;
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            p[2] = y < h / 3 ? 200 : 40;
            // An erased corner and a half-transparent band, shown over white.
            p[3] = x < 100 && y < 100 ? 0 : (y >= 600 && y < 650 ? 52 : 255);
        }
    }
    const auto texture = MetalHelper::shared()->makeTexture(
        {w, h, 1}, MTLTextureUsage::shaderRead, MTLStorageMode::shared, MTLPixelFormat::rgba8Unorm,
        std::nullopt);
    for (int64_t y = 0; y < h; ++y) {
        // Texture rows run bottom first: bitmap row y goes to texture row h - 1 - y.
        texture->replaceRegion(MTLRegionMake2D(0, h - 1 - y, w, 1), 0, bitmap->row(y), w * 4);
    }
    const auto previews = CanvasPreviews::makeStandardPreviews(*texture->snapshot());
    ASSERT_NE(previews, nullptr);
    const CGSize size{CGFloat(w), CGFloat(h)};
    ASSERT_EQ(previews->count(), CanvasPreviews::standardCount(size));

    const auto shown = laidOverWhite(*bitmap);
    ASSERT_NE(shown, nullptr);
    const auto expected = CanvasPreviews::makeStandardPreviews(shown);
    const CodedValue stored = encodeTree(*expected);
    const auto& jpegs = *stored.dictionary()->find("previews")->array();
    // A snapshot encodes only the canvas-sized JPEG directly; its other previews are kept as
    // bitmaps.
    ASSERT_EQ(previews->encodedPreviews.size(), 1u);
    const auto full = previews->encodedPreviews[0].span();
    EXPECT_TRUE(std::any_of(jpegs.begin(), jpegs.end(), [&](const CodedValue& jpeg) {
        const auto bytes = jpeg.bytes();
        return std::equal(bytes.begin(), bytes.end(), full.begin(), full.end());
    })) << "the canvas-sized JPEG";

    // The snapshot's map lacks the full-size bitmap that the expected set holds, hence the + 1.
    EXPECT_EQ(sizesOf(*previews).size() + 1, sizesOf(*expected).size());
    for (const auto& [key, preview] : previews->previews) {
        SCOPED_TRACE(std::to_string(int(key.width)) + " x " + std::to_string(int(key.height)));
        ASSERT_TRUE(expected->previews.contains(key));
        const NSBitmapImageRep& other = *expected->previews.at(key);
        double sum = 0;
        int most = 0;
        for (int64_t y = 0; y < preview->pixelsHigh(); ++y) {
            for (int64_t x = 0; x < preview->pixelsWide() * 4; ++x) {
                const int d = std::abs(int(preview->row(y)[x]) - int(other.row(y)[x]));
                sum += d;
                most = std::max(most, d);
            }
        }
        // The mean difference per channel byte must stay under 1 level, and no byte may differ by
        // more than 24.
        EXPECT_LT(sum / double(preview->pixelsWide() * preview->pixelsHigh() * 4), 1.0);
        EXPECT_LE(most, 24);
    }
}

TEST(CanvasPreviews, DamagedPreviewsFailToDecode) {
    // An 8001-pixel-wide JPEG, which decoding has to reject as larger than a canvas.
    const auto tooLarge =
        *NSBitmapImageRep::makeRGBA8(8001, 1, ColorManagement::workingNSColorSpace())
             ->representation(NSBitmapImageFileType::jpeg, {});
    const CodedValue good = encodeTree(*CanvasPreviews::makeStandardPreviews(flat(8, 8)));
    const auto first = (*good.dictionary()->find("previews")->array())[0].bytes();
    std::vector<uint8_t> truncated(first.begin(), first.end());
    // Keeping the first third of a valid JPEG leaves an image that cannot be fully decoded.
    truncated.resize(truncated.size() / 3);
    const struct {
        const char* name;
        std::function<void(CodedValue&)> damage;
    } cases[] = {
        {"missing key", [](CodedValue& t) { t.dictionary()->remove("previews"); }},
        {"not a list", [](CodedValue& t) { t.dictionary()->set("previews", CodedValue("x")); }},
        {"not an image",
         [](CodedValue& t) {
             t.dictionary()->find("previews")->array()->push_back(CodedValue::Bytes{1, 2, 3});
         }},
        {"truncated",
         [&](CodedValue& t) { (*t.dictionary()->find("previews")->array())[0] = truncated; }},
        {"larger than a canvas",
         [&](CodedValue& t) { t.dictionary()->find("previews")->array()->push_back(tooLarge); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CodedValue tree = good;
        c.damage(tree);
        EXPECT_THROW(decodeTree<std::shared_ptr<CanvasPreviews>>(tree), DecodingError);
    }
}

TEST(PreviewCanvas, HoldsTheBitmapBottomRowFirst) {
    const auto bitmap = lopsidedBitmap(5, 3);
    const PreviewCanvas canvas(*bitmap);
    EXPECT_EQ(canvas.size(), (MTLSize{5, 3, 1}));
    const auto pixels = texturePixels(canvas.texture());
    for (int64_t y = 0; y < 3; ++y) {
        for (int64_t x = 0; x < 5; ++x) {
            // Bitmap row 0 is texture row 2 in this 3-row picture: the texture holds rows bottom
            // first.
            ASSERT_EQ(texturePixel(pixels, 5, x, 2 - y), pixelOf(*bitmap, x, y)) << x << ", " << y;
        }
    }
}
