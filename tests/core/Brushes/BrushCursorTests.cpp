/*
 * Checks BrushCursor::make, which turns a brush size, a zoom and a maximum size into either a ring
 * cursor image with a hot spot or a crosshair, along with the GrayAlphaBitmap ring drawing under
 * it. The first two tests fix the image side, the hot spot, the two bitmap scales and the cases
 * where no bitmap is made. The pixel tests read single pixels to check the black outer ring, the
 * white inner ring, their smoothing and their premultiplied values.
 */
#include "Brushes/BrushCursor.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace velmora;

TEST(BrushCursor, SizesAndHotSpots) {
    struct Case {
        float size;
        double zoom;
        double maxSize;
        int points;
        double hotSpot;
    };
    // Every row fits d = size × zoom + 4, with a side of ceil(d) points and a hot spot at d / 2.
    // For example, 10 × 1.25 + 4 = 16.5 gives a 17-point image with its hot spot at 8.25.
    const Case cases[] = {
        {20, 1, 1080, 24, 12},
        {10, 1.25, 1080, 17, 8.25},  // d = 16.5
        {1076, 1, 1080, 1080, 540},  // d equal to maxSize still gives rings
        {1, 0.01f, 1080, 5, 2.005f}, // hot spot from d = 4 + float(0.01)
    };
    for (const Case& c : cases) {
        const BrushCursor cursor = BrushCursor::make(c.size, c.zoom, c.maxSize);
        ASSERT_FALSE(cursor.crosshair) << c.size;
        EXPECT_EQ(cursor.imageSize, (CGSize{double(c.points), double(c.points)}));
        // Representation 0 has one pixel per point and representation 1 has two, so a 24-point
        // cursor has bitmaps 24 and 48 pixels wide.
        ASSERT_EQ(cursor.representations.size(), 2u);
        EXPECT_EQ(cursor.representations[0].pixelsWide(), c.points);
        EXPECT_EQ(cursor.representations[0].pixelsHigh(), c.points);
        EXPECT_EQ(cursor.representations[1].pixelsWide(), 2 * c.points);
        EXPECT_EQ(cursor.representations[1].pixelsHigh(), 2 * c.points);
        EXPECT_NEAR(cursor.hotSpot.x, c.hotSpot, 1e-6);
        EXPECT_EQ(cursor.hotSpot.x, cursor.hotSpot.y);
    }
}

TEST(BrushCursor, CrosshairAboveTheLimitOrForUnusableSizes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        float size;
        double zoom;
        double maxSize;
    };
    // With d = size × zoom + 4, the first two rows give 2004 and 1081, both above 1080, and the
    // zoom of -1 gives -16. The 1e6 row stays under its 1e9 limit yet must still fall back to the
    // crosshair.
    const Case cases[] = {
        {1000, 2, 1080}, // 2004 points
        {1077, 1, 1080}, // just above
        {20, nan, 1080}, // NaN diameter
        {20, -1, 1080},  // nothing to draw
        {1e6f, 1, 1e9},  // bitmaps beyond any pointer
        {std::numeric_limits<float>::infinity(), 1, 1e9},
    };
    for (const Case& c : cases) {
        const BrushCursor cursor = BrushCursor::make(c.size, c.zoom, c.maxSize);
        EXPECT_TRUE(cursor.crosshair) << c.size << " " << c.zoom;
        EXPECT_TRUE(cursor.representations.empty());
    }
}

TEST(BrushCursor, BlackRingOutsideWhiteRingAtDoubleScale) {
    // d = 24: at scale 2 the black ring spans 1...3 pixels from the edge and the
    // white one 3...5, so across the middle row: clear, black, black, white,
    // white, clear up to the mirrored side.
    const BrushCursor cursor = BrushCursor::make(20, 1, 1080);
    const GrayAlphaBitmap& bitmap = cursor.representations[1];
    // Row 24 is the middle of the 48-pixel bitmap. Columns 46 and 43 mirror columns 1 and 4 (47 -
    // x).
    const int row = 24;
    struct Expected {
        int x;
        int alphaAtLeast;
        int alphaAtMost;
        int grayAtMost;
        int grayAtLeast;
    };
    const Expected expected[] = {
        {0, 0, 0, 0, 0},          {1, 250, 255, 5, 0},     {2, 250, 255, 5, 0},
        {3, 250, 255, 255, 250},  {4, 250, 255, 255, 250}, {5, 0, 5, 5, 0},
        {24, 0, 0, 0, 0},         {47, 0, 0, 0, 0},        {46, 250, 255, 5, 0},
        {43, 250, 255, 255, 250},
    };
    for (const Expected& e : expected) {
        const int x = e.x;
        EXPECT_GE(bitmap.alpha(x, row), e.alphaAtLeast) << x;
        EXPECT_LE(bitmap.alpha(x, row), e.alphaAtMost) << x;
        EXPECT_LE(bitmap.gray(x, row), e.grayAtMost) << x;
        EXPECT_GE(bitmap.gray(x, row), e.grayAtLeast) << x;
        // Symmetric: the same pixel down the middle column.
        EXPECT_EQ(bitmap.alpha(row, x), bitmap.alpha(x, row)) << x;
    }
}

TEST(BrushCursor, SingleScaleRingsAreAntiAliasedAndPremultiplied) {
    const BrushCursor cursor = BrushCursor::make(20, 1, 1080);
    const GrayAlphaBitmap& bitmap = cursor.representations[0];
    int partial = 0;
    for (int y = 0; y < bitmap.pixelsHigh(); ++y) {
        for (int x = 0; x < bitmap.pixelsWide(); ++x) {
            // Premultiplied gray is colour times coverage, so it can never exceed alpha.
            EXPECT_LE(bitmap.gray(x, y), bitmap.alpha(x, y))
                << "premultiplied at " << x << "," << y;
            // Pixels with alpha strictly between 20 and 235 are only partly covered, which only
            // smoothing produces.
            partial += bitmap.alpha(x, y) > 20 && bitmap.alpha(x, y) < 235;
        }
    }
    EXPECT_GT(partial, 20) << "edges are smoothed";
    EXPECT_EQ(bitmap.alpha(12, 12), 0) << "the inside stays clear";
    EXPECT_EQ(bitmap.alpha(0, 0), 0) << "so do the corners";
}

TEST(BrushCursor, TinyCursorsDrawWhatFits) {
    // d = 4.5: at scale 1 the white ring's square has no side at all and the
    // black ring's is half a pixel.
    const BrushCursor cursor = BrushCursor::make(0.5f, 1, 1080);
    ASSERT_FALSE(cursor.crosshair);
    EXPECT_EQ(cursor.imageSize, (CGSize{5, 5}));
    int black = 0;
    for (const GrayAlphaBitmap& bitmap : cursor.representations) {
        for (int y = 0; y < bitmap.pixelsHigh(); ++y) {
            for (int x = 0; x < bitmap.pixelsWide(); ++x) {
                // A pixel counts as black when it has some coverage and its premultiplied gray is
                // below half its alpha (integer division), that is, darker than mid-gray.
                black += bitmap.alpha(x, y) > 0 && bitmap.gray(x, y) < bitmap.alpha(x, y) / 2;
            }
        }
    }
    EXPECT_GT(black, 0);
}

TEST(GrayAlphaBitmap, StrokesOverWhatIsThere) {
    GrayAlphaBitmap bitmap(16, 16);
    // The last argument sets the gray: 1 paints 255 and 0 paints 0. A second stroke over an opaque
    // pixel replaces its colour and keeps alpha at 255.
    bitmap.strokeCircle({2, 2}, 12, 2, 1);
    EXPECT_EQ(bitmap.gray(2, 8), 255);
    EXPECT_EQ(bitmap.alpha(2, 8), 255);
    bitmap.strokeCircle({2, 2}, 12, 2, 0);
    EXPECT_EQ(bitmap.gray(2, 8), 0);
    EXPECT_EQ(bitmap.alpha(2, 8), 255);
    // Degenerate circles leave the bitmap alone.
    const GrayAlphaBitmap before = bitmap;
    bitmap.strokeCircle({8, 8}, 0, 1, 1);
    bitmap.strokeCircle({8, 8}, -3, 1, 1);
    bitmap.strokeCircle({8, 8}, std::numeric_limits<double>::quiet_NaN(), 1, 1);
    bitmap.strokeCircle({8, 8}, 4, 0, 1);
    EXPECT_EQ(bitmap, before);
    // Circles partly off the bitmap are clipped to it.
    GrayAlphaBitmap corner(16, 16);
    // Taken as the square from (-8, -8) with side 16, this ring is centred on the corner with
    // radius 8, so (7, 0) lies on it and (15, 15) lies far off.
    corner.strokeCircle({-8, -8}, 16, 2, 1);
    EXPECT_GT(corner.alpha(7, 0), 200);
    EXPECT_EQ(corner.alpha(15, 15), 0);
    // This ring, centred at (1500, 1500) with radius 2500, never enters the bitmap. The next one,
    // centred at (25, 25) with radius 15, passes about 14.9 from the centre of pixel (13, 15).
    corner.strokeCircle({-1000, -1000}, 5000, 3, 1);
    corner.strokeCircle({10, 10}, 30, 1, 1);
    EXPECT_GT(corner.alpha(13, 15), 100);
}
